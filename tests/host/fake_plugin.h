// A small shader plug-in written straight against the callback table, for
// host tests that need shader nodes without the real module.
//
// Its data object comes from Ge.Alloc (so the host's memory counters see it)
// and its Output answers a colour that depends only on the sample's (u, v):
// (u, v, u * v), or with radialColour (r, r * r, w) for the radius
// r = sqrt(y * y + x * x) of x = 2u - 1, y = 2v - 1. Every callback counts
// its calls.
#ifndef VELORIX_TESTS_HOST_FAKE_PLUGIN_H
#define VELORIX_TESTS_HOST_FAKE_PLUGIN_H

#include <atomic>
#include <cstdint>

#include "vxhost/host.h"

namespace fake {

constexpr int32_t kPluginId = 990001;

struct Counters {
  std::atomic<int> alloc{0};
  std::atomic<int> free{0};
  std::atomic<int> init{0};
  std::atomic<int> message{0};
  std::atomic<int> enabling{0};
  std::atomic<int> initRender{0};
  std::atomic<int> freeRender{0};
  std::atomic<int> output{0};
  int32_t lastMessage = -1;
  int32_t lastButton = -1;
  int32_t lastEnablingId = -1;
  VxInitRenderStruct lastIrs{};
  int32_t initRenderAnswer = VX_INITRENDER_OK;
  bool radialColour = false;
  void Reset();
};

Counters& Calls();

// The data object: a marker to check that the host hands back what Alloc
// made.
struct Data {
  uint32_t magic;
  int32_t initialised;
};
constexpr uint32_t kDataMagic = 0x46414b45u;

VxShaderCallbacks Callbacks();

// Registers the plug-in with host (no module origin).
bool Register(vxhost::Host& host, int32_t pluginId = kPluginId);

}  // namespace fake

#endif
