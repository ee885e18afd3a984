// The emitted block step: initial-exec thread-pointer accesses, never a TLS
// call, on both targets and at every level.
extern "C" void g(int);

extern "C" void charge_and_call(volatile int* sink, int n) {
  *sink = n;
  g(n + 1);
}

// x86_64-LABEL: charge_and_call:
// x86_64-NOT: __tls_get_addr
// x86_64: __thread_local_fuel_used@GOTTPOFF(%rip)
// x86_64: %fs:
// x86_64: callq g
// x86_64: callq __commit_tls
// x86_64-NOT: __tls_get_addr
// x86_64-NOT: tlsdesc

// aarch64-LABEL: charge_and_call:
// aarch64-NOT: __tls_get_addr
// aarch64-NOT: tlsdesc
// aarch64: :gottprel:__thread_local_fuel_used
// aarch64: TPIDR_EL0
// aarch64: bl g
// aarch64: bl __commit_tls
// aarch64-NOT: __tls_get_addr
// aarch64-NOT: tlsdesc
