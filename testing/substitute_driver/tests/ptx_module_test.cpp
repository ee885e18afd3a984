// PTX modules: what loads and what is refused with which code and log, the
// JIT options, parameters by the kernel's own list and by packed buffer,
// .global and .const variables as device memory, static and dynamic shared
// memory with bar.sync, and the faults of PTX kernels.
#include <gmock/gmock.h>

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_fixture.hpp"

namespace {

using ::testing::HasSubstr;

// Reads the whole file unchanged, so line numbers counted in the text agree with those the driver
// reports. A file that cannot be opened gives an empty string, which SetUp turns into a failure.
std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 1-based line of `text` where `needle` first stands.
uint32_t line_of(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
}

// A load through cuModuleLoadDataEx with both logs, as a host asks for them.
struct JitLoad {
  // What one load answered. The module is left to the caller to unload when the load succeeded.
  CUresult result = CUDA_SUCCESS;
  CUmodule module = nullptr;
  std::string error_log, info_log;
  // Sizes as the driver wrote them back, with the terminating NUL counted: 1 is an empty log. The
  // strings above leave the NUL out, so they are one shorter.
  size_t error_size = 0, info_size = 0;
};

// Passes both log buffers with their capacity, then reads back through the same option array how
// much the driver wrote. It checks on each call that neither log ran over its buffer, whatever the
// load answered, so tests of failing loads can use it too.
JitLoad load_with_logs(const void* image, bool verbose = false, size_t capacity = 4096) {
  JitLoad load;
  // One byte more than the driver is told about. It holds '#' and must still hold it after the
  // call, which exposes a write one past the capacity.
  std::vector<char> error(capacity + 1, '#'), info(capacity + 1, '#');
  CUjit_option options[] = {CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES, CU_JIT_INFO_LOG_BUFFER,
                            CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES, CU_JIT_LOG_VERBOSE};
  // Option values travel inside the pointers themselves: a capacity of 4096 is the pointer value
  // 4096, not the address of a variable. The order must match `options` entry by entry, and the
  // count of 5 in the call must match both arrays.
  void* values[] = {error.data(), reinterpret_cast<void*>(capacity), info.data(), reinterpret_cast<void*>(capacity),
                    reinterpret_cast<void*>(uintptr_t{verbose})};
  load.result = cuModuleLoadDataEx(&load.module, image, 5, options, values);
  // The size entries work in both directions: capacity going in, bytes written coming out. They
  // can only be read after the call.
  load.error_size = reinterpret_cast<uintptr_t>(values[1]);
  load.info_size = reinterpret_cast<uintptr_t>(values[3]);
  EXPECT_EQ(error[capacity], '#') << "written past the error log's capacity";
  EXPECT_EQ(info[capacity], '#') << "written past the info log's capacity";
  // The guard keeps a size of 0 from wrapping around when the NUL is subtracted.
  if (load.error_size > 0) load.error_log.assign(error.data(), load.error_size - 1);
  if (load.info_size > 0) load.info_log.assign(info.data(), load.info_size - 1);
  return load;
}

// Puts the module made from the PTX text into the fixture's `module`, so each test starts with
// freshly initialised variables. The text stays at hand for further loads and for looking up the
// lines that messages should name.
class PtxModuleTest : public DriverTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because a module is loaded into the current context.
    DriverTest::SetUp();
    text = file_text(PTX_KERNELS_PATH);
    // A fatal failure in SetUp keeps the test body from running, so a missing or empty file shows
    // up here and not as a puzzling load error.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(cuModuleLoadData(&module, text.c_str()), CUDA_SUCCESS);
  }

  // Looks the kernel up in the current `module` on each call, so it also works after the module
  // has been replaced; handles fetched before that do not carry over.
  CUfunction ptx_kernel(const char* name) {
    CUfunction f = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&f, module, name), CUDA_SUCCESS) << name;
    return f;
  }

  std::string text;
};

TEST_F(PtxModuleTest, EachLoadEntryTakesTheTextAndItsKernelsRun) {
  CUmodule from_file = nullptr;
  ASSERT_EQ(cuModuleLoad(&from_file, PTX_KERNELS_PATH), CUDA_SUCCESS);
  // The options form is the third way in: the fixture already used the plain data call, and the
  // line above used the path.
  JitLoad ex = load_with_logs(text.c_str());
  ASSERT_EQ(ex.result, CUDA_SUCCESS) << ex.error_log;
  EXPECT_EQ(ex.error_size, 1u) << "an empty log, NUL-terminated";
  // add_table adds the table's third element to the counter and writes the sum to `out`. If the
  // loads shared one counter, the second module would answer 11 and not 8.
  for (CUmodule m : {module, from_file, ex.module}) {
    CUfunction f = nullptr;
    ASSERT_EQ(cuModuleGetFunction(&f, m, "add_table"), CUDA_SUCCESS);
    CUdeviceptr out = alloc(8);
    ASSERT_EQ(launch(f, nullptr, {&out}), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    EXPECT_EQ(read<uint64_t>(out, 1)[0], 8u) << "5 from the initializer, 3 from the table: each load its own counter";
    ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
    CUfunction missing = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&missing, m, "no_such_kernel"), CUDA_ERROR_NOT_FOUND);
  }
  EXPECT_EQ(cuModuleUnload(from_file), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleUnload(ex.module), CUDA_SUCCESS);
}

TEST_F(PtxModuleTest, VariablesAreDeviceMemoryWithTheirInitializersUntilTheModuleGoes) {
  CUdeviceptr counter = 0, table = 0;
  size_t counter_bytes = 0, table_bytes = 0;
  ASSERT_EQ(cuModuleGetGlobal_v2(&counter, &counter_bytes, module, "counter"), CUDA_SUCCESS);
  ASSERT_EQ(cuModuleGetGlobal_v2(&table, &table_bytes, module, "table"), CUDA_SUCCESS);
  EXPECT_EQ(counter_bytes, 8u);
  EXPECT_EQ(table_bytes, 16u);
  EXPECT_EQ(counter % 8, 0u);
  EXPECT_EQ(read<uint64_t>(counter, 1)[0], 5u);
  EXPECT_EQ(read<uint32_t>(table, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  CUdeviceptr none = 0;
  // A .shared variable has one copy per running block, so there is no single device address that
  // could be given.
  EXPECT_EQ(cuModuleGetGlobal_v2(&none, nullptr, module, "tile"), CUDA_ERROR_NOT_FOUND) << ".shared is no global";

  const uint32_t changed[4] = {10, 20, 30, 40};
  // The host may overwrite a .const variable between launches, and kernels launched later have to
  // see the new values.
  ASSERT_EQ(cuMemcpyHtoD_v2(table, changed, sizeof changed), CUDA_SUCCESS);
  CUdeviceptr out = alloc(8);
  ASSERT_EQ(launch(ptx_kernel("add_table"), nullptr, {&out}), CUDA_SUCCESS);
  ASSERT_EQ(launch(ptx_kernel("add_table"), nullptr, {&out}), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  // The third element is now 30 and the counter outlives a launch: 5 + 30 + 30 = 65. A kernel
  // still using the initializer would end at 11.
  EXPECT_EQ(read<uint64_t>(out, 1)[0], 65u);
  EXPECT_EQ(read<uint64_t>(counter, 1)[0], 65u);
  int constant_bytes = 0;
  ASSERT_EQ(cuFuncGetAttribute(&constant_bytes, CU_FUNC_ATTRIBUTE_CONST_SIZE_BYTES, ptx_kernel("add_table")),
            CUDA_SUCCESS);
  // The 16 bytes are the four 32-bit words of `table`; the .global counter does not count as
  // constant memory.
  EXPECT_EQ(constant_bytes, 16);

  ASSERT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  // Cleared because the handle is gone; the check below needs only the address, which must stop
  // being valid device memory with the module.
  module = nullptr;
  uint64_t value = 0;
  EXPECT_EQ(cuMemcpyDtoH_v2(&value, counter, 8), CUDA_ERROR_INVALID_VALUE) << "a variable of an unloaded module";
  ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
}

// mixed_params(.u8 a, .u64 out, .u32 b, .f64 c, .u16 d): offsets 0, 8, 16, 24, 32.
struct MixedParams {
  // The defaults use the full width of their types, and b and d have their top bit set, so a value
  // cut short or sign-extended on its way to the kernel would change.
  uint8_t a = 0x7f;
  uint32_t b = 0xdeadbeef;
  double c = -2.5;
  uint16_t d = 0xbeef;
};

// The kernel writes its values at offsets of its own, unlike those of the parameters: a at byte 0,
// b at 4, c at 8 and d at 16, which makes 18 bytes.
void expect_mixed_written(const std::vector<uint8_t>& bytes, const MixedParams& p) {
  // Fatal, because the copies below index up to byte 17 of the vector.
  ASSERT_EQ(bytes.size(), 18u);
  uint32_t b = 0;
  double c = 0;
  uint16_t d = 0;
  std::memcpy(&b, &bytes[4], 4);
  std::memcpy(&c, &bytes[8], 8);
  std::memcpy(&d, &bytes[16], 2);
  EXPECT_EQ(bytes[0], p.a);
  EXPECT_EQ(b, p.b);
  // Compares bit patterns and not numbers, so even a change that compares equal, such as 0.0
  // against -0.0, would count.
  EXPECT_EQ(std::bit_cast<uint64_t>(c), std::bit_cast<uint64_t>(p.c));
  EXPECT_EQ(d, p.d);
}

TEST_F(PtxModuleTest, ParametersComeByTheKernelsListOrFromAPackedBuffer) {
  CUfunction f = ptx_kernel("mixed_params");
  CUdeviceptr out = alloc(256);  // 256-byte aligned, as every allocation on a GPU
  MixedParams p;
  // One pointer per parameter in the kernel's order. `out` comes second and is not part of
  // MixedParams, so the list cannot be built from the struct alone.
  void* by_list[] = {&p.a, &out, &p.b, &p.c, &p.d};
  ASSERT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, by_list, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  expect_mixed_written(read<uint8_t>(out, 18), p);

  // Differs from `p` in each field, so results left over from the first launch cannot pass for
  // those of the second.
  MixedParams q{.a = 1, .b = 2, .c = 0.125, .d = 3};
  // d starts at offset 32 and takes 2 bytes, hence 34. The bytes between the parameters, 1 to 7
  // and 20 to 23, are padding and stay zero.
  alignas(8) uint8_t buffer[34] = {};
  buffer[0] = q.a;
  std::memcpy(buffer + 8, &out, 8);
  std::memcpy(buffer + 16, &q.b, 4);
  std::memcpy(buffer + 24, &q.c, 8);
  std::memcpy(buffer + 32, &q.d, 2);
  size_t size = sizeof buffer;
  // Pairs of key and value up to the end marker. The size is given by address, not by value, so
  // `size` has to live until the launch call.
  void* extra[] = {CU_LAUNCH_PARAM_BUFFER_POINTER, buffer, CU_LAUNCH_PARAM_BUFFER_SIZE, &size, CU_LAUNCH_PARAM_END};
  ASSERT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, extra), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  expect_mixed_written(read<uint8_t>(out, 18), q);

  // What the driver refuses before anything runs.
  size_t short_size = 32;
  void* short_buffer[] = {CU_LAUNCH_PARAM_BUFFER_POINTER, buffer, CU_LAUNCH_PARAM_BUFFER_SIZE, &short_size,
                          CU_LAUNCH_PARAM_END};
  void* no_size[] = {CU_LAUNCH_PARAM_BUFFER_POINTER, buffer, CU_LAUNCH_PARAM_END};
  void* unknown_key[] = {reinterpret_cast<void*>(7), buffer, CU_LAUNCH_PARAM_END};
  for (void** bad : {short_buffer, no_size, unknown_key}) {
    EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, bad), CUDA_ERROR_INVALID_VALUE);
  }
  EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, by_list, extra), CUDA_ERROR_INVALID_VALUE)
      << "both forms at once";
  // mixed_params declares parameters, so giving neither form is refused as well.
  EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
}

// Each block reverses or rotates its own words by way of shared memory. Apart from a few slots
// that map to themselves, a thread's result was put there by another thread, so it is right only
// if the writes before the barrier are visible after it.
TEST_F(PtxModuleTest, BarSyncHoldsOverStaticAndDynamicSharedMemoryForEachBlockShape) {
  CUfunction reverse = ptx_kernel("reverse_in_block");
  CUfunction rotate = ptx_kernel("rotate_in_block");
  // The counts include a single thread, an odd number, both neighbours of 32, and 1024, the
  // largest block.
  for (uint32_t threads : {1u, 2u, 31u, 32u, 33u, 100u, 256u, 1024u}) {
    SCOPED_TRACE(threads);
    const uint32_t blocks = 3, n = threads * blocks;
    std::vector<uint32_t> input(n);
    // The values are distinct and never 0, so a word that was swapped, skipped or left zero shows
    // up in the comparison.
    for (uint32_t i = 0; i < n; ++i) input[i] = i * 7 + 1;
    CUdeviceptr reversed = alloc(n * 4), rotated = alloc(n * 4);
    ASSERT_EQ(cuMemcpyHtoD_v2(reversed, input.data(), n * 4), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyHtoD_v2(rotated, input.data(), n * 4), CUDA_SUCCESS);
    void* reverse_params[] = {&reversed};
    void* rotate_params[] = {&rotated};
    ASSERT_EQ(cuLaunchKernel(reverse, blocks, 1, 1, threads, 1, 1, 0, nullptr, reverse_params, nullptr), CUDA_SUCCESS);
    // The two kernels differ in where their shared memory comes from: reverse_in_block declares a
    // fixed array, while rotate_in_block gets threads * 4 bytes, one word per thread, from this
    // launch argument.
    ASSERT_EQ(cuLaunchKernel(rotate, blocks, 1, 1, threads, 1, 1, threads * 4, nullptr, rotate_params, nullptr),
              CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    std::vector<uint32_t> want_reversed(n), want_rotated(n);
    for (uint32_t b = 0; b < blocks; ++b) {
      for (uint32_t t = 0; t < threads; ++t) {
        // The b * threads offset keeps each block within its own words. With 33 threads, thread 0
        // reverses to word 32, and thread 32 rotates around to word 0 of the same block.
        want_reversed[b * threads + t] = input[b * threads + (threads - 1 - t)];
        want_rotated[b * threads + t] = input[b * threads + (t + 1) % threads];
      }
    }
    EXPECT_EQ(read<uint32_t>(reversed, n), want_reversed);
    EXPECT_EQ(read<uint32_t>(rotated, n), want_rotated);
    ASSERT_EQ(cuMemFree_v2(reversed), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFree_v2(rotated), CUDA_SUCCESS);
  }
}

TEST_F(PtxModuleTest, StaticSharedMemoryCountsAgainstTheLaunchsLimit) {
  CUfunction reverse = ptx_kernel("reverse_in_block");
  int shared = 0, max_dynamic = 0, optin = 0, per_block = 0;
  ASSERT_EQ(cuFuncGetAttribute(&shared, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES, reverse), CUDA_SUCCESS);
  // 4096 bytes hold one 32-bit word for each of 1024 threads, the largest block the test above
  // uses.
  EXPECT_EQ(shared, 4096);
  ASSERT_EQ(cuFuncGetAttribute(&shared, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES, ptx_kernel("rotate_in_block")),
            CUDA_SUCCESS);
  EXPECT_EQ(shared, 0) << "dynamic shared memory is no static size";
  ASSERT_EQ(cuDeviceGetAttribute(&per_block, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuDeviceGetAttribute(&optin, CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuFuncGetAttribute(&max_dynamic, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, reverse), CUDA_SUCCESS);
  // The default limit for dynamic memory is what the static part leaves of the block's normal
  // limit, so the two together never pass it.
  EXPECT_EQ(max_dynamic, per_block - 4096);

  CUdeviceptr data = alloc(4);
  void* params[] = {&data};
  // A single thread is enough here, since only the requested size decides whether the launch is
  // accepted.
  const auto launch_with = [&](unsigned dynamic) {
    return cuLaunchKernel(reverse, 1, 1, 1, 1, 1, 1, dynamic, nullptr, params, nullptr);
  };
  // Exactly at the limit, static and dynamic memory together fill the block's share; the next line
  // asks for one byte more.
  EXPECT_EQ(launch_with(static_cast<unsigned>(per_block - 4096)), CUDA_SUCCESS);
  EXPECT_EQ(launch_with(static_cast<unsigned>(per_block - 4096 + 1)), CUDA_ERROR_INVALID_VALUE);
  // The attribute can be raised above the normal limit only up to the opt-in limit, and the static
  // 4096 bytes count against that one too.
  EXPECT_EQ(cuFuncSetAttribute(reverse, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, optin - 4096 + 1),
            CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuFuncSetAttribute(reverse, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, optin - 4096), CUDA_SUCCESS);
  EXPECT_EQ(launch_with(static_cast<unsigned>(optin - 4096)), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFree_v2(data), CUDA_SUCCESS);
}

// Texts and binaries that do not load, with the code and the error log
// NVIDIA's driver gives them.
TEST_F(PtxModuleTest, RefusedModulesGetTheDriversCodeAndALogNamingTheLine) {
  struct Case {
    const char* name;
    std::string image;
    CUresult code;
    std::vector<std::string> log;  // what the error log says
  };
  const std::string head = ".version 8.0\n.target sm_80\n.address_size 64\n";
  // A fat binary's wrapper and its data start with their magic numbers.
  const std::string fat_wrapper("\xb1\x43\x62\x46\x01\x00\x00\x00", 8);
  // Both strings state their length because they contain zero bytes, at which a construction from
  // the literal alone would stop.
  const std::string fat_data("\x50\xed\x55\xba\x01\x00\x10\x00", 8);
  // An empty list at the end of a row means that the log's text is not checked, only the code.
  const std::vector<Case> cases = {
      {"syntax error", head + ".visible .entry k()\n{\n  ret\n}\n", CUDA_ERROR_INVALID_PTX, {"line 7"}},
      {"undeclared register", head + ".visible .entry k()\n{\n  mov.u32 %r1, 1;\n  ret;\n}\n",
       CUDA_ERROR_INVALID_PTX, {"line 6", "%r1"}},
      {"unsupported instruction", head + ".visible .entry k()\n{\n  .reg .b32 %r<2>;\n  dp4a.u32.u32 %r1, %r1, %r1, %r1;\n  ret;\n}\n",
       CUDA_ERROR_INVALID_PTX, {"line 7", "dp4a"}},
      {"version too new", ".version 99.0\n.target sm_80\n.address_size 64\n", CUDA_ERROR_UNSUPPORTED_PTX_VERSION, {}},
      {"target too new", ".version 8.0\n.target sm_90\n.address_size 64\n", CUDA_ERROR_UNSUPPORTED_PTX_VERSION, {}},
      {"fat binary wrapper", fat_wrapper, CUDA_ERROR_NO_BINARY_FOR_GPU, {}},
      {"fat binary data", fat_data, CUDA_ERROR_NO_BINARY_FOR_GPU, {}},
      {"plain text", "not a module\n", CUDA_ERROR_INVALID_IMAGE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JitLoad load = load_with_logs(c.image.c_str());
    EXPECT_EQ(load.result, c.code) << load.error_log;
    // A refused load must leave the handle null, so a host cannot mistake it for a module.
    EXPECT_EQ(load.module, nullptr);
    for (const std::string& part : c.log) EXPECT_THAT(load.error_log, HasSubstr(part));
    CUmodule m = nullptr;
    EXPECT_EQ(cuModuleLoadData(&m, c.image.c_str()), c.code) << "the same without options";
  }
}

TEST_F(PtxModuleTest, ACubinHasNoCodeForTheEmulatedDevice) {
  // An ELF header as ptxas writes it: 64-bit, an executable for machine EM_CUDA.
  Elf64_Ehdr header{};
  // Only the header is filled in and no sections follow, so the answer has to come from the
  // header's own fields.
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = 190;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  CUmodule m = nullptr;
  // The format is recognised but holds code for other hardware, which is a different answer from
  // CUDA_ERROR_INVALID_IMAGE for bytes that are no module at all.
  EXPECT_EQ(cuModuleLoadData(&m, &header), CUDA_ERROR_NO_BINARY_FOR_GPU);
  EXPECT_EQ(m, nullptr);
}

TEST_F(PtxModuleTest, LogsAreCutToTheirCapacityAndSayHowMuchTheyHold) {
  const std::string bad = ".version 8.0\n.target sm_80\n.address_size 64\n.visible .entry k()\n{\n  ret\n}\n";
  const JitLoad full = load_with_logs(bad.c_str());
  ASSERT_EQ(full.result, CUDA_ERROR_INVALID_PTX);
  // Without a log longer than 8 characters, the load with a capacity of 8 would not cut anything
  // and the comparison below would prove nothing.
  ASSERT_GT(full.error_log.size(), 8u);
  EXPECT_EQ(full.error_size, full.error_log.size() + 1);
  const JitLoad cut = load_with_logs(bad.c_str(), false, 8);
  // Seven characters and the NUL. The size reports what was written into the buffer, not how long
  // the whole log would have been.
  EXPECT_EQ(cut.error_size, 8u);
  EXPECT_EQ(cut.error_log, full.error_log.substr(0, 7));

  const JitLoad verbose = load_with_logs(text.c_str(), true);
  ASSERT_EQ(verbose.result, CUDA_SUCCESS);
  // The info log is filled only when CU_JIT_LOG_VERBOSE is set; the same text loaded quietly
  // leaves it empty further down.
  EXPECT_THAT(verbose.info_log, HasSubstr("8 kernel"));
  EXPECT_EQ(verbose.info_size, verbose.info_log.size() + 1);
  const JitLoad quiet = load_with_logs(text.c_str(), false);
  EXPECT_EQ(quiet.info_log, "");
  EXPECT_EQ(cuModuleUnload(verbose.module), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleUnload(quiet.module), CUDA_SUCCESS);
}

TEST_F(PtxModuleTest, JitOptionsForCodeGenerationAreAcceptedAndUnknownOnesRefused) {
  struct Case {
    // Kept as a plain int, so the table can also hold numbers that no named option has, such as
    // -1.
    int option;
    uintptr_t value;
    CUresult code;
  };
  // For the optimisation level, 4 is the highest value accepted and 5 the first one refused. A
  // known option that is not offered answers CUDA_ERROR_NOT_SUPPORTED, unlike an unknown number.
  for (const Case c : {Case{0, 32, CUDA_SUCCESS},     // max registers
                       Case{7, 4, CUDA_SUCCESS},      // optimisation level
                       Case{7, 5, CUDA_ERROR_INVALID_VALUE},
                       Case{8, 0, CUDA_SUCCESS},      // target from the context
                       Case{13, 1, CUDA_SUCCESS},     // line information
                       Case{17, 0, CUDA_ERROR_NOT_SUPPORTED},  // symbol relocation
                       Case{35, 0, CUDA_ERROR_INVALID_VALUE},
                       Case{-1, 0, CUDA_ERROR_INVALID_VALUE}}) {
    SCOPED_TRACE(c.option);
    CUjit_option option = static_cast<CUjit_option>(c.option);
    void* value = reinterpret_cast<void*>(c.value);
    CUmodule m = nullptr;
    EXPECT_EQ(cuModuleLoadDataEx(&m, text.c_str(), 1, &option, &value), c.code);
    // Only the accepted rows made a module that has to be unloaded.
    if (m != nullptr) EXPECT_EQ(cuModuleUnload(m), CUDA_SUCCESS);
  }
  CUjit_option wall = CU_JIT_WALL_TIME;
  void* value = nullptr;
  CUmodule m = nullptr;
  ASSERT_EQ(cuModuleLoadDataEx(&m, text.c_str(), 1, &wall, &value), CUDA_SUCCESS);
  float ms = -1;
  // The wall time is purely an output: the driver stores a float in the bytes of the pointer-sized
  // slot, so it is copied out and not converted. The slot starts as null, which reads as 0.0, so a
  // positive value shows that it was written.
  std::memcpy(&ms, &value, sizeof ms);
  EXPECT_GT(ms, 0.0f);
  EXPECT_EQ(cuModuleUnload(m), CUDA_SUCCESS);
  // A count of 1 promises one option, so null arrays are an error and not an empty list.
  EXPECT_EQ(cuModuleLoadDataEx(&m, text.c_str(), 1, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
}

// A kernel fault stays with its context and fails later calls there, so each fault needs a context
// of its own. start_over() provides one between the cases of a test.
class PtxFaultTest : public PtxModuleTest {
 protected:
  // Runs load_from(address, out) and waits for it.
  CUresult load_from(CUdeviceptr address, CUdeviceptr out) {
    // A launch that is refused answers at once; a fault inside the kernel shows only at the
    // synchronisation, since the launch returns before the kernel has run.
    if (CUresult r = launch(ptx_kernel("load_from"), nullptr, {&address, &out})) return r;
    return cuCtxSynchronize();
  }
  // Modules belong to a context, so the text is loaded again into the new one. Function handles
  // and buffers from before must not be used afterwards; the tests fetch and allocate them again.
  void start_over() {
    replace_context();
    ASSERT_EQ(cuModuleLoadData(&module, text.c_str()), CUDA_SUCCESS);
  }
};

// Faults a signal shows, as an image's do, naming the line of the
// instruction that raised it (looked up from the faulting address).
TEST_F(PtxFaultTest, AnAccessOutsideEveryAllocationAndATrapAreStickyAsAnImagesAreAndNameTheirLine) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  {
    CUdeviceptr buffer = alloc(4096), out = alloc(4);
    // A 4-byte load at 4092 ends exactly at 4096, the end of the buffer. The next load starts at
    // 4096, the first byte outside.
    EXPECT_EQ(load_from(buffer + 4092, out), CUDA_SUCCESS) << "the last word is in range";
    EXPECT_EQ(load_from(buffer + 4096, out), CUDA_ERROR_ILLEGAL_ADDRESS);
    const std::string fault = logged_fault();
    EXPECT_THAT(fault, HasSubstr("kernel load_from"));
    EXPECT_THAT(fault, HasSubstr("PTX line " + std::to_string(line_of(text, "ld.global.u32 %r1, [%rd1];")) + ": "));
    EXPECT_THAT(fault, HasSubstr("byte 4096 of buffer"));
    EXPECT_THAT(fault, HasSubstr("past its end"));
    // Even a call that has nothing to do with the faulting kernel answers the old error until the
    // context is replaced.
    EXPECT_EQ(cuMemFree_v2(out), CUDA_ERROR_ILLEGAL_ADDRESS) << "sticky";
    start_over();
  }
  // The needle finds the entry's own line, and the trap must stay two lines below it. Moving the
  // whole kernel within the text does no harm, but adding a line before the trap does.
  const uint32_t trap_line = line_of(text, "trap_kernel()") + 2;
  struct Case {
    const char* kernel;
    uint32_t line;
  } cases[] = {{"trap_kernel", trap_line}, {"trap_at_source_line", 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    // The launch itself succeeds, because nothing has gone wrong yet when it returns.
    EXPECT_EQ(launch(ptx_kernel(c.kernel), nullptr, {}), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
    const std::string fault = logged_fault();
    EXPECT_THAT(fault, HasSubstr(std::string("kernel ") + c.kernel + ": PTX line " + std::to_string(c.line) + ": "));
    EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED) << "sticky";
    start_over();
  }
}

// Faults the translated code finds itself: no signal, the PTX line named.
TEST_F(PtxFaultTest, AMisalignedAccessAndAnOutOfRangeSharedAccessNameTheirLine) {
  // Looked up and not written as numbers, so the text can grow without changing this test. The
  // spelling of the instruction, registers included, has to match the PTX file.
  const std::string load_line = "PTX line " + std::to_string(line_of(text, "ld.global.u32 %r1, [%rd1];"));
  const std::string store_line = "PTX line " + std::to_string(line_of(text, "st.shared.u32 [%r2], %r1;"));
  {
    CUdeviceptr buffer = alloc(64), out = alloc(4);
    // Offset 2 lies well within the 64 bytes, so alignment is the only rule broken: a 4-byte load
    // needs an address divisible by 4.
    EXPECT_EQ(load_from(buffer + 2, out), CUDA_ERROR_MISALIGNED_ADDRESS);
    const std::string fault = logged_fault();
    EXPECT_THAT(fault, HasSubstr("kernel load_from"));
    EXPECT_THAT(fault, HasSubstr(load_line));
    char address[32];
    // The message must contain the exact faulting address in hexadecimal, so the expected text is
    // built from this run's allocation.
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(buffer + 2));
    EXPECT_THAT(fault, HasSubstr(address));
    EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_MISALIGNED_ADDRESS) << "sticky";
    start_over();
  }
  // Fetched after start_over(), since a handle from the earlier module would belong to the
  // replaced context.
  CUfunction store = ptx_kernel("store_shared_at");
  // The index counts 32-bit words: 3 covers bytes 12 to 15 of the 16, and 4 would start at byte
  // 16, just past the end.
  uint32_t index = 3;
  EXPECT_EQ(launch(store, nullptr, {&index}), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS) << "the last word of .shared small[16]";
  index = 4;
  EXPECT_EQ(launch(store, nullptr, {&index}), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_ILLEGAL_ADDRESS);
  // The fault is asked for three times, so logged_fault() has to go on giving the same message and
  // not use it up.
  EXPECT_THAT(logged_fault(), HasSubstr("kernel store_shared_at"));
  EXPECT_THAT(logged_fault(), HasSubstr(store_line));
  EXPECT_THAT(logged_fault(), HasSubstr(".shared access out of range"));
  start_over();
}

}  // namespace
