// The tool's scene on the real module: the alpha button pressed through the
// host's message path, the copy found through the material, and the cases in
// which the press leaves no copy (one of them only reachable with a host
// fault, hence here and not through the built tool).
#include "render_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vxtool {
namespace {

constexpr int32_t kInnerRadius = 10001;
constexpr int32_t kGamma = 10012;

std::unique_ptr<ToolSession> OpenSession(vxcli::Placement placement, int32_t engine = 0) {
  auto session = std::make_unique<ToolSession>();
  std::string error;
  EXPECT_TRUE(session->Open(VELORIX_PLUGIN_DIR, true, engine, placement, &error)) << error;
  return session;
}

std::vector<vxcli::ResolvedEdit> Edits(const ToolSession& session,
                                       const std::vector<std::string>& sets) {
  std::vector<vxcli::Edit> edits;
  for (const std::string& text : sets) {
    vxcli::Edit e;
    EXPECT_TRUE(vxcli::ParseSetArgument(text, &e, nullptr)) << text;
    edits.push_back(e);
  }
  std::vector<vxcli::ResolvedEdit> resolved;
  std::string error;
  EXPECT_TRUE(vxcli::ResolveEdits(session.Params(), edits, &resolved, &error)) << error;
  return resolved;
}

vxhost::Material* OwnerOf(VxNode* node) {
  return node ? node->GetOwner() : nullptr;
}

TEST(ToolSessionAlpha, CopyCarriesEarlierEditsAndLaterOnesStayApart) {
  // The engine test does not apply to the command itself: engine 5 greys the
  // button out in the editor but pressing it still copies.
  for (const int32_t engine : {0, 5}) {
    for (const vxcli::Placement placement :
         {vxcli::Placement::kColour, vxcli::Placement::kColourLayer}) {
      SCOPED_TRACE("engine " + std::to_string(engine) + ", placement " +
                   std::to_string(static_cast<int>(placement)));
      std::unique_ptr<ToolSession> session = OpenSession(placement, engine);
      ASSERT_NE(session->Shader(), nullptr);
      session->Apply(Edits(*session, {"inner_radius=0.3"}));
      std::string error;
      VxNode* copy = session->SetUpAlpha(&error);
      ASSERT_NE(copy, nullptr) << error;
      EXPECT_NE(copy, session->Shader());
      vxhost::Material* material = OwnerOf(session->Shader());
      ASSERT_NE(material, nullptr);
      EXPECT_EQ(material->ChannelShader(VX_CHANNEL_ALPHA), copy);
      EXPECT_EQ(OwnerOf(copy), material);
      EXPECT_EQ(copy->Type(), kVelorixShaderId);
      EXPECT_EQ(copy->Container().GetFloat(kInnerRadius, -1.0), 0.3);

      session->ApplyTo(copy, Edits(*session, {"gamma=2.5", "inner_radius=0.6"}));
      EXPECT_EQ(copy->Container().GetFloat(kGamma, -1.0), 2.5);
      EXPECT_EQ(copy->Container().GetFloat(kInnerRadius, -1.0), 0.6);
      EXPECT_EQ(session->Shader()->Container().GetFloat(kGamma, -1.0), 1.0);
      EXPECT_EQ(session->Shader()->Container().GetFloat(kInnerRadius, -1.0), 0.3);
    }
  }
}

TEST(ToolSessionAlpha, SecondPressReplacesTheCopy) {
  std::unique_ptr<ToolSession> session = OpenSession(vxcli::Placement::kColour);
  std::string error;
  VxNode* first = session->SetUpAlpha(&error);
  ASSERT_NE(first, nullptr) << error;
  const uint64_t firstUid = first->Uid();
  VxNode* second = session->SetUpAlpha(&error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_NE(second->Uid(), firstUid);
  EXPECT_EQ(session->GetHost().FindNode(firstUid), nullptr) << "the first copy was destroyed";
}

TEST(ToolSessionAlpha, NoCopyIsAnErrorNamingTheButton) {
  struct Case {
    vxcli::Placement placement;
    bool failClone;
    const char* mentions;
  };
  const Case cases[] = {
      {vxcli::Placement::kNone, false, "in no material"},
      // The shader already is the alpha channel's shader: the command does
      // nothing.
      {vxcli::Placement::kAlpha, false, "left no copy"},
      {vxcli::Placement::kColour, true, "left no copy"},
      {vxcli::Placement::kColourLayer, true, "left no copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mentions) + " " + std::to_string(static_cast<int>(c.placement)));
    std::unique_ptr<ToolSession> session = OpenSession(c.placement);
    session->GetHost().Faults().failClone = c.failClone;
    std::string error;
    EXPECT_EQ(session->SetUpAlpha(&error), nullptr);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_NE(error.find("RINGS_SET_UP_ALPHA"), std::string::npos) << error;
    if (vxhost::Material* material = OwnerOf(session->Shader())) {
      const VxNode* alpha = material->ChannelShader(VX_CHANNEL_ALPHA);
      EXPECT_TRUE(alpha == nullptr || alpha == session->Shader());
    }
  }
}

}  // namespace
}  // namespace vxtool
