// The fake driver's knobs, reached through the library the layer bound.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "control.h"
#include "nuvex/driver/sys.hpp"

namespace fake_driver {

// F is the function type, taken with decltype from the declaration in control.h, so a changed
// signature there reaches the call here. The symbol is looked up through the handle the layer
// bound, so the knob acts on the same library instance the wrappers call.
template <class F>
F* knob(const char* name) {
  auto* address = reinterpret_cast<F*>(dlsym(nuvex::sys::culib().handle, name));
  if (address == nullptr) ADD_FAILURE() << "the bound driver is not the fake: no " << name;
  return address;
}

inline void reset() { knob<decltype(fake_driver_reset)>("fake_driver_reset")(); }
inline void set_result(CUresult status) { knob<decltype(fake_driver_set_result)>("fake_driver_set_result")(status); }
inline std::string last_call() { return knob<decltype(fake_driver_last_call)>("fake_driver_last_call")(); }
inline const unsigned long long* last_args() {
  return knob<decltype(fake_driver_last_args)>("fake_driver_last_args")();
}
inline void set_text(const char* text, CUresult status) {
  knob<decltype(fake_driver_set_text)>("fake_driver_set_text")(text, status);
}
// The length travels with the pointer, so names may hold NUL bytes or lack a final one.
inline void set_device_name(std::string_view bytes) {
  knob<decltype(fake_driver_set_device_name)>("fake_driver_set_device_name")(bytes.data(), bytes.size());
}
inline void set_current_context(CUcontext context) {
  knob<decltype(fake_driver_set_current_context)>("fake_driver_set_current_context")(context);
}

// Resets on both sides of a test, so a status, text or context set in one does not leak into the
// next.
class Test : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

}  // namespace fake_driver
