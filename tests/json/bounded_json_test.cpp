/*
 * Checks that vxjson::Read turns valid text into a json or ordered_json value and refuses the rest
 * with an exact message. Refused texts sit in one table that is run against both value types,
 * covering nesting beyond 64 levels, duplicate keys, numbers out of range, bad UTF-8 and NUL
 * bytes. Separate tests cover what must be accepted and require that syntax errors repeat nothing
 * from the input. The last test covers QuotableName, which makes a name printable and shortens it.
 */
#include "json/bounded_json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// n arrays inside one another, closed.
std::string Nested(size_t n) {
  return Repeat("[", n) + Repeat("]", n);
}

// One row of the table. name becomes part of the test name, so it must be unique and hold only
// letters, digits or underscores. text is a std::string because some rows contain NUL bytes.
struct Refused {
  const char* name;
  std::string text;
  std::string error;
};

std::vector<Refused> RefusedCases() {
  // The brackets are never closed, so the depth limit must be reported before the missing end. The
  // first bracket is at byte 24, which puts the error at byte 24 + 63 = 87.
  const std::string deepInValue = "{\"name\":\"gamma\",\"value\":" + Repeat("[", 100000);
  const std::string deepObjects = "{\"a\":" + Repeat("{\"a\":", 70);
  const std::string minus = "{\"v\":[1,-1e400]}";
  // 400 digits are more than a double can hold, whose largest value is about 1.8e308.
  const std::string bigInteger = "[" + Repeat("9", 400) + "]";
  const std::string badUtf8 = "{\"v\":\"ab\xff\"}";
  // A two-byte encoding of the slash, which fits in one byte. UTF-8 forbids such longer forms.
  const std::string overlong = "[\"\xc0\xaf\"]";
  // The length is given because a plain literal would end at the NUL. The object takes bytes 0 to
  // 6, so the NUL is byte 7.
  const std::string nul = std::string("{\"v\":1}\0", 8);
  const std::string nulInString = std::string("[\"a\0b\"]", 7);
  // Offsets count from 0, so the 65th bracket of Nested(65) is at byte 64. Duplicate keys are
  // reported by name instead, with control characters, non-ASCII characters and apostrophes
  // escaped.
  return {
      {"Levels65", Nested(65), "nested too deeply (more than 64 levels) at byte 64"},
      {"Levels100000", Repeat("[", 100000), "nested too deeply (more than 64 levels) at byte 64"},
      // The object is the first level, so the 64th bracket is the 65th.
      {"DeepUnderAKey", deepInValue,
       "nested too deeply (more than 64 levels) at byte " +
           std::to_string(deepInValue.find('[') + 63)},
      // Each "{\"a\":" is 5 bytes; the 65th brace is the 65th object.
      {"DeepObjects", deepObjects, "nested too deeply (more than 64 levels) at byte 320"},
      {"DuplicateKey", "{\"a\":1,\"a\":2}", "duplicate key 'a'"},
      {"DuplicateInner", "{\"x\":{\"b\":1,\"c\":2,\"b\":3}}", "duplicate key 'b'"},
      {"DuplicateEscaped", "{\"a\\u0001\\u00e9'\":1,\"a\\u0001\\u00e9'\":2}",
       "duplicate key 'a\\u0001\\u00e9\\u0027'"},
      {"HugeNumber", "1e400", "number out of range at byte 0"},
      {"HugeNegative", minus, "number out of range at byte " + std::to_string(minus.find('-'))},
      {"HugeInteger", bigInteger, "number out of range at byte 1"},
      {"InvalidUtf8", badUtf8, "invalid UTF-8 at byte " + std::to_string(badUtf8.find('\xff'))},
      {"OverlongUtf8", overlong, "invalid UTF-8 at byte 2"},
      {"NulAfterValue", nul, "NUL at byte 7"},
      {"NulInString", nulInString, "NUL at byte 3"},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the
// whole struct, whose text can be 100000 bytes long.
void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

class ReadRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ReadRefuses, NamesTheProblem) {
  const Refused& c = GetParam();
  // Both value types must give the same message. Each output starts as [1], so a partial result
  // written before the refusal would show.
  for (const bool ordered : {false, true}) {
    std::string error;
    bool ok = false;
    if (ordered) {
      ordered_json out = ordered_json::array({1});
      ok = vxjson::Read(c.text, &out, &error);
      EXPECT_EQ(out, ordered_json::array({1})) << "a refused text leaves the value as it was";
    } else {
      json out = json::array({1});
      ok = vxjson::Read(c.text, &out, &error);
      EXPECT_EQ(out, json::array({1})) << "a refused text leaves the value as it was";
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error) << (ordered ? "ordered_json" : "json");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadRefuses, testing::ValuesIn(RefusedCases()),
                         [](const testing::TestParamInfo<Refused>& p) {
                           return std::string(p.param.name);
                         });

// The limit is inclusive: 64 levels pass, while the table above has 65 refused.
TEST(Read, SixtyFourLevelsAreRead) {
  json out;
  std::string error;
  ASSERT_TRUE(vxjson::Read(Nested(64), &out, &error)) << error;
  const json* v = &out;
  size_t depth = 0;
  while (v->is_array()) {
    ++depth;
    // The innermost array is empty, and calling front() on it would be undefined, so the walk
    // stops here after counting it.
    if (v->empty()) break;
    v = &v->front();
  }
  EXPECT_EQ(depth, 64u);
}

// Valid texts read to the same value as nlohmann's own parser gives.
TEST(Read, AgreesWithTheLibraryOnValidText) {
  // Includes the edges of the number types: the largest unsigned and smallest signed 64-bit
  // integers and a value close to the largest double. The string row has a surrogate pair, and the
  // long row reuses the key a at several depths.
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "0",
      "-0.5e-3",
      "18446744073709551615",
      "-9223372036854775808",
      "1.7976931348623157e308",
      "\"caf\\u00e9 \xe2\x82\xac \\ud83d\\ude00\"",
      "{\"set\":{\"gamma\":2.2,\"color\":[1,0.5,0]},\"gradient\":[{\"pos\":0}],"
      "\"render\":{\"layout\":\"strip\",\"samples\":4},\"b\":null,\"c\":true,"
      "\"d\":{\"a\":{\"a\":{}}}}",
      " \t\r\n[ 1 , { \"k\" : [ ] } ]\n",
  };
  for (const std::string& text : texts) {
    json out;
    std::string error;
    ASSERT_TRUE(vxjson::Read(text, &out, &error)) << text << ": " << error;
    EXPECT_EQ(out, json::parse(text)) << text;
    ordered_json ordered;
    ASSERT_TRUE(vxjson::Read(text, &ordered, &error)) << text << ": " << error;
    EXPECT_EQ(ordered, ordered_json::parse(text)) << text;
  }
}

// Needs ordered_json, since plain json sorts its keys and would give a, m, z. The outer keys are
// collected first, then those inside m.
TEST(Read, KeepsTheKeysInTheirOrder) {
  ordered_json out;
  std::string error;
  ASSERT_TRUE(vxjson::Read("{\"z\":1,\"a\":2,\"m\":{\"y\":3,\"b\":4}}", &out, &error)) << error;
  std::vector<std::string> keys;
  for (const auto& item : out.items()) keys.push_back(item.key());
  for (const auto& item : out["m"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "y", "b"}));
}

// The same key name in different objects is no duplicate.
TEST(Read, SameKeyInTwoObjects) {
  json out;
  std::string error;
  ASSERT_TRUE(vxjson::Read("{\"a\":{\"a\":1},\"b\":{\"a\":2}}", &out, &error)) << error;
  EXPECT_EQ(out["b"]["a"], 2);
}

// Whatever the text holds, the message quotes none of it and holds only
// printable ASCII.
TEST(Read, MessagesQuoteNoneOfTheText) {
  const std::vector<std::string> texts = {
      "secret-password\n", "root:x:0:0:root:/root:/bin/bash",
      "{\"secret\" 1}",    "[\"\x1b[31msecret\"",
      "\xff\xfe{\"a\":1}", "{\"a\":\"\x1b[2J\"}",
      "[1,2,secret]",      "{\"k\":tru}",
      "\"unterminated",    "",
  };
  for (const std::string& text : texts) {
    json out;
    std::string error;
    ASSERT_FALSE(vxjson::Read(text, &out, &error)) << text;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("root"), std::string::npos) << error;
    // The library's own parse errors contain this phrase followed by the offending token, so
    // finding it would mean such a message was passed through.
    EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("not valid JSON at byte ", 0) == 0 ||
                  error.rfind("invalid UTF-8 at byte ", 0) == 0,
              true)
        << error;
    for (const char c : error) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f)
          << "byte " << int(static_cast<unsigned char>(c)) << " in: " << error;
    }
  }
}

TEST(QuotableName, EscapesAndShortens) {
  struct Case {
    std::string name;
    size_t max;
    std::string quoted;
  };
  // Code points above ffff take the form with braces, and a byte that is not valid UTF-8 is shown
  // by its own value. The dots come on top of the limit and appear only when something was cut:
  // abcdef with 3 gives abc..., while abc fits exactly and stays as it is.
  const std::vector<Case> cases = {
      {"gamma", 64, "gamma"},
      {"a'b\\c", 64, "a\\u0027b\\u005cc"},
      {"\x1b[2J", 64, "\\u001b[2J"},
      {"\xc2\x9b", 64, "\\u009b"},
      {"\xf0\x9f\x98\x80", 64, "\\u{1f600}"},
      {"\xff", 64, "\\u00ff"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(vxjson::QuotableName(c.name, c.max), c.quoted) << c.name;
}

}  // namespace
