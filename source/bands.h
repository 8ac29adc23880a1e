// The ring band generator: a seeded linear congruential generator and the
// generation of the band starts and widths. Pure: no host types; the lists
// are any type with Reserve(size_t), Append(double) and Flush().
#ifndef VELORIX_SOURCE_BANDS_H
#define VELORIX_SOURCE_BANDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velorix {

// r = state * K with K = (2^31 - 1) * 2^-62, the double of bit pattern
// 0x3DFFFFFFFFC00000 (not 2^-31).
double BandScale() noexcept;

// The generator. Each draw: state = ((state + 1) * 69069) mod 2^32, then
// state &= 0x7fffffff; r = state * K, in [0, 1).
class BandRandom {
 public:
  // A negative seed enters as its two's-complement bits.
  explicit BandRandom(int32_t seed) noexcept
      : state_(static_cast<uint32_t>(seed)), k_(BandScale()) {}

  uint32_t State() const noexcept { return state_; }

  double Next() noexcept {
    state_ = (state_ + 1u) * 69069u;
    state_ &= 0x7fffffffu;
    return static_cast<double>(state_) * k_;
  }

  // Advances as n draws would, in O(log n).
  void Skip(uint64_t n) noexcept;

 private:
  uint32_t state_;
  double k_;
};

struct BandParams {
  double innerRadius;
  int32_t bandCount;
  double bandWidth;          // radial units (already scaled)
  double positionVariation;  // radial units (already scaled)
  int32_t bandSeed;
  double widthVariation;
};

namespace detail {

// Reserves count entries, or else the largest of count / 2, count / 4, ...
// down to kSmallestBlock entries that the host gives; nothing when none.
template <class List>
void ReserveUpTo(List& list, size_t count) noexcept {
  constexpr size_t kSmallestBlock = 16;
  for (size_t c = count;; c /= 2) {
    if (list.Reserve(c) || c <= kSmallestBlock) return;
  }
}

// Appends value(r, i) for i = 0 .. count-1, one draw each. A value the list
// cannot take is dropped and the generator still advances. After k failed
// growths in a row the next 2^(k-1) - 1 draws are dropped without asking for
// storage again, so a host that refuses every block costs O(log count)
// requests and skipped draws cost nothing.
//
// Why a skipped draw is one the list could not have taken: while the list
// is full it asks for the same block on every draw (its capacity does not
// change on a refusal). The host refuses a block either once (a fault of
// that one request) or for the rest of the generation, for that size and
// every larger one (its block size limit, or no storage at all; nothing
// frees host storage while render preparation runs on its one thread). Two
// refusals in a row of the same block therefore include a lasting one, and
// every later request of this list would be refused as well; after a
// single refusal the very next draw asks again. So the lists hold exactly
// what asking on every draw would give them.
template <class List, class Value>
void FillBandList(List& list, BandRandom& random, uint64_t count, Value value) noexcept {
  unsigned failures = 0;
  uint64_t i = 0;
  while (i < count) {
    const double r = random.Next();
    const bool stored = list.Append(value(r, i));
    ++i;
    if (stored) {
      failures = 0;
      continue;
    }
    if (failures < 63) ++failures;
    const uint64_t pause = (uint64_t{1} << (failures - 1)) - 1;
    const uint64_t skip = std::min(pause, count - i);
    random.Skip(skip);
    i += skip;
  }
}

}  // namespace detail

// Rebuilds both lists from the seed: all start draws first, then all width
// draws, from one stream (2 * bandCount draws). Every value is evaluated in
// exactly the written order.
template <class List>
void GenerateBands(const BandParams& p, List& starts, List& widths) noexcept {
  starts.Flush();
  widths.Flush();
  BandRandom random(p.bandSeed);
  if (p.bandCount <= 0) return;
  const double step = (1.0 - p.innerRadius) / static_cast<double>(p.bandCount);
  const auto count = static_cast<uint64_t>(p.bandCount);
  // One block per list for the whole count when the host gives it; when it
  // refuses, the largest of a half, a quarter, ... of it that it gives, so
  // that a host with a block size limit fills one block at the limit instead
  // of copying through every doubling on the way up. The lists grow as they
  // fill from there.
  detail::ReserveUpTo(starts, static_cast<size_t>(count));
  detail::ReserveUpTo(widths, static_cast<size_t>(count));
  detail::FillBandList(starts, random, count, [&p, step](double r, uint64_t i) noexcept {
    return ((r * p.positionVariation) + step) * static_cast<double>(i) + p.innerRadius;
  });
  detail::FillBandList(widths, random, count, [&p](double r, uint64_t) noexcept {
    double w = ((r + r) - 1.0) * (p.bandWidth * p.widthVariation) + p.bandWidth;
    w = std::max(0.0, w);
    w = std::min(1.0, w);
    return w;
  });
}

}  // namespace velorix

#endif
