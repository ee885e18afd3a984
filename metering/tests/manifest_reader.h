// Reads the manifests a metered target's build wrote, so tests can predict
// the exact fuel and signature of woven code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace metering_test {

struct Block {
  uint32_t index;
  uint64_t cost;
  uint64_t key;
};

struct Manifest {
  uint64_t seed = 0;
  std::map<std::string, std::vector<Block>> functions;  // by emitted symbol name
  std::map<std::string, uint64_t> identities;           // by source

  // The only block of a straight-line function; fails the test otherwise.
  const Block& single_block(const std::string& function) const;
};

// Every *.manifest below `directory`.
Manifest read_manifests(const std::string& directory);

}  // namespace metering_test
