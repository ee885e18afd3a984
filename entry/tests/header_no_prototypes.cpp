// The same dlopen host translation unit as header_no_prototypes.c, compiled
// as C++ once per C++ standard.
#include "header_no_prototypes.c"
