# vector_search::version: the generated header vector_search_plugin/version.h
# with the project's version and this build's metering seed, for programs
# that report what they were built as (plugin-host --version).
set(version_include_dir ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${version_include_dir}/vector_search_plugin/version.h @ONLY)
add_library(vector_search_version INTERFACE)
add_library(vector_search::version ALIAS vector_search_version)
target_include_directories(vector_search_version INTERFACE ${version_include_dir})
