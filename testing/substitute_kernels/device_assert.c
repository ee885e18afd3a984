/* The __assert_fail of a kernel image (kernel_image.h, "Device-side
 * asserts"): hidden, so that assert() in the image calls this one and not the
 * C library's, which would abort the whole process. */
#include "kernel_image.h"

__attribute__((visibility("default"))) SubstituteAssertHandler substitute_assert_handler = NULL;

__attribute__((visibility("hidden"), noreturn)) void __assert_fail(const char* expression, const char* file,
                                                                   unsigned int line, const char* function) {
  SubstituteAssertHandler handler = substitute_assert_handler;
  if (handler != NULL) handler(expression, file, line, function);
  __builtin_trap(); /* no driver loaded the image, or its handler returned */
}
