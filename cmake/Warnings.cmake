# Warnings for our own code, given to each compiled target of the tree by
# warnings_for_targets_in() once every folder is added, so that a new target
# has them without asking. CI builds and scripts/test.sh turn them into
# errors. They go in front of the target's own options: a target's
# -Wno-<warning> must come after -Wextra to hold.
option(WARNINGS_AS_ERRORS "treat warnings in our code as errors" OFF)

function(our_warnings target)
  set(flags -Wall -Wextra)
  if(WARNINGS_AS_ERRORS)
    list(APPEND flags -Werror)
  endif()
  target_compile_options(${target} BEFORE PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${flags}>)
endfunction()

# our_warnings() on every compiled target defined in <dir> and below.
function(warnings_for_targets_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      our_warnings(${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    warnings_for_targets_in(${subdirectory})
  endforeach()
endfunction()
