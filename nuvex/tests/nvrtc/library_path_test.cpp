// A release is selected by putting its folder first on LD_LIBRARY_PATH:
// the wheels' folders have the unversioned names, the search's first
// candidate, so the folder's libnvrtc.so is bound even where the loader
// cache lists another toolkit's under that name (ours lists CUDA 13's,
// which lacks nvrtcGetNVVM and could not be bound). A child process with
// nothing on its library path shows what the loader takes without the
// folder; the binding is checked whatever that is.
//   NUVEX_EXPECTED_LIBRARY_DIR  CUDA 12.6's NVRTC folder, the one on the path
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "child_process/run.hpp"
#include "lib.hpp"
#include "nuvex/nvrtc/result.hpp"
#include "nuvex/nvrtc/sys.hpp"

namespace sys = nuvex::nvrtc::sys;

namespace {

constexpr std::string_view open_first_candidate = "--open-first-candidate";
constexpr int nothing_opened = 3;

std::string first_candidate() { return nuvex::lib::get_lib_name_candidates("nvrtc").front(); }

// In the child: the file the loader opens for the first candidate, and
// whether it has the entry CUDA 13's NVRTC lacks.
int print_first_candidate() {
  void* handle = dlopen(first_candidate().c_str(), RTLD_LAZY);
  if (handle == nullptr) return nothing_opened;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return 1;
  std::printf("%s (%s nvrtcGetNVVM)\n", map->l_name, dlsym(handle, "nvrtcGetNVVM") ? "has" : "lacks");
  return 0;
}

std::string without_the_folder() {
  const child_process::Output child = child_process::run_with_library_path(
      {std::filesystem::read_symlink("/proc/self/exe").string(), std::string(open_first_candidate)}, "");
  if (child.exit_status == 0) return child.out;
  if (child.exit_status == nothing_opened) return "nothing\n";
  // Under qemu-user a guest cannot start another guest program.
  return "not known: no child process could be run\n";
}

TEST(NvrtcLibraryPath, TheFolderFirstOnThePathIsBoundOverTheLoaderCache) {
  const char* expected_dir = std::getenv("NUVEX_EXPECTED_LIBRARY_DIR");
  ASSERT_NE(expected_dir, nullptr);
  const std::string cache_choice = without_the_folder();
  std::cout << "Without the folder the loader opens for " << first_candidate() << ": " << cache_choice;
  RecordProperty("without_the_folder", cache_choice);

  const sys::Lib& lib = sys::culib();
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(lib.nvrtcVersion), &info), 0);
  EXPECT_EQ(std::filesystem::path(info.dli_fname), std::filesystem::path(expected_dir) / first_candidate());
  EXPECT_NE(lib.nvrtcGetNVVM, nullptr);
  const auto version = nuvex::nvrtc::result::version();
  ASSERT_TRUE(version) << version.error().to_string();
  EXPECT_EQ(*version, (std::pair{12, 6}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == open_first_candidate) return print_first_candidate();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
