// Texts the translator refuses, with the kind, the line and the reason; and
// the module header's version and target against the emulated device.
#include <gtest/gtest.h>

#include "ptx_launch.hpp"

namespace {

using Kind = ptx::Error::Kind;

struct RefusedText {
  // Becomes the GoogleTest case name, so it has to be unique in the table and hold only letters,
  // digits and underscores. For unsupported rows it also ends up in the name of the file that the
  // ptxas check writes.
  const char* name;
  const char* body;  // after the header, which takes lines 1-3
  Kind kind;
  uint32_t line;
  // A fragment that must occur somewhere in the message, not the full message.
  const char* reason;
};

std::string with_header(const char* body) { return std::string(".version 8.5\n.target sm_80\n.address_size 64\n") + body; }

// Has no state of its own; it only ties the row type to the parameterised test.
class Refusals : public testing::TestWithParam<RefusedText> {};

TEST_P(Refusals, SayKindLineAndReason) {
  const RefusedText& row = GetParam();
  auto result = ptx::compile(with_header(row.body), {});
  // Stops the test here when the text compiles, because the checks below read the error, which
  // exists only on failure.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, row.kind);
  EXPECT_EQ(result.error().line, row.line);
  EXPECT_NE(result.error().message.find("line " + std::to_string(row.line) + ": "), std::string::npos)
      << result.error().message;
  EXPECT_NE(result.error().message.find(row.reason), std::string::npos) << result.error().message;
}

// Kernels refused as unsupported are valid PTX (the ptxas check runs them).
const RefusedText refused[] = {
    {"unknown_instruction", ".visible .entry k()\n{\n  frobnicate.b32;\n}\n", Kind::invalid_ptx, 6,
     "unknown instruction 'frobnicate'"},
    {"missing_semicolon", ".visible .entry k()\n{\n  ret\n}\n", Kind::invalid_ptx, 7, "found '}'"},
    {"undeclared_register", ".visible .entry k()\n{\n  .reg .b32 %r<2>;\n  mov.b32 %r1, %r7;\n  ret;\n}\n",
     Kind::invalid_ptx, 7, "undeclared name '%r7'"},
    {"register_width", ".visible .entry k()\n{\n  .reg .b32 %r1;\n  .reg .b64 %rd1;\n  add.s32 %r1, %rd1, 1;\n}\n",
     Kind::invalid_ptx, 8, "is 64 bits"},
    {"unknown_label", ".visible .entry k()\n{\n  bra.uni NOWHERE;\n}\n", Kind::invalid_ptx, 6, "unknown label"},
    {"fma_without_rounding",
     ".visible .entry k()\n{\n  .reg .f32 %f<4>;\n  fma.f32 %f1, %f2, %f3, %f1;\n  ret;\n}\n", Kind::invalid_ptx, 7,
     "needs a rounding modifier"},
    {"shuffle", ".visible .entry k()\n{\n  .reg .b32 %r<3>;\n  shfl.sync.bfly.b32 %r1, %r2, 1, 31, -1;\n  ret;\n}\n",
     Kind::unsupported_instruction, 7, "'shfl' (warp-synchronous)"},
    {"vote", ".visible .entry k()\n{\n  .reg .pred %p<3>;\n  vote.sync.all.pred %p1, %p2, -1;\n  ret;\n}\n",
     Kind::unsupported_instruction, 7, "'vote'"},
    {"approximate_exp",
     ".visible .entry k()\n{\n  .reg .f32 %f<3>;\n  ex2.approx.ftz.f32 %f1, %f2;\n  ret;\n}\n",
     Kind::unsupported_instruction, 7, "'ex2' (approximate"},
    {"approximate_division",
     ".visible .entry k()\n{\n  .reg .f32 %f<3>;\n  div.approx.f32 %f1, %f2, %f2;\n  ret;\n}\n",
     Kind::unsupported_instruction, 7, "approximate forms are refused"},
    {"half_precision", ".visible .entry k()\n{\n  .reg .b16 %h<3>;\n  add.rn.f16 %h1, %h2, %h2;\n  ret;\n}\n",
     Kind::unsupported_instruction, 7, ".f16"},
    {"texture_fetch",
     ".visible .entry k(.param .u64 t)\n{\n  .reg .f32 %f<5>;\n  .reg .b64 %rd<2>;\n  .reg .b32 %r<2>;\n"
     "  ld.param.u64 %rd1, [t];\n  tex.1d.v4.f32.s32 {%f1, %f2, %f3, %f4}, [%rd1, {%r1}];\n  ret;\n}\n",
     Kind::unsupported_instruction, 10, "unsupported instruction 'tex'"},
    {"external_call",
     ".extern .func (.param .b32 r) vprintf(.param .b64 f, .param .b64 a);\n.visible .entry k()\n{\n"
     "  .param .b64 p0;\n  .param .b64 p1;\n  .param .b32 r0;\n  call.uni (r0), vprintf, (p0, p1);\n  ret;\n}\n",
     Kind::unsupported_instruction, 10, "external function 'vprintf'"},
};

// Names each case after its row, so a failure reads as the kind of text refused instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Texts, Refusals, testing::ValuesIn(refused),
                         [](const testing::TestParamInfo<RefusedText>& info) { return std::string(info.param.name); });

// The accepted limits are those of the usual test header, 8.5 and sm_80. One step above either is
// unsupported_version on the line of the directive at fault, while older values compile.
TEST(Header, VersionAndTargetNewerThanTheDeviceAreUnsupported) {
  auto newer_isa = ptx::compile(".version 8.6\n.target sm_80\n.address_size 64\n", {});
  ASSERT_FALSE(newer_isa);
  EXPECT_EQ(newer_isa.error().kind, Kind::unsupported_version);
  EXPECT_EQ(newer_isa.error().line, 1u);
  auto newer_target = ptx::compile("// a comment\n.version 8.0\n.target sm_86\n.address_size 64\n", {});
  ASSERT_FALSE(newer_target);
  EXPECT_EQ(newer_target.error().kind, Kind::unsupported_version);
  EXPECT_EQ(newer_target.error().line, 3u);
  // Also shows that a module with a header and no kernels is accepted.
  auto older = ptx::compile(".version 7.0\n.target sm_52\n.address_size 64\n", {});
  EXPECT_TRUE(older) << older.error().message;
  // A missing .version makes the text malformed; it is not treated as a version that the device
  // lacks.
  auto no_header = ptx::compile(".target sm_80\n", {});
  ASSERT_FALSE(no_header);
  EXPECT_EQ(no_header.error().kind, Kind::invalid_ptx);
}

TEST(Header, LooksLikePtxAfterSpaceAndComments) {
  EXPECT_TRUE(ptx::looks_like_ptx("  // generated\n/* block */\n.version 8.5\n"));
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
  // would be read as part of the escape.
  EXPECT_FALSE(ptx::looks_like_ptx("\x7f" "ELF"));
  // With no end to the comment, no directive is ever reached, so the answer is no.
  EXPECT_FALSE(ptx::looks_like_ptx("/* unterminated"));
}

// Checks only the kind of the error, since the text comes from a file outside this table.
TEST(Header, CudaThirteensPtxIsNewerThanTheDriver) {
  auto result = ptx::compile(ptx_test::read_text(CHALLENGE_CUDA13_PTX_PATH), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::unsupported_version);
}

}  // namespace

// For the ptxas check: the refused texts that are valid PTX.
namespace ptx_test {
// The ptxas check declares this function itself, without a shared header, so a change of signature
// has to be made in both places. It sits outside the unnamed namespace to be linkable from there.
std::vector<std::pair<std::string, std::string>> unsupported_texts() {
  std::vector<std::pair<std::string, std::string>> texts;
  // Rows are picked by kind alone: marking a row unsupported_instruction also commits its text to
  // being accepted by ptxas for sm_80.
  for (const auto& row : refused)
    if (row.kind == Kind::unsupported_instruction) texts.emplace_back(row.name, with_header(row.body));
  return texts;
}
}  // namespace ptx_test
