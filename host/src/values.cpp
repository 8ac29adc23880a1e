// Data values, settings containers and gradients.
#include "vxhost/values.h"

#include <algorithm>
#include <cmath>

#include "vxhost/scene.h"

namespace vxhost {
namespace {

// Evaluates colour gradients and stores typed values in id-keyed containers. A VxGradient keeps
// its knots twice: knots_ as inserted, and prepared_, a copy sorted by position with brightness
// multiplied in, which Rebuild derives after an insertion and which colour lookups read. A VxData
// carries a type tag that decides which of its fields counts; its setters clear the value to nil
// before they store. VxContainer maps ids to such values, and its typed getters find the value
// first, then let it answer or fall back to the default.
inline double Clamp01(double v) {
  if (!(v >= 0.0)) return 0.0;  // NaN too
  return v > 1.0 ? 1.0 : v;
}

// Bias kept away from 0 and 1 so that the remap never divides by zero.
inline double SafeBias(double bias) {
  constexpr double kEdge = 1e-6;
  // The negated test also catches NaN, which becomes the neutral 0.5, while zero and negative
  // biases become kEdge.
  if (!(bias >= kEdge)) return bias != bias ? 0.5 : kEdge;
  return bias > 1.0 - kEdge ? 1.0 - kEdge : bias;
}

// Local t remapped so that t = bias lands on 0.5, piecewise linear.
inline double BiasRemap(double t, double bias) {
  // At the middle bias, the default of every knot, the remap gives t back
  // bit for bit on [0, 1]: the divisions by 0.5 double exactly, t - 0.5 is
  // exact for t >= 0.5, and halving and adding 0.5 back undo them exactly.
  // So the lookup skips a division on its dependency chain.
  if (bias == 0.5 && t >= 0.0 && t <= 1.0) return t;
  const double b = SafeBias(bias);
  // Each side of b is stretched onto its own half. With b = 0.25, t = 0.125 gives 0.25, t = 0.25
  // gives 0.5 and t = 0.625 gives 0.5 + 0.5 * (0.375 / 0.75) = 0.75.
  return t < b ? 0.5 * (t / b) : 0.5 + 0.5 * ((t - b) / (1.0 - b));
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends; 0.25 gives 0.0625 * 2.5 =
// 0.15625. The input must already lie in [0, 1].
inline double Smoothstep(double s) {
  return s * s * (3.0 - 2.0 * s);
}

inline double Lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// Tangent (per unit position) of one colour channel at knot i, by finite
// differences over the neighbouring knots; one-sided at the ends.
double Tangent(const PreparedKnot* k, int32_t count, int32_t i, int channel) {
  auto value = [&](int32_t j) { return channel == 0 ? k[j].r : channel == 1 ? k[j].g : k[j].b; };
  const int32_t lo = i > 0 ? i - 1 : i;
  const int32_t hi = i + 1 < count ? i + 1 : i;
  const double span = k[hi].position - k[lo].position;
  // Zero when the neighbours share one position or there is a single knot, where lo equals hi;
  // dividing would give NaN or infinity.
  if (!(span > 0.0)) return 0.0;
  return (value(hi) - value(lo)) / span;
}

// Cubic through p0 at t = 0 and p1 at t = 1. The slopes m0 and m1 are per unit position, so h, the
// segment width, converts them to slopes per local t. The result is not clamped and may overshoot
// both end values.
double Hermite(double p0, double p1, double m0, double m1, double h, double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
  const double h10 = t3 - 2.0 * t2 + t;
  const double h01 = -2.0 * t3 + 3.0 * t2;
  const double h11 = t3 - t2;
  return h00 * p0 + h10 * h * m0 + h01 * p1 + h11 * h * m1;
}

}  // namespace

// Requires knots sorted by ascending position and free of NaN positions, as Rebuild leaves them.
// Null or empty input answers black.
VxVector EvaluateGradient(const PreparedKnot* knots, int32_t count, double pos) {
  if (knots == nullptr || count <= 0) return VxVector{0.0, 0.0, 0.0};
  const double x = Clamp01(pos);
  // Last knot whose position is <= x (the last of equal positions).
  int32_t lo = 0;
  int32_t hi = count;  // first knot with position > x
  // Positions 0, 0.5, 0.5, 1 with x = 0.5: mid 2 matches, so lo = 3; then mid 3 lies beyond x, so
  // hi = 3. The left knot is index 2, the later of the two equal ones.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (knots[mid].position <= x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const int32_t right = lo;  // first knot with position > x
  // Before the first knot its colour is held, not extrapolated.
  if (right == 0) return VxVector{knots[0].r, knots[0].g, knots[0].b};
  const int32_t left = right - 1;
  const PreparedKnot& a = knots[left];
  // Past the last knot its colour is held. An exact hit returns the knot's own colour, whatever
  // its interpolation kind.
  if (right >= count || a.position == x) return VxVector{a.r, a.g, a.b};
  const PreparedKnot& b = knots[right];
  const double span = b.position - a.position;  // > 0: b.position > x >= a.position
  const double t = (x - a.position) / span;
  double s = t;
  // The left knot alone chooses the kind and the bias for the whole segment up to the next knot.
  switch (a.interpolation) {
    case VX_GRADIENT_INTERPOLATION_NONE:
      return VxVector{a.r, a.g, a.b};
    case VX_GRADIENT_INTERPOLATION_SMOOTHKNOT:
      s = Smoothstep(BiasRemap(t, a.bias));
      break;
    case VX_GRADIENT_INTERPOLATION_CUBICKNOT:
    case VX_GRADIENT_INTERPOLATION_CUBICBIAS: {
      // Only CUBICBIAS honours the bias here; CUBICKNOT runs on the plain t.
      const double tc =
          a.interpolation == VX_GRADIENT_INTERPOLATION_CUBICBIAS ? BiasRemap(t, a.bias) : t;
      return VxVector{Hermite(a.r, b.r, Tangent(knots, count, left, 0),
                              Tangent(knots, count, right, 0), span, tc),
                      Hermite(a.g, b.g, Tangent(knots, count, left, 1),
                              Tangent(knots, count, right, 1), span, tc),
                      Hermite(a.b, b.b, Tangent(knots, count, left, 2),
                              Tangent(knots, count, right, 2), span, tc)};
    }
    default:  // LINEAR, LINEARKNOT and unknown kinds
      break;
  }
  return VxVector{Lerp(a.r, b.r, s), Lerp(a.g, b.g, s), Lerp(a.b, b.b, s)};
}

}  // namespace vxhost

// ---- VxGradient ----------------------------------------------------------

int32_t VxGradient::InsertKnot(const VxGradientKnot& knot) {
  knots_.push_back(knot);
  Rebuild();
  // This index counts insertion order, the order GetKnot uses, not the sorted order of the lookup.
  return static_cast<int32_t>(knots_.size()) - 1;
}

// Answers the knot as it was inserted, without brightness applied. On a bad index or null out it
// returns false and writes nothing.
bool VxGradient::GetKnot(int32_t index, VxGradientKnot* out) const {
  if (out == nullptr || index < 0 || index >= KnotCount()) return false;
  *out = knots_[static_cast<size_t>(index)];
  return true;
}

// Both lists must go together, or Evaluate would still show the old colours. The entries in
// settings_ stay.
void VxGradient::ClearKnots() {
  knots_.clear();
  prepared_.clear();
}

int32_t VxGradient::GetInt32(int32_t id, int32_t def) const {
  const auto it = settings_.find(id);
  return it == settings_.end() ? def : it->second;
}

VxVector VxGradient::Evaluate(double pos) const {
  return vxhost::EvaluateGradient(prepared_.data(), PreparedCount(), pos);
}

// Must run after a change to knots_. It starts from scratch each time, so one insertion costs a
// copy and a sort of the whole list.
void VxGradient::Rebuild() {
  prepared_.clear();
  prepared_.reserve(knots_.size());
  for (const VxGradientKnot& k : knots_) {
    vxhost::PreparedKnot p;
    // A NaN position would break the ordering; it counts as 0 like a NaN
    // lookup position does.
    p.position = k.position == k.position ? k.position : 0.0;
    // Brightness is applied before blending, so segments interpolate scaled colours; 0.5 at
    // brightness 2 is stored as 1.0. Nothing is clamped.
    p.r = k.color.x * k.brightness;
    p.g = k.color.y * k.brightness;
    p.b = k.color.z * k.brightness;
    p.bias = k.bias;
    p.interpolation = k.interpolation;
    prepared_.push_back(p);
  }
  // Stability matters for equal positions: the last one inserted wins from that position on. Red
  // then blue, both at 0.5, blend towards red below 0.5 and switch to blue at 0.5, which makes a
  // hard edge.
  std::stable_sort(prepared_.begin(), prepared_.end(),
                   [](const vxhost::PreparedKnot& a, const vxhost::PreparedKnot& b) {
                     return a.position < b.position;
                   });
}

// ---- VxData --------------------------------------------------------------

VxData::VxData(const VxData& other)
    : type_(other.type_),
      i_(other.i_),
      f_(other.f_),
      v_(other.v_),
      link_(other.link_),
      s_(other.s_),
      gradient_(other.gradient_ ? std::make_unique<VxGradient>(*other.gradient_) : nullptr) {}

VxData& VxData::operator=(const VxData& other) {
  if (this != &other) {
    // The copy is complete before this value changes, so an allocation that throws here leaves the
    // old value intact.
    VxData copy(other);
    *this = std::move(copy);
  }
  return *this;
}

VxData VxData::Float(double v) {
  VxData d;
  d.SetFloat(v);
  return d;
}
VxData VxData::Int32(int32_t v) {
  VxData d;
  d.SetInt32(v);
  return d;
}
VxData VxData::Bool(bool v) {
  VxData d;
  d.SetBool(v);
  return d;
}
VxData VxData::Vector(const VxVector& v) {
  VxData d;
  d.SetVector(v);
  return d;
}
VxData VxData::String(const std::string& v) {
  VxData d;
  d.SetString(v);
  return d;
}
// A null node still makes a link value, with uid 0, rather than a nil one.
VxData VxData::Link(const VxNode* node) {
  VxData d;
  d.SetLink(node);
  return d;
}
VxData VxData::Gradient(const VxGradient& g) {
  VxData d;
  d.SetGradient(g);
  return d;
}

// Resets the payload fields along with the tag, so no stale data survives a type change. A stored
// gradient is freed here, which ends the life of pointers into it.
void VxData::SetNil() {
  type_ = VX_DA_NIL;
  i_ = 0;
  f_ = 0.0;
  v_ = VxVector{0, 0, 0};
  link_ = VxLink{};
  s_.clear();
  gradient_.reset();
}

void VxData::SetFloat(double v) {
  SetNil();
  type_ = VX_DA_FLOAT;
  f_ = v;
}

void VxData::SetInt32(int32_t v) {
  SetNil();
  type_ = VX_DA_INT32;
  i_ = v;
}

void VxData::SetBool(bool v) {
  SetNil();
  type_ = VX_DA_BOOL;
  // Booleans share i_ with integers, normalised to 0 or 1, so equality can compare both in one
  // branch.
  i_ = v ? 1 : 0;
}

void VxData::SetVector(const VxVector& v) {
  SetNil();
  type_ = VX_DA_VECTOR;
  v_ = v;
}

void VxData::SetString(const std::string& v) {
  std::string copy = v;  // v may alias s_
  SetNil();
  type_ = VX_DA_STRING;
  s_ = std::move(copy);
}

// Keeps the node's uid, not its address, so the value holds no pointer to the node.
void VxData::SetLink(const VxNode* node) {
  SetLinkUid(node != nullptr ? node->Uid() : 0);
}

void VxData::SetLinkUid(uint64_t uid) {
  SetNil();
  type_ = VX_DA_LINK;
  link_.targetUid = uid;
}

void VxData::SetGradient(const VxGradient& g) {
  auto copy = std::make_unique<VxGradient>(g);  // g may live inside this value
  // Reached only once the copy exists, so a failed allocation leaves the former value in place.
  SetNil();
  type_ = VX_CUSTOMDATA_GRADIENT;
  gradient_ = std::move(copy);
}

// No conversion takes place: a value of another type answers def.
VxVector VxData::GetVector(const VxVector& def) const {
  return type_ == VX_DA_VECTOR ? v_ : def;
}

std::string VxData::GetString(const std::string& def) const {
  return type_ == VX_DA_STRING ? s_ : def;
}

bool VxData::operator==(const VxData& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case VX_DA_NIL:
      return true;
    case VX_DA_INT32:
    case VX_DA_BOOL:
      return i_ == other.i_;
    case VX_DA_FLOAT:
      // Two NaNs count as equal here, so a float holding NaN still equals its own copy.
      return f_ == other.f_ || (f_ != f_ && other.f_ != other.f_);
    case VX_DA_VECTOR:
      return v_.x == other.v_.x && v_.y == other.v_.y && v_.z == other.v_.z;
    case VX_DA_STRING:
      return s_ == other.s_;
    case VX_DA_LINK:
      return link_.targetUid == other.link_.targetUid;
    case VX_CUSTOMDATA_GRADIENT: {
      // Relies on gradient_ being set whenever the tag says gradient, as SetGradient ensures.
      const VxGradient& a = *gradient_;
      const VxGradient& b = *other.gradient_;
      // Knots are compared in insertion order, so the same knots inserted in another order make
      // unequal gradients.
      if (a.KnotCount() != b.KnotCount()) return false;
      for (int32_t i = 0; i < a.KnotCount(); ++i) {
        const VxGradientKnot& x = a.Knots()[static_cast<size_t>(i)];
        const VxGradientKnot& y = b.Knots()[static_cast<size_t>(i)];
        if (x.color.x != y.color.x || x.color.y != y.color.y || x.color.z != y.color.z ||
            x.brightness != y.brightness || x.position != y.position || x.bias != y.bias ||
            x.index != y.index || x.interpolation != y.interpolation) {
          return false;
        }
      }
      // INT32_MIN stands for an absent setting on both sides: two gradients without id 1002 match,
      // while one holding 0 differs from one without it.
      return a.GetInt32(1002, INT32_MIN) == b.GetInt32(1002, INT32_MIN);
    }
    default:
      return false;
  }
}

// ---- VxContainer -----------------------------------------------------------

double VxContainer::GetFloat(int32_t id, double def) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->GetFloat(def) : def;
}

int32_t VxContainer::GetInt32(int32_t id, int32_t def) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->GetInt32(def) : def;
}

bool VxContainer::GetBool(int32_t id, bool def) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->GetBool(def) : def;
}

VxVector VxContainer::GetVector(int32_t id, const VxVector& def) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->GetVector(def) : def;
}

// Points at the container's own entry, not at a copy; null means the id is absent.
const VxData* VxContainer::GetData(int32_t id) const {
  const auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

const VxGradient* VxContainer::GetGradient(int32_t id) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->GetGradient() : nullptr;
}

// Gives access to the stored gradient itself, so edits change the container's value directly.
VxGradient* VxContainer::MutableGradient(int32_t id) {
  const auto it = values_.find(id);
  return it == values_.end() ? nullptr : it->second.MutableGradient();
}

uint64_t VxContainer::GetLinkUid(int32_t id) const {
  const VxData* d = GetData(id);
  const VxLink* link = d != nullptr ? d->GetLink() : nullptr;
  // 0 covers an absent id, a value that yields no link, and a link made from a null node.
  return link != nullptr ? link->targetUid : 0;
}

// An absent id and a stored nil value both answer VX_DA_NIL; GetData tells them apart.
int32_t VxContainer::TypeOf(int32_t id) const {
  const VxData* d = GetData(id);
  return d != nullptr ? d->Type() : VX_DA_NIL;
}

// A separate list, so the caller may change the container while walking it.
std::vector<int32_t> VxContainer::Ids() const {
  std::vector<int32_t> ids;
  ids.reserve(values_.size());
  for (const auto& kv : values_) ids.push_back(kv.first);
  return ids;
}
