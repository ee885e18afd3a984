# metered_target(<target>): weave fuel, signature and heap accounting into
# every source of <target> with our LLVM pass plugin.
#
# Native builds build the plugin in-tree (target MeteringPass). Cross builds
# cannot run an aarch64 plugin inside an x86_64 clang, so they are handed the
# plugin of a native build with -DMETERING_PASS_PLUGIN=<path>.
set(METERING_PASS_PLUGIN "" CACHE FILEPATH "metering pass plugin built for this machine")
set(METERING_SEED "0x9e3779b97f4a7c15" CACHE STRING "build seed of the metering keys")

function(metered_target target)
  if(METERING_PASS_PLUGIN)
    set(plugin "${METERING_PASS_PLUGIN}")
  elseif(TARGET MeteringPass)
    set(plugin "$<TARGET_FILE:MeteringPass>")
    add_dependencies(${target} MeteringPass)
  elseif(NOT EXISTS "${CMAKE_SOURCE_DIR}/metering/pass/CMakeLists.txt")
    message(WARNING "metered_target(${target}): the pass is not in the tree yet; built unmetered")
    return()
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
    "SHELL:-mllvm -metering-manifest-dir=${manifest_dir}")
  set_property(TARGET ${target} PROPERTY METERING_MANIFEST_DIR "${manifest_dir}")
  if(METERING_PASS_PLUGIN)
    get_target_property(sources ${target} SOURCES)
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
                 APPEND PROPERTY OBJECT_DEPENDS "${METERING_PASS_PLUGIN}")
  endif()
endfunction()
