// Host value types: data values, links, settings containers and gradients.
//
// These are the host-side definitions of the opaque ABI types VxData, VxLink,
// VxContainer and VxGradient (declared in c4d_types.h). The module sees them
// only through the service tables; tests and tools use the C++ accessors here.
//
// Threads: every const accessor may run on any number of threads at once as
// long as no thread modifies the same object ([thread-safe] reads). Every
// non-const member is [main-thread]: call it only while nothing renders with
// the object.
#ifndef VXHOST_VALUES_H
#define VXHOST_VALUES_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c4d_types.h"

namespace vxhost {

// One knot of a gradient after preparation: colour already multiplied by the
// brightness, sorted by position. Render data points at an array of these.
struct PreparedKnot {
  double position;
  double r, g, b;
  double bias;
  int32_t interpolation;
};

// Colour of a prepared knot array at pos (see VxGradient::Evaluate for the
// rules). count 0 (or a null array) answers black. [thread-safe]
VxVector EvaluateGradient(const PreparedKnot* knots, int32_t count, double pos);

}  // namespace vxhost

// A weak reference to a node: the node's unique id. It never keeps the node
// alive; resolving it (Ls.ResolveLink) answers null once the node is gone.
struct VxLink {
  uint64_t targetUid = 0;  // 0: links to nothing
};

// The host's gradient: knots in insertion order, integer settings by id, and
// a sorted, prepared copy of the knots that render data reads.
//
// Lookup rules (Evaluate, CalcGradientPixel):
// - a position outside [0, 1] clamps to the nearer end; NaN counts as 0;
// - before the first knot the first knot's colour holds, after the last the
//   last knot's colour; exactly at a knot the answer is that knot's colour
//   times its brightness (with several knots at one position, the last
//   inserted of them);
// - between two knots the LEFT knot's interpolation decides:
//   NONE (5) step: the left colour; LINEAR (4) and LINEARKNOT (3): linear;
//   SMOOTHKNOT (2): the local t is remapped piecewise linearly so that
//   t = bias of the left knot lands on 0.5, then smoothstep 3s^2 - 2s^3;
//   CUBICKNOT (0): cubic Hermite through the knots with finite-difference
//   tangents; CUBICBIAS (1): the same after the bias remap of SMOOTHKNOT;
//   any other value: linear.
// - no knots: black.
struct VxGradient {
 public:
  VxGradient() = default;
  VxGradient(const VxGradient& other) = default;
  VxGradient& operator=(const VxGradient& other) = default;

  // Inserts a copy of knot; answers its index in insertion order. The
  // prepared copy is rebuilt here, on the calling (main) thread.
  int32_t InsertKnot(const VxGradientKnot& knot);
  int32_t KnotCount() const { return static_cast<int32_t>(knots_.size()); }
  // Copies knot index (insertion order) to *out; false when out of range.
  bool GetKnot(int32_t index, VxGradientKnot* out) const;
  const std::vector<VxGradientKnot>& Knots() const { return knots_; }
  void ClearKnots();

  void SetInt32(int32_t id, int32_t value) { settings_[id] = value; }
  int32_t GetInt32(int32_t id, int32_t def = 0) const;
  bool HasSetting(int32_t id) const { return settings_.count(id) != 0; }

  // Colour at pos by the rules above. [thread-safe]
  VxVector Evaluate(double pos) const;

  // The prepared knots, sorted by position (stable for equal positions).
  // Valid until the next modification or destruction of this gradient.
  const vxhost::PreparedKnot* Prepared() const { return prepared_.data(); }
  int32_t PreparedCount() const { return static_cast<int32_t>(prepared_.size()); }

 private:
  void Rebuild();

  std::vector<VxGradientKnot> knots_;
  std::map<int32_t, int32_t> settings_;
  std::vector<vxhost::PreparedKnot> prepared_;
};

// One typed data value. Types are the VX_DA_* ids, or VX_CUSTOMDATA_GRADIENT
// for a gradient. Copying a value deep-copies a gradient it holds. A getter
// of another type than the stored one answers its default.
struct VxData {
 public:
  VxData() = default;
  VxData(const VxData& other);
  VxData& operator=(const VxData& other);
  VxData(VxData&& other) noexcept = default;
  VxData& operator=(VxData&& other) noexcept = default;
  ~VxData() = default;

  static VxData Float(double v);
  static VxData Int32(int32_t v);
  static VxData Bool(bool v);
  static VxData Vector(const VxVector& v);
  static VxData String(const std::string& v);
  static VxData Link(const VxNode* node);  // null node: a link to nothing
  static VxData Gradient(const VxGradient& g);

  int32_t Type() const { return type_; }
  bool IsNil() const { return type_ == VX_DA_NIL; }

  void SetNil();
  void SetFloat(double v);
  void SetInt32(int32_t v);
  void SetBool(bool v);
  void SetVector(const VxVector& v);
  void SetString(const std::string& v);
  void SetLink(const VxNode* node);
  void SetLinkUid(uint64_t uid);
  void SetGradient(const VxGradient& g);  // stores a deep copy

  double GetFloat(double def = 0.0) const { return type_ == VX_DA_FLOAT ? f_ : def; }
  int32_t GetInt32(int32_t def = 0) const { return type_ == VX_DA_INT32 ? i_ : def; }
  bool GetBool(bool def = false) const { return type_ == VX_DA_BOOL ? i_ != 0 : def; }
  VxVector GetVector(const VxVector& def = VxVector{0, 0, 0}) const;
  std::string GetString(const std::string& def = std::string()) const;
  // The stored link, or null when the value holds no link.
  const VxLink* GetLink() const { return type_ == VX_DA_LINK ? &link_ : nullptr; }
  // The stored gradient (owned by this value), or null.
  const VxGradient* GetGradient() const { return gradient_.get(); }
  VxGradient* MutableGradient() { return gradient_.get(); }

  // True when both hold the same type and value (gradients by knots and
  // settings; links by target).
  bool operator==(const VxData& other) const;
  bool operator!=(const VxData& other) const { return !(*this == other); }

 private:
  int32_t type_ = VX_DA_NIL;
  int32_t i_ = 0;
  double f_ = 0.0;
  VxVector v_{0, 0, 0};
  VxLink link_;
  std::string s_;
  std::unique_ptr<VxGradient> gradient_;
};

// A settings container: each id holds at most one value of one type.
// Setters replace what the id held; getters of another type answer their
// default. Copying a container deep-copies every value (gradients included).
struct VxContainer {
 public:
  double GetFloat(int32_t id, double def = 0.0) const;
  int32_t GetInt32(int32_t id, int32_t def = 0) const;
  bool GetBool(int32_t id, bool def = false) const;
  VxVector GetVector(int32_t id, const VxVector& def = VxVector{0, 0, 0}) const;
  // The value under id, owned by the container, or null.
  const VxData* GetData(int32_t id) const;
  // The gradient stored under id, or null.
  const VxGradient* GetGradient(int32_t id) const;
  VxGradient* MutableGradient(int32_t id);
  // The link target uid stored under id, or 0.
  uint64_t GetLinkUid(int32_t id) const;

  void SetFloat(int32_t id, double v) { values_[id] = VxData::Float(v); }
  void SetInt32(int32_t id, int32_t v) { values_[id] = VxData::Int32(v); }
  void SetBool(int32_t id, bool v) { values_[id] = VxData::Bool(v); }
  void SetVector(int32_t id, const VxVector& v) { values_[id] = VxData::Vector(v); }
  void SetString(int32_t id, const std::string& v) { values_[id] = VxData::String(v); }
  void SetLink(int32_t id, const VxNode* node) { values_[id] = VxData::Link(node); }
  void SetGradient(int32_t id, const VxGradient& g) { values_[id] = VxData::Gradient(g); }
  void SetData(int32_t id, const VxData& v) { values_[id] = v; }

  // VX_DA_* type (or VX_CUSTOMDATA_GRADIENT) stored under id; VX_DA_NIL when
  // the id holds nothing.
  int32_t TypeOf(int32_t id) const;
  bool Has(int32_t id) const { return values_.count(id) != 0; }
  bool Remove(int32_t id) { return values_.erase(id) != 0; }
  void Clear() { values_.clear(); }
  size_t Size() const { return values_.size(); }
  std::vector<int32_t> Ids() const;  // ascending

 private:
  std::map<int32_t, VxData> values_;
};

#endif
