/*
 * Joins a library's label and an entry's name into one message and ends in rt::panic, never
 * returning to the caller.
 */
#include <string>

#include "bound_library_definition.hpp"
#include "errors/panic.hpp"

namespace nuvex::lib {

void panic_null_entry(std::string_view library_label, const char* entry_name) {
  std::string message(library_label);
  message += " entry point ";
  message += entry_name;
  message += " is exported with a null address by the loaded library";
  rt::panic(std::move(message));
}

}  // namespace nuvex::lib
