// Debian's static zlib for aarch64 is built with the stack protector, and on
// aarch64 glibc keeps the canary, __stack_chk_guard, in the dynamic loader.
// The plug-in may depend on libc, libm, libgcc_s and libstdc++ only, so it
// carries a canary of its own, hidden, for the zlib code linked into it.
// The value is fixed (the plug-in runs no code at load time that could
// randomise it): a smashed frame in zlib is still caught, but the value is
// not secret. The low byte is 0 like glibc's, to stop string overruns.
#include <cstdint>

extern "C" {
__attribute__((visibility("hidden"))) uintptr_t __stack_chk_guard = 0x2f8a5c39e0d4b700u;
}
