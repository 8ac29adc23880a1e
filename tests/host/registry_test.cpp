// The host itself: its binding, one-host rule, registry and console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_plugin.h"
#include "vxhost/host.h"

namespace {

// Drives the host through the function tables in its binding and checks what the Host object
// reports afterwards. Every test creates its own Host, which must end before the next begins,
// because a second live one ends the process. Registrations go in through pl and come back through
// FindDescription and FindPlugin; console text goes in through ge->Output and comes back through
// Console. The switches in Faults force a refusal, so a test clears them before it expects a
// success. Pointers to the tables stay usable after the host is gone, but then give failure
// values.
TEST(Host, BindingHasEveryTableWithItsSize) {
  vxhost::Host host;
  const VxHostBinding& b = host.Binding();
  EXPECT_EQ(b.size, sizeof(VxHostBinding));
  EXPECT_EQ(b.abiVersion, VX_ABI_VERSION);
  EXPECT_EQ(b.apiLevel, 2025200);
  EXPECT_EQ(b.ge->GetVersion(), 2025200);
  // The order must be TableAt's index order, since sizes[i] is matched with table i; there are
  // eleven entries, 0 to 10.
  const uint32_t sizes[] = {sizeof(t_C4DOS_Ge), sizeof(t_C4DOS_Bc), sizeof(t_C4DOS_Gd),
                            sizeof(t_C4DOS_Bl), sizeof(t_C4DOS_Mt), sizeof(t_C4DOS_Ls),
                            sizeof(t_C4DOS_Dc), sizeof(t_C4DOS_Gr), sizeof(t_C4DOS_Ns),
                            sizeof(t_C4DOS_Pl), sizeof(t_C4DOS_FL)};
  for (int i = 0; i < vxhost::Host::kTableCount; ++i) {
    const void* t = vxhost::Host::TableAt(b, i);
    ASSERT_NE(t, nullptr) << i;
    // Each table begins with its own size as a uint32_t, so it can be read through a void pointer
    // without knowing the table's type.
    EXPECT_EQ(*static_cast<const uint32_t*>(t), sizes[i]) << i;
  }
  EXPECT_EQ(vxhost::Host::TableAt(b, 11), nullptr);
  host.SetApiLevel(2025100);
  EXPECT_EQ(b.ge->GetVersion(), 2025100);
  EXPECT_EQ(host.Binding().apiLevel, 2025100);
}

TEST(Host, CurrentHostAndTablesWithoutAHost) {
  const t_C4DOS_Ge* ge = nullptr;
  const t_C4DOS_FL* fl = nullptr;
  {
    vxhost::Host host;
    EXPECT_EQ(vxhost::Host::Current(), &host);
    ge = host.Binding().ge;
    fl = host.Binding().fl;
  }
  EXPECT_EQ(vxhost::Host::Current(), nullptr);
  // The tables outlive the host and answer their failure values.
  EXPECT_EQ(ge->GetVersion(), 0);
  EXPECT_EQ(ge->Alloc(8), nullptr);
  ge->Output(VX_AUDIENCE_ALL, 1, "nobody listens", nullptr, 0);
  ge->EventAdd(0);
  EXPECT_STREQ(fl->GetModuleDirectory(), "");
  // Starts at a value other than 0 so that the check proves the failing ReadFile wrote it.
  size_t length = 3;
  EXPECT_EQ(fl->ReadFile("/nonexistent", SIZE_MAX, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(HostDeathTest, SecondHostIsAUsageError) {
  vxhost::Host host;
  // The statement runs in a child process, so the host out here survives; the text is a pattern
  // sought in the child's error output.
  EXPECT_DEATH({ vxhost::Host second; }, "second Host");
}

TEST(Console, CapturesEveryLine) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  ge->Output(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, "Failed to register the Velorix shader.",
             "main.cpp", 35);
  // A null text still counts as a line and is stored as empty, which is why ConsoleText ends in
  // two line breaks.
  ge->Output(VX_AUDIENCE_USERS, 0, nullptr, nullptr, 0);
  const std::vector<vxhost::ConsoleLine> lines = host.Console();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].audience, VX_AUDIENCE_ALL);
  EXPECT_EQ(lines[0].meta, VX_WRITEMETA_DEFAULT);
  EXPECT_EQ(lines[0].text, "Failed to register the Velorix shader.");
  EXPECT_EQ(lines[0].file, "main.cpp");
  EXPECT_EQ(lines[0].line, 35);
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(host.ConsoleText(), "Failed to register the Velorix shader.\n\n");
  host.ClearConsole();
  EXPECT_EQ(host.ConsoleCount(), 0u);
}

// A description as the module would hand it over, from strings the test
// then destroys: the host's copy must not depend on them.
TEST(Registry, DescriptionsAreDeepCopied) {
  vxhost::Host host;
  const t_C4DOS_Pl* pl = host.Binding().pl;
  {
    std::vector<std::string> strings = {"XVelorix", "RINGS_COLOR_MODE", "Colour mode", "Single",
                                        "Gradient"};
    VxDescParam row{};
    row.id = 10009;
    row.type = VX_PARAM_INT32;
    row.name = strings[1].c_str();
    row.label = strings[2].c_str();
    row.defaultValue[0] = 1.0;
    row.choiceCount = 2;
    row.choices[0] = VxDescChoice{0, strings[3].c_str()};
    row.choices[1] = VxDescChoice{1, strings[4].c_str()};
    VxDescParam button{};
    button.id = 10025;
    button.type = VX_PARAM_BUTTON;
    const VxDescParam rows[] = {row, button};
    const VxDescription d{sizeof(VxDescription), strings[0].c_str(), 2, rows};
    ASSERT_EQ(pl->RegisterDescription(1063032, &d), 1);
    // A same-length assign overwrites the characters in place, so a record that had kept the
    // pointers would show # signs even before the strings are destroyed.
    for (std::string& s : strings) s.assign(s.size(), '#');
  }
  const vxhost::DescriptionRecord* rec = host.FindDescription(1063032);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(host.FindDescriptionByName("XVelorix"), rec);
  EXPECT_EQ(rec->name, "XVelorix");
  ASSERT_EQ(rec->params.size(), 2u);
  const VxDescParam* mode = rec->Find(10009);
  ASSERT_NE(mode, nullptr);
  EXPECT_STREQ(mode->name, "RINGS_COLOR_MODE");
  EXPECT_STREQ(mode->label, "Colour mode");
  EXPECT_EQ(mode->choiceCount, 2);
  EXPECT_STREQ(mode->choices[1].label, "Gradient");
  EXPECT_EQ(mode->choices[1].value, 1);
  // The button row was registered without a name, and the copy keeps it null rather than turning
  // it into an empty string.
  EXPECT_EQ(rec->Find(10025)->name, nullptr);
  EXPECT_EQ(rec->Find(10018), nullptr);
  EXPECT_EQ(host.Descriptions().size(), 1u);
}

TEST(Registry, DescriptionRefusals) {
  vxhost::Host host;
  const t_C4DOS_Pl* pl = host.Binding().pl;
  VxDescParam row{};
  row.id = 1;
  // d points at row instead of copying it, so the later edits of row.choiceCount reach each call
  // that passes &d.
  VxDescription d{sizeof(VxDescription), "X", 1, &row};
  host.Faults().refuseDescription = true;
  EXPECT_EQ(pl->RegisterDescription(1, &d), 0);
  host.Faults().refuseDescription = false;
  EXPECT_EQ(pl->RegisterDescription(1, nullptr), 0);
  VxDescription wrongSize = d;
  wrongSize.size = 4;
  EXPECT_EQ(pl->RegisterDescription(1, &wrongSize), 0);
  VxDescription noRows{sizeof(VxDescription), "X", 3, nullptr};
  EXPECT_EQ(pl->RegisterDescription(1, &noRows), 0);
  VxDescription negative{sizeof(VxDescription), "X", -1, &row};
  EXPECT_EQ(pl->RegisterDescription(1, &negative), 0);
  row.choiceCount = VX_DESC_MAX_CHOICES + 1;
  EXPECT_EQ(pl->RegisterDescription(1, &d), 0);
  EXPECT_TRUE(host.Descriptions().empty());
  // Six refusals came before: the fault switch, null, wrong size, rows missing, negative count and
  // one choice too many.
  EXPECT_GE(host.Diagnostics().size(), 6u);
  // A later registration under one id replaces the former.
  row.choiceCount = 0;
  EXPECT_EQ(pl->RegisterDescription(1, &d), 1);
  // A null row pointer is fine when the count is 0; noRows failed because it claimed 3.
  VxDescription renamed{sizeof(VxDescription), "Y", 0, nullptr};
  EXPECT_EQ(pl->RegisterDescription(1, &renamed), 1);
  ASSERT_EQ(host.Descriptions().size(), 1u);
  EXPECT_EQ(host.FindDescription(1)->name, "Y");
}

TEST(Registry, PluginRegistration) {
  vxhost::Host host;
  const t_C4DOS_Pl* pl = host.Binding().pl;
  const VxShaderCallbacks good = fake::Callbacks();
  ASSERT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 1063032, "Velorix", 0, &good, "XVelorix", 0), 1);
  const vxhost::PluginRecord* rec = host.FindPlugin(1063032);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->name, "Velorix");
  EXPECT_EQ(rec->descriptionName, "XVelorix");
  EXPECT_EQ(rec->kind, VX_PLUGIN_SHADER);
  EXPECT_EQ(rec->callbacks.Output, good.Output);

  VxShaderCallbacks bad = good;
  // Each bad copy differs from good in one field, so its refusal has a single cause; id 2 must not
  // reach the registry, which the count of 1 below confirms.
  bad.size = 8;
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 2, "B", 0, &bad, "", 0), 0);
  bad = good;
  bad.abiVersion = VX_ABI_VERSION + 1;
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 2, "B", 0, &bad, "", 0), 0);
  bad = good;
  bad.Alloc = nullptr;
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 2, "B", 0, &bad, "", 0), 0);
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 2, "B", 0, nullptr, "", 0), 0);
  EXPECT_EQ(pl->RegisterPlugin(5, 2, "B", 0, &good, "", 0), 0);
  host.Faults().refusePlugin = true;
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 2, "B", 0, &good, "", 0), 0);
  host.Faults().refusePlugin = false;
  EXPECT_EQ(host.Plugins().size(), 1u);
  // Null strings are kept as empty names.
  EXPECT_EQ(pl->RegisterPlugin(VX_PLUGIN_SHADER, 3, nullptr, 4, &good, nullptr, 0), 1);
  EXPECT_EQ(host.FindPlugin(3)->name, "");
  EXPECT_EQ(host.FindPlugin(3)->info, 4);
}

TEST(Registry, ModuleDirectory) {
  vxhost::Host host;
  // Before a directory is set the answer is an empty string, not null.
  EXPECT_STREQ(host.Binding().fl->GetModuleDirectory(), "");
  host.SetModuleDirectory("/opt/velorix");
  EXPECT_STREQ(host.Binding().fl->GetModuleDirectory(), "/opt/velorix");
}

}  // namespace
