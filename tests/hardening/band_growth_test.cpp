// The band generator against host storage that refuses requests, through
// lists that grow the way the SDK's list does (one block for the whole
// count, else doubling from 16 entries; a failed growth leaves the list as
// it was).
//
// The generator skips draws after repeated refusals instead of asking for
// storage on every draw. For every refusal the host can make (a fault of one
// request, a block size limit, no storage at all, and mixtures of these) the
// lists must be exactly those that asking on every draw gives, with few
// requests; and a host with a block limit fills one block at the limit
// rather than copying through every doubling.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bands.h"

namespace vxharden {
namespace {

// The host's answers: refuse blocks above limitEntries, refuse the requests
// whose 1-based numbers are listed, refuse everything.
struct Storage {
  size_t limitEntries = SIZE_MAX;
  std::vector<uint64_t> failRequests;
  bool failAll = false;
  uint64_t requests = 0;
  uint64_t granted = 0;

  bool Grant(size_t entries) {
    ++requests;
    bool ok = !failAll && entries <= limitEntries;
    for (const uint64_t n : failRequests) ok = ok && n != requests;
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
  bool Append(double v) {
    if (values.size() == capacity_ && !Reserve(capacity_ == 0 ? 16 : capacity_ * 2)) return false;
    values.push_back(v);
    return true;
  }
  void Flush() { values.clear(); }
  std::vector<double> values;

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

Lists Generated(const velorix::BandParams& p, Storage storage, uint64_t* requests) {
  GrowingList starts(&storage), widths(&storage);
  velorix::GenerateBands(p, starts, widths);
  if (requests != nullptr) *requests = storage.requests;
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

TEST(BandGrowth, SkippingGivesWhatAskingOnEveryDrawGives) {
  std::vector<Storage> hosts;
  for (const size_t limit : {size_t{0}, size_t{8}, size_t{16}, size_t{17}, size_t{100}, size_t{333},
                             size_t{1000}, size_t{1024}, size_t{5000}}) {
    Storage s;
    s.limitEntries = limit;
    hosts.push_back(s);
    // A one-off fault on top of the limit, at each of the first requests.
    for (uint64_t n = 1; n <= 12; ++n) {
      s.failRequests = {n};
      hosts.push_back(s);
    }
    s.failRequests = {2, 7};
    hosts.push_back(s);
  }
  for (uint64_t n = 1; n <= 20; ++n) {
    Storage s;
    s.failRequests = {n};
    hosts.push_back(s);
    s.failRequests = {n, n + 3};
    hosts.push_back(s);
  }
  Storage none;
  none.failAll = true;
  hosts.push_back(none);

  int compared = 0;
  for (const int32_t count : {1, 16, 17, 300, 3000}) {
    for (size_t h = 0; h < hosts.size(); ++h) {
      SCOPED_TRACE("count " + std::to_string(count) + ", host " + std::to_string(h));
      const velorix::BandParams p = Params(count);
      uint64_t requests = 0;
      const Lists got = Generated(p, hosts[h], &requests);
      EXPECT_TRUE(got == AskingEveryDraw(p, hosts[h]));
      EXPECT_LE(requests, 200u) << "storage requests";
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5 * static_cast<int>(hosts.size()));
}

// With a block size limit below the whole count, each list takes one block
// (the largest count / 2^k that fits) instead of growing through every
// doubling with a copy each time; what it holds is the start of the full
// list.
TEST(BandGrowth, ABlockLimitIsFilledWithOneBlock) {
  for (const size_t limit : {size_t{1} << 10, size_t{3000}, size_t{1} << 17}) {
    SCOPED_TRACE(limit);
    Storage s;
    s.limitEntries = limit;
    const velorix::BandParams p = Params(INT32_MAX);
    GrowingList starts(&s), widths(&s);
    velorix::GenerateBands(p, starts, widths);
    EXPECT_EQ(s.granted, 2u) << "one block per list";
    EXPECT_LE(s.requests, 2u * 64u);
    for (const std::vector<double>* list : {&starts.values, &widths.values}) {
      EXPECT_LE(list->size(), limit);
      EXPECT_GT(list->size(), limit / 2);
    }
    // The starts are the first draws of the full run, the widths the first
    // draws after all 2^31 - 1 start draws.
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

}  // namespace
}  // namespace vxharden
