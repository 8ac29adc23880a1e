// Binding, bind counting, module messages, resource loading and
// registration, through the real module file.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace vxtest {

using namespace vxdoc;

namespace {

// Both texts are compared whole with the console line, so a change of wording in the module has to
// be made here too.
constexpr const char* kResourceLine = "Velorix: failed to load resource file.";
constexpr const char* kRegisterLine = "Failed to register the Velorix shader.";

// The size test has to come first: with the 8 characters of "main.cpp" against the 15 of
// "source/main.cpp", the unsigned difference would wrap to a huge position and compare would throw
// std::out_of_range.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The console holds exactly `count` lines, each the given module line.
void ExpectConsoleLines(const vxhost::Host& host, const std::string& text, int32_t line,
                        size_t count) {
  const std::vector<vxhost::ConsoleLine> lines = host.Console();
  ASSERT_EQ(lines.size(), count) << host.ConsoleText();
  for (const vxhost::ConsoleLine& l : lines) {
    EXPECT_EQ(l.text, text);
    EXPECT_EQ(l.audience, VX_AUDIENCE_ALL);
    EXPECT_EQ(l.meta, VX_WRITEMETA_DEFAULT);
    EXPECT_TRUE(EndsWith(l.file, "source/main.cpp")) << l.file;
    // The expected number is the source line recorded with the message, 57 for the resource line
    // and 35 for the registration line. Adding or removing code above those writes in
    // source/main.cpp breaks the tests until the callers' numbers follow.
    EXPECT_EQ(l.line, line);
  }
}

// Each test loads the module itself and leaves the unloading to TearDown. Tests that alter the
// resource file load the copy in dir; the others may load the built file directly. The host is
// declared before module, so it outlives the module when the members are destroyed in reverse
// order.
class LifecycleTest : public ::testing::Test {
 protected:
  // An ASSERT in a void helper returns from the helper only, so tests call this inside
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on and dereference a null module.
  void Load(const std::string& path) {
    std::string error;
    module = vxhost::Module::Load(host, path, &error);
    ASSERT_NE(module, nullptr) << error;
  }
  void LoadCopy() { Load(dir.ModulePath()); }
  void TearDown() override {
    // TearDown also runs after a failed load, when module is null. The unload comes before the
    // memory checks because some tests end while still bound, and storage the module still holds
    // would be counted as leaked.
    if (module) module->Unload();
    EXPECT_EQ(host.Memory().liveBlocks, 0) << "module storage leaked";
    EXPECT_EQ(host.Memory().badFrees, 0);
  }

  vxhost::Host host;
  ModuleDir dir;
  std::unique_ptr<vxhost::Module> module;
};

// ---- Binding refusals -------------------------------------------------------

struct BindCase {
  // The name becomes part of the test name, where GoogleTest accepts only letters, digits and
  // underscores and wants no duplicates.
  std::string name;
  vxhost::BindOptions options;
  int32_t expected;
};

// Each entry spoils one thing about the bind and names the answer for it. There are six fixed
// cases and then four for each table: one null and three too short.
std::vector<BindCase> RefusedBinds() {
  std::vector<BindCase> cases;
  cases.push_back({"ApiLevelOneBelow",
                   vxhost::BindOptions::ApiLevel(VELORIX_ACCEPTED_API_LEVEL - 1),
                   VX_RESULT_API_TOO_OLD});
  cases.push_back({"ApiLevelZero", vxhost::BindOptions::ApiLevel(0), VX_RESULT_API_TOO_OLD});
  cases.push_back(
      {"ApiLevelMinimum", vxhost::BindOptions::ApiLevel(INT32_MIN), VX_RESULT_API_TOO_OLD});
  vxhost::BindOptions abi;
  abi.overrideAbiVersion = true;
  abi.abiVersion = VX_ABI_VERSION + 1;
  cases.push_back({"AbiVersionMismatch", abi, VX_RESULT_ABI_MISMATCH});
  abi.abiVersion = 0;
  cases.push_back({"AbiVersionZero", abi, VX_RESULT_ABI_MISMATCH});
  vxhost::BindOptions none;
  none.nullBinding = true;
  cases.push_back({"NullBinding", none, VX_RESULT_BAD_ARGUMENT});
  for (int i = 0; i < vxhost::Host::kTableCount; ++i) {
    cases.push_back({"NullTable" + std::to_string(i), vxhost::BindOptions::NullTable(i),
                     VX_RESULT_TABLE_MISSING});
    // One byte too few is already refused. The name takes -delta because a minus sign is not
    // allowed in it: table 0 with -8 becomes ShortTable0Minus8.
    for (int32_t delta : {-8, -4, -1}) {
      vxhost::BindOptions o = vxhost::BindOptions::WrongSize(i);
      o.sizeDelta = delta;
      cases.push_back({"ShortTable" + std::to_string(i) + "Minus" + std::to_string(-delta), o,
                       VX_RESULT_TABLE_SIZE});
    }
  }
  return cases;
}

class BindRefusalTest : public LifecycleTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindRefusalTest, RefusesAndStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  EXPECT_EQ(module->Bind(GetParam().options), GetParam().expected);
  // Nothing is bound, so nothing can be started or asked.
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_NOT_BOUND);
  EXPECT_EQ(module->Start(), VX_RESULT_NOT_BOUND);
  EXPECT_EQ(module->End(), VX_RESULT_NOT_BOUND);
  EXPECT_TRUE(host.Plugins().empty());
  EXPECT_TRUE(host.Descriptions().empty());
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  // The refusal counted no bind: a proper bind is balanced by one end.
  EXPECT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->End(), VX_RESULT_OK);
  // Had the refused bind been counted, this end would balance it and answer OK.
  EXPECT_EQ(module->End(), VX_RESULT_NOT_BOUND);
}

INSTANTIATE_TEST_SUITE_P(Module, BindRefusalTest, ::testing::ValuesIn(RefusedBinds()),
                         [](const ::testing::TestParamInfo<BindCase>& p) { return p.param.name; });

// A host of a later API level appends functions to its tables: the module
// binds, loads its resources and registers through the functions it knows.
TEST_F(LifecycleTest, AcceptsLongerTablesOfALaterHost) {
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  for (int i = 0; i < vxhost::Host::kTableCount; ++i) {
    // One byte more is accepted where BindRefusalTest has one byte less refused, so the expected
    // table size is a minimum and not an exact match.
    for (int32_t delta : {1, 8, 64}) {
      SCOPED_TRACE("table " + std::to_string(i) + " plus " + std::to_string(delta));
      vxhost::BindOptions o = vxhost::BindOptions::WrongSize(i);
      o.sizeDelta = delta;
      ASSERT_EQ(module->Bind(o), VX_RESULT_OK);
      EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
      EXPECT_EQ(module->Start(), VX_RESULT_OK);
      EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
      EXPECT_FALSE(host.Plugins().empty());
      EXPECT_EQ(module->End(), VX_RESULT_OK);
      EXPECT_EQ(module->End(), VX_RESULT_NOT_BOUND);
    }
  }
}

TEST_F(LifecycleTest, AcceptsTheBuildsApiLevelAndAbove) {
#if !defined(__APPLE__)
  // The literal pins the level, so raising it takes a change here as well; on Apple platforms the
  // check is left out.
  EXPECT_EQ(VELORIX_ACCEPTED_API_LEVEL, 2025100);
#endif
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  EXPECT_EQ(module->Record()->apiLevel, VELORIX_ACCEPTED_API_LEVEL);
  for (int32_t level : {VELORIX_ACCEPTED_API_LEVEL, VELORIX_ACCEPTED_API_LEVEL + 1, INT32_MAX}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(module->Bind(vxhost::BindOptions::ApiLevel(level)), VX_RESULT_OK);
    EXPECT_EQ(module->Message(VX_MODULE_MSG_INIT_OK), VX_RESULT_OK);
    EXPECT_EQ(module->End(), VX_RESULT_OK);
  }
}

TEST_F(LifecycleTest, DeclaresAReverseDomainIdentityBeforeTheFirstCall) {
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  const VxModuleRecord* record = module->Record();
  EXPECT_EQ(record->magic, VX_MODULE_RECORD_MAGIC);
  EXPECT_EQ(record->abiVersion, VX_ABI_VERSION);
  // strnlen keeps the read inside the array when the id has no terminator. It then returns the
  // full array size and the next assertion fails, so an id that passes is known to be terminated.
  const std::string id(record->moduleId, strnlen(record->moduleId, sizeof record->moduleId));
  ASSERT_LT(id.size(), sizeof record->moduleId);
  // At least two dot-separated labels, none empty.
  EXPECT_NE(id.find('.'), std::string::npos) << id;
  // An empty label can only show as a leading, a trailing or a doubled dot: "a.b" passes, while
  // ".b", "a." and "a..b" each fail one of these checks.
  EXPECT_NE(id.front(), '.');
  EXPECT_NE(id.back(), '.');
  EXPECT_EQ(id.find(".."), std::string::npos) << id;
}

// ---- Bind counting ------------------------------------------------------------

// Only the end that balances the first bind releases the resource set: the
// resource file is removed while loaded, and a later load request answers
// from the kept set until that end, and from the (missing) file after it.
TEST_F(LifecycleTest, SequentialLivesEachLoadTheirResources) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  EXPECT_EQ(module->End(), VX_RESULT_OK);
  // With the file gone between the two lives, an OK from the second load could only come from a
  // set kept past the end.
  dir.RemoveResFile();
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_FALSE);
  ExpectConsoleLines(host, kResourceLine, 57, 1);
  EXPECT_EQ(module->End(), VX_RESULT_OK);
  EXPECT_EQ(module->End(), VX_RESULT_NOT_BOUND);
}

TEST_F(LifecycleTest, NestedBindKeepsResourcesUntilTheBalancingEnd) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  // The count is now 2; the ends below take it to 1, where the set is kept, and then to 0, where
  // it is released.
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  dir.RemoveResFile();
  EXPECT_EQ(module->End(), VX_RESULT_OK);  // balances the inner bind only
  // The file no longer exists, so this OK can only come from the kept set.
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_INIT_OK), VX_RESULT_OK);
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  EXPECT_EQ(module->End(), VX_RESULT_OK);  // balances the first bind
  EXPECT_EQ(module->Message(VX_MODULE_MSG_INIT_OK), VX_RESULT_NOT_BOUND);
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_FALSE);
  ExpectConsoleLines(host, kResourceLine, 57, 1);
  EXPECT_EQ(module->End(), VX_RESULT_OK);
}

// ---- Module messages ------------------------------------------------------------

TEST_F(LifecycleTest, MessageAnswers) {
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  int32_t data = 0;
  const struct {
    int32_t id;
    void* data;
    int32_t expected;
  } cases[] = {{0, nullptr, VX_RESULT_OK},
               {0, &data, VX_RESULT_OK},
               {2, nullptr, VX_RESULT_FALSE},
               {2, &data, VX_RESULT_FALSE},
               {-1, nullptr, VX_RESULT_FALSE},
               {3, nullptr, VX_RESULT_FALSE},
               {INT32_MAX, nullptr, VX_RESULT_FALSE},
               {INT32_MIN, nullptr, VX_RESULT_FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(module->Message(c.id, c.data), c.expected);
  }
  // An unknown message is silent, unlike a failed resource load, which answers FALSE too but
  // writes a line.
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  EXPECT_TRUE(host.Plugins().empty());
  EXPECT_EQ(module->End(), VX_RESULT_OK);
}

TEST_F(LifecycleTest, LoadsTheResourceSetOnce) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  const std::string first = "Velorix Probe One";
  dir.WriteRes(dir.ResWithDisplayName(first));
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  // A changed file is not read again: the second request answers as the
  // first, writes nothing, and the start uses the first set.
  dir.WriteRes(dir.ResWithDisplayName("Velorix Probe Two"));
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  dir.RemoveResDir();
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  ASSERT_EQ(module->Start(), VX_RESULT_OK);
  const vxhost::PluginRecord* plugin = host.FindPlugin(kVelorixId);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name, first);
}

// breakIt runs before the module is bound and repair after the first failed request. Both are
// plain function pointers, so the lambdas given for them cannot capture anything; what they need
// comes in as arguments.
struct LoadFailure {
  std::string name;
  void (*breakIt)(vxhost::Host& host, const ModuleDir& dir);
  void (*repair)(vxhost::Host& host, const ModuleDir& dir, const std::string& goodText);
};

// The directory has to be made first for the MissingResDir case, because opening an output file
// does not create its directory. Where it already exists, create_directories does nothing.
void RepairFile(vxhost::Host&, const ModuleDir& dir, const std::string& goodText) {
  std::filesystem::create_directories(dir.ResDir());
  dir.WriteRes(goodText);
}

std::vector<LoadFailure> LoadFailures() {
  return {
      {"MissingResDir", [](vxhost::Host&, const ModuleDir& d) { d.RemoveResDir(); }, RepairFile},
      {"MissingResFile", [](vxhost::Host&, const ModuleDir& d) { d.RemoveResFile(); }, RepairFile},
      {"EmptyFile", [](vxhost::Host&, const ModuleDir& d) { d.WriteRes(""); }, RepairFile},
      {"MalformedFile",
       [](vxhost::Host&, const ModuleDir& d) {
         d.WriteRes("this is not a resource file\n\x01\x02\n");
       },
       RepairFile},
      {"UnterminatedString",
       [](vxhost::Host&, const ModuleDir& d) {
         std::string text = d.ReadRes();
         const std::string line = DisplayNameLine(text);
         // The replacement has no closing quote. The test asserts beforehand that the line exists;
         // an empty one would be found at position 0 and the new text inserted there instead.
         text.replace(text.find(line), line.size(), "string 20000 \"Velorix");
         d.WriteRes(text);
       },
       RepairFile},
      {"TruncatedFile",
       [](vxhost::Host&, const ModuleDir& d) {
         const std::string text = d.ReadRes();
         d.WriteRes(text.substr(0, text.size() / 2));
       },
       RepairFile},
      {"TruncatedAtLineEnd",
       [](vxhost::Host&, const ModuleDir& d) {
         // Cut after a whole line, well before the end: only the missing
         // remainder makes it incomplete.
         const std::string text = d.ReadRes();
         // For 100 bytes with a newline at 57, the search starts at 50 and 58 bytes are kept,
         // newline included. This relies on a newline in the second half: with none, npos + 1 is 0
         // and the file would be empty.
         d.WriteRes(text.substr(0, text.find('\n', text.size() / 2) + 1));
       },
       RepairFile},
      {"ReadFault", [](vxhost::Host& h, const ModuleDir&) { h.Faults().failFileRead = true; },
       [](vxhost::Host& h, const ModuleDir&, const std::string&) {
         // The file itself was never touched, so clearing the flag is the whole repair.
         h.Faults().failFileRead = false;
       }},
  };
}

class LoadFailureTest : public LifecycleTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, AnswersFalseWithOneConsoleLinePerRequest) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  const std::string goodText = dir.ReadRes();
  ASSERT_FALSE(DisplayNameLine(goodText).empty());
  GetParam().breakIt(host, dir);
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_FALSE);
  ExpectConsoleLines(host, kResourceLine, 57, 1);
  // The outcome of the first request stands, even once the file is good
  // again, and each failed answer writes its line.
  GetParam().repair(host, dir, goodText);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_FALSE);
  ExpectConsoleLines(host, kResourceLine, 57, 2);
  // The start still registers the shader, with an empty display name.
  host.ClearConsole();
  // The console was cleared just before, so the zero count further down speaks for the start
  // alone.
  EXPECT_EQ(module->Start(), VX_RESULT_OK);
  const vxhost::PluginRecord* plugin = host.FindPlugin(kVelorixId);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name, "");
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  // A new module life reads the (repaired) file again.
  EXPECT_EQ(module->End(), VX_RESULT_OK);
  // The end above took the count to zero, so this bind starts a new life and is not a nested one.
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  EXPECT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
}

INSTANTIATE_TEST_SUITE_P(Module, LoadFailureTest, ::testing::ValuesIn(LoadFailures()),
                         [](const ::testing::TestParamInfo<LoadFailure>& p) {
                           return p.param.name;
                         });

// ---- Start and registration -------------------------------------------------------

int32_t ExpectedParamType(ParamType t) {
  // There is no default case, so a compiler can warn when ParamType gains a value. The -1 after
  // the switch is for values outside the list.
  switch (t) {
    case ParamType::kFloat:
      return VX_PARAM_FLOAT;
    case ParamType::kInt32:
      return VX_PARAM_INT32;
    case ParamType::kBool:
      return VX_PARAM_BOOL;
    case ParamType::kColour:
      return VX_PARAM_COLOR;
    case ParamType::kGradient:
      return VX_PARAM_GRADIENT;
    case ParamType::kButton:
      return VX_PARAM_BUTTON;
  }
  return -1;
}

TEST_F(LifecycleTest, StartRegistersTheShaderAndItsDescription) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  const std::string name = "Velorix Registration Probe";
  dir.WriteRes(dir.ResWithDisplayName(name));
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  ASSERT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  ASSERT_EQ(module->Start(), VX_RESULT_OK);
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();

  // One plug-in, the shader.
  ASSERT_EQ(host.Plugins().size(), 1u);
  const vxhost::PluginRecord* plugin = host.FindPlugin(kVelorixId);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->kind, VX_PLUGIN_SHADER);
  EXPECT_EQ(plugin->name, name);
  EXPECT_EQ(plugin->info, 0);
  EXPECT_EQ(plugin->descriptionName, "XVelorix");
  EXPECT_NE(plugin->callbacks.Alloc, nullptr);
  EXPECT_NE(plugin->callbacks.Free, nullptr);

  // Its description declares exactly the parameter set.
  ASSERT_EQ(host.Descriptions().size(), 1u);
  const vxhost::DescriptionRecord* desc = host.FindDescription(kVelorixId);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->name, "XVelorix");
  std::set<int32_t> seen;
  for (const VxDescParam& p : desc->params) {
    if (p.type == VX_PARAM_GROUP) continue;
    SCOPED_TRACE(p.id);
    // The second member is false when the id was already in the set.
    EXPECT_TRUE(seen.insert(p.id).second) << "declared twice";
    const ParamRow* row = FindParam(p.id);
    // This check is fatal because row is dereferenced from here on.
    ASSERT_NE(row, nullptr) << "not a shader parameter";
    EXPECT_EQ(p.type, ExpectedParamType(row->type));
    EXPECT_STREQ(p.name, row->name);
    switch (row->type) {
      case ParamType::kColour:
        // A colour has three components: 1 and 2 are compared here, and the fallthrough adds
        // component 0, the only one compared for the scalar types.
        EXPECT_EQ(p.defaultValue[1], row->value.y);
        EXPECT_EQ(p.defaultValue[2], row->value.z);
        [[fallthrough]];
      case ParamType::kFloat:
      case ParamType::kInt32:
      case ParamType::kBool:
        EXPECT_EQ(p.defaultValue[0], row->value.x);
        break;
      default:
        break;
    }
    if (p.id == RINGS_COLOR_MODE || p.id == RINGS_GRADIENT_MODE) {
      std::set<int32_t> values;
      for (int32_t i = 0; i < p.choiceCount; ++i) values.insert(p.choices[i].value);
      // Both checks are needed: the set would hide a repeated value, as {0, 1, 1} collapses to {0,
      // 1}, and the count alone would accept {0, 2}.
      EXPECT_EQ(values, (std::set<int32_t>{0, 1}));
      EXPECT_EQ(p.choiceCount, 2);
    }
  }
  // Every id seen is distinct and has a table row, so equal sizes mean that none is missing. The
  // literal 25 also catches a parameter dropped from the table and the module together.
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen.size(), ParamTable().size());
}

TEST_F(LifecycleTest, StartWithoutResourcesRegistersAnEmptyName) {
  ASSERT_NO_FATAL_FAILURE(LoadCopy());
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  // No load request was sent. The start neither loads the resources on its own nor complains: the
  // name is empty and the console stays silent.
  ASSERT_EQ(module->Start(), VX_RESULT_OK);
  EXPECT_EQ(host.ConsoleCount(), 0u) << host.ConsoleText();
  const vxhost::PluginRecord* plugin = host.FindPlugin(kVelorixId);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->kind, VX_PLUGIN_SHADER);
  EXPECT_EQ(plugin->name, "");
  EXPECT_EQ(plugin->descriptionName, "XVelorix");
  const vxhost::DescriptionRecord* desc = host.FindDescription(kVelorixId);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->name, "XVelorix");
}

struct RefusalCase {
  std::string name;
  // A pointer to member picks the fault flag that the test sets, so one test body serves both
  // refusals.
  std::atomic<bool> vxhost::FaultPlan::*flag;
};

class RegistrationRefusalTest : public LifecycleTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RegistrationRefusalTest, FailsWithOneLineAndRegistersNoShader) {
  ASSERT_NO_FATAL_FAILURE(Load(BuiltModulePath()));
  ASSERT_EQ(module->Bind(), VX_RESULT_OK);
  // The resources are loaded before the fault is set, so the one console line expected later can
  // only come from the registration.
  ASSERT_EQ(module->Message(VX_MODULE_MSG_LOAD_RESOURCES), VX_RESULT_OK);
  (host.Faults().*(GetParam().flag)) = true;
  EXPECT_EQ(module->Start(), VX_RESULT_FALSE);
  ExpectConsoleLines(host, kRegisterLine, 35, 1);
  EXPECT_TRUE(host.Plugins().empty());
  EXPECT_EQ(host.FindPlugin(kVelorixId), nullptr);
  // In the Plugin case this means that no description is left behind when only the plug-in was
  // refused.
  EXPECT_TRUE(host.Descriptions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Module, RegistrationRefusalTest,
    ::testing::Values(RefusalCase{"Description", &vxhost::FaultPlan::refuseDescription},
                      RefusalCase{"Plugin", &vxhost::FaultPlan::refusePlugin}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vxtest
