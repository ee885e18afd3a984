// The fake library itself. nuvex_fake_null exists with a null address (an
// ifunc whose resolver answers null, which the loader reports without an
// error); built with -DNUVEX_FAKE_WITHOUT_VERSION it lacks nuvex_fake_version.
extern "C" {
[[gnu::visibility("default")]] int nuvex_fake_add(int a, int b) { return a + b; }

[[gnu::used]] static void* resolve_to_null() { return nullptr; }
[[gnu::visibility("default")]] int nuvex_fake_null() __attribute__((ifunc("resolve_to_null")));

#ifndef NUVEX_FAKE_WITHOUT_VERSION
[[gnu::visibility("default")]] int nuvex_fake_version() { return 7; }
#endif
}
