// The hyperparameter reader against nlohmann-json as the oracle: accepted
// texts give nlohmann's map, number kinds and doubles' bits included, and the
// last of repeated keys; refused texts give the reader's own description and
// position. Releasing a map makes no heap request.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "json_object_reader.hpp"
#include "json_oracle.hpp"

namespace {
// Goes up by one per call of the operator new below and never down, so a caller takes the
// difference of two readings.
uint64_t heap_requests = 0;
}  // namespace

// Replaces the global allocator for the whole test program, which is why it stands outside the
// unnamed namespace; the library's default array and nothrow forms call it too and are counted.
void* operator new(std::size_t size) {
  ++heap_requests;
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms must pair with malloc above, since the compiler may pick the sized or the unsized
// one. Neither touches the counter.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// `levels` containers, objects and arrays in turn, the outer object level 1.
std::string nested_containers(int levels) {
  // Openers are appended and closers put in front, so they mirror each other: 3 levels give
  // {"a":[{}]}.
  std::string open, close;
  for (int level = 1; level <= levels; ++level) {
    if (level % 2 == 1) {
      // The innermost object gets no key, because a key with no value after it would not be JSON.
      open += level == levels ? "{" : "{\"a\":";
      close.insert(0, "}");
    } else {
      open += "[";
      close.insert(0, "]");
    }
  }
  return open + close;
}

// Each text must also parse in nlohmann, whose parse throws otherwise. The deepest one, 127
// levels, is the partner of the refused 128.
const std::vector<std::string>& accepted_texts() {
  static const std::vector<std::string> texts = {
      "{}",
      " \t\r\n{ }\n",
      R"({"a":1,"b":true,"a":[2]})",
      R"({"a":"x","a":"y","a":{"q":[1,{"r":2}]},"b":[],"a":null})",
      "{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"\":4}",
      // Integer kinds: unsigned unless negative, a double beyond 64 bits.
      R"({"a":-1,"b":0,"c":-0,"d":1,"e":-9223372036854775808,"f":18446744073709551615,)"
      R"("g":18446744073709551616,"h":-9223372036854775809,"i":123456789012345678901234567890})",
      R"({"a":1.5,"b":-0.0,"c":0.0,"d":1e2,"e":1E-2,"f":2.5E+3,"g":0e5,"h":-0.5e-999,"i":1e-400})",
      // Correct rounding: halfway cases, the edges of the normal and
      // subnormal ranges, long mantissas.
      R"({"a":0.1,"b":0.30000000000000004,"c":9007199254740993,"d":1.7976931348623157e308,)"
      R"("e":1.7976931348623158e308,"f":2.2250738585072011e-308,"g":2.2250738585072014e-308,)"
      R"("h":4.9e-324,"i":2.4e-324,"j":2.5e-324,"k":1000000000000000000000e-330,)"
      R"("l":0.1000000000000000055511151231257827021181583404541015625})",
      R"({"\u00e9":"\ud83d\ude00\n\/\"\\\b\f\r\t","k":"a string longer than fifteen bytes"})",
      "{\"a\":\"\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9\",\"b\":[null,true,false,\"\",[],{}]}",
      "{\n  \"a\" : [ 1 ,\n 2 ] ,\r\n\t\"b\" : { \"c\" : null }\n}\n",
      nested_containers(127),
  };
  return texts;
}

struct Refusal {
  std::string text;
  const char* error;
};

// Some pairs sit right at a limit. 1.7976931348623159e308 is refused while the accepted list has
// the same number ending in 8, which still rounds down to the largest double. With 128 levels, 64
// object openers of 5 characters and 64 brackets put the last opener at column 384.
const std::vector<Refusal>& refused_texts() {
  static const std::vector<Refusal> refusals = {
      {"", "end of input while parsing a value at line 1, column 1"},
      {" \n\t\r", "end of input while parsing a value at line 2, column 3"},
      {"[1]", "invalid type: expected a map at line 1, column 1"},
      {"\xEF\xBB\xBF{}", "invalid type: expected a map at line 1, column 1"},
      {"{}{}", "trailing characters at line 1, column 3"},
      {"{}\f", "trailing characters at line 1, column 3"},
      {R"({"a":})", "invalid value at line 1, column 6"},
      {R"({"a":1)", "end of input while parsing an object at line 1, column 7"},
      {"{\n\"a\":1,\n  \"b\":1e400}", "number out of range at line 3, column 7"},
      {R"({"a":-1e400})", "number out of range at line 1, column 6"},
      {R"({"a":1.7976931348623159e308})", "number out of range at line 1, column 6"},
      {R"({"a":"\udc00"})", "lone trailing surrogate at line 1, column 9"},
      {R"({"a":"\ud800\u0041"})", "unpaired leading surrogate at line 1, column 15"},
      {"{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8 in a string at line 1, column 7"},
      {"{\"a\":\"\t\"}", "control character in a string at line 1, column 7"},
      {R"({"a":1,})", "key must be a string at line 1, column 8"},
      {R"({"a":tru})", "invalid literal at line 1, column 6"},
      {R"({"a":"\q"})", "invalid escape at line 1, column 8"},
      {R"({"a":"\u12"})", "invalid \\u escape at line 1, column 11"},
      {R"({"a" 1})", "expected ':' at line 1, column 6"},
      {R"({"a":[1 2]})", "expected ',' or ']' at line 1, column 9"},
      {R"({"a":01})", "expected ',' or '}' at line 1, column 7"},
      {R"({"a":1.})", "invalid number at line 1, column 6"},
      {R"({"a":"abc)", "end of input while parsing a string at line 1, column 6"},
      {"{\"k\":\n  [1,\n 2,\n  x]}", "invalid value at line 4, column 3"},
      {nested_containers(128), "recursion limit exceeded at line 1, column 384"},
  };
  return refusals;
}

TEST(JsonObjectReader, AcceptedTextsGiveTheOraclesMap) {
  for (const std::string& text : accepted_texts()) {
    SCOPED_TRACE(text);
    invector_faster::Hyperparameters object;
    const rt::Result<void> read = entry::read_json_object(text, object);
    ASSERT_TRUE(read) << read.error().message();
    const nlohmann::json expected = nlohmann::json::parse(text);
    const nlohmann::json actual = json_oracle::to_nlohmann(object);
    EXPECT_TRUE(json_oracle::identical(actual, expected))
        << "read:     " << actual.dump() << "\noracle's: " << expected.dump();
    // What the plug-in's release of the map costs: releases only.
    const uint64_t requests_before = heap_requests;
    // The readings enclose this call alone, as the conversions and dumps above allocate too.
    object.clear();
    EXPECT_EQ(heap_requests, requests_before);
  }
}

TEST(JsonObjectReader, RefusedTextsSayWhatAndWhere) {
  for (const Refusal& refusal : refused_texts()) {
    SCOPED_TRACE(refusal.text);
    // A fresh map per text, so that finding it empty below speaks for this read only.
    invector_faster::Hyperparameters object;
    const rt::Result<void> read = entry::read_json_object(refusal.text, object);
    // Must stop the test on failure: error() may not be called on a result that holds success.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), refusal.error);
    // Holds even where members came before the fault, as in {"a":1,}.
    EXPECT_TRUE(object.empty());
  }
}

// Pinned without the oracle, whose conversion is the host's: a subnormal,
// the smallest double and its halfway point, correctly rounded.
TEST(JsonObjectReader, SubnormalsAreTheSameOnEveryHost) {
  invector_faster::Hyperparameters object;
  ASSERT_TRUE(entry::read_json_object(R"({"a":1e-310,"b":4.9e-324,"c":2.4703282292062328e-324})",
                                      object));
  const auto bits = [&](const char* key) {
    const double* number = object.at(key).get_if<double>();
    // A value that is not a double gives all ones, a NaN pattern that equals none of the expected
    // bits.
    return number ? std::bit_cast<uint64_t>(*number) : ~uint64_t{0};
  };
  // A subnormal's bits count steps of 2^-1074, about 4.94e-324; 1e-310 is roughly 2.02e13 of them.
  EXPECT_EQ(bits("a"), uint64_t{0x000012688B70E62B});
  EXPECT_EQ(bits("b"), uint64_t{1});
  // The text lies just above half a step, so it rounds up to 1; an exact tie would go to the even
  // neighbour, 0.
  EXPECT_EQ(bits("c"), uint64_t{1});
}

}  // namespace
