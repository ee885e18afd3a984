#include "module_format.hpp"

#include <elf.h>

#include <cstdint>

#include "kernel_module.hpp"
#include "ptx_module.hpp"

namespace subdrv {
namespace {

#ifndef EM_CUDA
#define EM_CUDA 190
#endif

// The magic numbers of a fat binary's wrapper and of its data, little-endian.
constexpr unsigned char kFatBinaryWrapperMagic[] = {0xb1, 0x43, 0x62, 0x46};
constexpr unsigned char kFatBinaryDataMagic[] = {0x50, 0xed, 0x55, 0xba};

// Byte by byte, so that a short text is refused at its first differing byte,
// before anything past its end is read.
bool starts_with(const unsigned char* bytes, size_t size, const unsigned char* magic, size_t magic_size) {
  if (size < magic_size) return false;
  for (size_t i = 0; i < magic_size; ++i) {
    if (bytes[i] != magic[i]) return false;
  }
  return true;
}

bool is_cuda_elf(const unsigned char* bytes, size_t size) {
  const auto* magic = reinterpret_cast<const unsigned char*>(ELFMAG);
  if (!starts_with(bytes, size, magic, SELFMAG)) return false;
  // e_machine lies at the same offset in 32- and 64-bit headers.
  constexpr size_t kMachineOffset = 18;
  if (size < kMachineOffset + 2) return false;
  const uint16_t machine = static_cast<uint16_t>(bytes[kMachineOffset] | (bytes[kMachineOffset + 1] << 8));
  return machine == EM_CUDA;
}

}  // namespace

ModuleFormat module_format(const void* bytes, size_t size) {
  const auto* first = static_cast<const unsigned char*>(bytes);
  // A file shorter than an ELF header is no image; unknown-length bytes that
  // start with the ELF magic are taken to hold a whole header.
  if (size >= sizeof(Elf64_Ehdr) && elf_file_size(bytes) != 0) return ModuleFormat::HostImage;
  if (is_cuda_elf(first, size)) return ModuleFormat::Cubin;
  if (starts_with(first, size, kFatBinaryWrapperMagic, sizeof kFatBinaryWrapperMagic) ||
      starts_with(first, size, kFatBinaryDataMagic, sizeof kFatBinaryDataMagic)) {
    return ModuleFormat::FatBinary;
  }
  if (is_ptx_text(static_cast<const char*>(bytes))) return ModuleFormat::PtxText;
  return ModuleFormat::Unknown;
}

}  // namespace subdrv
