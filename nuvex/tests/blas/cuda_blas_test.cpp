// CudaBlas and CudaBlasLT over the tests' fake cuBLAS and cuBLASLt (found by
// name on the library path, ahead of any real one) and the substitute
// driver: what the owning layer asks of the library, how it orders buffers
// across streams, that every path to one entry point charges alike, and how
// long the cuBLASLt workspace lives.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"
#include "fake_cublas/control.h"
#include "nuvex/cublas/result.hpp"
#include "nuvex/cublas/safe.hpp"
#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/safe.hpp"
#include "nuvex/layer_counters.hpp"
#include "safe_fixture.hpp"
#include "test_support/charge.hpp"
#include "test_support/panic_message.hpp"

namespace nuvex::testing {
namespace {

using cublas::CudaBlas;
using cublas::GemmConfig;
using test_support::Charge;
using test_support::charge_of;

class CudaBlasTest : public SafeTest {
 protected:
  void SetUp() override {
    SafeTest::SetUp();
    fake_cublas_reset();
  }

  // Either fails the test by throwing (gtest reports it) or succeeds.
  static CudaBlas make_blas(const Share<CudaStream>& stream) {
    auto blas = CudaBlas::create(stream);
    if (!blas) throw std::runtime_error("CudaBlas::create failed");
    return std::move(*blas);
  }

  static CudaSlice<float> buffer(const Share<CudaStream>& stream, size_t len) {
    auto slice = alloc<float>(stream, len);
    if (!slice) throw std::runtime_error("alloc failed: " + slice.error().to_string());
    return std::move(*slice);
  }
};

TEST_F(CudaBlasTest, HandleIsBoundToItsStreamAndDestroyedOnRelease) {
  auto stream = new_stream(ctx());
  ASSERT_TRUE(stream.has_value());
  const Charge charge = charge_of([&] {
    CudaBlas blas = make_blas(*stream);
    const std::uint64_t* set = fake_cublas_last_args("cublasSetStream_v2");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set[0], address_of(blas.handle()));
    EXPECT_EQ(set[1], address_of((*stream)->stream_handle));
    EXPECT_EQ(fake_cublas_call_count("cublasDestroy_v2"), 0u);
    CudaBlas moved = std::move(blas);
  });
  EXPECT_EQ(fake_cublas_call_count("cublasCreate_v2"), 1u);
  EXPECT_EQ(fake_cublas_call_count("cublasDestroy_v2"), 1u);
  EXPECT_EQ(charge.fuel, 15u);  // create, set stream, destroy
}

TEST_F(CudaBlasTest, SetStreamMovesLaterWorkToTheNewStream) {
  CudaBlas blas = make_blas(default_stream(ctx()));
  auto other = new_stream(ctx());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(blas.set_stream(*other).has_value());
  EXPECT_EQ(fake_cublas_last_args("cublasSetStream_v2")[1], address_of((*other)->stream_handle));
  EXPECT_EQ(blas.stream().get(), other->get());
  // A failed switch keeps the old stream.
  fake_cublas_fail("cublasSetStream_v2", cublas::CUBLAS_STATUS_INVALID_VALUE);
  ASSERT_FALSE(blas.set_stream(default_stream(ctx())).has_value());
  EXPECT_EQ(blas.stream().get(), other->get());
}

TEST_F(CudaBlasTest, FailedCreationReturnsTheStatusAndLeavesNoHandle) {
  struct Case {
    const char* failing;
    std::size_t destroys;
  };
  for (const Case& c : {Case{"cublasCreate_v2", 0}, Case{"cublasSetStream_v2", 1}}) {
    SCOPED_TRACE(c.failing);
    fake_cublas_reset();
    fake_cublas_fail(c.failing, cublas::CUBLAS_STATUS_ALLOC_FAILED);
    auto blas = CudaBlas::create(default_stream(ctx()));
    ASSERT_FALSE(blas.has_value());
    EXPECT_EQ(std::get<cublas::CublasError>(blas.error()).code, cublas::CUBLAS_STATUS_ALLOC_FAILED);
    EXPECT_EQ(fake_cublas_call_count("cublasDestroy_v2"), c.destroys);
  }
}

TEST_F(CudaBlasTest, SgemmHandsTheLibraryTheConfigurationAndTheBuffers) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaBlas blas = make_blas(stream);
  CudaSlice<float> a = buffer(stream, 8), b = buffer(stream, 12), c = buffer(stream, 6);
  const GemmConfig config{cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_T, 2, 3, 4, 2.0f, 2, 3, 0.5f, 2};
  const Charge charge = charge_of([&] { ASSERT_TRUE(blas.sgemm(config, a, b, c).has_value()); });
  const std::uint64_t* args = fake_cublas_last_args("cublasSgemm_v2");
  ASSERT_NE(args, nullptr);
  const std::vector<std::uint64_t> expected = {
      address_of(blas.handle()), cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_T, 2, 3, 4,
      std::bit_cast<std::uint32_t>(2.0f), a.device_ptr(), 2, b.device_ptr(), 3,
      std::bit_cast<std::uint32_t>(0.5f), c.device_ptr(), 2};
  EXPECT_EQ(std::vector<std::uint64_t>(args, args + expected.size()), expected);
  EXPECT_EQ(charge.fuel, 120u);
  EXPECT_EQ(charge.signature, cublas::sys::entry_signature("cublasSgemm_v2"));
}

// The same entry point mixes the same constant whichever floor reaches it,
// and a failed call is charged like a successful one.
TEST_F(CudaBlasTest, EveryPathToAnEntryPointChargesAlike) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaBlas blas = make_blas(stream);
  CudaSlice<float> a = buffer(stream, 4), b = buffer(stream, 4), c = buffer(stream, 4);
  const GemmConfig config{cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 2, 2, 2, 1.0f, 2, 2, 0.0f, 2};
  const float one = 1.0f;
  const auto* a_ptr = reinterpret_cast<const float*>(a.device_ptr());
  auto* c_ptr = reinterpret_cast<float*>(c.device_ptr());
  const std::vector<std::function<void()>> paths = {
      [&] { (void)blas.sgemm(config, a, b, c); },
      [&] { (void)cublas::result::sgemm(blas.handle(), cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 2, 2, 2, &one, a_ptr, 2, a_ptr, 2, &one, c_ptr, 2); },
      [&] { (void)cublas::sys::cublasSgemm_v2(blas.handle(), cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 2, 2, 2, &one, a_ptr, 2, a_ptr, 2, &one, c_ptr, 2); },
  };
  std::vector<Charge> charges;
  for (const auto& path : paths) charges.push_back(charge_of(path));
  fake_cublas_fail("cublasSgemm_v2", cublas::CUBLAS_STATUS_EXECUTION_FAILED);
  const Charge failed = charge_of([&] {
    auto done = blas.sgemm(config, a, b, c);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(std::get<cublas::CublasError>(done.error()).code, cublas::CUBLAS_STATUS_EXECUTION_FAILED);
  });
  charges.push_back(failed);
  for (const Charge& charge : charges) {
    EXPECT_EQ(charge.fuel, 40u);
    EXPECT_EQ(charge.signature, charges[0].signature);
  }
  EXPECT_NE(charges[0].signature, 0u);
  EXPECT_NE(charge_of([&] { (void)cublas::result::get_version(blas.handle()); }).signature, charges[0].signature);
}

// A buffer smaller than its matrix would let the library run past it.
TEST_F(CudaBlasTest, SgemmRefusesBuffersSmallerThanTheirMatrices) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaBlas blas = make_blas(stream);
  struct Case {
    cublas::cublasOperation_t transa, transb;
    size_t a_len, b_len, c_len;
    const char* message;
  };
  // m = 3, n = 2, k = 4, lda = ldb = ldc = 5: op(A) 3x4, op(B) 4x2, C 3x2.
  const Case cases[] = {
      {cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 17, 9, 8, "assertion failed: a.len() >= 18"},
      {cublas::CUBLAS_OP_T, cublas::CUBLAS_OP_N, 13, 9, 8, "assertion failed: a.len() >= 14"},
      {cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 18, 8, 8, "assertion failed: b.len() >= 9"},
      {cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_T, 18, 16, 8, "assertion failed: b.len() >= 17"},
      {cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 18, 9, 7, "assertion failed: c.len() >= 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CudaSlice<float> a = buffer(stream, c.a_len), b = buffer(stream, c.b_len), out = buffer(stream, c.c_len);
    const GemmConfig config{c.transa, c.transb, 3, 2, 4, 1.0f, 5, 5, 0.0f, 5};
    EXPECT_EQ(test_support::panic_message([&] { (void)blas.sgemm(config, a, b, out); }), c.message);
  }
  EXPECT_EQ(fake_cublas_call_count("cublasSgemm_v2"), 0u);
  // One element fewer than any of those is exactly enough.
  CudaSlice<float> a = buffer(stream, 18), b = buffer(stream, 9), out = buffer(stream, 8);
  EXPECT_TRUE(blas.sgemm({cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 3, 2, 4, 1.0f, 5, 5, 0.0f, 5}, a, b, out));
}

// Like a launch: with other streams about, the gemm waits for the last
// writes of its inputs and for all uses of its output, then records its use.
TEST_F(CudaBlasTest, SgemmOrdersItsBuffersOnlyWithOtherStreams) {
  for (const bool other_streams : {false, true}) {
    SCOPED_TRACE(other_streams);
    context.reset();
    reset_driver();
    fake_cublas_reset();
    Share<CudaStream> stream = default_stream(ctx());
    CudaBlas blas = make_blas(stream);
    CudaSlice<float> a = buffer(stream, 4), b = buffer(stream, 4), c = buffer(stream, 4);
    DriverResult<Share<CudaStream>> other = other_streams ? new_stream(ctx()) : DriverResult<Share<CudaStream>>();
    const size_t mark = subdrv_call_log_size();
    ASSERT_TRUE(blas.sgemm({cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, 2, 2, 2, 1.0f, 2, 2, 0.0f, 2}, a, b, c));
    std::vector<std::uint64_t> waited, recorded;
    for (const auto& call : calls_of(mark, "cuStreamWaitEvent")) waited.push_back(call.args[1]);
    for (const auto& call : calls_of(mark, "cuEventRecord")) recorded.push_back(call.args[0]);
    const auto handle = [](const OptionalOwner<CudaEvent>& event) { return address_of(event->event_handle()); };
    if (other_streams) {
      EXPECT_EQ(waited, (std::vector<std::uint64_t>{handle(a.write_event()), handle(b.write_event()),
                                                    handle(c.read_event()), handle(c.write_event())}));
      EXPECT_EQ(recorded, (std::vector<std::uint64_t>{handle(a.read_event()), handle(b.read_event()),
                                                      handle(c.write_event())}));
    } else {
      EXPECT_TRUE(waited.empty());
      EXPECT_TRUE(recorded.empty());
    }
  }
}

// A failed destroy is parked in the stream's context like a failed driver
// release; a library status is no driver code, so it reads
// CUDA_ERROR_UNKNOWN, and a driver failure parked before it is kept.
TEST_F(CudaBlasTest, FailedHandleDestroyIsParkedInTheContext) {
  struct Case {
    const char* destroy;
    bool driver_failure_parked;
    CUresult reported;
  };
  const Case cases[] = {
      {"cublasDestroy_v2", false, CUDA_ERROR_UNKNOWN},
      {"cublasLtDestroy", false, CUDA_ERROR_UNKNOWN},
      {"cublasDestroy_v2", true, injected_code},
      {"cublasLtDestroy", true, injected_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destroy) + (c.driver_failure_parked ? " after a driver failure" : ""));
    fake_cublas_reset();
    fake_cublas_fail(c.destroy, cublas::CUBLAS_STATUS_INTERNAL_ERROR);
    {
      Share<CudaStream> stream = default_stream(ctx());
      OptionalOwner<CudaBlas> blas;
      OptionalOwner<cublaslt::CudaBlasLT> lt;
      if (c.destroy == std::string("cublasDestroy_v2")) {
        blas.emplace(make_blas(stream));
      } else {
        auto made = cublaslt::CudaBlasLT::create(stream);
        ASSERT_TRUE(made.has_value());
        lt.emplace(std::move(*made));
      }
      if (c.driver_failure_parked) ctx()->park_error(DriverError{injected_code});
    }
    EXPECT_EQ(fake_cublas_call_count(c.destroy), 1u);
    EXPECT_EQ(ctx()->check_err(), DriverResult<void>(std::unexpected(DriverError{c.reported})));
    EXPECT_TRUE(ctx()->check_err().has_value()) << "reported once";
  }
}

// The workspace is counted for as long as the handle lives, and the library
// is never charged.
TEST_F(CudaBlasTest, CublasLtHandleHoldsItsCountedWorkspaceUntilReleased) {
  ASSERT_EQ(subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, 9), 0);
  ctx()->enable_memory_tracking(0);
  const Charge charge = charge_of([&] {
    auto lt = cublaslt::CudaBlasLT::create(default_stream(ctx()));
    ASSERT_TRUE(lt.has_value());
    EXPECT_NE(lt->handle(), nullptr);
    EXPECT_EQ(lt->workspace().num_bytes(), std::size_t{32} << 20);
    EXPECT_EQ(ctx()->device_memory_used.read(), std::size_t{32} << 20);
    cublaslt::CudaBlasLT moved = std::move(*lt);
    EXPECT_EQ(fake_cublas_call_count("cublasLtDestroy"), 0u);
  });
  EXPECT_EQ(fake_cublas_call_count("cublasLtCreate"), 1u);
  EXPECT_EQ(fake_cublas_call_count("cublasLtDestroy"), 1u);
  EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
  EXPECT_EQ(charge, (Charge{0, 0}));
}

}  // namespace
}  // namespace nuvex::testing
