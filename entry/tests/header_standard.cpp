// The same host translation unit as header_standard.c, compiled as C++ once
// per C++ standard.
#include "header_standard.c"
