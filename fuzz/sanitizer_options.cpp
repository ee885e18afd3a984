// -fsanitize=fuzzer names the C++ runtime before the sanitizer's runtime among
// the needed libraries; the sanitizer's interceptors still take effect, as
// that library defines none of what they replace.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "verify_asan_link_order=0";
}
