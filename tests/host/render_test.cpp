// The texture renderer with the fake plug-in, whose colour is (u, v, u * v).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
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
    ASSERT_EQ(r.status, vxhost::RenderStatus::kCancelled) << threads;
    ASSERT_EQ(stale.size(), static_cast<size_t>(4 * 10 * 3));
    // Rows are taken in order and finished once taken, so the finished rows
    // are the first rowsDone; with more threads, rows already taken when
    // the flag went up finish too.
    ASSERT_GE(r.rowsDone, 3);
    ASSERT_LT(r.rowsDone, 10);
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

// N x N samples at the centres of a sub-grid, summed row by row and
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
      double u = 0, v = 0, uv = 0;
      for (int b = 0; b < 2; ++b) {
        for (int a = 0; a < 4; ++a) {
          const double su = (x + (a + 0.5) / 4) / 3;
          const double sv = (y + (b + 0.5) / 2) / 2;
          u += su;
          v += sv;
          uv += su * sv;
        }
      }
      const double* px = &got[0].first[static_cast<size_t>((y * 3 + x) * 3)];
      EXPECT_EQ(px[0], u / 8);
      EXPECT_EQ(px[1], v / 8);
      EXPECT_EQ(px[2], uv / 8);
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
