/*
 * Gives each module-scope .global and .const variable its own zeroed host block and writes its
 * initializers there, in declaration order. The order matters: an address initializer can name
 * only a variable already placed, including itself. Slots that name a function stay zero and are
 * queued in function_addresses_.
 */
#include "module_memory.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "ptx_type.hpp"
#include "syntax_error.hpp"

namespace ptx {
namespace {

uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// Searches the whole module, so a function may be declared after the variable that names it.
bool names_function(const ParsedModule& module, const std::string& name) {
  for (const auto& f : module.functions)
    if (f.name == name) return true;
  return false;
}

}  // namespace

// The destructor does not run when a constructor throws, so the handler frees the blocks made so
// far.
ModuleMemory::ModuleMemory(const ParsedModule& module) {
  try {
    for (const auto& v : module.variables) {
      if (v.space != Space::global && v.space != Space::constant) continue;
      uint32_t element = type_bytes(v.type) * v.vector;
      uint64_t count = v.array ? v.count.value_or(0) : 1;
      // The initializers set the length: three one-byte values make a 3-byte variable.
      if (v.unsized) count = v.init.size();
      if (v.is_extern && v.init.empty() && count == 0)
        refuse_unsupported(v.line, "unsupported .extern variable '" + v.name + "' (modules are not linked)");
      ModuleVariable place;
      place.name = v.name;
      place.space = v.space;
      place.bytes = element * count;
      place.align = std::max<uint64_t>(v.align ? v.align : element, 1);
      for (const auto& other : variables_)
        if (other.name == v.name) refuse_invalid(v.line, "variable '" + v.name + "' declared twice");
      // aligned_alloc wants a size that is a multiple of the alignment, so 70 bytes aligned to 64
      // take 128. An empty variable still gets a block and an address of its own.
      uint64_t alignment = std::max<uint64_t>(place.align, 16);
      uint64_t allocated = align_up(std::max<uint64_t>(place.bytes, 1), alignment);
      place.address = static_cast<uint8_t*>(std::aligned_alloc(alignment, allocated));
      if (!place.address) throw std::bad_alloc();
      std::memset(place.address, 0, allocated);
      // Added before it is initialised, so that the handler frees it on a refusal and its own
      // initializer can find it.
      variables_.push_back(place);
      initialise(v, variables_.back(), module);
    }
  } catch (...) {
    for (auto& v : variables_) std::free(v.address);
    throw;
  }
}

ModuleMemory::~ModuleMemory() {
  for (auto& v : variables_) std::free(v.address);
}

void ModuleMemory::initialise(const Variable& v, ModuleVariable& place, const ParsedModule& module) {
  if (v.init.empty()) return;
  auto type = type_from_word(v.type);
  // Size of one scalar, without the vector width: initializers are a flat list of components.
  // Those not given stay zero.
  uint32_t element = type_bytes(v.type);
  if (!type || element == 0) refuse_invalid(v.line, "unknown type '" + v.type + "'");
  if (v.init.size() * element > place.bytes)
    refuse_invalid(v.line, "more initializers than '" + v.name + "' has elements");
  for (size_t i = 0; i < v.init.size(); ++i) {
    const Initializer& init = v.init[i];
    uint8_t* where = place.address + i * element;
    uint64_t bits = init.value;
    switch (init.kind) {
      case Initializer::Kind::integer:
        if (type->is_float()) refuse_invalid(v.line, "an integer initializer for a float variable");
        break;
      case Initializer::Kind::float_bits:
        // Converted by value for a double: 1.0f, 0x3F800000, becomes 0x3FF0000000000000. Other
        // 4-byte types except predicates keep the raw bits.
        if (type->is_float() && element == 8)
          bits = std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits))));
        else if (!(element == 4 && !type->is_pred()))
          refuse_invalid(v.line, "a float initializer for a variable of another width");
        break;
      case Initializer::Kind::double_bits:
        if (type->is_float() && element == 4)
          bits = std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(bits)));
        else if (element != 8)
          refuse_invalid(v.line, "a double initializer for a variable of another width");
        break;
      case Initializer::Kind::address: {
        if (element != 8) refuse_invalid(v.line, "an address initializer needs a 64-bit variable");
        const ModuleVariable* target = nullptr;
        for (const auto& other : variables_)
          if (other.name == init.symbol) target = &other;
        if (target) {
          // Unsigned addition wraps, so a negative offset works: 0x1000 with -8 gives 0xFF8.
          bits = reinterpret_cast<uint64_t>(target->address) + static_cast<uint64_t>(init.offset);
        } else if (names_function(module, init.symbol)) {
          function_addresses_.push_back({where, init.symbol, init.offset, v.line});
          // Skips the copy below. `where` stays valid as variables_ grows, since the blocks
          // themselves do not move.
          continue;
        } else {
          refuse_invalid(v.line, "initializer names '" + init.symbol + "', which is no variable or function before it");
        }
        break;
      }
    }
    // Only the low `element` bytes are kept: 0x1FF in a one-byte element is stored as 0xFF.
    std::memcpy(where, &bits, element);  // little-endian hosts
  }
}

}  // namespace ptx
