// An inline function that both a metered and an unmetered unit emit; one
// block, so its charge per call is its one manifest entry.
#pragma once

[[gnu::noinline]] inline int shared_inline(int x) { return x * 7 + (x >> 3); }
