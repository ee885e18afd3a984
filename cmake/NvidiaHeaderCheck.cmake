# Compiler launcher of add_nvidia_header_check (cmake/NvidiaLibraries.cmake):
# runs the compile, then reads the dependency file the compiler wrote (-MF)
# and fails the compile, removing its object, when it names a CUDA header
# from outside the check's own release:
#   cmake -DRELEASE=<name> -DOWN_DIRS=<dir>|... -DNVIDIA_DIRS=<dir>|...
#         -DWHEELS_DIR=<dir> -P NvidiaHeaderCheck.cmake -- <compile command>
# A dependency is a CUDA header when it lies in the unpacked wheels, or when
# the end of its path names a file of NVIDIA's include folders (either
# release's): another CUDA's copy in the default include folders.
cmake_minimum_required(VERSION 3.25)

set(command "")
set(in_command FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last_argument})
  if(in_command)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_command TRUE)
  endif()
endforeach()

execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "")  # the compiler has said why
endif()

list(FIND command "-MF" depfile_at)
list(FIND command "-o" object_at)
if(depfile_at LESS 0 OR object_at LESS 0)
  message(FATAL_ERROR "NVIDIA header check: the compile command has no -MF or -o")
endif()
math(EXPR depfile_at "${depfile_at} + 1")
math(EXPR object_at "${object_at} + 1")
list(GET command ${depfile_at} depfile)
list(GET command ${object_at} object)

string(REPLACE "|" ";" own_dirs "${OWN_DIRS}")
string(REPLACE "|" ";" nvidia_dirs "${NVIDIA_DIRS}")

# "object: dep dep \<newline> dep ..."; our paths have no spaces.
file(READ ${depfile} dependencies)
string(REGEX REPLACE "\\\\\n" " " dependencies "${dependencies}")
string(REGEX REPLACE "^[^:]*: " "" dependencies "${dependencies}")
string(REGEX REPLACE "[ \t\n]+" ";" dependencies "${dependencies}")

function(under path dirs result)
  foreach(dir ${dirs})
    cmake_path(IS_PREFIX dir "${path}" NORMALIZE inside)
    if(inside)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

function(names_nvidia_header path result)
  string(REPLACE "/" ";" parts "${path}")
  set(tail "")
  list(REVERSE parts)
  foreach(part ${parts})
    if(tail STREQUAL "")
      set(tail "${part}")
    else()
      set(tail "${part}/${tail}")
    endif()
    foreach(dir ${nvidia_dirs})
      if(EXISTS "${dir}/${tail}" AND NOT IS_DIRECTORY "${dir}/${tail}")
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

set(foreign "")
foreach(dependency ${dependencies})
  if(dependency STREQUAL "")
    continue()
  endif()
  cmake_path(ABSOLUTE_PATH dependency NORMALIZE OUTPUT_VARIABLE path)
  under("${path}" "${own_dirs}" own)
  if(own)
    continue()
  endif()
  under("${path}" "${WHEELS_DIR}" in_wheels)
  names_nvidia_header("${path}" nvidia_named)
  if(in_wheels OR nvidia_named)
    list(APPEND foreign "${path}")
  endif()
endforeach()

if(foreign)
  file(REMOVE ${object})
  list(JOIN foreign "\n  " listed)
  list(JOIN own_dirs "\n  " own_listed)
  message(FATAL_ERROR "A check against ${RELEASE}'s headers read CUDA headers from outside them:\n  "
                      "${listed}\nwhere its own are only in\n  ${own_listed}")
endif()
