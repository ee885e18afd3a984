# NVIDIA's own libraries, the real things the auxiliary bindings are tested
# against (never linked into the plug-in): the CUDA 12.6 redistributable
# wheels that scripts/setup.sh unpacks for both targets, and on x86_64 the
# CUDA 13 toolkit and its driver stub.
include_guard(GLOBAL)

if(DEFINED ENV{NVIDIA_WHEELS_DIR})
  set(nvidia_wheels_default "$ENV{NVIDIA_WHEELS_DIR}/${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(nvidia_wheels_default "${PROJECT_SOURCE_DIR}/build/nvidia-wheels/${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(NVIDIA_WHEELS_DIR "${nvidia_wheels_default}" CACHE PATH
  "NVIDIA's CUDA 12.6 wheels for this target, unpacked (scripts/fetch-nvidia-wheels.sh)")
set(NVIDIA_CUDA12_RUNTIME_DIR "${NVIDIA_WHEELS_DIR}/nvidia/cuda_runtime")
set(NVIDIA_CUDA12_NVRTC_DIR "${NVIDIA_WHEELS_DIR}/nvidia/cuda_nvrtc")
set(NVIDIA_CUDA12_CURAND_DIR "${NVIDIA_WHEELS_DIR}/nvidia/curand")
set(NVIDIA_CUDA12_CUBLAS_DIR "${NVIDIA_WHEELS_DIR}/nvidia/cublas")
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
endfunction()
