/*
 * Exports an unmangled entry point that calls the inline function once.
 */
#include "shared_inline.h"

extern "C" __attribute__((visibility("default"))) int link_order_probe(int x) { return shared_inline(x) + 1; }
