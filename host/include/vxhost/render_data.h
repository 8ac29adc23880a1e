// Gradient render data: what Gr.PrepareRenderData hands out.
//
// Lifetime rule: render data points at the prepared knots of the gradient it
// was made from. The gradient must not change or be freed while render data
// of it is alive (the module prepares, uses and releases it within one
// sample, during which nothing edits the scene).
//
// Allocation: render data objects come from a per-thread free list. A thread
// takes from its own list and puts a released object on the list of the
// thread that releases it; a list keeps at most kRenderDataPoolCap objects
// and frees the rest, and frees its objects when its thread ends. So a
// preparation per sample takes no lock, touches no shared counter and, once
// the list is warm, allocates nothing.
#ifndef VXHOST_RENDER_DATA_H
#define VXHOST_RENDER_DATA_H

#include <cstdint>

#include "c4d_types.h"
#include "vxhost/values.h"

namespace vxhost {

constexpr int32_t kRenderDataPoolCap = 64;

// What this thread's list did since the thread started. [thread-local]
struct RenderDataPoolStats {
  int64_t created = 0;  // objects made with new (the list was empty)
  int64_t reused = 0;   // objects taken from the list
  int64_t pooled = 0;   // objects put on the list
  int64_t deleted = 0;  // objects freed because the list was full
  int32_t listed = 0;   // objects on the list now
};
RenderDataPoolStats ThisThreadRenderDataStats();

// Render data of gradient with one reference, or null on null gradient or no
// storage. empty: a valid object with no knots (every lookup is black).
// [thread-safe]
VxGradientRender* AcquireRenderData(const VxGradient* gradient, bool empty);
void AddRefRenderData(VxGradientRender* render);              // null ignored [thread-safe]
void ReleaseRenderData(VxGradientRender* render);             // null ignored [thread-safe]
int32_t RenderDataRefCount(const VxGradientRender* render);   // 0 for null
int32_t RenderDataKnotCount(const VxGradientRender* render);  // 0 for null
// Colour at pos (VxGradient::Evaluate's rules); black for null or empty.
VxVector RenderDataColour(const VxGradientRender* render, double pos);  // [thread-safe]

}  // namespace vxhost

#endif
