// Every cuBLAS entry point, weak: notes its name and answers as set.
// custom_entries.cpp overrides the few whose arguments the tests read.
#include "fake_cublas.hpp"

using namespace nuvex::cublas;

#define NUVEX_CUBLAS_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return fake_cublas::answer<ret>(#name); }
#include "cublas/sys/cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
