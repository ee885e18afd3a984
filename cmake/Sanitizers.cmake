# Initial cache of a sanitizer build of the native tests (cmake -C, forced on
# every configure so that an existing tree follows this file), after
# -DSANITIZER=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# -DSANITIZER=thread (ThreadSanitizer). Used with toolchain-clang19.cmake and a
# pass plugin from an unsanitised build (-DMETERING_PASS_PLUGIN=...): the
# plugin runs inside clang, which has no sanitizer runtime.
if(SANITIZER STREQUAL "address")
  # A finding of UBSan ends the test instead of printing and going on.
  # Coverage counters everywhere, so that the fuzzers (fuzz/) see the code
  # they drive, also inside the plug-in; other programs ignore them.
  set(flags "-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link")
elseif(SANITIZER STREQUAL "thread")
  set(flags "-fsanitize=thread")
else()
  message(FATAL_ERROR "SANITIZER must be address or thread, not '${SANITIZER}'")
endif()
set(SANITIZER "${SANITIZER}" CACHE STRING "address (with undefined) or thread" FORCE)

set(flags "${flags} -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${flags}" CACHE STRING "" FORCE)

# One runtime for the whole process: the plug-in and the kernel images are
# dlopened by sanitised programs and link with -z defs, so every binary takes
# the runtime's shared library (found through an rpath).
execute_process(COMMAND clang++-19 -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(runtime_dir "${asan_runtime}" DIRECTORY)
# These replace the toolchain's *_INIT values, so lld is named again.
set(link "-fuse-ld=lld ${flags} -shared-libsan -Wl,-rpath,${runtime_dir}")
set(CMAKE_EXE_LINKER_FLAGS "${link}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS "${link}" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS "${link}" CACHE STRING "" FORCE)
