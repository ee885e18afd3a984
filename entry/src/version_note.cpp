// The version note: what this library is, readable from its file or its
// loaded image without an export of its own. No code: one constant object in
// a section of note type (the assembler gives ".note*" sections that type).
#include <cstddef>
#include <cstdint>

#include "vector_search_plugin.h"
#include "vector_search_plugin/version.h"

// Test fixtures stand for a library built with another seed.
#ifndef VERSION_NOTE_METERING_SEED
#define VERSION_NOTE_METERING_SEED VECTOR_SEARCH_PLUGIN_METERING_SEED
#endif

namespace {

// The ELF note layout: three words, the owner padded to 4 bytes, then the
// descriptor at a 4-byte boundary (packed: PluginVersionNote alone would be
// 8-aligned and pushed 4 bytes on).
constexpr size_t kOwnerSize = sizeof PLUGIN_NOTE_OWNER;
constexpr size_t kPaddedOwnerSize = (kOwnerSize + 3) / 4 * 4;

struct [[gnu::packed]] VersionNote {
  uint32_t owner_size;
  uint32_t descriptor_size;
  uint32_t type;
  char owner[kPaddedOwnerSize];
  PluginVersionNote descriptor;
};
static_assert(sizeof(PluginVersionNote) == 24);
static_assert(offsetof(VersionNote, descriptor) % 4 == 0);

}  // namespace

[[gnu::section(".note.vector_search_plugin"), gnu::used, gnu::retain, gnu::aligned(4)]]
constinit const VersionNote vector_search_plugin_version_note = {
    kOwnerSize,
    sizeof(PluginVersionNote),
    PLUGIN_NOTE_TYPE_VERSION,
    PLUGIN_NOTE_OWNER,
    {PLUGIN_CONTRACT_VERSION, VECTOR_SEARCH_PLUGIN_VERSION_MAJOR, VECTOR_SEARCH_PLUGIN_VERSION_MINOR,
     VECTOR_SEARCH_PLUGIN_VERSION_PATCH, VERSION_NOTE_METERING_SEED},
};
