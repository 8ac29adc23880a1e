// The module loader, with a small C module built for these tests
// (fake_module.c, path in VXHOST_FAKE_MODULE).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxhost/module.h"

namespace {

// Runs a small real module through its life in a host: load, bind, start, use by a shader node,
// and unload. Open does the first three steps at once, while Load, Bind and Start let a test stop
// between them and look at the answer. The host's console and diagnostics serve as the record of
// what module and host did, and the order of the console lines shows the order of calls. The last
// test turns the lifetimes round and lets the host end before its module.
constexpr int32_t kFakeModulePlugin = 990002;

std::vector<std::string> Texts(const vxhost::Host& host) {
  std::vector<std::string> out;
  for (const vxhost::ConsoleLine& l : host.Console()) out.push_back(l.text);
  return out;
}

// Accepts both kinds of separator: "/a/b.so" gives "/a". A path without a separator comes back
// whole, since the search then gives npos.
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.find_last_of("/\\"));
}

TEST(Module, OpenBindsLoadsAndStarts) {
  vxhost::Host host;
  std::string error;
  std::unique_ptr<vxhost::Module> m = vxhost::Module::Open(host, VXHOST_FAKE_MODULE, &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_TRUE(m->IsBound());
  ASSERT_NE(m->Record(), nullptr);
  EXPECT_EQ(m->Record()->magic, VX_MODULE_RECORD_MAGIC);
  EXPECT_STREQ(m->Record()->moduleId, "net.velorix.tests.fake");
  EXPECT_EQ(m->Directory(), DirectoryOf(VXHOST_FAKE_MODULE));
  // Message 1 asked the host for the module directory.
  ASSERT_EQ(Texts(host).size(), 1u);
  EXPECT_EQ(Texts(host)[0], m->Directory());
  const vxhost::PluginRecord* plugin = host.FindPlugin(kFakeModulePlugin);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->origin, m.get());
  EXPECT_EQ(m->Message(0), VX_RESULT_FALSE);  // the fake module only knows message 1

  vxhost::Document& doc = host.NewDocument();
  vxhost::ShaderNode* node = doc.NewShaderNode(kFakeModulePlugin);
  ASSERT_NE(node, nullptr);
  // The default is 0, so a 5 can only come from a stored value.
  EXPECT_EQ(node->Container().GetInt32(1, 0), 5);  // Init ran
  std::vector<double> rgb;
  ASSERT_EQ(host.RenderTexture(node, 2, 1, 1, &rgb), VX_INITRENDER_OK);
  // The two pixels of a row 2 wide have their centres at 0.25 and 0.75, and index 3 is the first
  // channel of the second pixel. The products 1.25 and 3.75 are exact in binary, so comparing for
  // equality is fine.
  EXPECT_EQ(rgb[0], 0.25 * 5);
  EXPECT_EQ(rgb[3], 0.75 * 5);

  // Unloading: the node's data goes back through the module's Free while
  // it is bound, then End, then the registration is dropped.
  host.ClearConsole();
  // The node pointer stays usable after this, because the node belongs to the document and not to
  // the module.
  m.reset();
  EXPECT_EQ(Texts(host), (std::vector<std::string>{"free", "end"}));
  EXPECT_FALSE(node->HasData());
  EXPECT_EQ(host.FindPlugin(kFakeModulePlugin), nullptr);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  EXPECT_EQ(host.RenderTexture(node, 2, 1, 1, &rgb), -1);  // inert now
  EXPECT_EQ(doc.NewShader(kFakeModulePlugin), nullptr);
}

struct RefusalCase {
  const char* name;
  vxhost::BindOptions options;
  int32_t expected;
};

class ModuleBind : public ::testing::TestWithParam<RefusalCase> {};

// Uses Load and not Open, so that the refused Bind can be seen alone. A refusal must leave the
// module loaded but unbound, ready for another Bind on the same object.
TEST_P(ModuleBind, RefusedBindings) {
  vxhost::Host host;
  std::string error;
  std::unique_ptr<vxhost::Module> m = vxhost::Module::Load(host, VXHOST_FAKE_MODULE, &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->Bind(GetParam().options), GetParam().expected);
  EXPECT_FALSE(m->IsBound());
  EXPECT_EQ(m->Start(), VX_RESULT_NOT_BOUND);
  // The real binding still works afterwards.
  EXPECT_EQ(m->Bind(), VX_RESULT_OK);
  EXPECT_EQ(m->Start(), VX_RESULT_OK);
}

vxhost::BindOptions AbiVersion(uint32_t v) {
  vxhost::BindOptions o;
  o.overrideAbiVersion = true;
  o.abiVersion = v;
  return o;
}

vxhost::BindOptions NullBinding() {
  vxhost::BindOptions o;
  o.nullBinding = true;
  return o;
}

// The expected codes tell the causes apart: a null table and a table of the wrong size get
// different answers. The foreign ABI version is taken relative to the current one, so it stays a
// mismatch when that number changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleBind,
    ::testing::Values(
        RefusalCase{"ApiTooOld", vxhost::BindOptions::ApiLevel(2025099), VX_RESULT_API_TOO_OLD},
        RefusalCase{"NullGe", vxhost::BindOptions::NullTable(0), VX_RESULT_TABLE_MISSING},
        RefusalCase{"NullFl", vxhost::BindOptions::NullTable(10), VX_RESULT_TABLE_MISSING},
        RefusalCase{"WrongSizeGr", vxhost::BindOptions::WrongSize(7), VX_RESULT_TABLE_SIZE},
        RefusalCase{"WrongSizeBc", vxhost::BindOptions::WrongSize(1), VX_RESULT_TABLE_SIZE},
        RefusalCase{"OtherAbi", AbiVersion(VX_ABI_VERSION + 1), VX_RESULT_ABI_MISMATCH},
        RefusalCase{"NullBinding", NullBinding(), VX_RESULT_BAD_ARGUMENT}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

TEST(Module, OpenReportsTheFailingStepWithTheConsole) {
  vxhost::Host host;
  // This fault shows at registration, so load and bind succeed and start is the step that fails.
  // The error then has to carry the step, the module's message and the host's reason together.
  host.Faults().refusePlugin = true;
  std::string error;
  EXPECT_EQ(vxhost::Module::Open(host, VXHOST_FAKE_MODULE, &error), nullptr);
  EXPECT_NE(error.find("start answered FALSE"), std::string::npos) << error;
  EXPECT_NE(error.find("registration failed"), std::string::npos) << error;
  EXPECT_NE(error.find("refused by the fault plan"), std::string::npos) << error;

  host.Faults().refusePlugin = false;
  // The same host is used again, so the first failed Open must leave nothing behind that hides the
  // new failure. The lowered level is refused at bind, one step earlier than before.
  host.SetApiLevel(2025000);
  EXPECT_EQ(vxhost::Module::Open(host, VXHOST_FAKE_MODULE, &error), nullptr);
  EXPECT_NE(error.find("bind answered API_TOO_OLD"), std::string::npos) << error;
}

TEST(Module, LoadFailures) {
  vxhost::Host host;
  std::string error;
  EXPECT_EQ(vxhost::Module::Load(host, "/nonexistent/velorix.so", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/velorix.so"), std::string::npos);
  // Passing no place for the error is allowed; the load still just answers null.
  EXPECT_EQ(vxhost::Module::Open(host, "/nonexistent/velorix.so", nullptr), nullptr);
  EXPECT_FALSE(host.Diagnostics().empty());
}

// A host that ends before its module unloads the module first.
TEST(Module, HostEndUnloadsItsModules) {
  // Declared outside the block so that the module object outlives the host.
  std::unique_ptr<vxhost::Module> m;
  {
    vxhost::Host host;
    std::string error;
    m = vxhost::Module::Open(host, VXHOST_FAKE_MODULE, &error);
    ASSERT_NE(m, nullptr) << error;
    // Leaves a shader of the module's plugin in the document, so the host ends while the module's
    // code is still in use.
    host.NewDocument().NewShader(kFakeModulePlugin);
  }
  EXPECT_FALSE(m->IsLoaded());
  // An unloaded module answers differently from one that is loaded but unbound, which gives
  // VX_RESULT_NOT_BOUND.
  EXPECT_EQ(m->Start(), VX_RESULT_BAD_ARGUMENT);
}

}  // namespace
