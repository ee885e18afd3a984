# NVIDIA's own libraries, the real things the auxiliary bindings are tested
# against (never linked into the plug-in): the CUDA 12.6 redistributable
# wheels that scripts/setup.sh unpacks for both targets, and on x86_64 the
# CUDA 13 toolkit and its driver stub.
include_guard(GLOBAL)

# NVIDIA_WHEELS_DIR is the unpacked tree of all targets (as the fetch script
# and the driver's prototype check take it); NVIDIA_WHEELS_TARGET_DIR this
# target's part of it.
if(DEFINED ENV{NVIDIA_WHEELS_DIR})
  set(nvidia_wheels_default $ENV{NVIDIA_WHEELS_DIR})
else()
  set(nvidia_wheels_default ${PROJECT_SOURCE_DIR}/build/nvidia-wheels)
endif()
set(NVIDIA_WHEELS_DIR ${nvidia_wheels_default} CACHE PATH "Unpacked NVIDIA CUDA wheels (scripts/fetch-nvidia-wheels.sh)")
set(NVIDIA_WHEELS_TARGET_DIR "${NVIDIA_WHEELS_DIR}/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
  "NVIDIA's CUDA 12.6 wheels for this target, unpacked (default <source>/build/nvidia-wheels/<arch>)")
set(NVIDIA_CUDA12_RUNTIME_DIR "${NVIDIA_WHEELS_TARGET_DIR}/nvidia/cuda_runtime")
set(NVIDIA_CUDA12_NVRTC_DIR "${NVIDIA_WHEELS_TARGET_DIR}/nvidia/cuda_nvrtc")
set(NVIDIA_CUDA12_CURAND_DIR "${NVIDIA_WHEELS_TARGET_DIR}/nvidia/curand")
set(NVIDIA_CUDA12_CUBLAS_DIR "${NVIDIA_WHEELS_TARGET_DIR}/nvidia/cublas")
# The toolkit's libraries and stub are x86_64 builds: native tests only. Its
# headers serve both targets.
set(NVIDIA_CUDA13_INCLUDE_DIR /usr/local/cuda/include)
set(NVIDIA_CUDA13_LIBRARY_DIR /usr/local/cuda/lib64)

# A test against NVIDIA's libraries runs with exactly the directories given
# on its library path. Natively it runs through the loader with its cache
# turned off: the cache lists the toolkit's CUDA 13 libraries, whose
# unversioned names come first among the candidates and would shadow the
# directory under test. Under qemu the guest loader ignores the host's x86_64
# cache entries (and the emulator wrapper puts the sysroot's libraries first).
#   add_nvidia_library_test(NAME name TARGET executable LIBRARY_PATH dirs
#                           [ARGS args...] [ENVIRONMENT VAR=value...])
function(add_nvidia_library_test)
  cmake_parse_arguments(PARSE_ARGV 0 test "" "NAME;TARGET;LIBRARY_PATH" "ARGS;ENVIRONMENT")
  if(CMAKE_CROSSCOMPILING)
    set(command ${test_TARGET})  # a target name, so that ctest puts the emulator in front
  else()
    set(command /lib64/ld-linux-x86-64.so.2 --inhibit-cache $<TARGET_FILE:${test_TARGET}>)
  endif()
  add_test(NAME ${test_NAME} COMMAND ${command} ${test_ARGS})
  set_tests_properties(${test_NAME} PROPERTIES
    ENVIRONMENT "LD_LIBRARY_PATH=${test_LIBRARY_PATH};${test_ENVIRONMENT}")
  # NVIDIA's libraries keep memory they never free (they are not made to be
  # unloaded, and a failed binding closes them again): LeakSanitizer would
  # report it as ours. Every other check of the sanitizer stays on.
  if(SANITIZER STREQUAL "address")
    set_property(TEST ${test_NAME} PROPERTY ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
endfunction()
