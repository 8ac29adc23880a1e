// velorix::Power: the special cases of C's pow, independence from the x87
// control word, and (where MPFR is available) accuracy against a correctly
// rounded reference over 10 million inputs in shards.
#include "power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "power_inputs.h"
#include "x87_control.h"

#if defined(VELORIX_HAVE_MPFR)
#include <mpfr.h>
#endif

namespace {

using velorix::Power;
using velorix_test::kX87Double;
using velorix_test::kX87Extended;
using velorix_test::PowerInput;
using velorix_test::PowerInputs;
using velorix_test::ScopedX87ControlWord;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

struct SpecialCase {
  double x, y, expected;
};

// C99 Annex F, F.9.4.4, and the cases that follow from it.
const SpecialCase kSpecialCases[] = {
    {kNan, 0.0, 1.0},
    {kNan, -0.0, 1.0},
    {-kInf, 0.0, 1.0},
    {3.0, -0.0, 1.0},
    {1.0, kNan, 1.0},
    {1.0, -kInf, 1.0},
    {1.0, 7.5, 1.0},
    {-1.0, kInf, 1.0},
    {-1.0, -kInf, 1.0},
    {2.0, kNan, kNan},
    {kNan, 2.0, kNan},
    {-3.0, 0.5, kNan},
    {-0.5, -2.5, kNan},
    {-kInf, kNan, kNan},
    {0.7, 1.0, 0.7},
    {-0.0, 1.0, -0.0},
    {kInf, 1.0, kInf},
    {-2.0, 1.0, -2.0},
    {kNan, 1.0, kNan},
    {0.0, -3.0, kInf},
    {-0.0, -3.0, -kInf},
    {-0.0, -2.0, kInf},
    {-0.0, -0.5, kInf},
    {0.0, -kInf, kInf},
    {-0.0, -kInf, kInf},
    {0.0, 3.0, 0.0},
    {-0.0, 3.0, -0.0},
    {-0.0, 2.0, 0.0},
    {-0.0, 0.5, 0.0},
    {-0.0, kInf, 0.0},
    {0.5, -kInf, kInf},
    {-0.5, -kInf, kInf},
    {2.0, -kInf, 0.0},
    {-2.0, -kInf, 0.0},
    {0.5, kInf, 0.0},
    {-0.5, kInf, 0.0},
    {2.0, kInf, kInf},
    {-2.0, kInf, kInf},
    {-kInf, -3.0, -0.0},
    {-kInf, -2.0, 0.0},
    {-kInf, -0.5, 0.0},
    {-kInf, 3.0, -kInf},
    {-kInf, 2.0, kInf},
    {-kInf, 0.5, kInf},
    {kInf, -0.5, 0.0},
    {kInf, 0.5, kInf},
    {-2.0, 3.0, -8.0},
    {-2.0, 2.0, 4.0},
    {-2.0, -3.0, -0.125},
    {-0.5, 0x1p53, 0.0},
    {-1.0, 0x1p60, 1.0},
    {-1.0, 0x1p64, 1.0},
    {-1.0, -0x1p64, 1.0},
    {-1.0, 0x1p1023, 1.0},
    {-1.0, -1e300, 1.0},
    {-1.0, 0x1p53 + 2, 1.0},
    {-1.0, 0x1p52 + 1, -1.0},
    {2.0, 0.5, 0x1.6a09e667f3bcdp+0},
    {4.0, 0.5, 2.0},
    {4.0, -8.0, 0x1p-16},
    {2.0, 1023.0, 0x1p1023},
    {2.0, 1024.0, kInf},
    {2.0, -1074.0, 0x1p-1074},
    {2.0, -1075.0, 0.0},
    {0x1p-1074, 0.5, 0x1p-537},
    {0x1p-1074, -1.0, kInf},
    {10.0, 308.0, 1e308},
    {1.5, 1e20, kInf},
    {0.5, 1e20, 0.0},
    {1.0 + 0x1p-52, 0x1p70, kInf},
    {1.0 - 0x1p-53, 0x1p70, 0.0},
};

TEST(Power, SpecialCasesOfCsPow) {
  for (const SpecialCase& c : kSpecialCases) {
    const double got = Power(c.x, c.y);
    SCOPED_TRACE(::testing::Message() << "pow(" << c.x << ", " << c.y << ")");
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(Bits(got), Bits(c.expected)) << got << " expected " << c.expected;
    }
  }
}

#if defined(__linux__)
// glibc's pow follows the same annex; the table and it must agree.
TEST(Power, SpecialCasesAgreeWithGlibc) {
  for (const SpecialCase& c : kSpecialCases) {
    const double libm = std::pow(c.x, c.y);
    SCOPED_TRACE(::testing::Message() << "pow(" << c.x << ", " << c.y << ")");
    if (std::isnan(libm)) {
      EXPECT_TRUE(std::isnan(c.expected));
    } else {
      EXPECT_EQ(Bits(libm), Bits(c.expected));
    }
  }
}
#endif

// The same results under 64-bit and 53-bit x87 precision control: the
// function uses no x87 instruction. On the Windows build this runs under
// wine; the digest of the same inputs is compared with the Linux build's by
// .ci/compare-platforms.sh (velorix_power_digest).
TEST(Power, IndependentOfTheX87ControlWord) {
  constexpr int kCount = 200000;
  std::vector<double> extended(kCount);
  std::vector<double> precise(kCount);
  {
    ScopedX87ControlWord cw(kX87Extended);
    PowerInputs inputs(99);
    for (double& r : extended) {
      const PowerInput in = inputs.Next();
      r = Power(in.x, in.y);
    }
  }
  {
    ScopedX87ControlWord cw(kX87Double);
    PowerInputs inputs(99);
    for (double& r : precise) {
      const PowerInput in = inputs.Next();
      r = Power(in.x, in.y);
    }
    EXPECT_EQ(velorix_test::X87ControlWord(), velorix_test::kHaveX87 ? kX87Double : 0);
  }
  int different = 0;
  for (int i = 0; i < kCount; ++i) different += Bits(extended[i]) != Bits(precise[i]) ? 1 : 0;
  EXPECT_EQ(different, 0);
}

#if defined(VELORIX_HAVE_MPFR)

constexpr int kShards = 10;

struct Tally {
  long inputs = 0;
  long correctlyRounded = 0;
  long sameAsLibm = 0;
  long beyondOneUlp = 0;
  long controlWordDifferences = 0;
  double largestUlps = 0.0;
  PowerInput worst{0.0, 0.0};
};

// |got - exact| in units in the last place of the exact value (at the
// subnormal spacing below the normal range); infinite when only one of the
// two overflows.
double UlpError(double got, const mpfr_t exact) {
  if (mpfr_inf_p(exact) != 0 || std::isinf(got)) {
    return (mpfr_inf_p(exact) != 0 && std::isinf(got)) ? 0.0 : kInf;
  }
  mpfr_t diff;
  mpfr_init2(diff, 256);
  mpfr_sub_d(diff, exact, got, MPFR_RNDN);
  mpfr_abs(diff, diff, MPFR_RNDN);
  long e = 0;
  mpfr_get_d_2exp(&e, exact, MPFR_RNDN);  // exact = m 2^e, 0.5 <= |m| < 1
  long ulpExponent = e - 53;
  if (ulpExponent < -1074) ulpExponent = -1074;
  mpfr_mul_2si(diff, diff, -ulpExponent, MPFR_RNDN);
  const double ulps = mpfr_get_d(diff, MPFR_RNDU);
  mpfr_clear(diff);
  return ulps;
}

// Each result is computed under both control words, must be the same under
// both, and is compared with MPFR's pow rounded once to double (with the
// double's exponent range, subnormals included).
template <typename NextInput>
Tally CompareWithMpfr(long count, NextInput next) {
  const mpfr_exp_t savedMin = mpfr_get_emin();
  const mpfr_exp_t savedMax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, y, rounded, exact;
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  mpfr_init2(rounded, 53);
  mpfr_init2(exact, 160);
  Tally t;
  for (long n = 0; n < count; ++n) {
    const PowerInput in = next();
    double got;
    double gotDouble;
    {
      ScopedX87ControlWord cw(kX87Extended);
      got = Power(in.x, in.y);
    }
    {
      ScopedX87ControlWord cw(kX87Double);
      gotDouble = Power(in.x, in.y);
    }
    ++t.inputs;
    if (Bits(got) != Bits(gotDouble)) ++t.controlWordDifferences;
    const double libm = std::pow(in.x, in.y);
    if (Bits(got) == Bits(libm) || (std::isnan(got) && std::isnan(libm))) ++t.sameAsLibm;
    mpfr_set_d(x, in.x, MPFR_RNDN);
    mpfr_set_d(y, in.y, MPFR_RNDN);
    const int ternary = mpfr_pow(rounded, x, y, MPFR_RNDN);
    mpfr_subnormalize(rounded, ternary, MPFR_RNDN);
    const double reference = mpfr_get_d(rounded, MPFR_RNDN);
    if (Bits(reference) == Bits(got)) {
      ++t.correctlyRounded;
      continue;
    }
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    mpfr_pow(exact, x, y, MPFR_RNDN);
    const double ulps = UlpError(got, exact);
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    if (ulps > 1.0) ++t.beyondOneUlp;
    if (ulps > t.largestUlps) {
      t.largestUlps = ulps;
      t.worst = in;
    }
  }
  mpfr_clears(x, y, rounded, exact, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_emin(savedMin);
  mpfr_set_emax(savedMax);
  return t;
}

void ExpectAccurate(const Tally& t, const char* what) {
  const double share = static_cast<double>(t.correctlyRounded) / static_cast<double>(t.inputs);
  const double libmShare = static_cast<double>(t.sameAsLibm) / static_cast<double>(t.inputs);
  std::printf(
      "power %s: %ld inputs, correctly rounded %ld (%.6f%%), largest error %.6g ulp at "
      "pow(%a, %a), identical to the platform pow %ld (%.4f%%)\n",
      what, t.inputs, t.correctlyRounded, 100.0 * share, t.largestUlps, t.worst.x, t.worst.y,
      t.sameAsLibm, 100.0 * libmShare);
  ::testing::Test::RecordProperty("correctly_rounded", std::to_string(t.correctlyRounded));
  ::testing::Test::RecordProperty("same_as_platform_pow", std::to_string(t.sameAsLibm));
  ::testing::Test::RecordProperty("largest_ulps", std::to_string(t.largestUlps));
  EXPECT_EQ(t.controlWordDifferences, 0);
  EXPECT_EQ(t.beyondOneUlp, 0) << "largest error " << t.largestUlps << " ulp at pow(" << t.worst.x
                               << ", " << t.worst.y << ")";
  // Misrounding needs x^y within about 2^-17 ulp of a midpoint: allow one
  // input in 100,000.
  EXPECT_LE(t.inputs - t.correctlyRounded, t.inputs / 100000);
}

class PowerAccuracy : public ::testing::TestWithParam<int> {};

// One shard of the inputs.
TEST_P(PowerAccuracy, AgainstMpfr) {
  PowerInputs inputs(static_cast<uint64_t>(GetParam()) + 1);
  const Tally t = CompareWithMpfr(VELORIX_POWER_SAMPLES / kShards, [&] { return inputs.Next(); });
  const std::string what = "shard " + std::to_string(GetParam());
  ExpectAccurate(t, what.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerAccuracy, ::testing::Range(0, kShards));

// Where |y ln x| is near the ends of the double range, the exponential's
// argument is largest and its reduction loses the most; results run from
// near DBL_MAX down through the subnormals.
TEST(PowerAccuracyNearLimits, AgainstMpfr) {
  PowerInputs inputs(kShards + 1);
  const Tally t =
      CompareWithMpfr(VELORIX_POWER_SAMPLES / kShards, [&] { return inputs.NextNearLimits(); });
  ExpectAccurate(t, "near overflow and underflow");
}

// Negative bases with integer exponents: the sign follows the exponent's
// parity, the magnitude is that of the positive base, for exponents from 2
// to far beyond 2^64 (where every double is an even integer).
TEST(PowerNegativeBase, IntegerExponentsAgainstMpfr) {
  PowerInputs inputs(kShards + 2);
  long n = 0;
  std::vector<PowerInput> cases;
  const double bases[] = {-1.0, -2.0, -0.5, -1.0 - 0x1p-52, -1.0 + 0x1p-53, -3.0, -0x1p-1074};
  const double exponents[] = {2.0,     3.0,     -3.0,    0x1p52 + 1, -(0x1p52 + 1), 0x1p53,
                              -0x1p53, 0x1p64,  -0x1p64, 0x1p65,     -0x1p1023,     1e300,
                              17.0,    -1075.0, 1023.0,  1024.0,     -1022.0,       99.0};
  for (double x : bases) {
    for (double y : exponents) cases.push_back({x, y});
  }
  for (int k = 0; k < 20000; ++k) {  // random bases, random integer exponents up to 2^12
    const PowerInput in = inputs.Next();
    const double y = static_cast<double>(static_cast<int64_t>(in.y * 512.0));
    cases.push_back({-in.x, y});
  }
  const Tally t = CompareWithMpfr(static_cast<long>(cases.size()), [&] { return cases[n++]; });
  ExpectAccurate(t, "negative bases, integer exponents");
  for (const PowerInput& c : cases) {
    const double magnitude = Power(-c.x, c.y);
    const double got = Power(c.x, c.y);
    const bool odd = std::fmod(c.y, 2.0) != 0.0;
    EXPECT_EQ(Bits(got), Bits(odd ? -magnitude : magnitude)) << "pow(" << c.x << ", " << c.y << ")";
  }
}

#endif  // VELORIX_HAVE_MPFR

}  // namespace
