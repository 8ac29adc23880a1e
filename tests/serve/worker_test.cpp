// Preparations in a worker process: the same answers as the server's own,
// bit for bit, for every call a worker takes; a huge band count's
// preparation stopped by a departed client or an edit, the worker gone; and
// the answers when the worker program is missing or is not a worker.
#include "serve/worker.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "serve/api.h"

namespace vxserve {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

ApiOptions Options() {
  ApiOptions options;
  options.pluginDir = VELORIX_PLUGIN_DIR;
  options.pluginDirGiven = true;
  options.threads = 2;
  return options;
}

// Every scene to a worker.
ApiOptions WorkerOptions(size_t memoryLimit = size_t{8} << 20) {
  ApiOptions options = Options();
  options.workerProgram = VELORIX_SERVE_PROGRAM;
  options.workerBandCount = -1;
  options.renderMemoryBytes = memoryLimit;
  return options;
}

std::string BodyOf(const Reply& r) {
  if (!r.file) return r.body;
  std::string out(r.file->Size(), '\0');
  for (uint64_t at = 0; at < out.size();) {
    const int64_t n = r.file->ReadAt(at, &out[at], out.size() - at);
    if (n <= 0) return "(unreadable)";
    at += static_cast<uint64_t>(n);
  }
  return out;
}

// No child of this process is left running or unreaped.
bool NoChildLeft() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

Reply SetValue(Api& api, const std::string& name, const Json& value,
               const char* target = "shader") {
  return api.Set(Json{{"name", name}, {"value", value}, {"target", target}}.dump());
}

struct SceneCase {
  const char* name;
  void (*build)(Api& api);
};

void DefaultScene(Api&) {}

void SaturnWithAlpha(Api& api) {
  ASSERT_EQ(api.LoadPreset(R"({"name":"saturn"})").status, 200);
  ASSERT_EQ(api.Press(R"({"id":10025})").status, 200);
  ASSERT_EQ(SetValue(api, "threshold_low", 0.125, "alpha").status, 200);
}

// Values whose bits a text form could lose: -0, a NaN, a sub-normal, and a
// gradient of odd knots.
void AwkwardValues(Api& api) {
  ASSERT_EQ(SetValue(api, "noise_offset", -0.0).status, 200);
  ASSERT_EQ(SetValue(api, "brightness", "nan").status, 200);
  ASSERT_EQ(SetValue(api, "density_offset", 4.9406564584124654e-324).status, 200);
  ASSERT_EQ(SetValue(api, "inner_radius", 0.1 + 0.2).status, 200);
  ASSERT_EQ(SetValue(api, "gradient_mode", 0).status, 200);
  ASSERT_EQ(SetValue(api, "generate_bands", true).status, 200);
  ASSERT_EQ(SetValue(api, "band_count", 300).status, 200);
  ASSERT_EQ(SetValue(api, "band_width_variation", 0.7).status, 200);
  ASSERT_EQ(SetValue(api, "gradient",
                     Json::array({{{"pos", 0.0},
                                   {"color", {1.0 / 3.0, 0.2, 0.7}},
                                   {"bias", 0.3},
                                   {"brightness", 1.5},
                                   {"interpolation", 2}},
                                  {{"pos", 1.0 / 7.0},
                                   {"color", {0.0, 1.0, 0.25}},
                                   {"bias", 0.5},
                                   {"brightness", 1.0},
                                   {"interpolation", 0}}}))
                .status,
            200);
}

struct CallCase {
  const char* name;
  Reply (*call)(Api& api);
};

const CallCase kCalls[] = {
    {"bands", [](Api& a) { return a.Bands(); }},
    {"profile",
     [](Api& a) {
       return a.Profile({{"n", "37"}});
     }},
    {"preview",
     [](Api& a) {
       return a.Render({{"size", "40"}}, nullptr);
     }},
    {"variation",
     [](Api& a) {
       return a.Render({{"size", "24"}, {"vary", "band_seed=5"}}, nullptr);
     }},
    {"exr download",
     [](Api& a) {
       return a.Render({{"size", "20x12"}, {"format", "exr"}, {"download", "1"}}, nullptr);
     }},
    {"pfm download",
     [](Api& a) {
       return a.Render({{"size", "33"}, {"format", "pfm"}, {"alpha", "0"}, {"download", "1"}},
                       nullptr);
     }},
};

const SceneCase kScenes[] = {
    {"default", DefaultScene},
    {"saturn with alpha", SaturnWithAlpha},
    {"awkward values", AwkwardValues},
};

class WorkerAnswers : public ::testing::TestWithParam<size_t> {};

// The answers of a server opened with options to every call, on the scene.
std::vector<Reply> Answers(const ApiOptions& options, const SceneCase& scene) {
  Api api;  // one host a process: one Api at a time
  std::string error;
  EXPECT_TRUE(api.Open(options, &error)) << error;
  scene.build(api);
  std::vector<Reply> out;
  for (const CallCase& call : kCalls) out.push_back(call.call(api));
  return out;
}

// One server prepares in process, the other hands every scene to a worker;
// with a small memory limit the worker's bodies arrive through a file.
TEST_P(WorkerAnswers, AreTheServersOwnBitForBit) {
  for (const SceneCase& scene : kScenes) {
    const std::vector<Reply> own = Answers(Options(), scene);
    const std::vector<Reply> delegated = Answers(WorkerOptions(GetParam()), scene);
    ASSERT_EQ(own.size(), delegated.size());
    for (size_t i = 0; i < own.size(); ++i) {
      SCOPED_TRACE(std::string(scene.name) + ", " + kCalls[i].name);
      const Reply &a = own[i], &b = delegated[i];
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(b.status, a.status) << b.body;
      EXPECT_EQ(b.type, a.type);
      EXPECT_EQ(b.filename, a.filename);
      EXPECT_EQ(BodyOf(b), BodyOf(a));
      EXPECT_EQ(b.file != nullptr, GetParam() < 1000 && !BodyOf(b).empty());
    }
  }
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(MemoryLimits, WorkerAnswers,
                         ::testing::Values(size_t{8} << 20, size_t{64}),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           return p.param < 1000 ? std::string("ThroughAFile")
                                                 : std::string("InMemory");
                         });

// The server's own threshold: only counts above it go to a worker, which a
// failing worker program shows.
TEST(Worker, OnlyCountsBeyondTheLimitGoToAWorker) {
  ApiOptions options = Options();
  options.workerProgram = "/nonexistent/velorix-serve";
  options.workerBandCount = 1000;
  Api api;
  std::string error;
  ASSERT_TRUE(api.Open(options, &error)) << error;
  ASSERT_EQ(SetValue(api, "band_count", 1000).status, 200);
  EXPECT_EQ(api.Bands().status, 200);
  ASSERT_EQ(SetValue(api, "band_count", 1001).status, 200);
  const Reply r = api.Bands();
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("cannot start a worker"), std::string::npos) << r.body;
  // The alpha copy's count counts where the copy is shaded.
  ASSERT_EQ(SetValue(api, "band_count", 10).status, 200);
  ASSERT_EQ(api.Press(R"({"id":10025})").status, 200);
  ASSERT_EQ(SetValue(api, "band_count", 5000, "alpha").status, 200);
  EXPECT_EQ(api.Bands().status, 200);  // the shader's bands alone
  EXPECT_EQ(api.Profile({{"n", "4"}}).status, 500);
  EXPECT_EQ(api.Render({{"size", "8"}, {"alpha", "0"}}, nullptr).status, 200);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 500);
}

// The largest band count prepares for over a minute; nobody waiting for it
// ends it at once, and no worker is left behind.
class HugePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiOptions options = Options();
    options.workerProgram = VELORIX_SERVE_PROGRAM;
    std::string error;
    ASSERT_TRUE(api.Open(options, &error)) << error;
    ASSERT_EQ(SetValue(api, "band_count", 2147483647).status, 200);
  }
  Api api;
};

TEST_F(HugePreparation, ADepartedClientStopsIt) {
  struct Call {
    const char* name;
    Reply (*call)(Api& api, const std::function<bool()>& wanted);
  };
  const Call calls[] = {
      {"bands", [](Api& a, const std::function<bool()>& w) { return a.Bands(w); }},
      {"profile",
       [](Api& a, const std::function<bool()>& w) {
         return a.Profile({{"n", "8"}}, w);
       }},
      {"render",
       [](Api& a, const std::function<bool()>& w) {
         return a.Render({{"size", "64"}}, w);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    const auto leaves = Clock::now() + std::chrono::milliseconds(300);
    const Reply r = c.call(api, [&]() { return Clock::now() < leaves; });
    EXPECT_EQ(r.status, 409) << r.body;
    // Well short of the preparation's minute.
    EXPECT_LT(Clock::now() - leaves, std::chrono::seconds(20));
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(HugePreparation, AnEditStopsIt) {
  std::atomic<int> status{0};
  std::thread listing([&]() { status = api.Bands([]() { return true; }).status; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(SetValue(api, "band_count", 20).status, 200);
  listing.join();
  EXPECT_EQ(status.load(), 409);
  EXPECT_TRUE(NoChildLeft());
  const Json bands = Json::parse(api.Bands().body);
  EXPECT_EQ(bands["count"], 20);
}

// What the server answers when its worker program is not one.
struct BrokenWorker {
  const char* name;
  const char* program;
  const char* says;
};

class BrokenWorkers : public ::testing::TestWithParam<BrokenWorker> {};

TEST_P(BrokenWorkers, AnswerAnError) {
  const WorkerResult r = RunWorker(GetParam().program, "{}", nullptr, 1 << 20);
  EXPECT_EQ(r.outcome, WorkerResult::Outcome::kFailed);
  EXPECT_NE(r.error.find(GetParam().says), std::string::npos) << r.error;
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BrokenWorkers,
    ::testing::Values(
        BrokenWorker{"Missing", "/nonexistent/velorix-serve", "cannot start a worker"},
        BrokenWorker{"EndsAtOnce", "/bin/true", "the worker ended early (exit status 0)"},
        BrokenWorker{"Fails", "/bin/false", "the worker ended early (exit status 1)"},
        // echo answers its arguments: a line that is no header.
        BrokenWorker{"AnswersNoHeader", "/bin/echo", "the worker's answer has no header"}),
    [](const ::testing::TestParamInfo<BrokenWorker>& p) { return std::string(p.param.name); });

TEST(Worker, ABadJobIsAnsweredNotRun) {
  for (const char* job : {"", "[]", R"({"call":"bands"})",
                          "{\"call\":\"bands\",\"query\":{},"
                          "\"plugin_dir\":\"/x\",\"plugin_dir_given\":true,\"engine\":0,"
                          "\"placement\":\"colour\",\"threads\":0,\"memory\":1,\"alpha\":false,"
                          "\"shader\":[{\"id\":10001,\"type\":1,\"f\":-1}],\"copy\":[]}"}) {
    const Reply r = Api::RunJob(job);
    EXPECT_EQ(r.status, 500) << job;
  }
}

}  // namespace
}  // namespace vxserve
