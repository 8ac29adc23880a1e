// x^y as exp(y log x), both halves carried as sums of two doubles.
//
// log x = k ln 2 - log(invc) + log1p(r) with x = 2^k z, invc the inverse
// centre of z's table interval and r = z invc - 1 computed exactly; the
// series of log1p(r) (|r| < 2^-7.5) to the ninth power. t = y log x is then a
// sum of two doubles with a relative error near 2^-70, and
// exp(t) = 2^e 2^(j/128) exp(r') with |r'| <= ln 2 / 256, the last product
// summed so that the result is rounded once. The only rounding that decides
// the result is that final one, so a result is misrounded only when x^y lies
// within about 2^-17 ulp of a midpoint between two doubles.
//
// Exact products come from Veltkamp splitting (no fused multiply-add), and
// every operation is double arithmetic, which the compiler keeps on SSE2 on
// x86-64 and on the FP unit on aarch64.
#include "power.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace velorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct LogEntry {
  double invc, logcHi, logcLo;
};
struct ExpEntry {
  double hi, lo;
};

#include "power_tables.inc"

uint64_t Bits(double d) noexcept {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

double FromBits(uint64_t u) noexcept {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// 2^e for e in [-1022, 1023].
double TwoTo(int e) noexcept {
  return FromBits(static_cast<uint64_t>(e + 1023) << 52);
}

// a + b = s + e exactly.
void TwoSum(double a, double b, double* s, double* e) noexcept {
  const double sum = a + b;
  const double bb = sum - a;
  *e = (a - (sum - bb)) + (b - bb);
  *s = sum;
}

// a + b = s + e exactly, when |a| >= |b| or a is 0.
void FastTwoSum(double a, double b, double* s, double* e) noexcept {
  const double sum = a + b;
  *e = b - (sum - a);
  *s = sum;
}

// a = hi + lo, each with at most 26 significant bits (|a| < 2^995).
void Split(double a, double* hi, double* lo) noexcept {
  const double t = a * 134217729.0;  // 2^27 + 1
  *hi = t - (t - a);
  *lo = a - *hi;
}

// a * b = p + e exactly (barring underflow of e).
void TwoProduct(double a, double b, double* p, double* e) noexcept {
  double ah, al, bh, bl;
  Split(a, &ah, &al);
  Split(b, &bh, &bl);
  const double prod = a * b;
  *e = ((ah * bh - prod) + ah * bl + al * bh) + al * bl;
  *p = prod;
}

// log x as hi + lo for finite x > 0.
void Log(double x, double* hi, double* lo) noexcept {
  uint64_t ix = Bits(x);
  int64_t extra = 0;
  if ((ix >> 52) == 0) {  // subnormal: scale into the normal range
    ix = Bits(x * 0x1p52);
    extra = -52;
  }
  const uint64_t tmp = ix - kLogOffset;
  const int index = static_cast<int>((tmp >> 45) & 127);
  // The exponent field of tmp, signed (tmp wraps below kLogOffset).
  const int64_t k = static_cast<int64_t>(tmp >> 52) - ((tmp >> 63) != 0 ? 4096 : 0) + extra;
  const double z = FromBits(ix - (tmp & (UINT64_C(0xfff) << 52)));
  const LogEntry& entry = kLogTable[index];

  // r = z invc - 1 exactly: zHi has 21 significant bits, zLo at most 32,
  // invc at most 21, so both products are exact and zHi invc - 1 is too.
  const double zHi = FromBits(Bits(z) & (~UINT64_C(0) << 32));
  const double zLo = z - zHi;
  const double rHi = zHi * entry.invc - 1.0;
  const double rLo = zLo * entry.invc;
  double a, b;
  TwoSum(rHi, rLo, &a, &b);

  // log1p(a + b) = a + b - a^2/2 - ab + a^3 (1/3 - a/4 + ... + a^6/9) + ...
  double sqHi, sqLo;
  TwoProduct(a, a, &sqHi, &sqLo);
  const double a3 = sqHi * a;
  const double series =
      a3 * (0x1.5555555555555p-2 +
            a * (-0.25 + a * (0.2 + a * (-0x1.5555555555555p-3 +
                                         a * (0x1.2492492492492p-3 +
                                              a * (-0.125 + a * 0x1.c71c71c71c71cp-4))))));

  const double kd = static_cast<double>(k);
  double h1, e1, s, e2, s2, e3;
  TwoSum(kd * kLn2Hi, entry.logcHi, &h1, &e1);
  TwoSum(h1, a, &s, &e2);
  TwoSum(s, -0.5 * sqHi, &s2, &e3);
  const double rest =
      ((e1 + e2 + e3) + (kd * kLn2Lo + entry.logcLo)) + ((b - 0.5 * sqLo) - a * b) + series;
  FastTwoSum(s2, rest, hi, lo);
}

// exp(hi + lo) for |hi| < 746, |lo| <= ulp(hi).
double Exp(double hi, double lo) noexcept {
  const double shift = 0x1.8p52;
  const double kd = (hi * k128ByLn2 + shift) - shift;  // round to nearest integer
  const auto ki = static_cast<int64_t>(kd);
  const double r1 = hi - kd * kLn2By128Hi;  // exact: kd has at most 18 bits
  double rh, rl, e;
  TwoSum(r1, -(kd * kLn2By128Lo), &rh, &e);
  FastTwoSum(rh, e + lo, &rh, &rl);

  const int j = static_cast<int>(ki & 127);
  const int64_t exponent = (ki - j) / 128;
  const ExpEntry& t = kExpTable[j];

  // exp(rh + rl) - 1 = rh + qLo.
  const double qLo =
      rl + rh * rl +
      rh * rh *
          (0.5 + rh * (0x1.5555555555555p-3 +
                       rh * (0x1.5555555555555p-5 +
                             rh * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10))));
  double ph, pl, m, e4;
  TwoProduct(t.hi, rh, &ph, &pl);
  FastTwoSum(t.hi, ph, &m, &e4);
  const double mLo = ((e4 + pl) + t.lo) + (t.hi * qLo + t.lo * rh);

  if (exponent > 1024) return kInf;
  if (exponent > 1023) return (m + mLo) * TwoTo(1023) * 2.0;  // may overflow to inf
  if (exponent > -1022) return (m + mLo) * TwoTo(static_cast<int>(exponent));
  // Near or below the smallest normal: scale to [0, 2) first, then round
  // once at the subnormal spacing by adding 1 (ulp(1) = 2^-52).
  const double scale = TwoTo(static_cast<int>(exponent + 1022));  // exponent >= -1077
  const double sm = m * scale;
  const double sl = mLo * scale;
  const double y = sm + sl;
  if (y >= 1.0) return y * TwoTo(-1022);
  double h, l;
  FastTwoSum(1.0, sm, &h, &l);
  const double rounded = (h + (l + sl)) - 1.0;
  return rounded * TwoTo(-1022);
}

// 0: y not an integer; 1: odd integer; 2: even integer. y finite.
int IntegerKind(double y) noexcept {
  const uint64_t iy = Bits(y);
  const int e = static_cast<int>((iy >> 52) & 0x7ff) - 1023;
  if (e < 0) return 0;  // 0 < |y| < 1 (zero is handled by the caller)
  if (e > 52) return 2;
  const uint64_t fractionMask = (UINT64_C(1) << (52 - e)) - 1;
  if ((iy & fractionMask) != 0) return 0;
  const uint64_t unitBit = UINT64_C(1) << (52 - e);
  return (iy & unitBit) != 0 ? 1 : 2;
}

}  // namespace

double Power(double x, double y) noexcept {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  if (y == 1.0) return x;
  const double ay = y < 0.0 ? -y : y;
  if (ay == kInf) {
    const double ax = x < 0.0 ? -x : x;
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0.0) ? kInf : 0.0;
  }
  const int kind = IntegerKind(y);
  const bool negative = (Bits(x) >> 63) != 0;
  const bool odd = negative && kind == 1;
  if (x == 0.0) {
    if (y < 0.0) return odd ? -kInf : kInf;
    return odd ? x : 0.0;
  }
  if (x == kInf || x == -kInf) {
    const double magnitude = y < 0.0 ? 0.0 : kInf;
    return odd ? -magnitude : magnitude;
  }
  if (negative) {
    if (kind == 0) return std::numeric_limits<double>::quiet_NaN();
    x = -x;
    // (-1)^y for an integer y is exact, however large y is: the over- and
    // underflow shortcut below must not see it.
    if (x == 1.0) return odd ? -1.0 : 1.0;
  }

  double result;
  if (ay >= 0x1p64) {
    // |y log x| >= 2^64 * 2^-53 for every x != 1: over- or underflow.
    result = (x > 1.0) == (y > 0.0) ? kInf : 0.0;
  } else {
    double lh, ll;
    Log(x, &lh, &ll);
    double th, tl;
    TwoProduct(y, lh, &th, &tl);
    FastTwoSum(th, tl + y * ll, &th, &tl);
    if (th > 746.0) {
      result = kInf;
    } else if (th < -746.0) {
      result = 0.0;
    } else {
      result = Exp(th, tl);
    }
  }
  return odd ? -result : result;
}

}  // namespace velorix
