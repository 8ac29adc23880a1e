// Gradient render data with a per-thread free list. See vxhost/render_data.h.
#include "vxhost/render_data.h"

#include <atomic>
#include <new>

struct VxGradientRender {
  std::atomic<int32_t> refs{1};
  const vxhost::PreparedKnot* knots = nullptr;
  int32_t count = 0;
  VxGradientRender* nextFree = nullptr;
};

namespace vxhost {
namespace {

struct FreeList {
  VxGradientRender* head = nullptr;
  RenderDataPoolStats stats;
  ~FreeList();
};

// Set when this thread's list has been destroyed (thread exit); trivially
// destructible, so it stays readable after the list is gone.
thread_local bool t_listGone = false;
thread_local FreeList t_list;

FreeList::~FreeList() {
  t_listGone = true;
  while (head != nullptr) {
    VxGradientRender* next = head->nextFree;
    delete head;
    head = next;
  }
}

}  // namespace

RenderDataPoolStats ThisThreadRenderDataStats() {
  if (t_listGone) return RenderDataPoolStats{};
  return t_list.stats;
}

VxGradientRender* AcquireRenderData(const VxGradient* gradient, bool empty) {
  if (gradient == nullptr) return nullptr;
  VxGradientRender* r = nullptr;
  if (!t_listGone && t_list.head != nullptr) {
    r = t_list.head;
    t_list.head = r->nextFree;
    --t_list.stats.listed;
    ++t_list.stats.reused;
    r->nextFree = nullptr;
    r->refs.store(1, std::memory_order_relaxed);
  } else {
    r = new (std::nothrow) VxGradientRender();
    if (r == nullptr) return nullptr;
    if (!t_listGone) ++t_list.stats.created;
  }
  r->knots = empty ? nullptr : gradient->Prepared();
  r->count = empty ? 0 : gradient->PreparedCount();
  return r;
}

void AddRefRenderData(VxGradientRender* render) {
  if (render != nullptr) render->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseRenderData(VxGradientRender* render) {
  if (render == nullptr) return;
  // acq_rel: the last releaser must see every write made through the object.
  if (render->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (!t_listGone && t_list.stats.listed < kRenderDataPoolCap) {
    render->knots = nullptr;
    render->count = 0;
    render->nextFree = t_list.head;
    t_list.head = render;
    ++t_list.stats.listed;
    ++t_list.stats.pooled;
    return;
  }
  if (!t_listGone) ++t_list.stats.deleted;
  delete render;
}

int32_t RenderDataRefCount(const VxGradientRender* render) {
  return render != nullptr ? render->refs.load(std::memory_order_relaxed) : 0;
}

int32_t RenderDataKnotCount(const VxGradientRender* render) {
  return render != nullptr ? render->count : 0;
}

VxVector RenderDataColor(const VxGradientRender* render, double pos) {
  if (render == nullptr) return VxVector{0.0, 0.0, 0.0};
  return EvaluateGradient(render->knots, render->count, pos);
}

}  // namespace vxhost
