// The plug-in's metered code on entry_point's path, compiled as one unit so
// that the optimiser inlines calls between these files before the metering
// pass runs: a call that is inlined makes no commit of its own.
#include "entry_point.cpp"
#include "hyperparameters.cpp"
#include "json_object_reader.cpp"
#include "plugin_error.cpp"
