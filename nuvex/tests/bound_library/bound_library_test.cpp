// The generic bound-library machinery on a fake library: found by the
// search under its base name, bound entry by entry in list order, calls
// passed through, and the panics of a null or missing entry.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "fake_library.hpp"
#include "test_support/panic_message.hpp"

namespace sys = nuvex::fake_library::sys;
using test_support::panic_message;

namespace {

TEST(BoundLibrary, SearchFindsTheLibraryAndAccessFunctionsCallThrough) {
  EXPECT_EQ(sys::nuvex_fake_add(2, 40), 42);
  EXPECT_EQ(sys::nuvex_fake_version(), 7);
  const sys::Lib& lib = sys::culib();
  Dl_info info{};
  // dladdr maps the bound function pointer back to the file it was loaded from. The next check
  // therefore proves which file the search opened, not merely that some library answered the calls
  // above.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(lib.nuvex_fake_add), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), NUVEX_FAKE_LIBRARY_DIR "/libnuvexfake.so.12");
  // The names keep the order of the entry-point list, with nuvex_fake_null between these two at
  // index 1.
  EXPECT_STREQ(sys::entry_names[0], "nuvex_fake_add");
  EXPECT_STREQ(sys::entry_names[2], "nuvex_fake_version");
}

TEST(BoundLibrary, ANullEntryBindsButItsAccessFunctionPanics) {
  // Binding must accept the null address, so this call returns normally. The refusal comes only
  // when the access function below is used.
  EXPECT_EQ(sys::culib().nuvex_fake_null, nullptr);
  EXPECT_EQ(panic_message([] { sys::nuvex_fake_null(); }),
            "Fake library entry point nuvex_fake_null is exported with a null address by the loaded library");
}

TEST(BoundLibrary, AMissingEntryPanicsNamingItAndClosesTheLibraryAgain) {
  // Opening the reduced library by hand bypasses the candidate search, so its handle can be passed
  // straight to from_library.
  void* handle = dlopen(NUVEX_FAKE_LIBRARY_WITHOUT_VERSION, RTLD_LAZY);
  ASSERT_NE(handle, nullptr);
  const std::string message = panic_message([&] { sys::from_library(handle); });
  EXPECT_TRUE(message.starts_with("Expected symbol in library: ")) << message;
  // nuvex_fake_null comes earlier in the list and also resolves to null here. Finding
  // nuvex_fake_version in the message shows that a null address is not mistaken for a missing
  // symbol.
  EXPECT_NE(message.find("nuvex_fake_version"), std::string::npos) << message;
  dlclose(handle);
}

TEST(BoundLibrary, NoCandidateFoundPanicsNamingTheBaseNameAndAllThirteenAndALaterUseSearchesAgain) {
  // The counter lasts for the whole process, so the test compares against its starting value
  // instead of zero.
  const int calls_before = nuvex::absent_library::sys::prelude_calls;
  const std::string message = panic_message([] { nuvex::absent_library::sys::nuvex_absent_entry(); });
  EXPECT_EQ(message,
            "Unable to dynamically load the \"nuvexabsent\" shared library - searched for library names: "
            "[\"libnuvexabsent.so\", \"libnuvexabsent64.so\", \"libnuvexabsent64_12.so\", "
            "\"libnuvexabsent64_126.so\", \"libnuvexabsent64_126_0.so\", \"libnuvexabsent64_120_6.so\", "
            "\"libnuvexabsent64_10.so\", \"libnuvexabsent64_120_0.so\", \"libnuvexabsent64_9.so\", "
            "\"libnuvexabsent.so.12\", \"libnuvexabsent.so.11\", \"libnuvexabsent.so.10\", "
            "\"libnuvexabsent.so.1\"]. Ensure that `LD_LIBRARY_PATH` has the correct path to the installed "
            "library. If the shared library is present on the system under a different name than one of those "
            "listed above, please open a GitHub issue.");
  // A failed search must leave no half-bound library behind, so the second use panics with the
  // same full text.
  EXPECT_EQ(panic_message([] { nuvex::absent_library::sys::culib(); }), message);
  // Two uses panicked but only one counts: nuvex_absent_entry ran the prelude, while the direct
  // culib() call did not.
  EXPECT_EQ(nuvex::absent_library::sys::prelude_calls, calls_before + 1)
      << "the prelude runs before the library is bound, and only in access functions";
}

}  // namespace
