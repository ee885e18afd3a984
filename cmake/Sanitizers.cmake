# A sanitizer build of the native tests (the presets asan and tsan):
# -DSANITIZER=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# -DSANITIZER=thread (ThreadSanitizer), for every target of the tree. Used
# with a pass plugin from an unsanitised build (-DMETERING_PASS_PLUGIN=...):
# the plugin runs inside clang, which has no sanitizer runtime.
set(SANITIZER "" CACHE STRING "address (with undefined), thread, or empty")
if(NOT SANITIZER)
  return()
endif()
if(SANITIZER STREQUAL "address")
  # A finding of UBSan ends the test instead of printing and going on.
  # Coverage counters everywhere, so that the fuzzers (fuzz/) see the code
  # they drive, also inside the plug-in; other programs ignore them.
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link)
elseif(SANITIZER STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "SANITIZER must be address or thread, not '${SANITIZER}'")
endif()
add_compile_options(${sanitizer_flags} -fno-omit-frame-pointer)

# One runtime for the whole process: the plug-in and the kernel images are
# dlopened by sanitised programs and link with -z defs, so every binary takes
# the runtime's shared library (found through an rpath).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
cmake_path(GET asan_runtime PARENT_PATH sanitizer_runtime_dir)
add_link_options(${sanitizer_flags} -shared-libsan -Wl,-rpath,${sanitizer_runtime_dir})
