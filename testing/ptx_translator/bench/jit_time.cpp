// ptx_translator_jit_time FILE.ptx [RUNS]: compiles the module RUNS times
// (default 5) and prints each compile's time and the translator's info log.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ptx_translator/translator.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.ptx [RUNS]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  // The file is read once, ahead of the timed loop, so disk access does not count towards a run.
  std::stringstream text;
  text << file.rdbuf();
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Larger than a real compile takes (1e9 ms is over eleven days), so the first run replaces it.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The module dies at the end of each pass, after ms is taken, so tearing it down is not timed.
    auto module = ptx::compile(text.str(), {});
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The first refused compile ends the program with status 1; status 2 is kept for usage and
    // file errors.
    if (!module) {
      std::fprintf(stderr, "%s\n", module.error().message.c_str());
      return 1;
    }
    best = std::min(best, ms);
    std::printf("run %d: %.1f ms (%s)\n", i + 1, ms, (*module)->info_log().c_str());
  }
  std::printf("best: %.1f ms per module\n", best);
  return 0;
}
