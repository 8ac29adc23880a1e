// The ring band generator: a seeded linear congruential generator and the
// generation of the band starts and widths. Pure: no host types; the lists
// are any type with Reserve(size_t), Append(double), Flush(), GetCount(),
// GetCapacity() and Grow() (room for at least one more entry, or false).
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
// cannot take (its growth for that very draw was refused) is dropped, and
// the generator still advances; the next draw asks for storage again, since
// a host may refuse a request and grant a later one.
//
// The storage is asked for before the value is computed, so that a draw
// whose growth is refused costs one draw and one request: a huge count
// against a host that keeps refusing stays cheap per draw.
template <class List, class Value>
void FillBandList(List& list, BandRandom& random, uint64_t count, Value value) noexcept {
  for (uint64_t i = 0; i < count; ++i) {
    const double r = random.Next();
    if (list.GetCount() == list.GetCapacity() && !list.Grow()) continue;
    list.Append(value(r, i));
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
