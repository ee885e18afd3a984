# add_gpu_test(<target> DRIVER substitute|fake|nvidia_stub|none [TEST_PREFIX <prefix>]
#              [LABELS <label>...] [LIBRARY_DIRS <dir>...])
#
# Registers the GoogleTest cases of <target>, a program that reaches a CUDA
# driver through the GPU layer's search (by name, on LD_LIBRARY_PATH). The
# driver decides the tests' library path and nothing else does:
#   substitute   our substitute driver (testing/substitute_driver)
#   fake         the fake drivers of the layer's binding tests (nuvex/tests/sys)
#   nvidia_stub  NVIDIA's stub library of a CUDA toolkit (NVIDIA_STUB_DRIVER_DIR;
#                its tests skip where there is none: see testing/nvidia_stub_driver)
#   none         no driver on the library path: the search finds nothing
# LABELS go on every discovered case, for selecting them with ctest -L (the
# label stream_order: the tests that scripts/test.sh repeats). LIBRARY_DIRS
# come after the driver's on the library path: NVIDIA's other libraries
# (NVRTC, say) for tests that use them beside the driver.
# In the cross build the emulator wrapper (cmake/qemu-aarch64-run) puts the
# cross sysroot's libraries first on the guest's path; tests do not add it.

# NVIDIA's stub driver, the one library here that is not built in the tree:
# only a CUDA toolkit ships it (no wheel does), and the build reads no
# installed toolkit, so it is named by hand where one is wanted
# (-DNVIDIA_STUB_DRIVER_DIR=<toolkit>/lib64/stubs, x86_64 only); its tests
# skip otherwise. Nothing reads it while configuring.
set(NVIDIA_STUB_DRIVER_DIR "" CACHE PATH "Folder of NVIDIA's stub libcuda.so, from a CUDA toolkit (default: none)")

# The target's program loader, which runs a test program with its options
# (--inhibit-cache) in native trees.
if(NOT CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    set(loader_name ld-linux-aarch64.so.1)
  else()
    set(loader_name ld-linux-x86-64.so.2)
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${loader_name}
                  OUTPUT_VARIABLE loader OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  cmake_path(NORMAL_PATH loader OUTPUT_VARIABLE TEST_PROGRAM_LOADER)
  if(NOT EXISTS ${TEST_PROGRAM_LOADER})
    message(FATAL_ERROR "No program loader ${loader_name} where the compiler looks: ${TEST_PROGRAM_LOADER}")
  endif()
endif()

function(add_gpu_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DRIVER;TEST_PREFIX" "LABELS;LIBRARY_DIRS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_gpu_test(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_DRIVER STREQUAL "substitute")
    set(driver_target substitute_cuda_driver)
    set(library_path "$<TARGET_FILE_DIR:substitute_cuda_driver>")
  elseif(arg_DRIVER STREQUAL "fake")
    set(driver_target nuvex_fake_driver)
    set(library_path "$<TARGET_FILE_DIR:nuvex_fake_driver>")
  elseif(arg_DRIVER STREQUAL "nvidia_stub")
    set(driver_target "")
    set(library_path "${NVIDIA_STUB_DRIVER_DIR}")
  elseif(arg_DRIVER STREQUAL "none")
    set(driver_target "")
    set(library_path "")
  else()
    message(FATAL_ERROR "add_gpu_test(${target}): DRIVER must be substitute, fake, nvidia_stub or none, "
                        "not '${arg_DRIVER}'")
  endif()
  # The layer finds the driver by name, so nothing links it in: build it first.
  if(driver_target)
    add_dependencies(${target} ${driver_target})
  endif()
  if(arg_LIBRARY_DIRS)
    if(library_path)
      list(PREPEND arg_LIBRARY_DIRS "${library_path}")
    endif()
    list(JOIN arg_LIBRARY_DIRS ":" library_path)
  endif()
  set(prefix_args "")
  if(arg_TEST_PREFIX)
    set(prefix_args TEST_PREFIX "${arg_TEST_PREFIX}")
  endif()
  set(label_properties "")
  if(arg_LABELS)
    set(label_properties LABELS "${arg_LABELS}")
  endif()
  gtest_discover_tests(${target} ${prefix_args}
    PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${library_path}" ${label_properties})
endfunction()

# add_fake_nvidia_library(<target> NAME <name> SOURCES <file>...)
#
# A stand-in for one of NVIDIA's libraries for tests that need what the real
# one cannot do without a GPU: lib<name>.so, alone in
# ${CMAKE_CURRENT_BINARY_DIR}/fake-<name> so that a test's library path can
# name it, exporting every entry point its sources define.
function(add_fake_nvidia_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "add_fake_nvidia_library(${target} NAME <name> SOURCES <file>...)")
  endif()
  add_library(${target} SHARED ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE nuvex::driver_declarations)
  # The generated entries take their parameters by name and ignore them.
  target_compile_options(${target} PRIVATE -Wno-unused-parameter)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake-${arg_NAME}
    CXX_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF)
endfunction()
