/*
 * Pairs each entry with its running count, starting at 1 per name: a, b, a gives a1, b1, a2.
 */
#include "substitute_control/fail_each_call.hpp"

#include <map>

namespace substitute_control {

std::vector<CallSite> number_calls(const std::vector<std::string>& entries) {
  std::vector<CallSite> sites;
  std::map<std::string, uint32_t> seen;
  for (const std::string& entry : entries) sites.push_back({entry, ++seen[entry]});
  return sites;
}

}  // namespace substitute_control
