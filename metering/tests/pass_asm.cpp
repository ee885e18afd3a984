// The emitted block step: the pending values are reached through the
// dynamic TLS model (any number of copies per process), the module-base call
// on x86_64, descriptors on aarch64; never initial-exec.
extern "C" void g(int);

extern "C" void charge_and_call(volatile int* sink, int n) {
  *sink = n;
  g(n + 1);
}

// x86_64-LABEL: charge_and_call:
// x86_64-NOT: GOTTPOFF
// x86_64: __thread_local_fuel_used@TLSLD(%rip)
// x86_64-NEXT: callq __tls_get_addr@PLT
// x86_64: __thread_local_fuel_used@DTPOFF(%rax)
// x86_64: __thread_local_runtime_signature@DTPOFF(%rax)
// x86_64: callq g
// x86_64: callq __commit_tls
// x86_64-NOT: GOTTPOFF

// aarch64-LABEL: charge_and_call:
// aarch64-NOT: gottprel
// aarch64: :tlsdesc:__thread_local_fuel_used
// aarch64: TPIDR_EL0
// aarch64: :tlsdesc:__thread_local_runtime_signature
// aarch64: bl g
// aarch64: bl __commit_tls
// aarch64-NOT: gottprel
