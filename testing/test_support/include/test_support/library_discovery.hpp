// The check every bound library passes once the search has bound it: the
// loader opened it from the folder the test expects, under one of its
// candidate names, and every entry of its list is bound.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"

namespace test_support {

// `lib` is a bound library's table (the handle, then one pointer per entry
// of `entry_names`); `base_names` are the names its search tries, in order.
template <class Lib>
void expect_found_by_search_with_every_entry(const Lib& lib, std::span<const char* const> entry_names,
                                             std::initializer_list<std::string_view> base_names,
                                             const std::filesystem::path& expected_dir) {
  static_assert(sizeof(Lib) % sizeof(void*) == 0);
  ASSERT_EQ(entry_names.size(), sizeof(Lib) / sizeof(void*) - 1);
  const auto* entries = reinterpret_cast<void* const*>(&lib.handle) + 1;
  for (std::size_t i = 0; i < entry_names.size(); ++i) EXPECT_NE(entries[i], nullptr) << entry_names[i];
  Dl_info info{};
  ASSERT_NE(dladdr(entries[0], &info), 0) << entry_names[0];
  const std::filesystem::path found(info.dli_fname);
  EXPECT_EQ(found.parent_path(), expected_dir);
  std::vector<std::string> candidates;
  for (std::string_view base_name : base_names) {
    for (std::string& name : nuvex::lib::get_lib_name_candidates(base_name)) candidates.push_back(std::move(name));
  }
  EXPECT_NE(std::ranges::find(candidates, found.filename().string()), candidates.end()) << found;
}

}  // namespace test_support
