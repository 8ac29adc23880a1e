// Decimal to double: a first guess in double arithmetic, then exact
// comparisons of the decimal value with the midpoints between the guess and
// its neighbours, in integer arithmetic on up to a few thousand bits, until
// the guess is the nearest double.
#include "c4d/decimal.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace c4d {
namespace {

// The decimal value lies within 10^-325 .. 10^311, and its digits are at
// most 64: every integer below stays under 2600 bits.
constexpr int kWords = 96;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Big {
  uint32_t w[kWords];
  int n = 0;  // words in use; w[n - 1] != 0 unless n == 0

  void Set(uint64_t v) noexcept {
    n = 0;
    while (v != 0) {
      w[n++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  void MulSmall(uint32_t m, uint32_t add = 0) noexcept {
    uint64_t carry = add;
    for (int i = 0; i < n; ++i) {
      const uint64_t t = static_cast<uint64_t>(w[i]) * m + carry;
      w[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0 && n < kWords) w[n++] = static_cast<uint32_t>(carry);
  }
  void MulPow10(int e) noexcept {
    for (; e >= 9; e -= 9) MulSmall(1000000000u);
    static constexpr uint32_t kSmall[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};
    if (e > 0) MulSmall(kSmall[e]);
  }
  void ShiftLeft(int bits) noexcept {
    if (n == 0 || bits <= 0) return;
    const int words = bits / 32;
    const int rest = bits % 32;
    int top = n + words + 1;
    if (top > kWords) top = kWords;
    for (int i = top - 1; i >= 0; --i) {
      const int src = i - words;
      uint64_t v = 0;
      if (src >= 0 && src < n) v = static_cast<uint64_t>(w[src]) << rest;
      if (rest != 0 && src - 1 >= 0 && src - 1 < n)
        v |= static_cast<uint64_t>(w[src - 1]) >> (32 - rest);
      w[i] = static_cast<uint32_t>(v);
    }
    n = top;
    while (n > 0 && w[n - 1] == 0) --n;
  }
};

int Compare(const Big& a, const Big& b) noexcept {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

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

// The value of a non-negative double's pattern (infinity as 2^1024) as
// m * 2^e with an integer m.
void Decompose(uint64_t bits, uint64_t* m, int* e) noexcept {
  const int field = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((UINT64_C(1) << 52) - 1);
  if (field == 0) {
    *m = fraction;
    *e = -1074;
  } else {
    *m = field == 2047 ? (UINT64_C(1) << 52) : (fraction | (UINT64_C(1) << 52));
    *e = field - 1075;
  }
}

// Sign of digits * 10^e10 - (the midpoint between the doubles of patterns
// lo and lo + 1).
int CompareWithMidpoint(const Big& digits, int e10, uint64_t lo) noexcept {
  uint64_t m1, m2;
  int e1, e2;
  Decompose(lo, &m1, &e1);
  Decompose(lo + 1, &m2, &e2);
  // Both on lo's grid 2^e1 (the next double's grid is the same or twice it).
  const uint64_t sum = m1 + (e2 > e1 ? m2 << (e2 - e1) : m2);
  Big left = digits;
  Big right;
  right.Set(sum);
  int e2Mid = e1 - 1;  // midpoint = sum * 2^(e1 - 1)
  if (e10 >= 0) {
    left.MulPow10(e10);
  } else {
    right.MulPow10(-e10);
  }
  if (e2Mid >= 0) {
    right.ShiftLeft(e2Mid);
  } else {
    left.ShiftLeft(-e2Mid);
  }
  return Compare(left, right);
}

}  // namespace

bool ParseDecimal(const char* text, size_t size, double* out) noexcept {
  if (text == nullptr || out == nullptr || size == 0 || size > 64) return false;
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  // Significant digits, and the power of ten of the last one.
  Big digits;
  digits.Set(0);
  uint64_t leading = 0;  // the first 19 significant digits
  int leadingCount = 0;
  int digitCount = 0;  // significant digits, leading zeros not counted
  int64_t e10 = 0;
  size_t start = i;
  while (i < size && text[i] >= '0' && text[i] <= '9') {
    const auto d = static_cast<uint32_t>(text[i] - '0');
    if (digitCount > 0 || d != 0) {
      digits.MulSmall(10, d);
      if (digits.n == 0 && d != 0) digits.Set(d);
      if (leadingCount < 19) {
        leading = leading * 10 + d;
        ++leadingCount;
      }
      ++digitCount;
    }
    ++i;
  }
  if (i == start) return false;
  if (i < size && text[i] == '.') {
    ++i;
    start = i;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
      const auto d = static_cast<uint32_t>(text[i] - '0');
      if (digitCount > 0 || d != 0) {
        digits.MulSmall(10, d);
        if (leadingCount < 19) {
          leading = leading * 10 + d;
          ++leadingCount;
        }
        ++digitCount;
      }
      --e10;
      ++i;
    }
    if (i == start) return false;
  }
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < size && (text[i] == '-' || text[i] == '+')) {
      expNegative = text[i] == '-';
      ++i;
    }
    start = i;
    int64_t exponent = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return false;
    e10 += expNegative ? -exponent : exponent;
  }
  if (i != size) return false;
  if (digitCount == 0) {
    *out = negative ? -0.0 : 0.0;
    return true;
  }
  // value = digits * 10^e10, between 10^(top - 1) and 10^top.
  const int64_t top = e10 + digitCount;
  if (top > 310 || top < -324) return false;  // overflows, or below half the smallest double
  const int e = static_cast<int>(e10);

  // First guess: the leading digits scaled in double arithmetic, a few
  // hundred ulps off at worst.
  double guess = static_cast<double>(leading);
  int scale = e + (digitCount - leadingCount);
  for (; scale > 0; --scale) guess *= 10.0;
  for (; scale < 0; ++scale) guess /= 10.0;
  uint64_t bits = Bits(guess);
  if (bits >= Bits(kInfinity)) bits = Bits(kInfinity) - 1;

  // Move to the nearest double, ties to the even pattern.
  for (int step = 0; step < 100000; ++step) {
    const int above = CompareWithMidpoint(digits, e, bits);
    if (above > 0 || (above == 0 && (bits & 1) != 0)) {
      ++bits;
      if (bits >= Bits(kInfinity)) return false;  // overflow
      continue;
    }
    if (bits > 0) {
      const int below = CompareWithMidpoint(digits, e, bits - 1);
      if (below < 0 || (below == 0 && (bits & 1) != 0)) {
        --bits;
        continue;
      }
    }
    break;
  }
  if (bits == 0) return false;  // not zero, but rounds to zero
  const double value = FromBits(bits);
  *out = negative ? -value : value;
  return true;
}

}  // namespace c4d
