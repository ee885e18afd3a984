// Finding a CUDA library at run time: the candidate file names of a base
// name, opening the first candidate the loader accepts, binding symbols, the
// panics when that fails, and the write-once cell that keeps a bound library
// for the life of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvex::lib {

// The 13 file names tried for one base name, in search order.
std::vector<std::string> get_lib_name_candidates(std::string_view base_name);

// Panics "Unable to dynamically load the "<base>" shared library - searched
// for library names: [...]. Ensure that `LD_LIBRARY_PATH` ...".
[[noreturn]] void panic_no_lib_found(std::string_view base_name, std::span<const std::string> candidates);

// A dlopen'ed library that is closed again unless released: a binding that
// panics half-way must not leave it loaded.
class OpenedLibrary {
 public:
  explicit OpenedLibrary(void* handle) noexcept : handle_(handle) {}
  OpenedLibrary(OpenedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OpenedLibrary& operator=(OpenedLibrary&&) = delete;
  ~OpenedLibrary();

  void* get() const noexcept { return handle_; }
  void* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  void* handle_;
};

// Opens the first candidate of the base names (each base name's 13 in turn)
// that the loader accepts, by bare name with RTLD_LAZY; panics with
// panic_no_lib_found(base_names[0], all candidates) when none does.
OpenedLibrary open_first_candidate(std::span<const std::string_view> base_names);

// dlsym with the loader's error state cleared first. A null address is
// accepted when the loader reports no error (the symbol exists with value
// null); a missing symbol panics "Expected symbol in library: <message>".
void* bind_symbol(void* handle, const char* name);

// The path the loader opened an opened library from (the directory it found
// the candidate in, then the candidate's name), for reports.
std::string loaded_file(void* handle);

// Empty until the first successful init, then filled for good. The filled
// state is one acquire load; concurrent first users wait on the initialiser,
// and an init that throws leaves the cell empty for the next user to retry.
template <class T>
class OnceCell {
 public:
  constexpr OnceCell() noexcept = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  const T* get() const noexcept { return ready_.load(std::memory_order_acquire); }

  template <class Init>
  const T& get_or_init(Init&& init) {
    if (const T* value = get()) return *value;
    std::lock_guard lock(init_mutex_);
    if (const T* value = ready_.load(std::memory_order_relaxed)) return *value;
    const T* value = ::new (static_cast<void*>(storage_)) T(std::forward<Init>(init)());
    ready_.store(value, std::memory_order_release);
    return *value;
  }

 private:
  std::atomic<const T*> ready_{nullptr};
  std::mutex init_mutex_;
  alignas(T) std::byte storage_[sizeof(T)]{};
};

}  // namespace nuvex::lib
