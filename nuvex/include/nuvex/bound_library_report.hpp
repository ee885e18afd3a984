// What a bound CUDA library says about itself: the file the loader opened
// and the library's own version, as its version call reports it. Each
// family's result floor offers bound_library(); the version tells which
// release's struct layouts the library expects (README: layouts by release).
#pragma once

#include <string>

namespace nuvex {

struct LibraryVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // The driver's and the runtime's encoding, 1000 * major + 10 * minor (12060 is 12.6).
  static LibraryVersion from_cuda_encoding(int encoded);
  std::string to_string() const;  // "12.6.0"
  friend bool operator==(const LibraryVersion&, const LibraryVersion&) = default;
};

struct BoundLibrary {
  std::string file;  // the path the loader opened, e.g. ".../lib/libcudart.so.12"
  LibraryVersion version;
};

}  // namespace nuvex
