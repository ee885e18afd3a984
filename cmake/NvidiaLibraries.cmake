# NVIDIA's own libraries, headers and compiler, the real things the auxiliary
# bindings are tested against and the kernels are compiled with (never linked
# into the plug-in): the CUDA 12.6 and CUDA 13.0 redistributable wheels that
# scripts/setup.sh unpacks for both targets, one tree per release. Nothing
# here reads an installed CUDA toolkit.
include_guard(GLOBAL)

# NVIDIA_WHEELS_DIR is the unpacked tree of all targets (as the fetch script
# takes it); NVIDIA_WHEELS_TARGET_DIR this target's part of it.
if(DEFINED ENV{NVIDIA_WHEELS_DIR})
  set(nvidia_wheels_default $ENV{NVIDIA_WHEELS_DIR})
else()
  set(nvidia_wheels_default ${PROJECT_SOURCE_DIR}/build/nvidia-wheels)
endif()
set(NVIDIA_WHEELS_DIR ${nvidia_wheels_default} CACHE PATH "Unpacked NVIDIA CUDA wheels (scripts/fetch-nvidia-wheels.sh)")
set(NVIDIA_WHEELS_TARGET_DIR "${NVIDIA_WHEELS_DIR}/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
  "NVIDIA's CUDA wheels for this target, unpacked (default <source>/build/nvidia-wheels/<arch>)")

# CUDA 12.6: one folder per wheel.
set(NVIDIA_CUDA12_DIR "${NVIDIA_WHEELS_TARGET_DIR}/cuda12/nvidia")
set(NVIDIA_CUDA12_RUNTIME_DIR "${NVIDIA_CUDA12_DIR}/cuda_runtime")
set(NVIDIA_CUDA12_NVRTC_DIR "${NVIDIA_CUDA12_DIR}/cuda_nvrtc")
set(NVIDIA_CUDA12_CURAND_DIR "${NVIDIA_CUDA12_DIR}/curand")
set(NVIDIA_CUDA12_CUBLAS_DIR "${NVIDIA_CUDA12_DIR}/cublas")
set(NVIDIA_CUDA12_RUNTIME_INCLUDE_DIR ${NVIDIA_CUDA12_RUNTIME_DIR}/include)
set(NVIDIA_CUDA12_PROFILER_INCLUDE_DIR ${NVIDIA_CUDA12_DIR}/cuda_profiler_api/include)
# cuda_nvcc holds crt/, which the runtime's headers include, and cuda_cccl
# nv/target, which cuda_fp16.h includes.
set(NVIDIA_CUDA12_INCLUDE_DIRS
  ${NVIDIA_CUDA12_RUNTIME_INCLUDE_DIR} ${NVIDIA_CUDA12_DIR}/cuda_nvcc/include ${NVIDIA_CUDA12_DIR}/cuda_cccl/include
  ${NVIDIA_CUDA12_PROFILER_INCLUDE_DIR} ${NVIDIA_CUDA12_NVRTC_DIR}/include
  ${NVIDIA_CUDA12_CURAND_DIR}/include ${NVIDIA_CUDA12_CUBLAS_DIR}/include)

# CUDA 13.0: every wheel unpacks into one folder. Its programs (nvcc, ptxas)
# run on the build machine, so they come from the build machine's wheels,
# which only x86_64's carry; the target's wheels give the headers.
set(NVIDIA_CUDA13_DIR "${NVIDIA_WHEELS_TARGET_DIR}/cuda13/nvidia/cu13")
set(NVIDIA_CUDA13_INCLUDE_DIR ${NVIDIA_CUDA13_DIR}/include)
set(NVIDIA_CUDA13_INCLUDE_DIRS ${NVIDIA_CUDA13_INCLUDE_DIR})
set(NVIDIA_CUDA13_RUNTIME_INCLUDE_DIR ${NVIDIA_CUDA13_INCLUDE_DIR})
set(NVIDIA_CUDA13_PROFILER_INCLUDE_DIR ${NVIDIA_CUDA13_INCLUDE_DIR})
set(NVIDIA_CUDA13_BIN_DIR "${NVIDIA_WHEELS_DIR}/${CMAKE_HOST_SYSTEM_PROCESSOR}/cuda13/nvidia/cu13/bin")
# The fetch script gives each wheel's libraries their unversioned names too
# (libcudart.so beside libcudart.so.13), as an installed toolkit has them:
# with a lib folder first on LD_LIBRARY_PATH, the binding's search finds
# that release by its first candidate, whatever the loader cache lists.
set(NVIDIA_CUDA13_LIBRARY_DIR ${NVIDIA_CUDA13_DIR}/lib)

# The tests need the wheels (scripts/setup.sh fetches them), so a missing one
# stops the configure step rather than leave a check out; so does a tree
# fetched before the unversioned names were made (the fetch script makes them
# again). A tree for the plug-in alone has no tests.
foreach(file ${NVIDIA_CUDA12_RUNTIME_INCLUDE_DIR}/cuda.h ${NVIDIA_CUDA13_RUNTIME_INCLUDE_DIR}/cuda.h
             ${NVIDIA_CUDA12_RUNTIME_DIR}/lib/libcudart.so ${NVIDIA_CUDA13_LIBRARY_DIR}/libcudart.so)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "No ${file}: the tests need NVIDIA's CUDA wheels. Run "
                        "scripts/fetch-nvidia-wheels.sh (or name them with -DNVIDIA_WHEELS_DIR=<dir>), "
                        "or configure the plug-in alone with -DVSP_TESTS=OFF.")
  endif()
endforeach()

# nvidia_header_check_launcher(<variable> RELEASE 12|13)
#
# The command to put in front of a compile (with -MF <file> and -o <file>)
# that may read NVIDIA's headers of one release only. The compiler would take
# a header that release lacks from anywhere else on its path (another CUDA's
# headers in the default include folders), and an include guard there would
# then hide the release's own: NvidiaHeaderCheck.cmake runs the compile and
# fails it when the dependency file names a CUDA header from outside the
# release's folders. (Ninja deletes dependency files once it has read them,
# hence a check within the compile step rather than after it.)
function(nvidia_header_check_launcher variable)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "RELEASE" "")
  if(NOT check_RELEASE MATCHES "^(12|13)$" OR check_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nvidia_header_check_launcher(${variable} RELEASE 12|13)")
  endif()
  list(JOIN NVIDIA_CUDA${check_RELEASE}_INCLUDE_DIRS "|" own_dirs)
  list(JOIN NVIDIA_CUDA12_INCLUDE_DIRS "|" cuda12_dirs)
  list(JOIN NVIDIA_CUDA13_INCLUDE_DIRS "|" cuda13_dirs)
  set(release_name_12 "CUDA 12.6")
  set(release_name_13 "CUDA 13.0")
  set(${variable}
    ${CMAKE_COMMAND} "-DRELEASE=${release_name_${check_RELEASE}}" "-DOWN_DIRS=${own_dirs}"
    "-DNVIDIA_DIRS=${cuda12_dirs}|${cuda13_dirs}" "-DWHEELS_DIR=${NVIDIA_WHEELS_DIR}"
    -P ${PROJECT_SOURCE_DIR}/cmake/NvidiaHeaderCheck.cmake --
    PARENT_SCOPE)
endfunction()

# add_nvidia_header_check(<target> RELEASE 12|13 SOURCES <files>...)
#
# An object library compiled against NVIDIA's headers of one release, whose
# folders come first on its include path, each compile checked as above.
function(add_nvidia_header_check target)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "RELEASE" "SOURCES")
  if(NOT check_SOURCES OR check_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_nvidia_header_check(${target} RELEASE 12|13 SOURCES files...)")
  endif()
  nvidia_header_check_launcher(launcher RELEASE ${check_RELEASE})
  add_library(${target} OBJECT ${check_SOURCES})
  target_include_directories(${target} SYSTEM BEFORE PRIVATE ${NVIDIA_CUDA${check_RELEASE}_INCLUDE_DIRS})
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
endfunction()

# A test against NVIDIA's libraries runs with exactly the directories given
# on its library path, and the loader as a user's program has it: its cache
# may list an installed toolkit's libraries (ours lists CUDA 13's), which
# the unversioned names in the wheels' folders take precedence over. Under
# qemu the guest loader ignores the host's x86_64 cache entries (and the
# emulator wrapper puts the sysroot's libraries first). WITHOUT_LOADER_CACHE
# is for a test of a machine that has no such library at all: natively it
# runs through the loader with its cache turned off.
#   add_nvidia_library_test(NAME name TARGET executable LIBRARY_PATH dirs
#                           [WITHOUT_LOADER_CACHE] [ARGS args...] [ENVIRONMENT VAR=value...])
function(add_nvidia_library_test)
  cmake_parse_arguments(PARSE_ARGV 0 test "WITHOUT_LOADER_CACHE" "NAME;TARGET;LIBRARY_PATH" "ARGS;ENVIRONMENT")
  if(test_WITHOUT_LOADER_CACHE AND NOT CMAKE_CROSSCOMPILING)
    set(command ${TEST_PROGRAM_LOADER} --inhibit-cache $<TARGET_FILE:${test_TARGET}>)
  else()
    set(command ${test_TARGET})  # a target name, so that ctest puts the emulator in front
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

# NVIDIA's stub driver (cmake/Testing.cmake's NVIDIA_STUB_DRIVER_DIR) under
# the name NVIDIA's libraries load, libcuda.so.1, in a folder of the current
# binary folder, which <variable> names. A link only: nothing reads the stub
# while configuring.
function(nvidia_stub_driver_as_libcuda_so_1 variable)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/stub-driver)
  file(MAKE_DIRECTORY ${dir})
  if(NVIDIA_STUB_DRIVER_DIR)
    file(CREATE_LINK ${NVIDIA_STUB_DRIVER_DIR}/libcuda.so ${dir}/libcuda.so.1 SYMBOLIC)
  endif()
  set(${variable} ${dir} PARENT_SCOPE)
endfunction()

# Marks tests of add_nvidia_library_test as run against NVIDIA's stub driver:
# where there is none, their program skips every case, giving the reason
# (testing/nvidia_stub_driver), and ctest counts them skipped.
function(nvidia_stub_driver_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT NUVEX_AGAINST_NVIDIA_STUB_DRIVER=1)
  set_property(TEST ${ARGN} PROPERTY SKIP_REGULAR_EXPRESSION "No NVIDIA stub driver")
endfunction()
