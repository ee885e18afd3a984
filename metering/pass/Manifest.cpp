#include "Manifest.h"

#include <llvm/ADT/SmallString.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Format.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/raw_ostream.h>

namespace metering {

std::string source_name(const llvm::Module& module, const std::string& source_root) {
  llvm::StringRef source = module.getSourceFileName();
  std::string relative;
  if (!source_root.empty()) {
    llvm::StringRef root(source_root);
    root.consume_back("/");
    if (source.starts_with(root) && source.size() > root.size() && source[root.size()] == '/') {
      relative = source.drop_front(root.size() + 1).str();
    }
  }
  if (relative.empty()) {
    // Outside the tree: keep the whole path, flattened into one file name.
    relative = source.str();
    for (char& c : relative) {
      if (c == '/') c = '_';
    }
  }
  return relative;
}

std::string manifest_path(const std::string& manifest_dir, const std::string& source_name) {
  llvm::SmallString<256> path(manifest_dir);
  llvm::sys::path::append(path, source_name + ".manifest");
  return std::string(path);
}

bool write_manifest(const std::string& path, const std::string& source_name, uint64_t seed,
                    const std::vector<ManifestEntry>& entries, std::string& error) {
  if (std::error_code ec = llvm::sys::fs::create_directories(llvm::sys::path::parent_path(path))) {
    error = "cannot create the directory of " + path + ": " + ec.message();
    return false;
  }
  llvm::SmallString<256> temporary;
  int fd = -1;
  if (std::error_code ec = llvm::sys::fs::createUniqueFile(path + ".%%%%%%.tmp", fd, temporary)) {
    error = "cannot create " + path + ": " + ec.message();
    return false;
  }
  {
    llvm::raw_fd_ostream out(fd, /*shouldClose=*/true);
    out << "# metering manifest 1\n";
    out << "source\t" << source_name << "\n";
    out << "seed\t" << llvm::format_hex(seed, 18) << "\n";
    out << "# function\tblock\tcost\tkey\n";
    for (const ManifestEntry& entry : entries) {
      out << entry.function << '\t' << entry.block << '\t' << entry.cost << '\t'
          << llvm::format_hex(entry.key, 18) << '\n';
    }
    out.close();
    if (out.has_error()) {
      error = "cannot write " + path + ": " + out.error().message();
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

}  // namespace metering
