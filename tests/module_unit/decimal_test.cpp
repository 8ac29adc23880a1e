// c4d::ParseDecimal against the C library's strtod (the tests run in the C
// locale): the same double, bit for bit, on edge cases and on random
// decimals over the whole range, and the same refusals.
#include "c4d/decimal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Compares representations rather than values: 0.0 and -0.0 are equal under == but differ in the
// sign bit, so "-0" would not be checked properly without this.
uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Runs both parsers on the same text and checks first that they agree on acceptance, then on the
// bits. A failed ASSERT_EQ only leaves this helper, so the calling loop goes on to its next text.
void ExpectAsStrtod(const std::string& text) {
  double got = 0.0;
  const bool ok = c4d::ParseDecimal(text.data(), text.size(), &got);
  errno = 0;
  const double want = std::strtod(text.c_str(), nullptr);
  // Refused: an overflow, and a value that is not zero but rounds to zero.
  const std::string mantissa = text.substr(0, text.find_first_of("eE"));
  // Tells a written zero from an underflow, as strtod gives 0 for both. "0e500" has no digit 1 to
  // 9 before the exponent and must be accepted; "1e-400" has one, so its 0 means a refusal.
  const bool zero = mantissa.find_first_of("123456789") == std::string::npos;
  const bool inRange = std::isfinite(want) && (want != 0.0 || zero);
  ASSERT_EQ(ok, inRange) << text;
  if (ok) {
    EXPECT_EQ(Bits(got), Bits(want)) << text << ": " << got << " against " << want;
  }
}

// Several texts sit on rounding boundaries. 2.4703282292062328e-324 is just above half the
// smallest subnormal and rounds up to it, while the one ending in 327 falls to zero and must be
// refused. The long 1.000... ending in 125 is exactly 1 + 2^-53, a tie that goes to the even 1.0;
// ending in 126 it rounds up.
TEST(Decimal, EdgeCasesAsStrtod) {
  for (const char* text : {"0",
                           "-0",
                           "0.0",
                           "1",
                           "-1",
                           "10",
                           "0.1",
                           "0.5",
                           "0.75",
                           "1e-3",
                           "2E2",
                           "1e22",
                           "1e23",
                           "9007199254740993",
                           "9007199254740992.5",
                           "4503599627370496.5",
                           "0.30000000000000004",
                           "1.7976931348623157e308",
                           "1.7976931348623158e308",
                           "2.2250738585072014e-308",
                           "2.2250738585072011e-308",
                           "4.9406564584124654e-324",
                           "2.4703282292062328e-324",
                           "2.4703282292062327e-324",
                           "5e-324",
                           "1e-400",
                           "1e999",
                           "123456789012345678901234567890",
                           "0.000000000000000000000000000001",
                           "1.00000000000000011102230246251565404236316680908203125",
                           "1.00000000000000011102230246251565404236316680908203124",
                           "1.00000000000000011102230246251565404236316680908203126",
                           "8.589973e9",
                           "0e500"}) {
    ExpectAsStrtod(text);
  }
}

TEST(Decimal, RefusesWhatIsNotADecimal) {
  double v = 0.0;
  for (const char* text : {"", "-", "+1", ".5", "1.", "1e", "1e+", "0x10", "nan", "inf", "1.0x",
                           "1,5", " 1", "1 ", "--1", "1e5.0"}) {
    EXPECT_FALSE(c4d::ParseDecimal(text, std::strlen(text), &v)) << text;
  }
  // The value, about 1.1e64, would fit a double easily, so only the length of 65 characters can
  // cause this refusal.
  const std::string tooLong(65, '1');
  EXPECT_FALSE(c4d::ParseDecimal(tooLong.data(), tooLong.size(), &v));
}

TEST(Decimal, RandomDecimalsAsStrtod) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 25);
    std::string text = (random() & 1) != 0 ? "-" : "";
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
    // The index of the last digit before the point, 0 to digits - 1, so a digit always leads. With
    // 3 digits, 0 gives d.dd and 2 gives ddd without a point. Leading zeros can occur.
    const int point = static_cast<int>(random() % static_cast<uint64_t>(digits));
    text += mantissa.substr(0, static_cast<size_t>(point + 1));
    if (point + 1 < digits) text += "." + mantissa.substr(static_cast<size_t>(point + 1));
    // Gives -340 to 319, wide enough to reach overflow, underflow and subnormals as well as
    // ordinary values.
    const int exponent = static_cast<int>(random() % 660) - 340;
    text += "e" + std::to_string(exponent);
    ExpectAsStrtod(text);
  }
}

}  // namespace
