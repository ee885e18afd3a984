// ptx_translator_challenge_bench [num_clusters]: generation and evaluation of
// num_queries=100 and 1000 on the challenge's PTX and on the CPU image, one
// worker each, and the module's JIT time; the ratios are what to read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "challenge_launch.hpp"

namespace {

// Measures one call of work on the steady clock, which changes to the wall clock do not disturb.
// The work hands its results out through reference captures, as module does in main.
template <class F>
double seconds(F work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t clusters = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 144;
  std::string text = ptx_test::read_text(CHALLENGE_PTX_PATH);
  std::unique_ptr<ptx::Module> module;
  double jit = seconds([&] { module = ptx_test::compile_or_throw(text); });
  std::printf("JIT of the challenge module: %.1f ms (%s)\n", jit * 1e3, module->info_log().c_str());
  const vector_search_image::LoadedImage image;
  for (uint32_t queries : {100u, 1000u}) {
    std::vector<uint8_t> seed(32, 0);
    // Both instances get the same seed and sizes, so their databases can be compared byte for byte
    // once both have generated.
    vector_search_image::Instance on_image(seed, queries, clusters), on_ptx(seed, queries, clusters);
    ptx_test::PtxInstance ptx{*module, on_ptx, 1};
    std::vector<uint64_t> indexes(queries);
    for (uint32_t q = 0; q < queries; ++q) indexes[q] = q;
    double image_time = seconds([&] {
      on_image.generate_clusters(image, 1);
      on_image.generate_vectors(image, 1);
      (void)on_image.evaluate(image, indexes);
    });
    double ptx_time = seconds([&] {
      // A failed PTX run aborts, so the time of a half-finished run is not printed as a result.
      if (!ptx.generate() || !ptx.evaluate(indexes)) std::abort();
    });
    // size() counts elements and memcmp takes bytes, hence the factor 4. A difference only adds a
    // note to the printed line; the exit status stays 0.
    bool same = std::memcmp(on_image.database.data(), on_ptx.database.data(), on_image.database.size() * 4) == 0;
    std::printf("num_queries=%4u: image %.3f s, PTX %.3f s, ratio %.2f%s\n", queries, image_time, ptx_time,
                ptx_time / image_time, same ? "" : " (DATABASES DIFFER)");
  }
  return 0;
}
