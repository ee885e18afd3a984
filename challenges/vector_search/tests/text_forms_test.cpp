// Tracks and solutions as text and as JSON values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "base64.hpp"
#include "deflate.hpp"
#include "vector_search/json_forms.hpp"
#include "vector_search/solution_text.hpp"
#include "vector_search/track.hpp"

// What the program holds through operator new, and the peak of it, so that a
// test can bound what one call allocates.
namespace {
// The replaced global operators new and delete below route through counted_allocation and
// counted_release, which keep this running total, and PeakAllocation reads its peak for one
// stretch of code. Both counters are atomic because threads may allocate at once, and
// constant-initialised, so allocations made before main find them ready.
std::atomic<size_t> held_bytes{0};
std::atomic<size_t> peak_held_bytes{0};

void* counted_allocation(size_t size) {
  // malloc(0) may return null, which the next line would take for an exhausted heap, so an empty
  // request asks for one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // The usable size is counted, not the requested one, because release can ask the heap for the
  // same figure and the two cancel exactly. The addition yields this thread's own new total.
  const size_t held = held_bytes += malloc_usable_size(p);
  size_t peak = peak_held_bytes.load();
  // A failed exchange reloads `peak`, so the loop ends once this total is stored or another thread
  // has recorded one at least as high. The peak never drops here.
  while (held > peak && !peak_held_bytes.compare_exchange_weak(peak, held)) {
  }
  return p;
}

void counted_release(void* p) {
  if (p == nullptr) return;
  // The size has to be read before free, while the block is still valid.
  held_bytes -= malloc_usable_size(p);
  std::free(p);
}

// Bytes above the holdings at its start that the program held at its peak.
class PeakAllocation {
 public:
  // Construction lowers the shared peak to the current holdings, which discards earlier peaks.
  // Only one measurement can run at a time: a second object would reset the first one's peak.
  PeakAllocation() : start_(held_bytes.load()) { peak_held_bytes = start_; }
  // The peak starts at start_ and only rises while this object measures, so the difference cannot
  // wrap. With 1000 bytes held at the start and a peak of 5000, it is 4000, even if all of that
  // has been freed since.
  size_t bytes() const { return peak_held_bytes.load() - start_; }

 private:
  size_t start_;
};
}  // namespace

// These replacements serve the whole test program, libraries' inline code included. Single, array
// and sized forms share one pair of functions, so each block they count in is counted out by the
// same measure.
void* operator new(size_t size) { return counted_allocation(size); }
void* operator new[](size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, size_t) noexcept { counted_release(p); }
void operator delete[](void* p, size_t) noexcept { counted_release(p); }

namespace vector_search {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(TrackText, AcceptedForms) {
  struct Case {
    const char* text;
    uint32_t num_queries;
  };
  // Blanks and tabs may surround key and value, leading zeros stay decimal, and 4294967295 is the
  // largest uint32_t.
  for (const Case c : {Case{"num_queries=100", 100}, Case{" num_queries = 7 ", 7},
                       Case{"\tnum_queries=\t0", 0}, Case{"num_queries=4294967295", 4294967295u},
                       Case{"num_queries=007", 7}}) {
    const auto track = parse_track(c.text);
    ASSERT_TRUE(track) << c.text << ": " << track.error().message();
    EXPECT_EQ(track->num_queries, c.num_queries) << c.text;
  }
}

TEST(TrackText, RefusedForms) {
  struct Case {
    const char* text;
    const char* why;
  };
  // The trailing comma leaves an empty second item, which is refused like any other item without
  // '='. A repeated key is refused even with an equal value, and 4294967296 is one past uint32_t.
  for (const Case c : {Case{"", "is not of the form key=value"},
                       Case{"num_queries", "is not of the form key=value"},
                       Case{"num_queries=1,", "is not of the form key=value"},
                       Case{"=5", "empty key"},
                       Case{"queries=5", "unknown key \"queries\""},
                       Case{"num_queries=1,size=2", "unknown key \"size\""},
                       Case{"num_queries=1,num_queries=1", "given twice"},
                       Case{"num_queries=", "is not an integer"},
                       Case{"num_queries=-1", "is not an integer"},
                       Case{"num_queries=+1", "is not an integer"},
                       Case{"num_queries=1 2", "is not an integer"},
                       Case{"num_queries=0x10", "is not an integer"},
                       Case{"num_queries=4294967296", "is not an integer"}}) {
    const auto track = parse_track(c.text);
    ASSERT_FALSE(track) << c.text;
    EXPECT_THAT(track.error().message(), HasSubstr(c.why)) << c.text;
    // Whichever item is at fault, the message also quotes the whole input.
    EXPECT_THAT(track.error().message(), HasSubstr(std::string("\"") + c.text + "\"")) << c.text;
  }
}

TEST(TrackText, RoundTrip) {
  for (uint32_t n : {0u, 1u, 1000u, 4294967295u}) {
    const Track track{n};
    EXPECT_EQ(format_track(track), "num_queries=" + std::to_string(n));
    EXPECT_EQ(parse_track(format_track(track)), track);
    EXPECT_EQ(track_from_json(track_to_json(track)), track);
  }
}

TEST(SolutionText, RoundTripsExactly) {
  // The values cover no entries, a zero, both ends of uint64_t and the top bit alone, which signed
  // handling would spoil. The two long lists cover output far larger than its compressed text, the
  // last at the greatest count decoding accepts.
  const std::vector<Solution> solutions = {
      Solution{},
      Solution{{0}},
      Solution{{UINT64_MAX, 0, 1ull << 63, 42}},
      Solution{std::vector<uint64_t>(100000, 7)},
      Solution{std::vector<uint64_t>(max_generated_queries, UINT64_MAX)},
  };
  for (const Solution& solution : solutions) {
    const std::string text = encode_solution(solution);
    const auto back = decode_solution(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, solution);
    EXPECT_EQ(solution_from_json(solution_to_json(solution)), solution);
  }
}

TEST(SolutionText, LayersAreBinaryThenDeflateThenBase64) {
  const Solution solution{{1, 258}};
  // The count comes first as eight little-endian bytes, then eight for each entry: 258 is 0x0102,
  // so its bytes start 2, 1. Two entries make 8 + 2 * 8 = 24 bytes.
  const std::vector<uint8_t> binary = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                       2, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(serialise_solution(solution), binary);
  const auto compressed = base64_decode(encode_solution(solution));
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->at(0), 0x78);  // a zlib header
  Inflater inflater(*compressed);
  std::vector<uint8_t> inflated(binary.size());
  EXPECT_EQ(inflater.read(inflated), binary.size());
  // Reading the expected 24 bytes does not show that the stream stops there; finish checks that.
  EXPECT_TRUE(inflater.finish());
  EXPECT_EQ(inflated, binary);
}

// The binary form with `count` announced and `entry_bytes` zero bytes after it.
std::string text_announcing(uint64_t count, size_t entry_bytes) {
  std::vector<uint8_t> binary(8 + entry_bytes);
  // Lowest byte first, as in the binary form: a count of 258 gives 2, 1 and six zeros. The count
  // need not match entry_bytes, which lets a test announce more or fewer entries than follow.
  for (int byte = 0; byte < 8; ++byte) binary[byte] = static_cast<uint8_t>(count >> (8 * byte));
  return base64_encode(deflate_bytes(binary));
}

// A text of a few kilobytes may inflate to any size: decoding holds no more
// than the entries it announces, and no instance has more than
// max_generated_queries of them.
TEST(SolutionText, MemoryIsBoundedByTheAnnouncedCount) {
  // Room for the decoder's working memory and messages. It is far below the 16 MiB of the first
  // case, so inflating everything before checking the count would exceed it.
  constexpr size_t slack = 64 * 1024;
  struct Case {
    const char* name;
    std::string text;
    const char* why;  // nullptr: accepted
    size_t max_bytes;
  };
  const uint64_t too_many = max_generated_queries + 1;
  // A count of 2^63 times 8 bytes wraps to 0 in 64 bits, so a check on the byte size alone could
  // let it through. The accepted case allows 171798 * 8 + 65536 = 1439920 bytes; holding the list
  // twice would take 2748768 and fail.
  const Case cases[] = {
      {"one entry then 16 MiB", text_announcing(1, 16 << 20),
       "1 entries announced, more than 8 bytes follow", slack},
      {"more entries than any instance has", text_announcing(too_many, 8 * too_many),
       "171799 entries announced, more than any instance has (171798)", slack},
      {"a count of 2^63", text_announcing(uint64_t{1} << 63, 64),
       "9223372036854775808 entries announced, more than any instance has", slack},
      {"the largest acceptable solution, its list held once",
       text_announcing(max_generated_queries, 8 * size_t{max_generated_queries}), nullptr,
       8 * size_t{max_generated_queries} + slack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shows that the input itself is small, under 32 KiB, though it may inflate to megabytes.
    ASSERT_LT(c.text.size(), slack / 2);
    // Starts after all the texts are built, so neither they nor the large buffers used to make
    // them count towards this peak.
    const PeakAllocation peak;
    const auto solution = decode_solution(c.text);
    EXPECT_LE(peak.bytes(), c.max_bytes);
    if (c.why == nullptr) {
      ASSERT_TRUE(solution) << solution.error().message();
      EXPECT_EQ(solution->indexes.size(), max_generated_queries);
    } else {
      ASSERT_FALSE(solution);
      EXPECT_THAT(solution.error().message(), HasSubstr(c.why));
    }
  }
}

TEST(SolutionText, RefusesDamagedText) {
  const std::string good = encode_solution(Solution{{1, 2, 3}});
  auto compressed = *base64_decode(good);
  // Three bytes fewer cut into the four-byte checksum that ends a zlib stream: the data is
  // complete, but its end is not.
  const std::vector<uint8_t> truncated(compressed.begin(), compressed.end() - 3);
  std::vector<uint8_t> trailing = compressed;
  trailing.push_back(0);
  // Three bytes cannot hold the eight-byte count.
  const auto short_binary = base64_encode(deflate_bytes(std::vector<uint8_t>{3, 0, 0}));
  // The count says 3, yet only one entry of eight bytes follows.
  const auto wrong_count = base64_encode(
      deflate_bytes(std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
  struct Case {
    std::string text;
    const char* why;
  };
  // Adding or dropping one character breaks the grouping in fours, while the leading space keeps
  // the length and tests the alphabet. "AB==" has set bits beyond its single byte. "AAAA" is valid
  // base64 for three zero bytes, but these do not start a zlib stream.
  for (const Case& c : {Case{good + "=", "not base64"}, Case{good.substr(1), "not base64"},
                        Case{"AAA*", "not base64"}, Case{"AB==", "not base64"},
                        Case{" " + good.substr(1), "not base64"},
                        Case{base64_encode(truncated), "cut short"},
                        Case{base64_encode(trailing), "after the stream"},
                        Case{"AAAA", "invalid compressed solution"},
                        Case{short_binary, "too short"},
                        Case{wrong_count, "3 entries announced, 8 bytes follow"}}) {
    const auto solution = decode_solution(c.text);
    ASSERT_FALSE(solution) << c.text;
    EXPECT_THAT(solution.error().message(), HasSubstr(c.why)) << c.text;
  }
}

TEST(SolutionData, ReadsTheRecordAndRefusesOtherShapes) {
  EXPECT_EQ(solution_data_from_json(json::parse(R"({"indexes": [3, 0, 18446744073709551615]})")),
            (SolutionData{{3, 0, UINT64_MAX}}));
  const SolutionData data{{5, 6}};
  EXPECT_EQ(solution_data_from_json(solution_data_to_json(data)), data);
  EXPECT_EQ(to_solution(data), (Solution{{5, 6}}));

  struct Case {
    const char* json_text;
    const char* message;
  };
  // -1 is reported as an invalid value, not an invalid type: an integer is the right kind, only
  // its range is wrong.
  for (const Case c : {Case{R"({})", "missing field `indexes`"},
                       Case{R"({"indexes": [1], "extra": 2})", "unknown field `extra`, expected `indexes`"},
                       Case{R"({"indexes": 5})", "invalid type: integer `5`, expected a sequence"},
                       Case{R"({"indexes": [1.5]})", "invalid type: floating point `1.5`, expected u64"},
                       Case{R"({"indexes": [-1]})", "invalid value: integer `-1`, expected u64"}}) {
    const auto read = solution_data_from_json(json::parse(c.json_text));
    ASSERT_FALSE(read) << c.json_text;
    EXPECT_EQ(read.error().message(), c.message);
  }
  // Built in code because the parser refuses text that is not UTF-8. 0xC3 opens a two-byte
  // sequence that "(" cannot continue, so only 0xC3 becomes U+FFFD and the bracket stays.
  const json not_utf8_entry = {{"indexes", json::array({"\xC3("})}};
  EXPECT_EQ(solution_data_from_json(not_utf8_entry).error().message(),
            "invalid type: string \"\xEF\xBF\xBD(\", expected u64");
}

TEST(SolutionDataField, NamesAndPositions) {
  EXPECT_EQ(solution_data_field_from_json("indexes"), SolutionDataField::indexes);
  EXPECT_EQ(solution_data_field_from_json(0u), SolutionDataField::indexes);
  // An unknown name or position is not an error: the reader succeeds with nullopt. Only a value of
  // another kind fails, as WrongKindMessages checks.
  EXPECT_EQ(solution_data_field_from_json("other"), std::nullopt);
  EXPECT_EQ(solution_data_field_from_json(1u), std::nullopt);
}

// Every reader names what it expected inside its wrong-type message.
TEST(JsonReaders, WrongKindMessages) {
  struct Found {
    json value;
    std::string description;
  };
  const std::vector<Found> found = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(5), "integer `5`"},
      {json(-5), "integer `-5`"},
      {json(2.5), "floating point `2.5`"},
      {json("text"), "string \"text\""},
      // Built in code, not parsed: bytes that are not UTF-8 are shown as U+FFFD.
      {json("a\xFF"), "string \"a\xEF\xBF\xBD\""},
      {json::array({1}), "sequence"},
      {json::object({{"a", 1}}), "map"},
  };
  // Generic because the readers return different result types. An accepted value yields a text
  // that matches no expected message, so the check fails without reading an error that is not
  // there.
  const auto message = [](const auto& result) { return result ? std::string("(accepted)") : result.error().message(); };
  for (const Found& f : found) {
    const std::string prefix = "invalid type: " + f.description + ", expected ";
    // Strings are the right kind for these two readers, so they would fail on content with another
    // message, or not at all.
    if (!f.value.is_string()) {
      EXPECT_EQ(message(track_from_json(f.value)),
                prefix + "a string of the form 'key=value,key=value'");
      EXPECT_EQ(message(solution_from_json(f.value)),
                prefix + "a base64-encoded, compressed, binary-serialised Solution");
    }
    if (!f.value.is_object())
      EXPECT_EQ(message(solution_data_from_json(f.value)), prefix + "struct SolutionData");
    // json(5) is built from a signed int and is not number_unsigned, so it is refused here
    // although positive; positions count only as unsigned values, such as the 0u above.
    if (!f.value.is_string() && !f.value.is_number_unsigned())
      EXPECT_EQ(message(solution_data_field_from_json(f.value)), prefix + "field identifier");
  }
  // A string of the right kind but the wrong content fails in the text reader.
  EXPECT_THAT(message(track_from_json("size=3")), HasSubstr("unknown key"));
  // Four characters make a complete base64 group, so the refusal comes from the characters and not
  // from the length.
  EXPECT_THAT(message(solution_from_json("@@@@")), HasSubstr("not base64"));
}

}  // namespace
}  // namespace vector_search
