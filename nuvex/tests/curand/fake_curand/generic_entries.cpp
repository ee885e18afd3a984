// Every cuRAND entry point, weak: notes its name and answers as set.
// custom_entries.cpp overrides the few whose arguments the tests read.
#include "fake_curand.hpp"
#include "nuvex/curand/curand_entry_points.def"

using namespace nuvex::curand;
using std::size_t;

#define NUVEX_CURAND_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return fake_curand::note_call(#name); }
NUVEX_CURAND_ENTRY_POINTS(NUVEX_CURAND_ENTRY)
#undef NUVEX_CURAND_ENTRY
