// The host's gradient and its render data.
#ifndef VELORIX_SDK_C4D_GRADIENT_H
#define VELORIX_SDK_C4D_GRADIENT_H

#include "c4d/binding.h"

namespace c4d {

// A gradient of the module's own, freed on scope exit.
class Gradient {
 public:
  Gradient() noexcept {
    const t_C4DOS_Gr* gr = GrTable();
    gradient_ = (gr != nullptr && gr->Alloc != nullptr) ? gr->Alloc() : nullptr;
  }
  ~Gradient() {
    const t_C4DOS_Gr* gr = GrTable();
    if (gradient_ != nullptr && gr != nullptr && gr->Free != nullptr) gr->Free(gradient_);
  }
  Gradient(const Gradient&) = delete;
  Gradient& operator=(const Gradient&) = delete;

  // False when the host gave no gradient.
  bool IsValid() const noexcept { return gradient_ != nullptr; }
  const VxGradient* Get() const noexcept { return gradient_; }

  bool SetInt32(int32_t id, int32_t value) noexcept {
    const t_C4DOS_Gr* gr = GrTable();
    if (gradient_ == nullptr || gr == nullptr || gr->SetInt32 == nullptr) return false;
    return gr->SetInt32(gradient_, id, value) != 0;
  }
  // The new knot's index, or -1.
  int32_t InsertKnot(const VxGradientKnot& knot) noexcept {
    const t_C4DOS_Gr* gr = GrTable();
    if (gradient_ == nullptr || gr == nullptr || gr->InsertKnot == nullptr) return -1;
    return gr->InsertKnot(gradient_, &knot);
  }

 private:
  VxGradient* gradient_;
};

// Render data of a gradient: one counted reference, released on scope exit.
// Preparation and lookup are [thread-safe]; a host without the preparation
// function, or a null gradient, gives an invalid handle.
class GradientRender {
 public:
  GradientRender(const VxGradient* gradient, const VxInitRenderStruct& irs) noexcept {
    const t_C4DOS_Gr* gr = GrTable();
    render_ = (gradient != nullptr && gr != nullptr && gr->PrepareRenderData != nullptr)
                  ? gr->PrepareRenderData(gradient, &irs)
                  : nullptr;
  }
  ~GradientRender() {
    const t_C4DOS_Gr* gr = GrTable();
    if (render_ != nullptr && gr != nullptr && gr->Release != nullptr) gr->Release(render_);
  }
  GradientRender(const GradientRender&) = delete;
  GradientRender& operator=(const GradientRender&) = delete;

  explicit operator bool() const noexcept { return render_ != nullptr; }

  // Colour at pos; black when the handle is invalid or the host has no
  // lookup.
  VxVector CalcGradientPixel(double pos) const noexcept {
    VxVector out{0.0, 0.0, 0.0};
    const t_C4DOS_Gr* gr = GrTable();
    if (render_ != nullptr && gr != nullptr && gr->CalcGradientPixel != nullptr)
      gr->CalcGradientPixel(render_, pos, &out);
    return out;
  }

 private:
  VxGradientRender* render_;
};

}  // namespace c4d

#endif
