// The ABI headers and the module's private contract compiled as C++ with
// their layout checks (static, at compile time), plus the ABI constants the
// module relies on.
#include <gtest/gtest.h>

#include "c4d_abi_check.h"
#include "velorix_private_check.h"

namespace {

TEST(AbiLayout, ConstantsTheModuleUses) {
  EXPECT_EQ(VX_DA_LINK, 14);
  EXPECT_EQ(VX_CUSTOMDATA_GRADIENT, 1000481);
  EXPECT_EQ(VX_TYPE_STANDARD_MATERIAL, 5703);
  EXPECT_EQ(VX_TYPE_LAYER_SHADER, 1011123);
  EXPECT_EQ(VX_CHANNEL_ALPHA, 7);
  EXPECT_EQ(VX_LAYER_KIND_SHADER, 2);
  EXPECT_EQ(VX_LAYER_PARAM_LINK, 2002);
  EXPECT_EQ(VX_MSG_DESCRIPTION_COMMAND, 18);
  EXPECT_EQ(VX_MSG_UPDATE, 5);
  EXPECT_EQ(VX_AUDIENCE_ALL, VX_AUDIENCE_DEBUGGER | VX_AUDIENCE_DEVELOPERS | VX_AUDIENCE_USERS);
  EXPECT_EQ(VX_WRITEMETA_DEFAULT, 1);
  EXPECT_EQ(VX_SHADERINFO_ALPHA_SUPPORT, 32);
  EXPECT_EQ(VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 2);
  EXPECT_EQ(VX_FBM_TABLE_SIZE, 20);
  EXPECT_EQ(VX_FBM_MAX_OCTAVES, 18);
}

}  // namespace
