/*
 * Finds a plug-in's version note in its loaded image. read_version_note loads the file and takes
 * its load address from the link map, search_object picks the loaded object with that address, and
 * find_in_notes walks each of its PT_NOTE segments until a note matches.
 */
#include "version_note.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace plugin_host {

namespace {

// Rounds up to a multiple of 4, as names and descriptors are padded: 5 becomes 8, and 8 stays 8.
constexpr size_t padded(size_t size) { return (size + 3) & ~size_t{3}; }

// The version note among the notes of one PT_NOTE segment.
std::optional<PluginVersionNote> find_in_notes(const char* at, const char* end) {
  // sizeof counts the terminating NUL, which n_namesz includes too.
  constexpr std::string_view owner(PLUGIN_NOTE_OWNER, sizeof PLUGIN_NOTE_OWNER);
  while (end - at >= static_cast<ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, at, sizeof header);
    const char* name = at + sizeof header;
    const char* descriptor = name + padded(header.n_namesz);
    // Checked before the name or descriptor is read; a note that runs past the segment ends the
    // search.
    if (descriptor + padded(header.n_descsz) > end) return std::nullopt;
    if (header.n_type == PLUGIN_NOTE_TYPE_VERSION && std::string_view(name, header.n_namesz) == owner &&
        header.n_descsz == sizeof(PluginVersionNote)) {
      PluginVersionNote note;
      std::memcpy(&note, descriptor, sizeof note);
      return note;
    }
    at = descriptor + padded(header.n_descsz);
  }
  return std::nullopt;
}

struct Search {
  ElfW(Addr) base;  // the library's load address: its link map's l_addr
  std::optional<PluginVersionNote> note;
};

int search_object(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  // Returning 0 moves dl_iterate_phdr on to the next object. The 1 below stops it at the matching
  // one, even when that holds no note.
  if (info->dlpi_addr != search.base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !search.note; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* start = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    search.note = find_in_notes(start, start + segment.p_memsz);
  }
  return 1;
}

}  // namespace

std::expected<PluginVersionNote, std::string> read_version_note(const std::string& path) {
  // Kept open, as a run keeps the plug-in.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why ? why : "cannot load it");
  }
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return std::unexpected(std::string(dlerror()));
  Search search{map->l_addr, std::nullopt};
  dl_iterate_phdr(search_object, &search);
  if (!search.note) return std::unexpected("it carries no version note");
  return *search.note;
}

}  // namespace plugin_host
