# ZLIB::static: Debian's static, position-independent libz.a for the target.
# The plug-in links zlib statically, so it needs only the C and C++ runtimes.
# The target's copy sits in its multiarch folder (libz-dev:arm64 for the cross
# build), outside the cross sysroot that other searches are confined to.
find_library(ZLIB_STATIC_LIBRARY
  NAMES libz.a
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
add_library(ZLIB::static STATIC IMPORTED)
# zlib.h is in /usr/include, on the compiler's own search path for both
# targets; naming it with -I would reorder the system headers.
set_target_properties(ZLIB::static PROPERTIES IMPORTED_LOCATION "${ZLIB_STATIC_LIBRARY}")
