// The one scene the preview server edits and renders: the tool session (one
// document with one Velorix shader), the alpha button's copy once pressed,
// the shader's defaults, the presets' edits kept for the copy, and the lock
// that serialises every use of them. A failed rebuild goes back to the
// former scene when it can; otherwise the scene is gone (Loaded() false)
// and LastError() says why.
#ifndef VELORIX_TOOLS_SERVE_SCENE_STATE_H
#define VELORIX_TOOLS_SERVE_SCENE_STATE_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/params.h"
#include "cli/presets.h"
#include "render_session.h"

namespace vxserve {

class SceneState {
 public:
  using Values = std::vector<std::pair<int32_t, vxcli::ParamValue>>;

  enum class EditResult {
    kApplied,
    kBadEdit,  // an edit names no parameter or holds a bad value
    kNoCopy,   // the edits are for the copy, and the button was not pressed
  };

  SceneState() = default;
  SceneState(const SceneState&) = delete;
  SceneState& operator=(const SceneState&) = delete;

  // Loads the module, builds the scene and applies edits over the defaults.
  // Takes the lock itself.
  bool Open(const std::string& pluginDir, bool pluginDirGiven, int32_t engine,
            vxcli::Placement placement, const std::vector<vxcli::Edit>& edits, std::string* error);

  // Every call below needs the lock held.
  [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

  bool Loaded() const { return session_ != nullptr; }
  vxtool::ToolSession& Session() { return *session_; }
  VxNode* Copy() const { return copy_; }
  int32_t Engine() const { return engine_; }
  vxcli::Placement Placement() const { return placement_; }
  const std::string& LastError() const { return lastError_; }

  // A new scene with another engine or placement, the values and the copy
  // carried over (the copy only where the placement can hold one). Waits,
  // releasing lock, until the renders of the former scene have ended: cancel
  // them first.
  bool Rebuild(std::unique_lock<std::mutex>& lock, int32_t engine, vxcli::Placement placement,
               std::string* error);

  // A render's own copy of the scene: clones of the shader and (alpha) of
  // the alpha copy, in no material, which render the same pixels without the
  // lock while edits change the originals. False with *error when a clone
  // fails. ReleaseRender destroys them; both with the lock held.
  struct RenderCopy {
    VxNode* shader = nullptr;
    VxNode* copy = nullptr;
  };
  bool CloneForRender(bool alpha, RenderCopy* out, std::string* error);
  void ReleaseRender(const RenderCopy& render);

  // Applies edits to the shader or (toCopy) to the copy; resetFirst goes
  // back to the defaults first and forgets the presets' copy edits. Edits
  // from a preset's "alpha" block go to the copy when there is one and are
  // kept for the next press. Nothing changes unless every edit resolves.
  EditResult ApplyEdits(std::vector<vxcli::Edit> edits, bool toCopy, bool resetFirst,
                        std::string* error);

  // Presses the alpha button: the copy, with the presets' copy edits, or
  // null with *error.
  VxNode* PressAlpha(std::string* error);

  // The copy's own values, as --alpha-set gives them: those that differ
  // from the shader's.
  std::vector<vxcli::Edit> CopyEdits() const;
  std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>> CopyValues() const;

  // Runs fn with one edit of the shader in place (a variation's render),
  // then puts the former value back; the revision stays. False with *error
  // when the edit does not resolve or names a gradient or a button.
  bool WithEdit(const vxcli::Edit& edit, const std::function<void()>& fn, std::string* error);

  // The loaded presets' "alpha" blocks, waiting for the button.
  const std::vector<vxcli::Edit>& PresetCopyEdits() const { return presetCopyEdits_; }

  // The planet inside the ring that the page's 3D view shows; kept with the
  // scene and saved in its presets. SetPlanet takes the fields that are set
  // and counts as a change unless told otherwise; ResetPlanet goes back to
  // the default planet.
  struct Planet {
    double radius = 0.4;
    std::array<double, 3> colour{0.78, 0.7, 0.56};
  };
  const Planet& GetPlanet() const { return planet_; }
  void SetPlanet(const vxcli::PresetScene& scene, bool countAsChange = true);
  void ResetPlanet() { planet_ = Planet{}; }

  // The shader's values that differ from its defaults, in description order.
  std::vector<std::pair<const vxcli::ParamInfo*, vxcli::ParamValue>> ChangedValues() const;

  // Counts the changes of the scene: one for each edit, press or rebuild
  // that succeeded. [thread-safe, without the lock]
  uint64_t Revision() const { return revision_.load(); }

  // Every editable value of the shader and of the copy, and whether there is
  // a copy: what a rebuild carries over, and what a preparation worker
  // rebuilds the scene from. Restore sets the shader's values and, for a
  // snapshot with a copy, presses the button when there is none yet and
  // sets the copy's.
  struct Snapshot {
    Values shader, copy;
    bool alpha = false;
  };
  Snapshot Take() const;
  void Restore(const Snapshot& snapshot);

 private:
  bool Build(int32_t engine, vxcli::Placement placement, std::string* error);
  void ResetToDefaults();

  std::string pluginDir_;
  bool pluginDirGiven_ = false;
  std::unique_ptr<vxtool::ToolSession> session_;
  VxNode* copy_ = nullptr;  // the alpha button's copy, once pressed
  // The loaded presets' "alpha" blocks, for the copy after each press.
  std::vector<vxcli::Edit> presetCopyEdits_;
  Planet planet_;
  int32_t engine_ = 0;
  vxcli::Placement placement_ = vxcli::Placement::kColour;
  Values defaults_;
  std::string lastError_;  // why the scene could not be built
  std::atomic<uint64_t> revision_{0};
  int rendersOut_ = 0;  // RenderCopy objects not yet released
  std::mutex mutex_;
  std::condition_variable rendersEnded_;
};

}  // namespace vxserve

#endif
