// An exact coverage index of the generated ring bands.
//
// In band mode a sample is coloured when at least one band holds its radius
// r, that is when `r > start && width > r - start` (both strict, in double)
// for some band; which band holds it does not change the colour. Testing
// every band costs O(count) per sample, so render preparation turns the
// bands into the sorted, merged union of the sets of doubles each band
// holds, and a sample asks a binary search instead. The answer is the same
// as the band-by-band test for every double r, NaN and infinities included,
// because every set is computed exactly in doubles (see BandUpperEnd).
//
// Pure: no host types. The lists are any type with Flush(), Reserve(size_t),
// Append(double), GetCount(), MutableData() and Truncate(size_t).
#ifndef VELORIX_SOURCE_BAND_INDEX_H
#define VELORIX_SOURCE_BAND_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velorix {

// The literal hit test of one band.
inline bool BandHolds(double start, double width, double r) noexcept {
  return r > start && width > r - start;
}

// The next double above x (x itself for NaN and +inf), and below.
double NextUp(double x) noexcept;
double NextDown(double x) noexcept;

enum class BandExtent {
  kEmpty,     // no double r lies in the band
  kInterval,  // exactly the doubles r with start < r <= upper
};

// The set of doubles the band (start, width) holds.
//
// Why it is an interval (start, upper]: for r > start the exact difference
// r - start grows with r, and rounding to nearest is monotone (a larger
// exact value never rounds to a smaller double), so fl(r - start) is
// non-decreasing in r. Once `width > fl(r - start)` fails it fails for
// every larger r. The upper end is found with the literal predicate itself:
// first at fl(start + width) and the double below it, where it lies in the
// common case (when 0 < width <= start, r - start is exact near the edge by
// Sterbenz' lemma); else by bisecting the ordered doubles above start, which
// the same monotonicity makes exact. Never more than 64 halvings.
BandExtent BandUpperEnd(double start, double width, double* upper) noexcept;

// Whether the merged index (lower[i], upper[i]] of count entries holds r:
// the last interval whose lower end is below r must reach r. NaN is held by
// no interval.
inline bool IndexHolds(const double* lower, const double* upper, size_t count, double r) noexcept {
  if (!(r == r)) return false;
  const double* past = std::lower_bound(lower, lower + count, r);  // first lower >= r
  if (past == lower) return false;
  const size_t i = static_cast<size_t>(past - lower) - 1;
  return r <= upper[i];
}

// No bound of its own on the band count: the index needs two more lists
// as long as the band lists, and whatever the host's allocator grants is
// used (a refused list means the band-by-band search for that render). At
// 2^27 unsorted bands preparation takes about half a minute, against hours
// of band-by-band shading; the editor's 5000 bands take well under a
// millisecond.
constexpr size_t kMaxIndexedBands = static_cast<size_t>(-1);

// Builds the index of bands 0 .. count-1 into lower and upper: the merged,
// sorted intervals (lower[i], upper[i]], pairwise disjoint and not touching.
// Answers false, and leaves both lists empty, when the index cannot be used:
// more than maxBands bands, or a list that cannot grow. O(count log count), O(1) extra storage
// beyond the lists.
template <class List>
bool BuildBandIndex(const double* starts, const double* widths, size_t count, List& lower,
                    List& upper, size_t maxBands = kMaxIndexedBands) noexcept {
  lower.Flush();
  upper.Flush();
  auto refuse = [&lower, &upper]() noexcept {
    lower.Flush();
    upper.Flush();
    return false;
  };
  if (count > maxBands) return refuse();
  if (count == 0) return true;
  if (!lower.Reserve(count) || !upper.Reserve(count)) return refuse();

  for (size_t i = 0; i < count; ++i) {
    double hi = 0.0;
    if (BandUpperEnd(starts[i], widths[i], &hi) == BandExtent::kEmpty) continue;
    if (!lower.Append(starts[i]) || !upper.Append(hi)) return refuse();
  }

  // The union of the intervals (a_i, b_i] is the set of r where more lower
  // ends than upper ends lie below r: #{a_i < r} - #{b_i < r} counts the
  // intervals holding r (b_i < r implies a_i < r). That count needs only the
  // two ends sorted each on its own, so plain in-place sorts of doubles do
  // (all ends are finite). Generated bands usually come sorted already.
  const size_t n = lower.GetCount();
  double* a = lower.MutableData();
  double* b = upper.MutableData();
  // The comparison is spelled out so that the sort is compiled here: libc++
  // keeps its sort of plain doubles in its shared library, which the module
  // does not link against.
  const auto less = [](double x, double y) noexcept { return x < y; };
  if (!std::is_sorted(a, a + n, less)) std::sort(a, a + n, less);
  if (!std::is_sorted(b, b + n, less)) std::sort(b, b + n, less);

  // Sweep the ends in order. At a value v, the lower ends equal to v open
  // intervals that hold the doubles just above v, and the upper ends equal
  // to v close intervals after v itself; so both are applied together and
  // intervals that touch ((x, v] and (v, y]) stay one. Output k is written
  // at index k of each list, never ahead of the entries still to be read:
  // every merged interval consumed at least one lower and one upper end.
  size_t ia = 0;
  size_t ib = 0;
  size_t open = 0;
  size_t out = 0;
  while (ib < n) {
    const double v = ia < n ? std::min(a[ia], b[ib]) : b[ib];
    const size_t before = open;
    while (ia < n && a[ia] == v) {
      ++ia;
      ++open;
    }
    while (ib < n && b[ib] == v) {
      ++ib;
      --open;
    }
    if (before == 0 && open > 0) a[out] = v;
    if (before > 0 && open == 0) b[out++] = v;
  }
  lower.Truncate(out);
  upper.Truncate(out);
  return true;
}

}  // namespace velorix

#endif
