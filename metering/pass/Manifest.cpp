/*
 * Names a module's profile files and writes them as tab-separated text. The result of source_name
 * is what both path functions extend with their suffix, and both writers hand a callback to
 * write_whole_file, which deals with directories, errors and the final rename. One row writer
 * serves both the manifest and its identity, so the hash covers exactly the row text that lands in
 * the file.
 */
#include "Manifest.h"

#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallString.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Format.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Support/xxhash.h>

#include "metering/profile_format.h"

namespace metering {

std::string relative_to_root(llvm::StringRef path, llvm::StringRef source_root) {
  llvm::StringRef root = source_root;
  root.consume_back("/");
  // The byte after the root must be a slash: with root "/src/", "/src/a/b.cpp" gives "a/b.cpp",
  // but "/srcs/b.cpp" stays whole. An empty root, or "/" alone, changes nothing.
  if (!root.empty() && path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/') {
    return path.drop_front(root.size() + 1).str();
  }
  return path.str();
}

std::string source_name(const llvm::Module& module, const std::string& source_root) {
  llvm::StringRef source = module.getSourceFileName();
  std::string relative = relative_to_root(source, source_root);
  // An unchanged path is the sign that it is not below the root: "/opt/x.cpp" becomes
  // "_opt_x.cpp". Paths below the root keep their slashes and so lead to subdirectories.
  if (relative == source) {
    // Outside the tree: keep the whole path, flattened into one file name.
    for (char& c : relative) {
      if (c == '/') c = '_';
    }
  }
  return relative;
}

std::string manifest_path(const std::string& manifest_dir, const std::string& source_name) {
  llvm::SmallString<256> path(manifest_dir);
  // The suffix is added, not swapped for the extension, so a.c and a.cpp get separate manifests.
  llvm::sys::path::append(path, source_name + ".manifest");
  return std::string(path);
}

std::string lines_path(const std::string& manifest_dir, const std::string& source_name) {
  llvm::SmallString<256> path(manifest_dir);
  llvm::sys::path::append(path, source_name + ".lines");
  return std::string(path);
}

namespace {

// Via a temporary file, so parallel readers never see half of one.
bool write_whole_file(const std::string& path, llvm::function_ref<void(llvm::raw_ostream&)> write,
                      std::string& error) {
  if (std::error_code ec = llvm::sys::fs::create_directories(llvm::sys::path::parent_path(path))) {
    error = "cannot create the directory of " + path + ": " + ec.message();
    return false;
  }
  llvm::SmallString<256> temporary;
  int fd = -1;
  // Created beside the target, so the rename stays within one directory; the random characters
  // keep parallel writers of the same path apart.
  if (std::error_code ec = llvm::sys::fs::createUniqueFile(path + ".%%%%%%.tmp", fd, temporary)) {
    error = "cannot create " + path + ": " + ec.message();
    return false;
  }
  {
    llvm::raw_fd_ostream out(fd, /*shouldClose=*/true);
    write(out);
    // Buffered bytes may fail only when flushed, so close before asking for errors and before the
    // rename.
    out.close();
    if (out.has_error()) {
      error = "cannot write " + path + ": " + out.error().message();
      // The stream's destructor ends the process on an error that was not cleared.
      out.clear_error();
      llvm::sys::fs::remove(temporary);
      return false;
    }
  }
  if (std::error_code ec = llvm::sys::fs::rename(temporary, path)) {
    error = "cannot rename " + std::string(temporary) + " to " + path + ": " + ec.message();
    llvm::sys::fs::remove(temporary);
    return false;
  }
  return true;
}

void write_line_row(llvm::raw_ostream& out, llvm::StringRef function, llvm::StringRef block,
                    const SourceLine& line) {
  out << function << '\t' << block << '\t' << line.file << '\t' << line.line << '\n';
}

void write_manifest_rows(llvm::raw_ostream& out, const std::vector<ManifestEntry>& entries) {
  for (const ManifestEntry& entry : entries) {
    // The width of 18 includes "0x", so keys always show 16 digits. Any change to this format also
    // changes every identity of a manifest with rows.
    out << entry.function << '\t' << entry.block << '\t' << entry.cost << '\t' << llvm::format_hex(entry.key, 18)
        << '\n';
  }
}

}  // namespace

// Row order counts, while the seed and source name are not hashed themselves: modules with equal
// rows share an identity.
uint64_t manifest_identity(const std::vector<ManifestEntry>& entries) {
  std::string rows;
  llvm::raw_string_ostream out(rows);
  write_manifest_rows(out, entries);
  return llvm::xxh3_64bits(rows);
}

bool write_manifest(const std::string& path, const std::string& source_name, uint64_t seed,
                    const std::vector<ManifestEntry>& entries, std::string& error) {
  return write_whole_file(path, [&](llvm::raw_ostream& out) {
    out << METERING_MANIFEST_HEADER "\n";
    out << "source\t" << source_name << "\n";
    out << "seed\t" << llvm::format_hex(seed, 18) << "\n";
    out << "identity\t" << llvm::format_hex(manifest_identity(entries), 18) << "\n";
    out << "# function\tblock\tcost\tkey\n";
    write_manifest_rows(out, entries);
  }, error);
}

bool write_lines(const std::string& path, const std::string& source_name, const std::vector<FunctionLines>& lines,
                 std::string& error) {
  return write_whole_file(path, [&](llvm::raw_ostream& out) {
    out << METERING_LINES_HEADER "\n";
    out << "source\t" << source_name << "\n";
    out << "# function\tblock\tfile\tline\n";
    for (const FunctionLines& function : lines) {
      write_line_row(out, function.function, "-", function.declared);
      // The index becomes the block column, so the vector must follow the numbering of
      // ManifestEntry::block.
      for (size_t b = 0; b < function.blocks.size(); ++b) {
        write_line_row(out, function.function, std::to_string(b), function.blocks[b]);
      }
    }
  }, error);
}

}  // namespace metering
