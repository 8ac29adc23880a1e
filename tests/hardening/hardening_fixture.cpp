/*
 * Stores a Settings record in a host shader node, fetches its texture or band lists through the
 * vxtest helpers, and checks the texture pixel by pixel against Shade().
 */
#include "hardening_fixture.h"

#include <cmath>
#include <cstring>

#include "../support/bands_query.h"
#include "velorix_private.h"

namespace vxharden {

bool SameValue(double a, double b) {
  // Comparing bytes keeps 0.0 and -0.0 apart, which == would not; NaNs need their own test because
  // their sign or payload bits may differ.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

VxNode* ModuleFixture::NewShader(const Settings& s) {
  VxNode* node = doc->NewShader(kVelorixId, true);
  EXPECT_NE(node, nullptr);
  // EXPECT_NE records a failure without returning, so this check keeps a null node from Store().
  if (node != nullptr) Store(s, node);
  return node;
}

std::vector<double> ModuleFixture::RenderTexture(VxNode* node, int32_t size, int32_t threads) {
  return vxtest::RenderTexture(host, node, size, threads);
}

bool ModuleFixture::QueryBands(VxNode* node, BandLists* out) {
  return vxtest::QueryModuleBands(host, node, out);
}

void ModuleFixture::ExpectTexture(const std::vector<double>& rgb, int32_t size,
                                  const Render& reference, const std::string& what) {
  // Returns on a wrong length, because the loops index rgb from size alone.
  ASSERT_EQ(rgb.size(), static_cast<size_t>(size) * static_cast<size_t>(size) * 3u) << what;
  int reported = 0;
  int differing = 0;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      const double u = PixelCentre(x, size);
      const double v = PixelCentre(y, size);
      const VxVector want = Shade(reference, u, v, 0.0);
      // Rows follow one another, three doubles per pixel: at size 16, pixel (2, 1) starts at (1 *
      // 16 + 2) * 3 = 54.
      const double* got =
          &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3u];
      if (SameValue(got[0], want.x) && SameValue(got[1], want.y) && SameValue(got[2], want.z))
        continue;
      ++differing;
      // Prints at most three pixels, while differing still counts the rest for the final check.
      if (reported++ < 3) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") u " << u << " v " << v
                      << " got (" << got[0] << ", " << got[1] << ", " << got[2] << ") want ("
                      << want.x << ", " << want.y << ", " << want.z << ")";
      }
    }
  }
  EXPECT_EQ(differing, 0) << what << ": pixels that differ from the documented colour";
}

}  // namespace vxharden
