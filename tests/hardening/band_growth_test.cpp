// The band generator against host storage that refuses requests, through
// lists that grow the way the SDK's list does (one block for the whole
// count, else doubling from 16 entries; a failed growth leaves the list as
// it was).
//
// The rule: when a list cannot grow, the value of that draw is dropped and
// generation goes on with the next draw. A host may refuse a request and
// grant the next, so every draw that finds its list full asks for storage
// itself, and a draw is dropped only when its own request was refused. For
// every pattern of refusals (one-off faults, refusals in a row followed by
// a grant, random ones, a block size limit, no storage at all) the lists
// must be exactly those of that rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bands.h"

namespace vxharden {
namespace {

// The host's answers: refuse blocks above limitEntries, refuse the requests
// whose 1-based numbers are listed, refuse each request with a probability
// (from a seeded generator, so a copy of the storage answers the same
// sequence), refuse everything.
struct Storage {
  size_t limitEntries = SIZE_MAX;
  std::vector<uint64_t> failRequests;
  double refuseProbability = 0.0;
  uint64_t seed = 1;
  bool failAll = false;
  uint64_t requests = 0;
  uint64_t granted = 0;

  bool Grant(size_t entries) {
    ++requests;
    bool ok = !failAll && entries <= limitEntries;
    for (const uint64_t n : failRequests) ok = ok && n != requests;
    if (refuseProbability > 0.0) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      ok = ok && static_cast<double>(seed >> 11) * 0x1.0p-53 >= refuseProbability;
    }
    granted += ok ? 1 : 0;
    return ok;
  }
};

class GrowingList {
 public:
  explicit GrowingList(Storage* storage) : storage_(storage) {}
  bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (!storage_->Grant(capacity)) return false;
    capacity_ = capacity;
    return true;
  }
  bool Grow() {
    const bool grown = Reserve(capacity_ == 0 ? 16 : capacity_ * 2);
    refusedGrowths += grown ? 0 : 1;
    return grown;
  }
  bool Append(double v) {
    if (values.size() == capacity_ && !Grow()) return false;
    values.push_back(v);
    return true;
  }
  void Flush() { values.clear(); }
  size_t GetCount() const { return values.size(); }
  size_t GetCapacity() const { return capacity_; }
  std::vector<double> values;
  uint64_t refusedGrowths = 0;  // growths for a draw that found the list full

 private:
  Storage* storage_;
  size_t capacity_ = 0;
};

struct Lists {
  std::vector<double> starts, widths;
};

bool operator==(const Lists& a, const Lists& b) {
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
  };
  return same(a.starts, b.starts) && same(a.widths, b.widths);
}

// The generator's lists; each list's dropped draws must be exactly its
// refused growths.
Lists Generated(const velorix::BandParams& p, Storage storage) {
  GrowingList starts(&storage), widths(&storage);
  velorix::GenerateBands(p, starts, widths);
  const uint64_t count = p.bandCount > 0 ? static_cast<uint64_t>(p.bandCount) : 0;
  EXPECT_EQ(count - starts.values.size(), starts.refusedGrowths) << "start draws dropped";
  EXPECT_EQ(count - widths.values.size(), widths.refusedGrowths) << "width draws dropped";
  return Lists{starts.values, widths.values};
}

// The same generation asking for storage on every draw that needs it: the
// documented rule with no shortcut.
Lists AskingEveryDraw(const velorix::BandParams& p, Storage storage) {
  GrowingList starts(&storage), widths(&storage);
  velorix::BandRandom random(p.bandSeed);
  if (p.bandCount <= 0) return {};
  const size_t count = static_cast<size_t>(p.bandCount);
  velorix::detail::ReserveUpTo(starts, count);
  velorix::detail::ReserveUpTo(widths, count);
  const double step = (1.0 - p.innerRadius) / static_cast<double>(p.bandCount);
  for (size_t i = 0; i < count; ++i) {
    const double r = random.Next();
    starts.Append(((r * p.positionVariation) + step) * static_cast<double>(i) + p.innerRadius);
  }
  for (size_t j = 0; j < count; ++j) {
    const double r = random.Next();
    double w = ((r + r) - 1.0) * (p.bandWidth * p.widthVariation) + p.bandWidth;
    w = w < 0.0 ? 0.0 : w;
    w = 1.0 < w ? 1.0 : w;
    widths.Append(w);
  }
  return Lists{starts.values, widths.values};
}

velorix::BandParams Params(int32_t count) {
  return velorix::BandParams{0.1, count, 0.02, 0.005, 4321, 0.7};
}

std::vector<Storage> RefusingHosts() {
  std::vector<Storage> hosts;
  for (const size_t limit : {size_t{0}, size_t{8}, size_t{16}, size_t{17}, size_t{100}, size_t{333},
                             size_t{1000}, size_t{1024}, size_t{5000}}) {
    Storage s;
    s.limitEntries = limit;
    hosts.push_back(s);
    // A one-off fault on top of the limit, at each of the first requests.
    for (uint64_t n = 1; n <= 12; ++n) {
      s.failRequests = std::vector<uint64_t>{n};
      hosts.push_back(s);
    }
    s.failRequests = std::vector<uint64_t>{2, 7};
    hosts.push_back(s);
  }
  for (uint64_t n = 1; n <= 20; ++n) {
    Storage s;
    s.failRequests = std::vector<uint64_t>{n};
    hosts.push_back(s);
    s.failRequests = std::vector<uint64_t>{n, n + 3};
    hosts.push_back(s);
    // Refused twice, three and five times in a row, then granted.
    s.failRequests = std::vector<uint64_t>{n, n + 1};
    hosts.push_back(s);
    s.failRequests = std::vector<uint64_t>{n, n + 1, n + 2};
    hosts.push_back(s);
    s.failRequests = std::vector<uint64_t>{n, n + 1, n + 2, n + 3, n + 4};
    hosts.push_back(s);
  }
  for (const double p : {0.05, 0.3, 0.5, 0.9}) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      Storage s;
      s.refuseProbability = p;
      s.seed = seed;
      hosts.push_back(s);
      s.limitEntries = 700;
      hosts.push_back(s);
    }
  }
  Storage none;
  none.failAll = true;
  hosts.push_back(none);
  return hosts;
}

TEST(BandGrowth, EveryPatternOfRefusalsFollowsTheRule) {
  const std::vector<Storage> hosts = RefusingHosts();
  int compared = 0;
  for (const int32_t count : {1, 16, 17, 300, 3000}) {
    for (size_t h = 0; h < hosts.size(); ++h) {
      SCOPED_TRACE("count " + std::to_string(count) + ", host " + std::to_string(h));
      const velorix::BandParams p = Params(count);
      EXPECT_TRUE(Generated(p, hosts[h]) == AskingEveryDraw(p, hosts[h]));
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5 * static_cast<int>(hosts.size()));
}

// Both lists reserved in full, except the start list whose reservations
// (requests 1 to 4: 100, 50, 25 and 12 entries) are refused; its first
// growth (request 6) is refused, and so is the next draw's (7), and the
// third draw's is granted. Only the first two draws are dropped.
TEST(BandGrowth, RefusedTwiceThenGrantedDropsTwoDraws) {
  const velorix::BandParams p = Params(100);
  const Lists full = Generated(p, Storage());
  Storage s;
  s.failRequests = std::vector<uint64_t>{1, 2, 3, 4, 6, 7};
  const Lists got = Generated(p, s);
  ASSERT_EQ(full.starts.size(), 100u);
  ASSERT_EQ(got.starts.size(), 98u);
  for (size_t i = 0; i < got.starts.size(); ++i) EXPECT_EQ(got.starts[i], full.starts[i + 2]) << i;
  EXPECT_EQ(got.widths, full.widths);
}

// With a block size limit below the whole count, each list takes one block
// (the largest count / 2^k that fits) instead of growing through every
// doubling with a copy each time; what it holds is the start of the full
// list, and every later draw was refused on its own.
TEST(BandGrowth, ABlockLimitIsFilledWithOneBlock) {
  for (const size_t limit : {size_t{1} << 10, size_t{3000}, size_t{1} << 17}) {
    SCOPED_TRACE(limit);
    Storage s;
    s.limitEntries = limit;
    const velorix::BandParams p = Params(int32_t{1} << 20);
    GrowingList starts(&s), widths(&s);
    velorix::GenerateBands(p, starts, widths);
    EXPECT_EQ(s.granted, 2u) << "one block per list";
    for (const GrowingList* list : {&starts, &widths}) {
      EXPECT_LE(list->values.size(), limit);
      EXPECT_GT(list->values.size(), limit / 2);
      EXPECT_EQ(list->refusedGrowths, static_cast<uint64_t>(p.bandCount) - list->values.size());
    }
    // The starts are the first draws of the full run, the widths the first
    // draws after all the start draws.
    velorix::BandRandom random(p.bandSeed);
    const double step = (1.0 - p.innerRadius) / static_cast<double>(p.bandCount);
    for (size_t i = 0; i < starts.values.size(); ++i) {
      const double r = random.Next();
      ASSERT_EQ(starts.values[i],
                ((r * p.positionVariation) + step) * static_cast<double>(i) + p.innerRadius);
    }
    random = velorix::BandRandom(p.bandSeed);
    random.Skip(static_cast<uint64_t>(p.bandCount));
    for (size_t j = 0; j < widths.values.size(); ++j) {
      const double r = random.Next();
      double w = ((r + r) - 1.0) * (p.bandWidth * p.widthVariation) + p.bandWidth;
      w = w < 0.0 ? 0.0 : (1.0 < w ? 1.0 : w);
      ASSERT_EQ(widths.values[j], w);
    }
  }
}

// The largest count reserves one block at the host's default limit (2^27
// entries of 8 bytes: 1 GiB): 2^31 - 1 halved four times.
TEST(BandGrowth, LargestCountReservesOneBlockAtTheLimit) {
  Storage s;
  s.limitEntries = (size_t{1} << 30) / sizeof(double);
  GrowingList list(&s);
  velorix::detail::ReserveUpTo(list, static_cast<size_t>(INT32_MAX));
  EXPECT_EQ(list.GetCapacity(), static_cast<size_t>(INT32_MAX) >> 4);
  EXPECT_EQ(s.granted, 1u);
  EXPECT_EQ(s.requests, 5u);
}

}  // namespace
}  // namespace vxharden
