// The preview server's API handlers in process, on the real module, without
// HTTP: what the panel is generated from, the answers to bad requests,
// renders, scene changes, presets, cancellation and concurrent clients.
#include "serve/api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "serve/serve.h"
#include "vxhost/vxhost.h"

namespace vxserve {
namespace {

using Json = nlohmann::json;

// Each test gets a fresh Api opened on the real plugin directory, calls its handlers directly and
// reads the JSON or image that comes back. Values, scene, presets and the alpha copy live in that
// one Api, so the order of edits within a test matters while nothing carries over to the next
// test. Tests that need other options, or an Api that loses its module, are plain TESTs that open
// their own. Timing tests run a render or a preparation on a second thread and call other handlers
// on the test's thread meanwhile.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiOptions options;
    options.pluginDir = VELORIX_PLUGIN_DIR;
    options.pluginDirGiven = true;
    options.threads = 2;
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the tests can take an open Api
    // for granted.
    ASSERT_TRUE(api.Open(options, &error)) << error;
  }

  // Json::parse throws on anything that is not JSON, which fails the test, so a call to Body also
  // checks that the answer is JSON. Image replies must not go through it.
  static Json Body(const Reply& r) { return Json::parse(r.body); }

  // Finds a parameter by id in "params" (the shader's own panel) or "copy" (the alpha copy's). The
  // result points into state, so a named result needs a named state; a temporary state lasts only
  // to the end of the full expression.
  static const Json& Param(const Json& state, int id, const char* list = "params") {
    for (const Json& p : state[list]) {
      if (p["id"] == id) return p;
    }
    // Static, so the returned reference stays valid. Indexing this null value by key then throws,
    // which ends the test after the failure is recorded. A "copy" that is null has nothing to
    // iterate and ends here too.
    static const Json none;
    ADD_FAILURE() << "no parameter " << id;
    return none;
  }

  // Posts one edit as the page would. The value may be of any JSON type, so tests can send
  // numbers, booleans or text such as "nan"; target "alpha" edits the copy instead of the shader.
  Reply Set(const std::string& name, const Json& value, const char* target = "shader") {
    return api.Set(Json{{"name", name}, {"value", value}, {"target", target}}.dump());
  }

  Api api;
};

TEST_F(ApiTest, ParamsComeFromTheRegisteredDescription) {
  const Json state = Body(api.Params());
  ASSERT_EQ(state["params"].size(), 25u);
  EXPECT_EQ(state["groups"].size(), 5u);
  const Json& inner = Param(state, 10001);
  EXPECT_EQ(inner["name"], "RINGS_INNER_RADIUS");
  EXPECT_EQ(inner["key"], "inner_radius");
  EXPECT_EQ(inner["label"], "Inner radius");
  EXPECT_EQ(inner["type"], "float");
  EXPECT_EQ(inner["min"], -1.0);
  EXPECT_EQ(inner["max"], 2.0);
  const Json& mode = Param(state, 10009);
  ASSERT_EQ(mode["choices"].size(), 2u);
  EXPECT_EQ(mode["choices"][0]["label"], "Single colour");
  EXPECT_EQ(Param(state, 10006)["value"].size(), 6u);  // the default gradient's knots
  EXPECT_EQ(Param(state, 10025)["type"], "button");
  // Until the alpha button is pressed there is no copy, and the state says so with null rather
  // than an empty list.
  EXPECT_TRUE(state["copy"].is_null());
}

TEST_F(ApiTest, GreyingFollowsTheModuleAndKeepsValues) {
  ASSERT_EQ(Set("color_mode", 0).status, 200);
  ASSERT_EQ(Set("threshold_low", 0.25).status, 200);
  // The reply to an edit carries the whole state, so the greying can be read from it without
  // another Params call. The value set under mode 0 must still be 0.25 although mode 1 disables
  // the parameter.
  const Json state = Body(Set("color_mode", 1));
  EXPECT_FALSE(Param(state, 10014)["enabled"]);
  EXPECT_EQ(Param(state, 10014)["value"], 0.25);
  EXPECT_TRUE(Param(state, 10006)["enabled"]);
}

// One refused /api/set body: name becomes the test's suffix, what is the raw body, and contains is
// a part of the error text, not the whole of it.
struct BadRequest {
  const char* name;
  const char* what;
  int status;
  const char* contains;
};

class ApiBadSetTest : public ApiTest, public ::testing::WithParamInterface<BadRequest> {};

// Goes through api.Set directly rather than the Set helper, because several bodies are not even
// valid requests.
TEST_P(ApiBadSetTest, AnswersTheCommandLinesMessage) {
  const Reply r = api.Set(GetParam().what);
  EXPECT_EQ(r.status, GetParam().status) << r.body;
  EXPECT_NE(Body(r)["error"].get<std::string>().find(GetParam().contains), std::string::npos)
      << r.body;
  // Two of the bodies carry 0.5 for inner_radius, one with an unknown key and one for a missing
  // copy. Reading 0.0 here shows that a refused request is not applied in part.
  EXPECT_EQ(Param(Body(api.Params()), 10001)["value"], 0.0);  // nothing changed
}

// All answers are 400 except the edit of a copy that does not exist yet: that request is well
// formed but conflicts with the present state, hence 409. The value 1e12 is a valid JSON number
// but lies far beyond a 32-bit integer's 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiBadSetTest,
    ::testing::Values(
        BadRequest{"NotJson", "not json", 400, "/api/set: not valid JSON at byte 1"},
        BadRequest{"NotAnObject", "[1]", 400, "expected a JSON object"},
        BadRequest{"NoValue", R"({"name":"inner_radius"})", 400, "expected {\"name\""},
        BadRequest{"UnknownName", R"({"name":"nope","value":1})", 400, "unknown parameter"},
        BadRequest{"BadFloat", R"({"name":"inner_radius","value":"abc"})", 400,
                   "bad value 'abc' for RINGS_INNER_RADIUS (float)"},
        BadRequest{"IntOutOfRange", R"({"name":"band_count","value":1e12})", 400,
                   "RINGS_BAND_COUNT"},
        BadRequest{"Button", R"({"name":"set_up_alpha","value":1})", 400, "use /api/press"},
        BadRequest{"UnknownKey", R"({"name":"inner_radius","value":0.5,"x":1})", 400,
                   "unknown key 'x'"},
        BadRequest{"CopyBeforeButton", R"({"name":"inner_radius","value":0.5,"target":"alpha"})",
                   409, "press RINGS_SET_UP_ALPHA"},
        BadRequest{"EmptyGradient", R"({"name":"gradient","value":[]})", 400, "gradient"}),
    [](const ::testing::TestParamInfo<BadRequest>& p) { return p.param.name; });

// Every endpoint that takes a body refuses hostile JSON by name, before
// anything copies or walks it, and the server goes on answering.
struct HostileBody {
  const char* name;
  // A std::string rather than a C string, since one body holds a NUL in its middle and would be
  // cut short there.
  std::string body;
  // The exact text expected after the endpoint's path and ": ".
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileBody. It prints the short name in place of the struct's contents, which can be 100000
// brackets long.
void PrintTo(const HostileBody& b, std::ostream* os) {
  *os << b.name;
}

// Byte positions count from 0. In the NaN case the text before the value,
// {"name":"gamma","value":, takes bytes 0 to 23, so the fault is at byte 24. The NUL case passes
// its length, 27, because the literal would otherwise end at the NUL: 16 bytes before it, the NUL,
// and 10 after.
std::vector<HostileBody> HostileBodies() {
  const std::string deepValue = R"({"name":"gamma","value":)" + std::string(100000, '[');
  // The outer object is level 1, so the 64th bracket opens level 65, the first one too deep. The
  // brackets start at byte 5, which puts the fault at 5 + 63 = 68. The same sum for deepValue,
  // whose brackets start at byte 24, gives 87.
  const std::string deepUnknown = R"({"x":)" + std::string(100000, '[');
  const std::string badUtf8 = "{\"name\":\"gamma\",\"value\":\"\xff\"}";
  return {
      {"DeepValue", deepValue,
       "nested too deeply (more than 64 levels) at byte " +
           std::to_string(deepValue.find('[') + 63)},
      {"DeepUnknownKey", deepUnknown, "nested too deeply (more than 64 levels) at byte 68"},
      {"HugeNumber", R"({"name":"gamma","value":1e400})", "number out of range at byte 24"},
      {"NaN", R"({"name":"gamma","value":NaN})",
       "not valid JSON at byte 24 (value - invalid literal)"},
      {"InvalidUtf8", badUtf8, "invalid UTF-8 at byte " + std::to_string(badUtf8.find('\xff'))},
      {"Nul", std::string("{\"name\":\"gamma\",\0\"value\":1}", 27), "NUL at byte 16"},
      {"DuplicateKey", R"({"name":"gamma","name":"gamma","value":1})", "duplicate key 'name'"},
  };
}

using Endpoint = Reply (Api::*)(const std::string&);
// Pairs a handler with its path, since the path is the prefix of the error text it must answer.
struct NamedEndpoint {
  const char* path;
  Endpoint call;
};

// An endpoint that takes a JSON body belongs in this table, so that the hostile bodies are sent to
// it as well.
const NamedEndpoint kBodyEndpoints[] = {
    {"/api/set", &Api::Set},
    {"/api/scene", &Api::Scene},
    {"/api/preset", &Api::LoadPreset},
    {"/api/press", &Api::Press},
};

class ApiHostileBodyTest : public ApiTest, public ::testing::WithParamInterface<HostileBody> {};

// The same body goes to all the endpoints in the table, even where its keys mean nothing to them.
// The answers differ only in the path, so the JSON faults must be found before an endpoint looks
// at its own keys.
TEST_P(ApiHostileBodyTest, EveryEndpointNamesTheFault) {
  for (const NamedEndpoint& e : kBodyEndpoints) {
    const Reply r = (api.*e.call)(GetParam().body);
    EXPECT_EQ(r.status, 400) << e.path;
    EXPECT_EQ(Body(r)["error"], std::string(e.path) + ": " + GetParam().error) << e.path;
  }
  EXPECT_EQ(api.Params().status, 200);
  // A valid edit after the four refusals shows that none of them left the Api unable to go on.
  EXPECT_EQ(Set("inner_radius", 0.25).status, 200) << "the API goes on taking edits";
}

INSTANTIATE_TEST_SUITE_P(Bodies, ApiHostileBodyTest, ::testing::ValuesIn(HostileBodies()),
                         [](const ::testing::TestParamInfo<HostileBody>& p) {
                           return std::string(p.param.name);
                         });

// A query name that is not UTF-8 is quoted in the answer as U+FFFD, and
// the answer stays JSON (found by fuzz_serve_api: the dump threw).
TEST_F(ApiTest, QueryNamesThatAreNotUtf8AreAnsweredAsJson) {
  const std::string name = "\xff\xfe";
  // Both replies are made before the loop starts, and the list keeps them alive through it.
  // Command and Render are both asked because each quotes the unknown query name in its error.
  for (const Reply& r : {api.Command({{name, "74"}}), api.Render({{name, "1"}}, nullptr)}) {
    EXPECT_EQ(r.status, 400);
    const Json body = Body(r);
    // These three bytes are U+FFFD in UTF-8. Body has already parsed the answer, so the
    // replacement happened before the JSON was written.
    EXPECT_NE(body["error"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << r.body;
  }
}

// Sizes and sample counts are tried on both sides of their ranges: 0 and 4097, 0 and 17. Asking
// for alpha without a copy is 409, as it is for an edit of the missing copy; the other cases are
// 400.
TEST_F(ApiTest, BadRenderQueriesAre4xx) {
  const std::vector<std::pair<Query, int>> cases = {
      {{{"size", "0"}}, 400},     {{{"size", "4097"}}, 400},           {{{"format", "gif"}}, 400},
      {{{"depth", "12"}}, 400},   {{{"layout", "ring"}}, 400},         {{{"samples", "0"}}, 400},
      {{{"samples", "17"}}, 400}, {{{"colour_space", "linear"}}, 400}, {{{"alpha", "1"}}, 409},
      {{{"bogus", "1"}}, 400},
  };
  for (const auto& [query, status] : cases) {
    // Each query has a single entry, so its first key is enough to name the failing case.
    EXPECT_EQ(api.Render(query, nullptr).status, status) << query.begin()->first;
  }
  // The command text is built from the same kind of query, so a layout the renderer refuses must
  // be refused here too and not be printed as a command.
  EXPECT_EQ(api.Command({{"layout", "ring"}}).status, 400);
  EXPECT_EQ(api.Command({{"size", "64"}}).status, 200);
}

TEST_F(ApiTest, RenderIsAPngThatFollowsEdits) {
  const Reply a = api.Render({{"size", "32"}}, nullptr);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.type, "image/png");
  // A PNG starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(a.body.substr(1, 3), "PNG");
  ASSERT_EQ(Set("brightness", 0.3).status, 200);
  const Reply b = api.Render({{"size", "32"}}, nullptr);
  EXPECT_NE(a.body, b.body);
  // A PFM header is the type (PF for colour), the width and height, then a scale whose minus sign
  // means little-endian floats. The first 9 characters stop right after that sign. The size 16x8
  // also shows that width comes first.
  EXPECT_EQ(api.Render({{"size", "16x8"}, {"format", "pfm"}}, nullptr).body.substr(0, 9),
            "PF\n16 8\n-");
}

TEST_F(ApiTest, AlphaButtonMakesACopyWithItsOwnPanelAndRgba) {
  const Json state = Body(api.Press(R"({"id":10025})"));
  ASSERT_TRUE(state["alpha"]);
  // The copy has the button as well, but disabled, so a copy cannot be made from the copy.
  EXPECT_FALSE(Param(state, 10025, "copy")["enabled"]);
  ASSERT_EQ(Set("brightness", 0.2, "alpha").status, 200);
  const Json after = Body(api.Params());
  // The edit was aimed at the copy: its brightness is 0.2 while the shader's own stays 0.0.
  EXPECT_EQ(Param(after, 10003, "copy")["value"], 0.2);
  EXPECT_EQ(Param(after, 10003)["value"], 0.0);
  const Reply png = api.Render({{"size", "8"}}, nullptr);
  ASSERT_EQ(png.status, 200);
  // Byte 25 is the colour type in the PNG header: 8 bytes of signature, 4 of chunk length, 4 of
  // chunk type, 4 of width, 4 of height, then the bit depth at 24.
  EXPECT_EQ(static_cast<int>(png.body[25]), 6);  // RGBA
  const Json command = Body(api.Command({{"size", "8"}}));
  // Only values that were changed appear. The shader still has its defaults, so the command has an
  // --alpha-set and no option for the shader's own values.
  EXPECT_EQ(command["command"], std::string("velorix-render render --plugin ") +
                                    VELORIX_PLUGIN_DIR +
                                    " --alpha --alpha-set brightness=0.2 --size 8 -o velorix.png");
  // Parameter 10001 exists but is a float, and only a button can be pressed.
  EXPECT_EQ(api.Press(R"({"id":10001})").status, 400);
}

TEST_F(ApiTest, SceneChangesKeepValuesAndTheCopy) {
  ASSERT_EQ(Set("gamma", 1.5).status, 200);
  ASSERT_EQ(api.Press(R"({"id":10025})").status, 200);
  ASSERT_EQ(Set("contrast", 0.5, "alpha").status, 200);
  // Both the shader's gamma and the copy's contrast are set before the change, so that values of
  // each must be carried over to the new scene.
  Json state = Body(api.Scene(R"({"placement":"colour-layer","engine":7})"));
  EXPECT_EQ(state["placement"], "colour-layer");
  EXPECT_EQ(Param(state, 10012)["value"], 1.5);
  ASSERT_TRUE(state["alpha"]);
  EXPECT_EQ(Param(state, 10011, "copy")["value"], 0.5);
  // Availability is worked out anew for the new placement, even though the values are kept.
  EXPECT_FALSE(Param(state, 10017)["enabled"]);
  state = Body(api.Scene(R"({"placement":"none","engine":0})"));
  EXPECT_FALSE(state["alpha"]);  // no material, no copy
  EXPECT_EQ(api.Scene(R"({"placement":"roof"})").status, 400);
  EXPECT_EQ(api.Scene(R"({"engine":"seven"})").status, 400);
}

// The saved body is posted back to LoadPreset unchanged, so the format SavePreset writes must be
// one that LoadPreset reads.
TEST_F(ApiTest, SavedPresetLoadsBackToTheSameParameters) {
  ASSERT_EQ(api.LoadPreset(R"({"name":"saturn"})").status, 200);
  // JSON has no NaN number, so it travels as text. This also keeps the comparisons below
  // meaningful, as parsed JSON cannot contain a NaN that would differ from itself.
  ASSERT_EQ(Set("inner_radius", "nan").status, 200);
  const Json before = Body(api.Params())["params"];
  const std::string saved = api.SavePreset().body;
  ASSERT_EQ(api.LoadPreset(R"({"name":"ice"})").status, 200);
  // Without a real difference here the reload below would prove nothing, since the parameters
  // could simply have stayed as they were.
  EXPECT_NE(Body(api.Params())["params"], before);
  ASSERT_EQ(api.LoadPreset(saved).status, 200);
  EXPECT_EQ(Body(api.Params())["params"], before);
  EXPECT_EQ(api.LoadPreset(R"({"name":"pluto"})").status, 400);
  EXPECT_EQ(api.LoadPreset(R"({"set":{"gamma":"x"}})").status, 400);
  // One byte over the limit. The body is only spaces and not JSON, so 413 rather than 400 shows
  // that the size is answered ahead of the syntax.
  EXPECT_EQ(api.LoadPreset(std::string(kMaxBodyBytes + 1, ' ')).status, 413);
}

TEST_F(ApiTest, SavedPresetKeepsTheAlphaCopyAndThePlanet) {
  ASSERT_EQ(api.LoadPreset(R"({"name":"saturn"})").status, 200);
  ASSERT_EQ(api.Press(R"({"id":10025})").status, 200);
  ASSERT_EQ(Set("brightness", 0.2, "alpha").status, 200);
  ASSERT_EQ(api.Scene(R"({"planet_radius":0.3,"planet_colour":[0.5,0.25,1]})").status, 200);
  const Json saved = Body(api.SavePreset());
  ASSERT_TRUE(saved.contains("alpha")) << saved.dump();
  // The copy's own values: its edit, and the grey gradient of Saturn's
  // alpha block.
  EXPECT_EQ(saved["alpha"]["set"], (Json{{"RINGS_BRIGHTNESS", 0.2}}));
  // The copy's gradient has as many knots as the shader's but other colours.
  EXPECT_EQ(saved["alpha"]["gradient"].size(), saved["gradient"].size());
  EXPECT_NE(saved["alpha"]["gradient"], saved["gradient"]);
  EXPECT_EQ(saved["scene"], (Json{{"planet_radius", 0.3}, {"planet_colour", {0.5, 0.25, 1.0}}}));
  // Loaded again over another scene: the copy takes the block and the
  // planet comes back. (The command line's render of the file is compared
  // with the page's in the browser test.)
  ASSERT_EQ(api.LoadPreset(R"({"name":"ice"})").status, 200);
  // Checks that the other preset really replaced the planet, so that finding it again below is due
  // to the load.
  EXPECT_NE(Body(api.Params())["scene"], saved["scene"]);
  ASSERT_EQ(api.LoadPreset(saved.dump()).status, 200);
  EXPECT_EQ(Param(Body(api.Params()), 10003, "copy")["value"], 0.2);
  EXPECT_EQ(Body(api.Params())["scene"], saved["scene"]);
}

// With no copy yet, a preset's alpha block has nothing to act on, but saving must not lose it.
TEST_F(ApiTest, APresetsAlphaBlockIsSavedBeforeTheButton) {
  ASSERT_EQ(api.LoadPreset(R"({"alpha":{"set":{"contrast":0.5}}})").status, 200);
  // The value comes back as the string "0.5", whereas a copy that exists is saved with numbers,
  // such as 0.2 in the test above.
  EXPECT_EQ(Body(api.SavePreset())["alpha"], (Json{{"set", {{"contrast", "0.5"}}}}));
  // Loading a preset without an alpha block drops the earlier one, so blocks do not pile up from
  // one preset to the next.
  ASSERT_EQ(api.LoadPreset(R"({"set":{"gamma":2}})").status, 200);
  EXPECT_FALSE(Body(api.SavePreset()).contains("alpha"));
}

TEST_F(ApiTest, NamedPresetsBringTheirPlanet) {
  const Json plain = Body(api.Params())["scene"];
  ASSERT_EQ(api.LoadPreset(R"({"name":"saturn-wide"})").status, 200);
  // The quotient is about 0.43. EXPECT_DOUBLE_EQ allows for the last few bits, which may differ
  // after the trip through JSON.
  EXPECT_DOUBLE_EQ(Body(api.Params())["scene"]["planet_radius"].get<double>(), 60268.0 / 140180.0);
  ASSERT_EQ(api.LoadPreset(R"({"name":"dusty"})").status, 200);
  // The planet of the preset loaded before must not linger: the scene is again what it was at the
  // start.
  EXPECT_EQ(Body(api.Params())["scene"], plain);
}

TEST_F(ApiTest, ThePlanetIsCheckedAndChangesNothingElse) {
  const uint64_t revision = Body(api.Params())["revision"];
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"planet_radius":0})", "planet_radius"},
      {R"({"planet_radius":"big"})", "planet_radius"},
      {R"({"planet_radius":1e9})", "planet_radius"},
      {R"({"planet_colour":[1,0]})", "planet_colour"},
      {R"({"planet_colour":[1,0,2]})", "planet_colour"},
      {R"({"planet_colour":"red"})", "planet_colour"},
  };
  // The cases cover a radius that is zero, not a number or too large, and a colour with too few
  // components, one out of range, or the wrong type. The error must name the offending key.
  for (const auto& [body, message] : bad) {
    const Reply r = api.Scene(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_NE(r.body.find(message), std::string::npos) << r.body;
  }
  // The revision counts accepted changes, so six refusals leave it alone and the one good change
  // below adds exactly 1.
  EXPECT_EQ(Body(api.Params())["revision"], revision);
  const Json state = Body(api.Scene(R"({"planet_radius":0.25})"));
  EXPECT_EQ(state["scene"]["planet_radius"], 0.25);
  EXPECT_EQ(state["revision"], revision + 1);
  EXPECT_EQ(state["placement"], "colour");
  // The spelling planet_color is accepted on input, but the state always answers with
  // planet_colour.
  EXPECT_EQ(Body(api.Scene(R"({"planet_color":[0,0,1]})"))["scene"]["planet_colour"],
            (Json{0.0, 0.0, 1.0}));
}

TEST_F(ApiTest, AVariationRendersOneEditAndLeavesTheScene) {
  ASSERT_EQ(api.LoadPreset(R"({"name":"banded"})").status, 200);
  const Json before = Body(api.Params());
  // The vary entry applies one edit to this render only. The steps below show it three ways: the
  // state is untouched, a plain render differs, and making the same edit for good gives the same
  // bytes.
  const Reply varied = api.Render({{"size", "32"}, {"vary", "band_seed=99"}}, nullptr);
  ASSERT_EQ(varied.status, 200) << varied.body;
  EXPECT_EQ(Body(api.Params()), before) << "values and revision unchanged";
  EXPECT_NE(api.Render({{"size", "32"}}, nullptr).body, varied.body);
  ASSERT_EQ(Set("band_seed", 99).status, 200);
  EXPECT_EQ(api.Render({{"size", "32"}}, nullptr).body, varied.body);
  // In order: a value that does not parse, an unknown name, a missing equals sign, and a gradient,
  // which cannot be varied.
  for (const char* bad : {"band_seed=x", "nothing=1", "band_seed", "gradient=0:1,1,1"}) {
    EXPECT_EQ(api.Render({{"size", "8"}, {"vary", bad}}, nullptr).status, 400) << bad;
  }
}

TEST_F(ApiTest, AnEditCancelsTheRenderInFlight) {
  std::atomic<bool> started{false};
  Reply big;
  std::thread render([&]() {
    // The render calls this function to ask whether its client still wants the result. Here it
    // says yes every time and serves to tell the test's thread that the render has begun, so only
    // the edit can stop it.
    big = api.Render({{"size", "2048"}}, [&]() {
      started.store(true);
      return true;
    });
  });
  while (!started.load()) std::this_thread::yield();
  EXPECT_EQ(Set("gamma", 2.0).status, 200);
  render.join();
  // Read only after the join, so big needs no lock. The text is cut because a render that was not
  // cancelled would put a whole image in the message.
  EXPECT_EQ(big.status, 409) << big.body.substr(0, 80);
}

TEST_F(ApiTest, AClientThatGoesAwayStopsItsRender) {
  // A client that is gone gets the same 409 as a cancelled render. The small render after it shows
  // that the abandoned one gave its place back.
  const Reply r = api.Render({{"size", "2048"}}, []() { return false; });
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 200);
}

// Threads 0 and 2 edit gamma while 1 and 3 render and read the bands, ten rounds each.
TEST_F(ApiTest, ConcurrentClientsAreSerialised) {
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t]() {
      for (int i = 0; i < 10; ++i) {
        if (t % 2 == 0) {
          if (Set("gamma", 1.0 + 0.1 * i).status != 200) failures++;
        } else {
          const Reply r = api.Render({{"size", "16"}}, nullptr);
          // A 409 is expected here, as an edit or the other thread's newer preview may cancel this
          // render. Any other failure counts.
          if (r.status != 200 && r.status != 409) {
            ADD_FAILURE() << r.status << " " << r.body;
            failures++;
          }
          if (api.Bands().status != 200) failures++;
        }
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(failures.load(), 0);
  // Whichever editing thread finishes last, its last edit has i = 9, so gamma ends at 1.0 + 0.9 =
  // 1.9 in any interleaving. The tolerance covers the rounding of 0.1 * i.
  EXPECT_NEAR(Param(Body(api.Params()), 10012)["value"].get<double>(), 1.9, 1e-12);
}

// A render that runs until an edit or the client stops it: 2048² at 16
// samples a pixel takes far longer than the calls made meanwhile.
class LongRender {
 public:
  // Returns only once the render is under way, so calls made after it run alongside the render. An
  // empty wanted stands for a client that stays; download makes it a render that newer previews do
  // not cancel.
  explicit LongRender(Api& api, std::function<bool()> wanted = nullptr, bool download = false) {
    Query query = {{"size", "2048"}, {"samples", "16"}};
    if (download) query["download"] = "1";
    // The thread outlives the constructor's parameters, so wanted and query are captured by copy.
    // The Api is held by reference and must outlive this object.
    thread_ = std::thread([this, &api, wanted, query]() {
      reply_ = api.Render(query, [this, wanted]() {
        // The second question comes from the running render, after it has
        // copied the scene (the first one when it got its turn).
        if (++asked_ >= 2) started_.store(true);
        return wanted ? wanted() : true;
      });
      // Set after reply_ has been stored, so Done() tells that Render has returned.
      done_.store(true);
    });
    while (!started_.load()) std::this_thread::yield();
  }
  // Destroying a joinable std::thread would terminate the program. The destructor waits but does
  // not stop the render, so a test should end it first with an edit or through wanted.
  ~LongRender() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(); }
  // To be called once, since a thread cannot be joined twice. The join makes reply_ readable
  // without a lock, and the reference is good for the life of this object.
  const Reply& Join() {
    thread_.join();
    return reply_;
  }

 private:
  std::atomic<bool> started_{false}, done_{false};
  std::atomic<int> asked_{0};
  Reply reply_;
  std::thread thread_;
};

TEST_F(ApiTest, ARenderLeavesTheSceneFreeForEveryOtherHandler) {
  LongRender render(api);
  EXPECT_EQ(api.Params().status, 200);
  EXPECT_EQ(api.Profile({{"n", "32"}}).status, 200);
  EXPECT_EQ(api.Bands().status, 200);
  EXPECT_EQ(api.Command({}).status, 200);
  EXPECT_EQ(api.SavePreset().status, 200);
  // This must come before the edit: if the render had already ended, the calls above would not
  // have shown that they can run beside it.
  EXPECT_FALSE(render.Done()) << "the render ended before the other handlers answered";
  ASSERT_EQ(Set("gamma", 2.0).status, 200);  // and an edit stops it
  EXPECT_EQ(render.Join().status, 409);
  // The Api is new for this test, so the one cancelled render is the whole count.
  EXPECT_EQ(Body(api.Status())["cancelled"], 1);
}

// Handlers that prepare the shader as a render does. With a huge band count
// and a host that refuses every block past a small one, preparation makes
// one refused request per draw: seconds of it, in little memory, and the
// refusals show that it is under way.
struct PreparingHandler {
  const char* name;
  // Takes the Api as an argument because the handlers are listed before any fixture, and so any
  // Api, exists.
  std::function<Reply(Api&)> call;
};

void PrintTo(const PreparingHandler& handler, std::ostream* os) {
  *os << handler.name;
}

// Enough draws for seconds of preparation; the sanitizers make each draw
// several times slower, and need fewer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int32_t kPreparingBandCount = 1 << 23;
#else
// That is 67108864 bands, eight times the 8388608 used under the sanitizers.
constexpr int32_t kPreparingBandCount = 1 << 26;
#endif

class ApiPreparationTest : public ApiTest,
                           public ::testing::WithParamInterface<PreparingHandler> {};

// Sets up a slow preparation, waits for the first refused allocation as the sign that it has
// begun, then calls other handlers while it runs. Unlike a render, the preparing handler is not
// cancelled by an edit and must still answer 200.
TEST_P(ApiPreparationTest, OtherHandlersAndEditsAnswerWhileItPrepares) {
  ASSERT_EQ(Set("generate_bands", true).status, 200);
  ASSERT_EQ(Set("band_count", kPreparingBandCount).status, 200);
  vxhost::Host* host = vxhost::Host::Current();
  ASSERT_NE(host, nullptr);
  const size_t formerLimit = host->AllocationLimit();
  // Blocks above 65536 bytes are now refused. The limit belongs to the host and not to this test,
  // so the former one is kept to be put back.
  host->SetAllocationLimit(size_t{1} << 16);
  // Read before the handler's thread starts, so that even its first refusal counts as a change.
  const int64_t refusedBefore = host->Memory().failedAllocations;
  std::atomic<bool> done{false};
  Reply prepared;
  std::thread handler([&]() {
    prepared = GetParam().call(api);
    done.store(true);
  });
  // The second condition ends the wait if the handler returns without any refusal; the assertion
  // below then reports it.
  while (host->Memory().failedAllocations == refusedBefore && !done.load()) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(done.load()) << "the preparation ended before it could be watched";
  const uint64_t revision = Body(api.Status())["revision"].get<uint64_t>();
  EXPECT_EQ(api.Params().status, 200);
  EXPECT_EQ(Set("gamma", 2.0).status, 200);
  // Exactly one more than before: the edit counts, and the preparation under way does not.
  EXPECT_EQ(Body(api.Status())["revision"].get<uint64_t>(), revision + 1);
  EXPECT_FALSE(done.load()) << "the other handlers waited for the preparation";
  handler.join();
  // Only after the join. Lifting the limit sooner would let the running preparation have its large
  // blocks.
  host->SetAllocationLimit(formerLimit);
  EXPECT_EQ(prepared.status, 200) << prepared.body.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ApiPreparationTest,
    ::testing::Values(PreparingHandler{"Bands", [](Api& api) { return api.Bands(); }},
                      PreparingHandler{"Profile",
                                       [](Api& api) {
                                         return api.Profile({{"n", "4"}});
                                       }}),
    [](const ::testing::TestParamInfo<PreparingHandler>& handler) { return handler.param.name; });

TEST_F(ApiTest, ASceneChangeWaitsForTheRendersOfTheFormerScene) {
  // With the copy made, the running render involves the alpha material as well as the shader.
  ASSERT_EQ(api.Press(R"({"id":10025})").status, 200);
  LongRender render(api);
  // The render holds clones of the former host's nodes: the change cancels
  // it and waits for it to let them go (the sanitizer runs see to it that
  // nothing of the former host is touched after).
  const Json state = Body(api.Scene(R"({"engine":7})"));
  // The scene change had already returned, so this only collects the cancelled render's reply.
  EXPECT_EQ(render.Join().status, 409);
  EXPECT_EQ(state["engine"], 7);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 200);
}

TEST(ApiRenderSlots, RendersBeyondTheSlotsWaitThen503) {
  Api api;
  ApiOptions options;
  options.pluginDir = VELORIX_PLUGIN_DIR;
  options.pluginDirGiven = true;
  options.threads = 2;
  // One slot, and a short wait for it, so that a second render is turned away after 200 ms.
  options.renderSlots = 1;
  options.renderWaitMs = 200;
  std::string error;
  ASSERT_TRUE(api.Open(options, &error)) << error;
  // Declared before the render, and so destroyed after it: the render's thread reads this flag
  // until it is joined.
  std::atomic<bool> keep{true};
  LongRender render(
      api, [&keep]() { return keep.load(); }, true);
  // Both renders are downloads, so neither cancels the other and the second can only wait for the
  // slot.
  const Reply busy = api.Render({{"size", "8"}, {"download", "1"}}, nullptr);
  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_FALSE(render.Done());
  // The next time the render asks, it hears that the client has gone, ends with 409 and frees the
  // slot for the render below.
  keep.store(false);  // the first client leaves
  EXPECT_EQ(render.Join().status, 409);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 200);
}

TEST(ApiRenderMemory, ALargeFileIsKeptInATemporaryFileWithTheSameBytes) {
  ApiOptions options;
  options.pluginDir = VELORIX_PLUGIN_DIR;
  options.pluginDirGiven = true;
  options.threads = 2;
  std::string error;
  const Query query = {{"size", "64x32"}, {"format", "pfm"}};
  std::string expected;
  {
    Api inMemory;  // one host at a time: this one goes before the next
    ASSERT_TRUE(inMemory.Open(options, &error)) << error;
    const Reply kept = inMemory.Render(query, nullptr);
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.file, nullptr);
    expected = kept.body;
  }
  // Three 4-byte floats a pixel make 64 * 32 * 12 = 24576 bytes, and the header comes on top.
  ASSERT_GT(expected.size(), 64u * 32u * 12u);

  // Far below the size of the file, so the same query must now take the other path: an empty body
  // and the bytes in r.file.
  options.renderMemoryBytes = 1000;
  Api spilling;
  ASSERT_TRUE(spilling.Open(options, &error)) << error;
  const Reply r = spilling.Render(query, nullptr);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.body.empty());
  ASSERT_NE(r.file, nullptr);
  ASSERT_EQ(r.file->Size(), expected.size());
  std::string body(expected.size(), '\0');
  ASSERT_EQ(r.file->ReadAt(0, body.data(), body.size()), static_cast<int64_t>(body.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print some 24 kB of binary data.
  EXPECT_TRUE(body == expected);
}

TEST_F(ApiTest, ANewerPreviewCancelsTheOlderButNoDownload) {
  LongRender older(api);
  // Finishing this small preview takes no edit: its arrival alone cancels the older one.
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 200);
  EXPECT_EQ(older.Join().status, 409);

  LongRender download(api, nullptr, true);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 200);
  // Checked after the small preview has been answered, so the two did run side by side.
  EXPECT_FALSE(download.Done()) << "a preview ended the download";
  ASSERT_EQ(Set("gamma", 2.0).status, 200);  // an edit ends it
  EXPECT_EQ(download.Join().status, 409);
}

// A module that can no longer be loaded when the scene is rebuilt: every
// handler answers an error and none touches a scene that is gone.
TEST(ApiLostModule, AnswersErrorsAfterAFailedRebuild) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart; a leftover from an earlier run with the
  // same id is removed first.
  const fs::path dir =
      fs::temp_directory_path() / ("velorix-serve-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(VELORIX_PLUGIN_DIR, dir, fs::copy_options::recursive);
  Api api;
  ApiOptions options;
  options.pluginDir = dir.string();
  options.pluginDirGiven = true;
  std::string error;
  ASSERT_TRUE(api.Open(options, &error)) << error;
  // Removed only after Open has loaded the module, so it is the rebuild below that finds nothing
  // to load.
  fs::remove_all(dir);
  // The request that sets off the failed rebuild answers 500. Those after it find no scene and
  // answer 503, whether they would read, edit or render.
  EXPECT_EQ(api.Scene(R"({"engine":7})").status, 500);
  EXPECT_EQ(api.Params().status, 503);
  EXPECT_EQ(api.Render({{"size", "8"}}, nullptr).status, 503);
  EXPECT_EQ(api.Set(R"({"name":"gamma","value":2})").status, 503);
  EXPECT_EQ(api.Press(R"({"id":10025})").status, 503);
  EXPECT_EQ(api.Bands().status, 503);
  EXPECT_EQ(api.Profile({}).status, 503);
  EXPECT_EQ(api.SavePreset().status, 503);
  EXPECT_EQ(api.Command({}).status, 503);
}

TEST(ServeOrigin, HostAndOriginMustNameTheServedOrigin) {
  const std::vector<std::string> loop = AllowedHosts("127.0.0.1", 8080);
  struct Case {
    const char* host;
    // Null stands for a request without an Origin header, which differs from the literal text
    // "null" that browsers send for opaque origins.
    const char* origin;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", nullptr, true},
      {"localhost:8080", "http://localhost:8080", true},
      {"[::1]:8080", nullptr, true},
      {"127.0.0.1:8081", nullptr, false},
      {"rebound.example:8080", nullptr, false},
      {"127.0.0.1:8080", "http://rebound.example", false},
      {"127.0.0.1:8080", "null", false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(loop, c.host, c.origin ? c.origin : "", c.origin != nullptr), c.ok)
        << c.host << " " << (c.origin ? c.origin : "-");
  }
  const std::vector<std::string> lan = AllowedHosts("192.168.1.5", 80);
  EXPECT_TRUE(SameOrigin(lan, "192.168.1.5:80", "", false));
  // A server bound to a LAN address is not reachable as localhost, so that name is accepted only
  // for loopback binds.
  EXPECT_FALSE(SameOrigin(lan, "localhost:80", "", false));
  EXPECT_TRUE(IsLoopback("127.0.0.2"));
  EXPECT_FALSE(IsLoopback("0.0.0.0"));
}

TEST(ServeOrigin, APagesOfOtherSitesAreRefused) {
  const std::vector<std::string> loop = AllowedHosts("127.0.0.1", 8080);
  struct Case {
    const char* name;
    RequestSender sender;
    bool ok;
  };
  // Builds a request to the right host in which a null argument means that the header is absent.
  // The has... flags keep an absent header apart from an empty one.
  auto sender = [](const char* fetchSite, const char* referer) {
    RequestSender s;
    s.host = "127.0.0.1:8080";
    s.hasSecFetchSite = fetchSite != nullptr;
    s.secFetchSite = fetchSite ? fetchSite : "";
    s.hasReferer = referer != nullptr;
    s.referer = referer ? referer : "";
    return s;
  };
  RequestSender foreignHost = sender(nullptr, nullptr);
  foreignHost.host = "rebound.example:8080";
  const Case cases[] = {
      {"the page", sender("same-origin", "http://127.0.0.1:8080/"), true},
      {"typed into the address bar", sender("none", nullptr), true},
      {"curl", sender(nullptr, nullptr), true},
      {"the page under another loopback name", sender("same-origin", "http://localhost:8080/x"),
       true},
      {"an img on another site", sender("cross-site", "https://example.com/"), false},
      {"a sibling subdomain", sender("same-site", nullptr), false},
      {"a foreign Referer alone", sender(nullptr, "http://example.com/"), false},
      {"a Referer that only starts like ours", sender(nullptr, "http://127.0.0.1:8080.evil/"),
       false},
      {"another port", sender(nullptr, "http://127.0.0.1:8081/"), false},
      {"neither Origin nor Sec-Fetch-Site, foreign Host", foreignHost, false},
  };
  for (const Case& c : cases) {
    // RefusedSender answers with text, and empty text means that the request is accepted. The
    // Referer cases show that its whole origin must match: "8080.evil" begins like the served one
    // and 8081 differs only in the port.
    EXPECT_EQ(RefusedSender(loop, c.sender).empty(), c.ok) << c.name;
  }
}

TEST(ServeOrigin, TheHostsAreThoseTheSocketServes) {
  // The last entry is the long form of ::1. Binding to either form must accept the browser's
  // [::1].
  const std::vector<std::string> interfaces = {"127.0.0.1", "::1", "192.168.1.5", "fe80::1",
                                               "0:0:0:0:0:0:0:1"};
  struct Case {
    const char* bind;
    int port;
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.2", 8080, "127.0.0.2:8080", true},
      {"127.0.0.2", 8080, "127.0.0.1:8080", false},  // not served there
      {"127.0.0.2", 8080, "localhost:8080", false},
      {"::1", 8080, "[::1]:8080", true},
      {"0:0:0:0:0:0:0:1", 8080, "[::1]:8080", true},
      {"::1", 8080, "localhost:8080", true},
      {"0.0.0.0", 8080, "192.168.1.5:8080", true},
      {"0.0.0.0", 8080, "127.0.0.1:8080", true},
      {"0.0.0.0", 8080, "localhost:8080", true},
      {"0.0.0.0", 8080, "box:8080", true},
      {"0.0.0.0", 8080, "[fe80::1]:8080", false},  // an IPv4 socket
      {"0.0.0.0", 8080, "0.0.0.0:8080", false},
      {"0.0.0.0", 8080, "rebound.example:8080", false},
      {"::", 8080, "[fe80::1]:8080", true},
      {"::", 8080, "192.168.1.5:8080", true},
      {"::", 8080, "[::1]:8080", true},
      {"192.168.1.5", 80, "192.168.1.5", true},  // browsers drop port 80
      {"192.168.1.5", 80, "192.168.1.5:80", true},
      {"192.168.1.5", 8080, "192.168.1.5", false},
  };
  for (const Case& c : cases) {
    // The interface list and the machine name "box" are passed in, so the result does not depend
    // on the machine that runs the test.
    const std::vector<std::string> allowed = AllowedHostsFor(c.bind, c.port, interfaces, "box");
    EXPECT_EQ(SameOrigin(allowed, c.host, "", false), c.ok) << c.bind << " " << c.host;
    // The same name sent as an Origin must get the same verdict as it does as a Host, also where
    // port 80 is left out.
    EXPECT_EQ(SameOrigin(allowed, c.host, std::string("http://") + c.host, true), c.ok)
        << c.bind << " " << c.host << " as Origin";
  }
  // The first form is a loopback one when the socket serves the loopback.
  EXPECT_EQ(AllowedHostsFor("0.0.0.0", 1, interfaces, "box").front(), "127.0.0.1:1");
  // The machine's own interfaces include a loopback one.
  bool loopback = false;
  for (const std::string& a : LocalAddresses()) loopback = loopback || IsLoopback(a);
  EXPECT_TRUE(loopback);
}

// In size=8%784 the escape %78 is an x, giving 8x4. Of a repeated name the last value wins, an
// empty piece between two ampersands is dropped, and a name without an equals sign gets an empty
// value. A plus is a space while %2B is a plus, and a malformed escape such as %zz stays as it is.
TEST(ServeQuery, TargetsSplitAndDecodeAsBrowsersEncodeThem) {
  struct Case {
    const char* target;
    const char* path;
    Query query;
  };
  const Case cases[] = {
      {"/api/render", "/api/render", {}},
      {"/api/render?size=8%784&format=pfm", "/api/render", {{"size", "8x4"}, {"format", "pfm"}}},
      {"/x?a=1&a=2&&b", "/x", {{"a", "2"}, {"b", ""}}},
      {"/x?k=a+b%2Bc", "/x", {{"k", "a b+c"}}},
      {"/x?bad=%zz%4", "/x", {{"bad", "%zz%4"}}},
      {"/x?=v", "/x", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(ParseQuery(c.target, &path), c.query) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
  }
}

}  // namespace
}  // namespace vxserve
