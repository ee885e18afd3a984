# metered_target(<target> [PASS_OPTIONS <option>...] [CALL_HEAVY]):
# weave fuel, signature and heap accounting into every source of <target>
# with our LLVM pass plugin. PASS_OPTIONS are further options of the pass
# (each handed to clang as -mllvm <option>); only the benchmarks use them.
# In a profiling tree (METERING_PROFILE, the profile preset) every metered
# target is also woven with block counters (-metering-profile), so that no
# part of a profiling build can miss them (unless its PASS_OPTIONS set
# -metering-profile themselves); metering::counters then carries the profile
# runtime that writes them.
# CALL_HEAVY: the target's code is mostly small functions calling each other
# (a parser, say): it is inlined harder (METERING_CALL_HEAVY_INLINE_THRESHOLD).
#
# Native builds build the plugin in-tree (target MeteringPass). Cross builds
# cannot run an aarch64 plugin inside an x86_64 clang, so they are handed the
# plugin of a native build with -DMETERING_PASS_PLUGIN=<path>.
set(METERING_PASS_PLUGIN "" CACHE FILEPATH "metering pass plugin built for this machine")
# The default seed is the pass's own, read from the header both share so
# that it is written in one place.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../metering/include/metering/key_derivation.h" default_seed_line
     REGEX "kDefaultSeed = 0x")
string(REGEX MATCH "0x[0-9a-fA-F]+" METERING_DEFAULT_SEED "${default_seed_line}")
set(METERING_SEED "${METERING_DEFAULT_SEED}" CACHE STRING "build seed of the metering keys")

# Inlining removes returns, and with them commits (two locked operations each
# on the shared counters), so metered code is built with a higher inline
# threshold. Measured with the whole plug-in at 500 / 2000 / 5000: 579 / 725 /
# 841 kB of plug-in text, 12 / 11 / 10 commits with something pending per
# entry_point call; the metering benchmark's loops (scan, sort) do not move
# at all, its parse does (1.39x / 1.35x / 1.28x the unmetered instructions).
# The challenge module's code is loops and most of the text, so it stays at
# 500; the call-heavy parts (marked CALL_HEAVY: the entry unit, the error
# type, the slot) take 20000: the parse then runs 1.24x the unmetered
# instructions (1.29x at 5000), entry_point({"a":1}) makes 6 commits with
# something pending (8 at 5000), and the plug-in's text grows by 2 kB (the
# entry unit is most of that code). Code measured against metered code
# (benchmarks) gets the same options through metered_code_options(), so it
# compares like with like.
set(METERING_INLINE_THRESHOLD "500" CACHE STRING "inline threshold of metered code (empty: the compiler's)")
set(METERING_CALL_HEAVY_INLINE_THRESHOLD "20000" CACHE STRING
    "inline threshold of metered code marked CALL_HEAVY (empty: METERING_INLINE_THRESHOLD)")

# Every counted heap request is a read-modify-write of one shared line. On
# aarch64 the baseline (ARMv8.0) has only exclusive load/store loops for it,
# which fail and retry under contention; the LSE atomics (ldadd, cas: ARMv8.1)
# do not. Outline atomics pick one or the other at run time: the operation
# calls a helper of the compiler's runtime (libgcc, never metered), which
# tests the core's LSE bit taken at load and runs the LSE instruction or the
# loop, so the plug-in still runs on ARMv8.0 cores. (The commit tests the
# same flag itself: counters/commit.cpp.)
function(metering_atomics target)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    target_compile_options(${target} PRIVATE -moutline-atomics)
  endif()
endfunction()

# metered_code_options(<target> [CALL_HEAVY]): the code generation options of
# metered code, for metered targets and for what is measured against them.
# A section per function and per datum, so that a link with --gc-sections
# (the plug-in's) drops what nothing reaches.
function(metered_code_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CALL_HEAVY" "" "")
  metering_atomics(${target})
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  set(threshold "${METERING_INLINE_THRESHOLD}")
  if(arg_CALL_HEAVY AND METERING_CALL_HEAVY_INLINE_THRESHOLD)
    set(threshold "${METERING_CALL_HEAVY_INLINE_THRESHOLD}")
  endif()
  if(threshold)
    target_compile_options(${target} PRIVATE "SHELL:-mllvm -inline-threshold=${threshold}")
  endif()
endfunction()

function(metered_target target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CALL_HEAVY" "" "PASS_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "metered_target(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(call_heavy "")
  if(arg_CALL_HEAVY)
    set(call_heavy CALL_HEAVY)
  endif()
  # A target whose PASS_OPTIONS set the block counters themselves (the
  # benchmark's variants measured against the profiled one) keeps its choice.
  if(METERING_PROFILE AND NOT "${arg_PASS_OPTIONS}" MATCHES "(^|;)-metering-profile(=|;|$)")
    list(APPEND arg_PASS_OPTIONS -metering-profile)
  endif()
  metered_code_options(${target} ${call_heavy})
  if(METERING_PASS_PLUGIN)
    set(plugin "${METERING_PASS_PLUGIN}")
  elseif(TARGET MeteringPass)
    set(plugin "${CMAKE_BINARY_DIR}/lib/MeteringPass.so")
    add_dependencies(${target} MeteringPass)
  else()
    message(FATAL_ERROR "metered_target(${target}): no metering pass plugin; "
                        "cross builds need -DMETERING_PASS_PLUGIN=<native build's plugin>")
  endif()
  set(manifest_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifests")
  file(MAKE_DIRECTORY "${manifest_dir}")
  target_compile_options(${target} PRIVATE
    "-fpass-plugin=${plugin}"
    # -mllvm options of a plugin are parsed before -fpass-plugin loads it.
    "-fplugin=${plugin}"
    "SHELL:-mllvm -metering-seed=${METERING_SEED}"
    "SHELL:-mllvm -metering-manifest-dir=${manifest_dir}"
    # Manifests are named by source paths relative to the tree.
    "SHELL:-mllvm -metering-source-root=${PROJECT_SOURCE_DIR}")
  foreach(option IN LISTS arg_PASS_OPTIONS)
    target_compile_options(${target} PRIVATE "SHELL:-mllvm ${option}")
  endforeach()
  set_property(TARGET ${target} PROPERTY METERING_MANIFEST_DIR "${manifest_dir}")
  # A changed pass changes the woven code: recompile. The property is the
  # source file's, so an unmetered build of the same sources depends on the
  # pass too (metered_sources_after_the_pass).
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
               APPEND PROPERTY OBJECT_DEPENDS "${plugin}")
endfunction()

# metered_sources_after_the_pass(<dir>): every target defined in <dir> and
# below that compiles a source depending on the in-tree pass (an unmetered
# build of metered sources) is built after the pass. Ninja finds the rule
# that makes the pass from the file alone; Make generators need the order.
function(metered_sources_after_the_pass dir)
  if(NOT TARGET MeteringPass OR METERING_PASS_PLUGIN)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target STREQUAL "MeteringPass")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      get_source_file_property(depends ${source} TARGET_DIRECTORY ${target} OBJECT_DEPENDS)
      if(depends AND "${CMAKE_BINARY_DIR}/lib/MeteringPass.so" IN_LIST depends)
        add_dependencies(${target} MeteringPass)
        break()
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    metered_sources_after_the_pass(${subdirectory})
  endforeach()
endfunction()
