#include "kernel_module.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kernel_faults.hpp"
#include "result_codes.hpp"

namespace subdrv {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "unsupported host machine"
#endif

bool write_all(int fd, const std::byte* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

size_t elf_file_size(const void* bytes) {
  // Byte by byte, so that a short text (PTX, say) is refused at its first
  // differing byte, before anything past its end is read.
  const auto* magic = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < SELFMAG; ++i) {
    if (magic[i] != static_cast<unsigned char>(ELFMAG[i])) return 0;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, bytes, sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_machine != kMachine || header.e_type != ET_DYN) {
    return 0;
  }
  size_t size = std::max<size_t>(sizeof header, header.e_shoff + size_t{header.e_shnum} * header.e_shentsize);
  size = std::max<size_t>(size, header.e_phoff + size_t{header.e_phnum} * header.e_phentsize);
  const auto* base = static_cast<const std::byte*>(bytes);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, base + header.e_phoff + size_t{i} * header.e_phentsize, sizeof ph);
    size = std::max<size_t>(size, ph.p_offset + ph.p_filesz);
  }
  return size;
}

namespace {

// An opened image: the loader's handle and the memfd it was opened from.
class ImageCode final : public ModuleCode {
 public:
  ImageCode(void* handle, int fd) : handle_(handle), fd_(fd) {}
  ImageCode(const ImageCode&) = delete;
  ImageCode& operator=(const ImageCode&) = delete;
  ~ImageCode() override {
    ::dlclose(handle_);
    // An image the loader keeps (one with unique symbols, say) is still known
    // by its path; the descriptor then stays open so that no later load gets
    // that path and with it the stale image.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    if (void* kept = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(kept);
      return;
    }
    ::close(fd_);
  }

 private:
  void* handle_;
  int fd_;
};

}  // namespace

int load_image(std::span<const std::byte> file, ModuleParts& out) {
  if (file.size() < sizeof(Elf64_Ehdr) || elf_file_size(file.data()) == 0) return kInvalidImage;
  const int fd = ::memfd_create("substitute-kernel-image", MFD_CLOEXEC);
  if (fd < 0) return kOperatingSystem;
  const bool written = write_all(fd, file.data(), file.size());
  void* handle = nullptr;
  if (written) {
    // The loader knows objects by path first: the descriptor stays open while
    // the module lives, so no other load can get the same name.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) {
    ::close(fd);
    return written ? kInvalidImage : kOperatingSystem;
  }
  auto code = std::make_unique<ImageCode>(handle, fd);
  auto entry = reinterpret_cast<SubstituteKernelImageFn>(::dlsym(handle, SUBSTITUTE_KERNEL_IMAGE_SYMBOL));
  const SubstituteKernelImage* image = entry != nullptr ? entry() : nullptr;
  if (image == nullptr || image->abi_version != SUBSTITUTE_KERNEL_IMAGE_ABI) return kInvalidImage;
  // Device-side asserts of the image end its kernel (kernel_image.h).
  if (auto* assert_handler = static_cast<SubstituteAssertHandler*>(::dlsym(handle, SUBSTITUTE_ASSERT_HANDLER_SYMBOL))) {
    *assert_handler = &fail_kernel_assert;
  }
  out = ModuleParts{};
  out.code = std::move(code);
  for (uint32_t i = 0; i < image->kernel_count; ++i) {
    if (image->kernels[i].name == nullptr) continue;
    KernelEntry entry;
    entry.kernel = image->kernels[i];
    out.kernels.push_back(std::move(entry));
  }
  for (uint32_t i = 0; i < image->global_count; ++i) {
    if (image->globals[i].name != nullptr) out.globals.push_back(image->globals[i]);
  }
  return kSuccess;
}

Module::Module(ModuleParts parts, Context* context)
    : code_(std::move(parts.code)),
      kernels_(std::move(parts.kernels)),
      globals_(std::move(parts.globals)),
      context_(context),
      constant_bytes_(parts.constant_bytes) {
  // Entries that own their name and sizes point at them where they now live.
  for (KernelEntry& e : kernels_) {
    if (e.name.empty()) continue;
    e.kernel.name = e.name.c_str();
    e.kernel.param_count = static_cast<uint32_t>(e.param_sizes.size());
    e.kernel.param_sizes = e.param_sizes.data();
  }
}

Function* Module::function(const std::string& name) {
  if (auto it = functions_.find(name); it != functions_.end()) return it->second.get();
  for (const KernelEntry& e : kernels_) {
    if (name == e.kernel.name) {
      auto made = std::make_unique<Function>(Function{this, &e});
      return functions_.emplace(name, std::move(made)).first->second.get();
    }
  }
  return nullptr;
}

const SubstituteGlobal* Module::global(const std::string& name) const {
  for (const SubstituteGlobal& g : globals_) {
    if (name == g.name) return &g;
  }
  return nullptr;
}

}  // namespace subdrv
