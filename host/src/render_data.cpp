// Gradient render data with a per-thread free list. See vxhost/render_data.h.
#include "vxhost/render_data.h"

#include <atomic>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// MinGW's emulated thread_local storage is torn down before the destructors
// of thread_local objects run at thread exit, so a thread_local list would
// crash there. A fiber-local slot with an exit callback does the same job
// with the system's own per-thread storage.
void NTAPI FreeListGone(void* list) {
  delete static_cast<FreeList*>(list);
}

DWORD ListSlot() {
  static const DWORD slot = FlsAlloc(FreeListGone);  // once, thread-safe
  return slot;
}

FreeList* ThisThreadList() {
  const DWORD slot = ListSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  FreeList* list = static_cast<FreeList*>(FlsGetValue(slot));
  if (list == nullptr) {
    list = new (std::nothrow) FreeList();
    if (list != nullptr && !FlsSetValue(slot, list)) {
      delete list;
      list = nullptr;
    }
  }
  return list;  // null: no list; objects are then made and freed one by one
}
#else
// Set when this thread's list has been destroyed (thread exit); trivially
// destructible, so it stays readable after the list is gone.
thread_local bool t_listGone = false;
thread_local FreeList t_list;

FreeList* ThisThreadList() {
  return t_listGone ? nullptr : &t_list;
}
#endif

FreeList::~FreeList() {
#ifndef _WIN32
  t_listGone = true;
#endif
  while (head != nullptr) {
    VxGradientRender* next = head->nextFree;
    delete head;
    head = next;
  }
}

}  // namespace

RenderDataPoolStats ThisThreadRenderDataStats() {
  FreeList* list = ThisThreadList();
  return list != nullptr ? list->stats : RenderDataPoolStats{};
}

VxGradientRender* AcquireRenderData(const VxGradient* gradient, bool empty) {
  if (gradient == nullptr) return nullptr;
  FreeList* list = ThisThreadList();
  VxGradientRender* r = nullptr;
  if (list != nullptr && list->head != nullptr) {
    r = list->head;
    list->head = r->nextFree;
    --list->stats.listed;
    ++list->stats.reused;
    r->nextFree = nullptr;
    r->refs.store(1, std::memory_order_relaxed);
  } else {
    r = new (std::nothrow) VxGradientRender();
    if (r == nullptr) return nullptr;
    if (list != nullptr) ++list->stats.created;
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
  // A count of 1 is the caller's own reference, and no other thread can
  // take one without holding one: the object is ours to recycle with no
  // locked read-modify-write, the common case of one sample's render data.
  // Otherwise acq_rel: the last releaser must see every write made through
  // the object (the acquire load does the same for the first case).
  if (render->refs.load(std::memory_order_acquire) != 1 &&
      render->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  FreeList* list = ThisThreadList();
  if (list != nullptr && list->stats.listed < kRenderDataPoolCap) {
    render->knots = nullptr;
    render->count = 0;
    render->nextFree = list->head;
    list->head = render;
    ++list->stats.listed;
    ++list->stats.pooled;
    return;
  }
  if (list != nullptr) ++list->stats.deleted;
  delete render;
}

int32_t RenderDataRefCount(const VxGradientRender* render) {
  return render != nullptr ? render->refs.load(std::memory_order_relaxed) : 0;
}

int32_t RenderDataKnotCount(const VxGradientRender* render) {
  return render != nullptr ? render->count : 0;
}

VxVector RenderDataColour(const VxGradientRender* render, double pos) {
  if (render == nullptr) return VxVector{0.0, 0.0, 0.0};
  return EvaluateGradient(render->knots, render->count, pos);
}

}  // namespace vxhost
