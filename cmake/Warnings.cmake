# Warnings for our own code: everything added after this file is included
# (GoogleTest, built from Debian's sources, comes before it). CI builds and
# scripts/test.sh turn them into errors.
option(WARNINGS_AS_ERRORS "treat warnings in our code as errors" OFF)
add_compile_options(-Wall -Wextra)
if(WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
