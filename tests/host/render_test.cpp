// The texture renderer with the fake plug-in, whose colour is (u, v, u * v).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "fake_plugin.h"
#include "vxhost/host.h"

namespace {

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake::Register(host));
    material = doc.NewMaterial();
    shader = doc.NewShader(fake::kPluginId);
    ASSERT_NE(shader, nullptr);
    material->SetChannelShader(VX_CHANNEL_COLOR, shader);
  }

  vxhost::Host host;
  vxhost::Document& doc = host.NewDocument();
  vxhost::Material* material = nullptr;
  VxNode* shader = nullptr;
};

TEST_F(Render, PixelCentresRowOrderAndCallbacks) {
  const int32_t w = 7, h = 5;
  std::vector<double> rgb;
  vxhost::RenderOptions o;
  o.width = w;
  o.height = h;
  o.threads = 3;
  o.time = 1.5;
  const vxhost::RenderResult r = host.Render(shader, o, &rgb);
  ASSERT_EQ(r.status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(r.initResult, VX_INITRENDER_OK);
  EXPECT_EQ(r.rowsDone, h);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      const double v = (y + 0.5) / h;
      const double* px = &rgb[static_cast<size_t>((y * w + x) * 3)];
      EXPECT_EQ(px[0], u) << x << "," << y;
      EXPECT_EQ(px[1], v) << x << "," << y;  // row 0 first, v near 0
      EXPECT_EQ(px[2], u * v);
    }
  }
  EXPECT_EQ(fake::Calls().initRender, 1);
  EXPECT_EQ(fake::Calls().freeRender, 1);
  EXPECT_EQ(fake::Calls().output, w * h);
  const VxInitRenderStruct& irs = fake::Calls().lastIrs;
  EXPECT_EQ(irs.size, sizeof(VxInitRenderStruct));
  EXPECT_EQ(irs.version, host.ApiLevel());
  EXPECT_EQ(irs.document, &doc);
  EXPECT_EQ(irs.threadCount, 3);
  EXPECT_EQ(irs.time, 1.5);
}

TEST_F(Render, SameImageForEveryThreadCount) {
  std::vector<double> reference;
  ASSERT_EQ(host.RenderTexture(shader, 33, 17, 1, &reference), VX_INITRENDER_OK);
  for (int32_t threads : {2, 5, 16, 0}) {
    std::vector<double> rgb;
    ASSERT_EQ(host.RenderTexture(shader, 33, 17, threads, &rgb), VX_INITRENDER_OK);
    ASSERT_EQ(rgb.size(), reference.size());
    EXPECT_EQ(std::memcmp(rgb.data(), reference.data(), rgb.size() * sizeof(double)), 0) << threads;
  }
}

TEST_F(Render, ProgressAndCancel) {
  std::vector<double> rgb;
  std::vector<int32_t> seen;
  std::atomic<bool> cancel{false};
  vxhost::RenderOptions o;
  o.width = 4;
  o.height = 10;
  o.threads = 1;
  o.cancel = &cancel;
  o.progress = [&](int32_t done) {
    seen.push_back(done);
    if (done == 3) cancel = true;
  };
  const vxhost::RenderResult r = host.Render(shader, o, &rgb);
  EXPECT_EQ(r.status, vxhost::RenderStatus::kCancelled);
  EXPECT_EQ(r.rowsDone, 3);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(fake::Calls().freeRender, 1);
  // Unfinished rows stay black.
  EXPECT_EQ(rgb[static_cast<size_t>(4 * 4 * 3)], 0.0);
  EXPECT_NE(rgb[static_cast<size_t>(2 * 4 * 3)], 0.0);

  // A full render reports every row once.
  cancel = false;
  seen.clear();
  o.cancel = nullptr;
  o.progress = [&](int32_t done) { seen.push_back(done); };
  EXPECT_EQ(host.Render(shader, o, &rgb).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back(), 10);
}

// A buffer from an earlier render is reused as it is: every row of the new
// image is written, and after a cancel the rows never started are black
// again, whatever the buffer held (a larger image first, then a smaller).
TEST_F(Render, ReusedBufferHoldsOnlyTheNewImage) {
  for (const int32_t threads : {1, 3}) {
    std::vector<double> stale(static_cast<size_t>(9 * 12 * 3), 7.0);
    std::atomic<bool> cancel{false};
    vxhost::RenderOptions o;
    o.width = 4;
    o.height = 10;
    o.threads = threads;
    o.cancel = &cancel;
    o.progress = [&](int32_t done) {
      if (done == 3) cancel = true;
    };
    const vxhost::RenderResult r = host.Render(shader, o, &stale);
    ASSERT_EQ(stale.size(), static_cast<size_t>(4 * 10 * 3));
    // Rows are taken in order and finished once taken, so the finished rows
    // are the first rowsDone; with more threads, rows already taken when
    // the flag went up finish too. Those threads may even have finished
    // every row before the third one was reported (seen under qemu): then
    // the whole new image must be there.
    if (threads > 1 && r.status == vxhost::RenderStatus::kOk) {
      ASSERT_EQ(r.rowsDone, 10);
    } else {
      ASSERT_EQ(r.status, vxhost::RenderStatus::kCancelled) << threads;
      ASSERT_GE(r.rowsDone, 3);
      ASSERT_LT(r.rowsDone, 10);
    }
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 4; ++x) {
        const double* px = &stale[static_cast<size_t>((y * 4 + x) * 3)];
        const bool done = y < r.rowsDone;
        const double u = (x + 0.5) / 4;
        const double v = (y + 0.5) / 10;
        EXPECT_EQ(px[0], done ? u : 0.0) << threads << ": " << x << "," << y;
        EXPECT_EQ(px[1], done ? v : 0.0) << threads << ": " << x << "," << y;
        EXPECT_EQ(px[2], done ? u * v : 0.0) << threads << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(Render, BadArgumentsCallNothing) {
  std::vector<double> rgb;
  struct Case {
    int32_t w, h;
  };
  for (const Case c : {Case{0, 4}, Case{4, -1}, Case{vxhost::kMaxRenderSide + 1, 1},
                       Case{vxhost::kMaxRenderSide, vxhost::kMaxRenderSide}}) {
    vxhost::RenderOptions o;
    o.width = c.w;
    o.height = c.h;
    const vxhost::RenderResult r = host.Render(shader, o, &rgb);
    EXPECT_EQ(r.status, vxhost::RenderStatus::kBadArgument) << c.w << "x" << c.h;
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.initResult, -1);
  }
  EXPECT_EQ(host.Render(material, vxhost::RenderOptions(), &rgb).status,
            vxhost::RenderStatus::kBadArgument);
  EXPECT_EQ(host.Render(nullptr, vxhost::RenderOptions(), &rgb).status,
            vxhost::RenderStatus::kBadArgument);
  EXPECT_EQ(host.Render(shader, vxhost::RenderOptions(), nullptr).status,
            vxhost::RenderStatus::kBadArgument);
  EXPECT_EQ(host.RenderTexture(shader, 0, 0, 1, &rgb), -1);
  EXPECT_EQ(fake::Calls().initRender, 0);
}

TEST_F(Render, FailedInitRender) {
  fake::Calls().initRenderAnswer = 5;
  std::vector<double> rgb;
  const vxhost::RenderResult r = host.Render(shader, vxhost::RenderOptions(), &rgb);
  EXPECT_EQ(r.status, vxhost::RenderStatus::kInitFailed);
  EXPECT_EQ(r.initResult, 5);
  EXPECT_EQ(fake::Calls().output, 0);
  EXPECT_EQ(fake::Calls().freeRender, 1);
}

TEST_F(Render, SessionShadesSingleSamples) {
  {
    vxhost::RenderSession session(host, shader, 2);
    ASSERT_TRUE(session.Ok());
    EXPECT_EQ(fake::Calls().lastIrs.threadCount, 2);
    const VxVector c = session.ShadeOne(0.25, 0.75, 0.5);
    EXPECT_EQ(c.x, 0.25);
    EXPECT_EQ(c.y, 0.75);
    EXPECT_EQ(c.z, 0.25 * 0.75);
    EXPECT_EQ(fake::Calls().freeRender, 0);
  }
  EXPECT_EQ(fake::Calls().freeRender, 1);
  vxhost::RenderSession none(host, material);
  EXPECT_FALSE(none.Ok());
  EXPECT_EQ(none.InitResult(), -1);
  EXPECT_EQ(none.ShadeOne(0.5, 0.5).x, 0.0);
}

// Streamed renders: the strips a sink receives, whole, for any thread count.
class Streamed : public Render {
 protected:
  // Every strip the sink got, by its first row, with its planes copied.
 public:
  struct Got {
    int32_t index, rows, planes;
    std::vector<double> first, second;
  };
  vxhost::RenderResult Run(vxhost::StreamOptions o, const std::vector<VxNode*>& shaders) {
    got.clear();
    o.sink = [this](const vxhost::RenderStrip& s) {
      std::lock_guard<std::mutex> lock(mutex);
      Got g{s.index, s.rows, s.planeCount, {}, {}};
      const size_t n = static_cast<size_t>(s.width) * 3 * static_cast<size_t>(s.rows);
      g.first.assign(s.planes[0], s.planes[0] + n);
      if (s.planeCount > 1) g.second.assign(s.planes[1], s.planes[1] + n);
      EXPECT_TRUE(got.emplace(s.firstRow, std::move(g)).second) << "one strip per row range";
      return true;
    };
    return host.RenderStreamed(shaders, o);
  }
  std::mutex mutex;
  std::map<int32_t, Got> got;
};

TEST_F(Streamed, StripsCoverTheImageInOrderForEveryThreadCount) {
  vxhost::StreamOptions o;
  o.width = 9;
  o.height = 37;
  o.stripRows = 8;
  std::map<int32_t, Got> reference;
  for (int32_t threads : {1, 2, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    o.threads = threads;
    const vxhost::RenderResult r = Run(o, {shader});
    ASSERT_EQ(r.status, vxhost::RenderStatus::kOk);
    EXPECT_EQ(r.rowsDone, 37);
    ASSERT_EQ(got.size(), 5u);
    int32_t row = 0, index = 0;
    for (const auto& [first, g] : got) {
      EXPECT_EQ(first, row);
      EXPECT_EQ(g.index, index++);
      EXPECT_EQ(g.rows, std::min(8, 37 - row));
      for (int32_t y = 0; y < g.rows; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
          const double* px = &g.first[static_cast<size_t>((y * 9 + x) * 3)];
          EXPECT_EQ(px[0], (x + 0.5) / 9);
          EXPECT_EQ(px[1], (row + y + 0.5) / 37);
        }
      }
      row += g.rows;
    }
    if (threads == 1) {
      reference = got;
    } else {
      for (const auto& [first, g] : got) EXPECT_EQ(g.first, reference[first].first) << first;
    }
  }
}

// N x N samples at the centres of a sub-grid, summed orbit by orbit (a
// point with its mirror images across the pixel's middle lines, each orbit
// in ascending order, the orbits in the order of their first points) and
// divided by their count; a sample map moves them.
TEST_F(Streamed, SubPixelSamplesAndASampleMap) {
  vxhost::StreamOptions o;
  o.width = 3;
  o.height = 2;
  o.samplesX = 4;
  o.samplesY = 2;
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(fake::Calls().output, 3 * 2 * 8);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      double sum[3] = {0, 0, 0};
      // A 4 x 2 grid has two orbits, of a = 0, 3 and of a = 1, 2 (both rows).
      for (const int a : {0, 1}) {
        std::vector<double> orbit[3];
        for (const int column : {a, 3 - a}) {
          for (int b = 0; b < 2; ++b) {
            const double su = (x + (column + 0.5) / 4) / 3;
            const double sv = (y + (b + 0.5) / 2) / 2;
            orbit[0].push_back(su);
            orbit[1].push_back(sv);
            orbit[2].push_back(su * sv);
          }
        }
        for (int c = 0; c < 3; ++c) {
          std::sort(orbit[c].begin(), orbit[c].end());
          sum[c] += ((orbit[c][0] + orbit[c][1]) + orbit[c][2]) + orbit[c][3];
        }
      }
      const double* px = &got[0].first[static_cast<size_t>((y * 3 + x) * 3)];
      EXPECT_EQ(px[0], sum[0] / 8);
      EXPECT_EQ(px[1], sum[1] / 8);
      EXPECT_EQ(px[2], sum[2] / 8);
    }
  }
  o.samplesX = o.samplesY = 1;
  o.samplePoint = [](double px, double py) { return VxVector{px * 10, py + 100, 0}; };
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(got[0].first[0], 5.0);
  EXPECT_EQ(got[0].first[1], 100.5);
}

TEST_F(Streamed, TwoShadersShareEveryStrip) {
  VxNode* other = doc.NewShader(fake::kPluginId);
  ASSERT_NE(other, nullptr);
  vxhost::StreamOptions o;
  o.width = 5;
  o.height = 20;
  o.threads = 3;
  ASSERT_EQ(Run(o, {shader, other}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(fake::Calls().initRender, 2);
  EXPECT_EQ(fake::Calls().freeRender, 2);
  EXPECT_EQ(fake::Calls().output, 2 * 5 * 20);
  for (const auto& [first, g] : got) {
    EXPECT_EQ(g.planes, 2);
    EXPECT_EQ(g.first, g.second) << first;
  }
}

TEST_F(Streamed, AFailingSinkStopsTheRender) {
  vxhost::StreamOptions o;
  o.width = 4;
  o.height = 64;
  o.stripRows = 2;
  o.threads = 1;
  int calls = 0;
  o.sink = [&](const vxhost::RenderStrip&) { return ++calls < 3; };
  const vxhost::RenderResult r = host.RenderStreamed({shader}, o);
  EXPECT_EQ(r.status, vxhost::RenderStatus::kSinkFailed);
  EXPECT_EQ(calls, 3) << "no strip after the refusal";
  EXPECT_EQ(fake::Calls().freeRender, 1);
  o.sink = [](const vxhost::RenderStrip&) -> bool { throw 1; };
  EXPECT_EQ(host.RenderStreamed({shader}, o).status, vxhost::RenderStatus::kSinkFailed);
}

TEST_F(Streamed, BadArgumentsCallNothing) {
  vxhost::StreamOptions o;
  o.sink = [](const vxhost::RenderStrip&) { return true; };
  auto status = [&](const vxhost::StreamOptions& opts, const std::vector<VxNode*>& nodes) {
    return host.RenderStreamed(nodes, opts).status;
  };
  EXPECT_EQ(status(o, {}), vxhost::RenderStatus::kBadArgument);
  EXPECT_EQ(status(o, {shader, material}), vxhost::RenderStatus::kBadArgument);
  vxhost::StreamOptions bad = o;
  bad.width = 0;
  EXPECT_EQ(status(bad, {shader}), vxhost::RenderStatus::kBadArgument);
  bad = o;
  bad.stripRows = 0;
  EXPECT_EQ(status(bad, {shader}), vxhost::RenderStatus::kBadArgument);
  bad = o;
  bad.samplesX = 0;
  EXPECT_EQ(status(bad, {shader}), vxhost::RenderStatus::kBadArgument);
  bad = o;
  bad.sink = nullptr;
  EXPECT_EQ(status(bad, {shader}), vxhost::RenderStatus::kBadArgument);
  // A strip far too wide to store is refused before any call.
  bad = o;
  bad.width = INT32_MAX;
  bad.stripRows = 1 << 30;
  bad.height = 1 << 30;
  EXPECT_EQ(status(bad, {shader}), vxhost::RenderStatus::kBadArgument);
  EXPECT_EQ(fake::Calls().initRender, 0);
}

// No more threads than strips, nor than 256, whatever is asked for; the
// module is told the count that runs.
TEST_F(Streamed, ThreadsAreCappedAtTheWorkAndAt256) {
  vxhost::StreamOptions o;
  o.width = 2;
  o.height = 40;
  o.stripRows = 8;
  o.threads = 64;
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(fake::Calls().lastIrs.threadCount, 5) << "five strips";
  o.height = 4000;
  o.stripRows = 1;
  o.threads = 1000;
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(fake::Calls().lastIrs.threadCount, 256);
}

// The whole image of the last streamed render, plane 0.
std::vector<double> Whole(const std::map<int32_t, Streamed::Got>& got) {
  std::vector<double> all;
  for (const auto& [first, g] : got) all.insert(all.end(), g.first.begin(), g.first.end());
  return all;
}

// The groups of sample points with the same |2u - 1| and |2v - 1|, in either
// order: how many shader calls the radial promise needs at the least.
size_t DistinctPoints(int32_t w, int32_t h, int32_t sx, int32_t sy) {
  auto side = [](int32_t size, int32_t samples) {
    std::vector<double> keys;
    for (int32_t p = 0; p < size; ++p) {
      for (int32_t s = 0; s < samples; ++s) {
        const double pos = samples == 1 ? p + 0.5 : p + (s + 0.5) / samples;
        keys.push_back(std::fabs(2.0 * (pos / size) - 1.0));
      }
    }
    return keys;
  };
  std::set<std::pair<double, double>> groups;
  for (const double kx : side(w, sx)) {
    for (const double ky : side(h, sy)) groups.emplace(std::min(kx, ky), std::max(kx, ky));
  }
  return groups.size();
}

struct RadialCase {
  int32_t width, height, samplesX, samplesY, threads;
  uint64_t reuseBytes;
};

class RadialRender : public Streamed, public ::testing::WithParamInterface<RadialCase> {};

// With the shader's promise, fewer calls and the very same image: bit for
// bit against every sample shaded. On sides that are powers of two, where
// every mirror image is exact, one thread with room for every kept row
// shades each group of equal points exactly once.
TEST_P(RadialRender, GivesTheSameImageWithFewerCalls) {
  const RadialCase& c = GetParam();
  fake::Calls().radialColour = true;
  vxhost::StreamOptions o;
  o.width = c.width;
  o.height = c.height;
  o.samplesX = c.samplesX;
  o.samplesY = c.samplesY;
  o.threads = c.threads;
  o.stripRows = 4;
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  const std::vector<double> every = Whole(got);
  const int full = fake::Calls().output.exchange(0);
  EXPECT_EQ(full, c.width * c.height * c.samplesX * c.samplesY);
  o.radialColour = true;
  o.reuseBytes = c.reuseBytes;
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  const std::vector<double> shared = Whole(got);
  ASSERT_EQ(shared.size(), every.size());
  EXPECT_EQ(std::memcmp(shared.data(), every.data(), every.size() * sizeof(double)), 0);
  const int calls = fake::Calls().output.load();
  const size_t least = DistinctPoints(c.width, c.height, c.samplesX, c.samplesY);
  EXPECT_GE(static_cast<size_t>(calls), least);
  if (full > 1) {
    EXPECT_LT(calls, full);
  }
  auto pow2 = [](int32_t v) { return (v & (v - 1)) == 0; };
  if (pow2(c.width) && pow2(c.height) && pow2(c.samplesX) && pow2(c.samplesY) && c.threads == 1 &&
      c.reuseBytes == UINT64_MAX && c.width == c.height) {
    EXPECT_EQ(static_cast<size_t>(calls), least);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RadialRender,
    ::testing::Values(
        RadialCase{1, 1, 1, 1, 1, UINT64_MAX}, RadialCase{2, 2, 1, 1, 1, UINT64_MAX},
        RadialCase{3, 3, 1, 1, 1, UINT64_MAX}, RadialCase{3, 3, 3, 3, 2, UINT64_MAX},
        RadialCase{8, 8, 1, 1, 1, UINT64_MAX}, RadialCase{8, 8, 4, 4, 1, UINT64_MAX},
        RadialCase{16, 16, 2, 2, 1, UINT64_MAX}, RadialCase{16, 16, 16, 16, 1, UINT64_MAX},
        RadialCase{16, 16, 2, 2, 3, UINT64_MAX}, RadialCase{7, 7, 5, 5, 3, UINT64_MAX},
        RadialCase{9, 6, 4, 2, 2, UINT64_MAX}, RadialCase{300, 200, 1, 1, 4, UINT64_MAX},
        RadialCase{300, 200, 3, 3, 4, 0}, RadialCase{64, 64, 1, 1, 4, 24 * 32 * 5},
        RadialCase{65536, 1, 1, 1, 1, UINT64_MAX}, RadialCase{1, 257, 2, 2, 3, UINT64_MAX}));

// A converter of the caller's: each double of every plane to a float (12
// bytes a pixel and shader), counting the pixels it converts.
struct FloatPixels {
  size_t planes = 1;
  std::atomic<size_t> converted{0};
  static void Convert(void* context, const double* const* planes, size_t count,
                      unsigned char* out) {
    FloatPixels& f = *static_cast<FloatPixels*>(context);
    f.converted += count;
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < f.planes; ++k) {
        for (size_t c = 0; c < 3; ++c) {
          const float v = static_cast<float>(planes[k][3 * i + c]);
          std::memcpy(out + ((i * f.planes + k) * 3 + c) * sizeof v, &v, sizeof v);
        }
      }
    }
  }
};

struct ConvertCase {
  int32_t width, height, samples, threads, shaders;
  uint64_t reuseBytes;
};

class ConvertedRender : public Streamed, public ::testing::WithParamInterface<ConvertCase> {};

// Converted on the render threads, with or without the radial promise and
// with every budget of kept rows: the strips' bytes are the doubles of
// every sample shaded, converted afterwards. On a power-of-two square with
// one thread and every row kept, each distinct pixel is converted once.
TEST_P(ConvertedRender, GivesTheConvertedDoublesOfEverySampleShaded) {
  const ConvertCase& c = GetParam();
  fake::Calls().radialColour = true;
  std::vector<VxNode*> shaders{shader};
  if (c.shaders > 1) shaders.push_back(doc.NewShader(fake::kPluginId));
  vxhost::StreamOptions o;
  o.width = c.width;
  o.height = c.height;
  o.samplesX = o.samplesY = c.samples;
  o.threads = c.threads;
  o.stripRows = 3;
  ASSERT_EQ(Run(o, shaders).status, vxhost::RenderStatus::kOk);
  FloatPixels f;
  f.planes = shaders.size();
  std::vector<unsigned char> expected(static_cast<size_t>(c.width) * c.height * 12 * f.planes);
  {
    std::vector<const double*> planes(f.planes);
    for (const auto& [first, g] : got) {
      planes[0] = g.first.data();
      if (f.planes > 1) planes[1] = g.second.data();
      FloatPixels::Convert(&f, planes.data(), static_cast<size_t>(c.width) * g.rows,
                           expected.data() + static_cast<size_t>(first) * c.width * 12 * f.planes);
    }
  }
  for (const bool radial : {false, true}) {
    SCOPED_TRACE(radial ? "radial" : "every sample");
    f.converted = 0;
    std::vector<unsigned char> bytes(expected.size(), 0);
    std::atomic<int32_t> rows{0};
    o.radialColour = radial;
    o.reuseBytes = c.reuseBytes;
    o.convert.convert = &FloatPixels::Convert;
    o.convert.context = &f;
    o.convert.pixelBytes = 12 * f.planes;
    o.sink = [&](const vxhost::RenderStrip& s) {
      EXPECT_EQ(s.planes, nullptr);
      EXPECT_EQ(s.planeCount, 0);
      const size_t n = static_cast<size_t>(s.width) * s.rows * o.convert.pixelBytes;
      std::memcpy(bytes.data() + static_cast<size_t>(s.firstRow) * s.width * o.convert.pixelBytes,
                  s.pixels, n);
      rows += s.rows;
      return true;
    };
    ASSERT_EQ(host.RenderStreamed(shaders, o).status, vxhost::RenderStatus::kOk);
    EXPECT_EQ(rows.load(), c.height);
    EXPECT_TRUE(bytes == expected);
    const size_t pixels = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    if (!radial) {
      EXPECT_EQ(f.converted.load(), pixels);
    } else if (c.width == c.height && c.width % 2 == 0 && (c.width & (c.width - 1)) == 0 &&
               c.threads == 1 && c.reuseBytes == UINT64_MAX) {
      const size_t half = static_cast<size_t>(c.width) / 2;
      EXPECT_EQ(f.converted.load(), half * (half + 1) / 2) << "one eighth of the square";
    } else if (pixels > 1) {
      EXPECT_LT(f.converted.load(), pixels);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertedRender,
                         ::testing::Values(ConvertCase{1, 1, 1, 1, 1, UINT64_MAX},
                                           ConvertCase{2, 2, 1, 1, 1, UINT64_MAX},
                                           ConvertCase{16, 16, 1, 1, 1, UINT64_MAX},
                                           ConvertCase{16, 16, 2, 1, 2, UINT64_MAX},
                                           ConvertCase{64, 64, 1, 4, 1, UINT64_MAX},
                                           ConvertCase{64, 64, 1, 3, 2, 0},
                                           ConvertCase{64, 64, 1, 1, 1, 12 * 32 * 5},
                                           ConvertCase{33, 33, 3, 2, 2, 24 * 17 * 4},
                                           ConvertCase{300, 200, 1, 4, 1, UINT64_MAX},
                                           ConvertCase{17, 13, 4, 3, 2, UINT64_MAX}));

// A converter must name its pixel's size: without one (or with an absurd
// one) nothing is called.
TEST_F(Streamed, AConverterWithoutAPixelSizeIsRefused) {
  FloatPixels f;
  for (const size_t bytes : {size_t{0}, size_t{1} << 20}) {
    vxhost::StreamOptions o;
    o.convert.convert = &FloatPixels::Convert;
    o.convert.context = &f;
    o.convert.pixelBytes = bytes;
    const vxhost::RenderResult r = Run(o, {shader});
    EXPECT_EQ(r.status, vxhost::RenderStatus::kBadArgument) << bytes;
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_EQ(fake::Calls().initRender, 0);
  EXPECT_EQ(f.converted.load(), 0u);
}

// A pixel and its mirror images add the same values in the same order, so
// an image of a radial colour is exactly symmetric where its points are,
// even with every sample shaded.
TEST_F(Streamed, APixelAndItsMirrorImagesSumToTheSameValue) {
  fake::Calls().radialColour = true;
  for (const int32_t samples : {2, 4, 8, 16}) {
    SCOPED_TRACE(samples);
    vxhost::StreamOptions o;
    o.width = o.height = 16;
    o.samplesX = o.samplesY = samples;
    ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
    const std::vector<double> image = Whole(got);
    auto at = [&](int32_t x, int32_t y, int c) { return image[(y * 16 + x) * 3 + c]; };
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        for (int c = 0; c < 2; ++c) {
          EXPECT_EQ(at(x, y, c), at(15 - x, y, c)) << x << ", " << y;
          EXPECT_EQ(at(x, y, c), at(x, 15 - y, c)) << x << ", " << y;
          EXPECT_EQ(at(x, y, c), at(y, x, c)) << x << ", " << y;
        }
      }
    }
  }
}

// The promise is about the pixel centres' own coordinates: a sample map
// turns it off, and every sample is shaded.
TEST_F(Streamed, ASampleMapShadesEverySampleDespiteThePromise) {
  fake::Calls().radialColour = true;
  vxhost::StreamOptions o;
  o.width = o.height = 8;
  o.radialColour = true;
  o.reuseBytes = UINT64_MAX;
  o.samplePoint = [](double px, double py) { return VxVector{px / 8, py / 8, 0}; };
  ASSERT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kOk);
  EXPECT_EQ(fake::Calls().output, 64);
}

// A cancel stops the strip under way at the next pixel, and that strip is
// not delivered.
TEST_F(Streamed, ACancelStopsWithinAStrip) {
  std::atomic<bool> cancel{false};
  std::atomic<int> points{0};
  vxhost::StreamOptions o;
  o.width = o.height = 64;
  o.stripRows = 64;
  o.threads = 1;
  o.samplesX = o.samplesY = 4;
  o.cancel = &cancel;
  o.samplePoint = [&](double px, double py) {
    if (points.fetch_add(1) + 1 == 100) cancel = true;
    return VxVector{px / 64, py / 64, 0};
  };
  EXPECT_EQ(Run(o, {shader}).status, vxhost::RenderStatus::kCancelled);
  EXPECT_LE(points.load(), 100 + 16) << "at most the pixel under way is finished";
  EXPECT_TRUE(got.empty());
}

}  // namespace

#ifdef __linux__
// The default thread count follows the processors this thread may run on:
// pinned to one, a render defaults to one thread.
TEST(UsableCores, FollowsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(vxhost::UsableCores(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int32_t pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = vxhost::UsableCores();
  }).join();
  EXPECT_EQ(pinned, 1);
}
#endif
