// OptionalOwner: a release that panics inside it reaches the caller's catch,
// and the compile-time check flags the standard holders where it would not.
//
// The same shapes with std::optional end the process: its reset (also its
// destructor and assignments, which call it) is noexcept, so the panic
// leaving the owner's destructor meets a noexcept boundary and
// std::terminate runs before any catch is searched. The first assertions
// below state that of the standard library; the tests then run the panics.
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "errors/panic.hpp"
#include "nuvex/driver/safe/graph.hpp"
#include "nuvex/optional_owner.hpp"
#include "safe_fixture.hpp"
#include "test_support/panic_message.hpp"

namespace nuvex::testing {
namespace {

static_assert(release_may_panic<CudaSlice<float>> && release_may_panic<CudaEvent> &&
              release_may_panic<Share<CudaStream>> && release_may_panic<SyncOnDrop>);
static_assert(noexcept(std::declval<std::optional<CudaSlice<float>>&>().reset()));
static_assert(noexcept(std::declval<std::vector<CudaEvent>&>().clear()));
static_assert(std::is_nothrow_destructible_v<std::vector<CudaEvent>>);
static_assert(!noexcept(std::declval<OptionalOwner<CudaSlice<float>>&>().reset()));
static_assert(!std::is_nothrow_destructible_v<OptionalOwner<CudaSlice<float>>>);

// Flagged: standard holders that destroy such owners in noexcept functions,
// also when another holder wraps them.
static_assert(!HeldSafely<std::optional<CudaEvent>>);
static_assert(!HeldSafely<const std::optional<Share<CudaContext>>>);
static_assert(!HeldSafely<std::vector<CudaSlice<float>>>);
static_assert(!HeldSafely<std::unique_ptr<SyncOnDrop>>);
static_assert(!HeldSafely<std::map<int, Share<CudaStream>>>);
static_assert(!HeldSafely<std::optional<std::pair<CudaEvent, CudaEvent>>>);
static_assert(!HeldSafely<std::pair<int, std::vector<Share<CudaContext>>>>);
static_assert(!HeldSafely<std::expected<std::optional<CudaGraph>, DriverError>>);
static_assert(!HeldSafely<OptionalOwner<std::pair<int, std::vector<CudaEvent>>>>);
static_assert(!HeldSafely<std::vector<std::vector<CudaEvent>>>);
// Not flagged: owners held directly, by OptionalOwner or by holders that let
// their panics through, and standard holders of plain values or borrows.
static_assert(HeldSafely<CudaSlice<float>>);
static_assert(HeldSafely<OptionalOwner<CudaEvent>>);
static_assert(HeldSafely<LaunchEvents>);
static_assert(HeldSafely<std::pair<CudaEvent, CudaEvent>>);
static_assert(HeldSafely<std::expected<CudaSlice<float>, DriverError>>);
static_assert(HeldSafely<std::vector<const CudaEvent*>>);
static_assert(HeldSafely<std::optional<CUevent_flags>>);
static_assert(HeldSafely<std::vector<std::optional<int>>>);

// The layer's results refuse a flagged value.
template <class T>
concept LayerResult = requires { typename DriverResult<T>; };
static_assert(!LayerResult<std::optional<CudaGraph>>);
static_assert(!LayerResult<std::vector<CudaSlice<uint8_t>>>);
static_assert(LayerResult<OptionalOwner<CudaGraph>>);
static_assert(LayerResult<void>);

// What one owner's releases did.
struct Ledger {
  bool refuse = false;
  int releases = 0;
};

// An owner whose release panics while its ledger refuses, run as the
// layer's owners run theirs.
class RefusingOwner {
 public:
  explicit RefusingOwner(Ledger& ledger) noexcept : ledger_(&ledger) {}
  RefusingOwner(RefusingOwner&& other) noexcept : ledger_(std::exchange(other.ledger_, nullptr)) {}
  ~RefusingOwner() noexcept(false) {
    if (ledger_ == nullptr) return;
    run_release_steps([this] {
      ++ledger_->releases;
      if (ledger_->refuse) rt::panic("release refused");
    });
  }

 private:
  Ledger* ledger_;
};

using Held = OptionalOwner<RefusingOwner>;

TEST(OptionalOwnerTest, APanickingReleaseReachesTheCallerEmptyAndReleasedOnce) {
  struct Case {
    const char* how;
    std::function<void(Held&, Ledger& calm)> drop;
  };
  const std::vector<Case> cases = {
      {"reset", [](Held& held, Ledger&) { held.reset(); }},
      {"assigning nothing", [](Held& held, Ledger&) { held = std::nullopt; }},
      {"moving another holder in",
       [](Held& held, Ledger& calm) {
         Held other(std::in_place, calm);
         held = std::move(other);
       }},
      {"emplacing anew", [](Held& held, Ledger& calm) { held.emplace(calm); }},
      {"the end of the holder that took it",
       [](Held& held, Ledger&) {
         Held last = std::move(held);
         held.reset();  // its moved-from owner releases nothing
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Ledger refusing{.refuse = true};
    Ledger calm;
    {
      Held held(std::in_place, refusing);
      EXPECT_EQ(test_support::panic_message([&] { c.drop(held, calm); }), "release refused");
      EXPECT_FALSE(held.has_value()) << "emptied before the release ran";
    }
    EXPECT_EQ(refusing.releases, 1) << "once, also after the holder went";
    EXPECT_LE(calm.releases, 1);
  }
}

// LaunchEvents' shape: when the second of two owners panics, the first is
// released while that panic unwinds, and its own panic is dropped rather
// than ending the process.
TEST(OptionalOwnerTest, BothOwnersOfAPairGoWhenOnePanics) {
  Ledger first{.refuse = true}, second{.refuse = true};
  OptionalOwner<std::pair<RefusingOwner, RefusingOwner>> held(std::in_place, first, second);
  EXPECT_EQ(test_support::panic_message([&] { held.reset(); }), "release refused");
  EXPECT_EQ(first.releases, 1);
  EXPECT_EQ(second.releases, 1);
}

// The layer's own case: a buffer's release panics on the poisoned lock of
// the device-memory counter, after the buffer's memory went back. The
// events and the stream share go while that panic unwinds, and the panic
// reaches the caller.
using OptionalOwnerLayerTest = SafeTest;

TEST_F(OptionalOwnerLayerTest, ABufferWhoseReleasePanicsReachesTheCaller) {
  Share<CudaStream> stream = default_stream(ctx());
  ctx()->enable_memory_tracking(0);
  for (bool by_reset : {true, false}) {
    SCOPED_TRACE(by_reset ? "reset" : "the end of the holder that took it");
    OptionalOwner<CudaSlice<float>> held(alloc<float>(stream, 4).value());
    ASSERT_TRUE(held->read_event().has_value());
    const size_t mark = subdrv_call_log_size();
    ctx()->device_memory_used.poisoned = 1;
    const std::string message = test_support::panic_message([&] {
      if (by_reset) {
        held.reset();
      } else {
        OptionalOwner<CudaSlice<float>> last = std::move(held);
        held.reset();
      }
    });
    ctx()->device_memory_used.poisoned = 0;
    EXPECT_EQ(message, "called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
    EXPECT_FALSE(held.has_value());
    EXPECT_EQ(calls_of(mark, "cuMemFreeAsync").size(), 1u);
    EXPECT_EQ(calls_of(mark, "cuEventDestroy_v2").size(), 2u);
  }
}

}  // namespace
}  // namespace nuvex::testing
