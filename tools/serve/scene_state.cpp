/*
 * Keeps one editable scene alive across edits, alpha presses and changes of engine or placement.
 * Values travel between sessions as snapshots keyed by parameter id, which are resolved again
 * against whichever session is current. Renders work on clones counted in rendersOut_, and a
 * rebuild waits for that count to reach zero before it drops the session. Apart from Open, which
 * locks for itself, the methods rely on the caller holding the mutex.
 */
#include "serve/scene_state.h"

#include "serve/value_json.h"

namespace vxserve {

using vxcli::ParamValue;

// The old session is dropped before Build, so nothing is carried over from it. If the edits do not
// resolve, the result is false but the new scene stays loaded at its defaults.
bool SceneState::Open(const std::string& pluginDir, bool pluginDirGiven, int32_t engine,
                      vxcli::Placement placement, const std::vector<vxcli::Edit>& edits,
                      std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  pluginDir_ = pluginDir;
  pluginDirGiven_ = pluginDirGiven;
  copy_ = nullptr;
  session_.reset();
  if (!Build(engine, placement, error)) return false;
  // Taken before the edits go in, so these are the shader's untouched values.
  defaults_ = Take().shader;
  std::vector<vxcli::ResolvedEdit> resolved;
  if (!vxcli::ResolveEdits(session_->Params(), edits, &resolved, error)) return false;
  session_->Apply(resolved);
  return true;
}

// The wait gives up the lock, so the scene may be edited meanwhile; Build takes its snapshot
// afterwards and carries those edits over.
bool SceneState::Rebuild(std::unique_lock<std::mutex>& lock, int32_t engine,
                         vxcli::Placement placement, std::string* error) {
  // The clones belong to the host that goes.
  rendersEnded_.wait(lock, [this]() { return rendersOut_ == 0; });
  if (!Build(engine, placement, error)) return false;
  ++revision_;
  return true;
}

bool SceneState::Build(int32_t engine, vxcli::Placement placement, std::string* error) {
  Snapshot keep;
  const bool restore = session_ != nullptr;
  // Must come before the reset, since the values are read from the session's own nodes.
  if (restore) keep = Take();
  copy_ = nullptr;
  session_.reset();  // one host at a time: the old one goes first
  auto session = std::make_unique<vxtool::ToolSession>();
  if (!session->Open(pluginDir_, pluginDirGiven_, engine, placement, error)) {
    // Back to the former scene when there was one; otherwise the handlers
    // answer 503 from now on.
    session.reset();
    lastError_ = *error;
    // engine_ and placement_ still name the former scene here, as they change only on success. If
    // the request asked for the same pair, reopening would just repeat the call that failed.
    if (restore && (engine != engine_ || placement != placement_)) {
      auto former = std::make_unique<vxtool::ToolSession>();
      std::string ignored;
      if (former->Open(pluginDir_, pluginDirGiven_, engine_, placement_, &ignored)) {
        session_ = std::move(former);
        Restore(keep);
      }
    }
    return false;
  }
  session_ = std::move(session);
  engine_ = engine;
  placement_ = placement;
  if (restore) {
    // With the flag cleared, Restore leaves out the copy and its saved values are lost.
    if (!vxcli::HoldsAlphaCopy(placement)) keep.alpha = false;
    Restore(keep);
  }
  return true;
}

SceneState::Snapshot SceneState::Take() const {
  Snapshot s;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    s.shader.emplace_back(p.id, vxtool::ReadParamValue(session_->Shader()->Container(), p));
    if (copy_) s.copy.emplace_back(p.id, vxtool::ReadParamValue(copy_->Container(), p));
  }
  s.alpha = copy_ != nullptr;
  return s;
}

// A value whose id is gone, or whose type has changed in the current session, is skipped silently.
// A snapshot without a copy does not remove an existing one, and if the button fails the shader's
// values are restored all the same.
void SceneState::Restore(const Snapshot& s) {
  auto resolve = [this](const Values& values) {
    std::vector<vxcli::ResolvedEdit> edits;
    for (const auto& [id, value] : values) {
      for (const vxcli::ParamInfo& p : session_->Params()) {
        if (p.id == id && p.type == value.type) edits.push_back({&p, value});
      }
    }
    return edits;
  };
  session_->Apply(resolve(s.shader));
  if (s.alpha) {
    std::string ignored;
    if (!copy_) copy_ = session_->SetUpAlpha(&ignored);
    if (copy_) session_->ApplyTo(copy_, resolve(s.copy));
  }
}

void SceneState::ResetToDefaults() {
  // The alpha copy is independent of the shader and stays as it is.
  Snapshot s;
  // alpha stays false in this snapshot, which is what keeps Restore away from the copy.
  s.shader = defaults_;
  Restore(s);
}

SceneState::EditResult SceneState::ApplyEdits(std::vector<vxcli::Edit> edits, bool toCopy,
                                              bool resetFirst, std::string* error) {
  // A preset's "alpha" block belongs to the alpha channel's copy, after the
  // button, as the command line applies it with --alpha: to the copy now
  // when there is one, and kept for the next press.
  std::vector<vxcli::Edit> own, forCopy;
  // With toCopy every edit lands in own; otherwise those marked alphaCopy are set apart.
  for (vxcli::Edit& e : edits) (e.alphaCopy && !toCopy ? forCopy : own).push_back(std::move(e));
  std::vector<vxcli::ResolvedEdit> resolved, resolvedForCopy;
  // Both lists are resolved before anything is touched, so a bad edit in either leaves the scene
  // unchanged.
  if (!vxcli::ResolveEdits(session_->Params(), own, &resolved, error) ||
      !vxcli::ResolveEdits(session_->Params(), forCopy, &resolvedForCopy, error)) {
    return EditResult::kBadEdit;
  }
  if (toCopy && !copy_) return EditResult::kNoCopy;
  // Runs before the new edits are applied and kept, so they survive the reset. It resets the
  // shader even when the edits are for the copy.
  if (resetFirst) {
    ResetToDefaults();
    presetCopyEdits_.clear();
  }
  session_->ApplyTo(toCopy ? copy_ : session_->Shader(), resolved);
  if (!toCopy) {
    if (copy_) session_->ApplyTo(copy_, resolvedForCopy);
    presetCopyEdits_.insert(presetCopyEdits_.end(), forCopy.begin(), forCopy.end());
  }
  ++revision_;
  return EditResult::kApplied;
}

// On failure copy_ keeps its former value. If the kept preset edits no longer resolve, none of
// them is applied, but the press still succeeds and counts as a change.
VxNode* SceneState::PressAlpha(std::string* error) {
  VxNode* copy = session_->SetUpAlpha(error);
  if (!copy) return nullptr;
  copy_ = copy;
  std::vector<vxcli::ResolvedEdit> resolved;
  std::string ignored;
  if (vxcli::ResolveEdits(session_->Params(), presetCopyEdits_, &resolved, &ignored)) {
    session_->ApplyTo(copy_, resolved);
  }
  ++revision_;
  return copy_;
}

// Asking for alpha before the button was pressed fails in the same way as a clone that could not
// be made. *out is written only on success.
bool SceneState::CloneForRender(bool alpha, RenderCopy* out, std::string* error) {
  vxhost::Host& host = session_->GetHost();
  RenderCopy render;
  render.shader = host.Clone(session_->Shader());
  if (render.shader && alpha && copy_) render.copy = host.Clone(copy_);
  if (!render.shader || (alpha && !render.copy)) {
    *error = "no storage for a copy of the scene to render";
    // ReleaseRender lowers the count, so it is raised first: 0 goes to 1 and back to 0. The call
    // also destroys a shader clone that was made before the copy failed.
    ++rendersOut_;
    ReleaseRender(render);
    return false;
  }
  ++rendersOut_;
  *out = render;
  return true;
}

// Call once for each successful clone; the count is what lets Rebuild proceed. Null nodes are
// skipped, so a render without alpha needs no special case.
void SceneState::ReleaseRender(const RenderCopy& render) {
  for (VxNode* node : {render.shader, render.copy}) {
    if (node) node->Home().Destroy(node);
  }
  --rendersOut_;
  rendersEnded_.notify_all();
}

// Compared with the shader as it is now, not with the defaults, so an edit to the shader alone can
// add or remove entries here.
std::vector<std::pair<const vxcli::ParamInfo*, ParamValue>> SceneState::CopyValues() const {
  std::vector<std::pair<const vxcli::ParamInfo*, ParamValue>> values;
  if (!copy_) return values;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    ParamValue v = vxtool::ReadParamValue(copy_->Container(), p);
    if (SameValue(v, vxtool::ReadParamValue(session_->Shader()->Container(), p))) continue;
    values.emplace_back(&p, std::move(v));
  }
  return values;
}

std::vector<vxcli::Edit> SceneState::CopyEdits() const {
  std::vector<vxcli::Edit> edits;
  for (const auto& [p, v] : CopyValues()) {
    vxcli::Edit e;
    e.key = vxcli::ShortName(p->name);
    e.value = ValueText(v);
    e.source = "--alpha-set " + e.key + "=" + e.value;
    edits.push_back(std::move(e));
  }
  return edits;
}

bool SceneState::WithEdit(const vxcli::Edit& edit, const std::function<void()>& fn,
                          std::string* error) {
  std::vector<vxcli::ResolvedEdit> resolved;
  if (!vxcli::ResolveEdits(session_->Params(), {edit}, &resolved, error)) return false;
  const vxcli::ParamInfo* p = resolved.at(0).param;
  // Gradients are refused although they may be editable elsewhere.
  if (!Editable(p->type) || p->type == vxcli::ParamType::kGradient) {
    *error = edit.source + ": a variation takes a number, a flag or a colour";
    return false;
  }
  // Read before the edit is applied. It is put back as a value, without a trip through text that
  // might round it.
  ParamValue former = vxtool::ReadParamValue(session_->Shader()->Container(), *p);
  session_->ApplyTo(session_->Shader(), resolved);
  fn();
  session_->ApplyTo(session_->Shader(), {vxcli::ResolvedEdit{p, std::move(former)}});
  return true;
}

// Fields the preset leaves unset keep their present value: a preset with only a radius leaves the
// colour alone.
void SceneState::SetPlanet(const vxcli::PresetScene& scene, bool countAsChange) {
  if (scene.planetRadius) planet_.radius = *scene.planetRadius;
  if (scene.planetColour) planet_.colour = *scene.planetColour;
  if (countAsChange) ++revision_;
}

std::vector<std::pair<const vxcli::ParamInfo*, ParamValue>> SceneState::ChangedValues() const {
  std::vector<std::pair<const vxcli::ParamInfo*, ParamValue>> changed;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    ParamValue v = vxtool::ReadParamValue(session_->Shader()->Container(), p);
    bool same = false;
    // A parameter with no entry among the defaults never matches and is therefore listed as
    // changed.
    for (const auto& [id, d] : defaults_) same = same || (id == p.id && SameValue(d, v));
    if (!same) changed.emplace_back(&p, std::move(v));
  }
  return changed;
}

}  // namespace vxserve
