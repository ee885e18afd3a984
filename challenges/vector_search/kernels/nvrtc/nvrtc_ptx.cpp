// Compiles one CUDA source to PTX with NVRTC, through our binding:
//   vector_search_nvrtc_ptx SOURCE OUTPUT [NVRTC option...]
// The build runs it with CUDA 12.6's NVRTC, whose PTX (ISA 8.5) CUDA 12
// drivers load, where nvcc 13's (ISA 9.0) needs a CUDA 13 driver. A refused
// compile prints NVRTC's error and log and exits 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "nuvex/nvrtc/program.hpp"
#include "errors/panic.hpp"

namespace {

int fail(const std::string& message) {
  std::cerr << "vector_search_nvrtc_ptx: " << message << "\n";
  return 1;
}

int compile_to_ptx(int argc, char** argv) {
  if (argc < 3) return fail("usage: vector_search_nvrtc_ptx SOURCE OUTPUT [NVRTC option...]");
  const std::string source_path = argv[1], output_path = argv[2];
  const std::vector<std::string> options(argv + 3, argv + argc);

  std::ifstream source_file(source_path);
  if (!source_file) return fail("cannot read " + source_path);
  std::ostringstream source;
  source << source_file.rdbuf();

  auto program = nuvex::nvrtc::NvrtcProgram::create(source.str(), source_path);
  if (!program) return fail(program.error().to_string());
  if (auto compiled = program->compile(options); !compiled) return fail(compiled.error().to_string());
  auto ptx = program->ptx();
  if (!ptx) return fail(ptx.error().to_string());

  std::ofstream output(output_path, std::ios::binary);
  output << *ptx;
  if (!output.flush()) return fail("cannot write " + output_path);
  return 0;
}

}  // namespace

// A panic (no NVRTC found, say) has already reported itself on stderr.
int main(int argc, char** argv) {
  try {
    return compile_to_ptx(argc, argv);
  } catch (const rt::Panic&) {
    return 1;
  }
}
