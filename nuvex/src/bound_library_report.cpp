/*
 * Splits a packed CUDA version number into fields, so 12040 becomes 12.4.0, and prints versions in
 * dotted form.
 */
#include "nuvex/bound_library_report.hpp"

namespace nuvex {

LibraryVersion LibraryVersion::from_cuda_encoding(int encoded) {
  return {encoded / 1000, (encoded % 1000) / 10, 0};
}

std::string LibraryVersion::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace nuvex
