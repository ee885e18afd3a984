/*
 * Finds and opens a shared library under the many names it may be installed as, then binds symbols
 * from it and reports which file was loaded. open_first_candidate builds the names, tries them in
 * order and returns the owner of the first handle that opens. Failures panic instead of returning
 * an error.
 */
#include "lib.hpp"

#include <dlfcn.h>
#include <link.h>

#include "errors/panic.hpp"

namespace nuvex::lib {
namespace {

constexpr std::string_view major_version = "12";
constexpr std::string_view minor_version = "6";

}  // namespace

std::vector<std::string> get_lib_name_candidates(std::string_view base_name) {
  const std::string n(base_name);
  const std::string major(major_version);
  const std::string minor(minor_version);
  // The order is the search order, with the unversioned name first. For "cuda" it runs libcuda.so,
  // libcuda64.so, libcuda64_12.so, libcuda64_126.so and so on, down to libcuda.so.1.
  return {
      "lib" + n + ".so",
      "lib" + n + "64" + ".so",
      "lib" + n + "64" + "_" + major + ".so",
      "lib" + n + "64" + "_" + major + minor + ".so",
      "lib" + n + "64" + "_" + major + minor + "_0" + ".so",
      "lib" + n + "64" + "_" + major + "0_" + minor + ".so",
      "lib" + n + "64" + "_10" + ".so",
      "lib" + n + "64" + "_" + major + "0_0" + ".so",
      "lib" + n + "64" + "_9" + ".so",
      "lib" + n + ".so" + "." + major,
      "lib" + n + ".so" + ".11",
      "lib" + n + ".so" + ".10",
      "lib" + n + ".so" + ".1",
  };
}

void panic_no_lib_found(std::string_view base_name, std::span<const std::string> candidates) {
  std::string message = "Unable to dynamically load the \"";
  message += base_name;
  message += "\" shared library - searched for library names: [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i != 0) message += ", ";
    message += '"';
    message += candidates[i];
    message += '"';
  }
  message +=
      "]. Ensure that `LD_LIBRARY_PATH` has the correct path to the installed library. If the "
      "shared library is present on the system under a different name than one of those listed "
      "above, please open a GitHub issue.";
  rt::panic(std::move(message));
}

OpenedLibrary::~OpenedLibrary() {
  // The library is unmapped once its last reference closes, so bound addresses must not be used
  // after their OpenedLibrary is gone.
  if (handle_ != nullptr) dlclose(handle_);
}

OpenedLibrary open_first_candidate(std::span<const std::string_view> base_names) {
  std::vector<std::string> candidates;
  for (std::string_view base_name : base_names) {
    for (std::string& name : get_lib_name_candidates(base_name)) candidates.push_back(std::move(name));
  }
  // All the names of one base come before those of the next, so an earlier base name wins wherever
  // it can be opened.
  for (const std::string& name : candidates) {
    if (void* handle = dlopen(name.c_str(), RTLD_LAZY)) return OpenedLibrary(handle);
    dlerror();  // why a candidate failed is of no interest; the next one may open
  }
  // The message is headed by the first base name only, but lists the candidates of all of them.
  panic_no_lib_found(base_names.empty() ? std::string_view{} : base_names.front(), candidates);
}

void* bind_symbol(void* handle, const char* name) {
  // Clears any older error, so that the one read after dlsym can only belong to this lookup.
  dlerror();
  void* address = dlsym(handle, name);
  // A null address alone is no proof of failure, since a symbol may have that value. Only a
  // pending error panics; otherwise the null goes back to the caller.
  if (address == nullptr) {
    if (const char* error = dlerror()) rt::panic(std::string("Expected symbol in library: ") + error);
  }
  return address;
}

std::string loaded_file(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    // If dlinfo succeeded but gave no map or name, there may be no loader error to quote, hence
    // the fallback text.
    const char* error = dlerror();
    rt::panic(std::string("The loader gives no file for a library it opened: ") + (error ? error : "no link map"));
  }
  return map->l_name;
}

}  // namespace nuvex::lib
