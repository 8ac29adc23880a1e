// The live preview's JSON API, apart from HTTP: every handler takes the
// request's parts and answers a status, a content type and a body, so that a
// test drives it without a socket. One scene (one document with one Velorix
// shader, and the alpha button's copy once pressed) serves every client; the
// handlers take the scene's lock one at a time, so several browser tabs share
// that scene and their edits are applied in the order they arrive. A render
// holds the lock only to copy the scene, and renders its copy without it.
#ifndef VELORIX_TOOLS_SERVE_API_H
#define VELORIX_TOOLS_SERVE_API_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/params.h"
#include "cli/presets.h"
#include "serve/render_request.h"
#include "serve/render_slots.h"
#include "serve/scene_state.h"

namespace vxserve {

struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::shared_ptr<FileBody> file;  // set: the body is this file's, body empty
  std::string filename;            // set: the body is a download of that name
  std::string renderMs;            // set: how long the render took, in milliseconds
};

// Bounds of what one request may ask for (and kMaxRenderSide).
constexpr int kMaxProfileSamples = 4096;
constexpr size_t kMaxBodyBytes = size_t{1} << 20;
constexpr int32_t kMaxListedBands = 100000;
// The band count beyond which a preparation goes to a worker: at most about
// 15 ms of preparation (band mode, the widest variations) on a current core,
// so that a cancel is never kept waiting long by the preparations the server
// runs itself. The editor offers up to 5000 bands.
constexpr int32_t kWorkerBandCount = int32_t{1} << 16;

struct ApiOptions {
  std::string pluginDir;
  bool pluginDirGiven = false;
  int32_t engine = 0;
  vximage::Placement placement = vximage::Placement::kColour;
  int threads = 0;                 // render threads, 0: every core
  std::vector<vxcli::Edit> edits;  // applied once after the defaults (--set, --preset)
  vxcli::PresetScene planet;       // the presets' planet
  int downloadWidth = 1024, downloadHeight = 1024, downloadDepth = 8;  // the page's download form
  // Renders at once, and how long a render request waits for its turn
  // before it is answered 503.
  int renderSlots = 2;
  int renderWaitMs = 20000;
  // A render's file beyond this many bytes waits in a temporary file.
  size_t renderMemoryBytes = size_t{8} << 20;
  // The program that prepares what the module cannot be stopped in
  // (serve/worker.h): a scene with more than workerBandCount bands is
  // prepared, listed, probed and rendered there, and killed when nobody
  // waits for it. "" prepares every scene in this process.
  std::string workerProgram;
  int32_t workerBandCount = kWorkerBandCount;
};

class Api {
 public:
  Api() = default;
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Loads the module and builds the scene; false with *error as the command
  // line words it.
  bool Open(const ApiOptions& options, std::string* error);

  Reply Params();                             // GET  /api/params
  Reply Set(const std::string& body);         // POST /api/set
  Reply Scene(const std::string& body);       // POST /api/scene
  Reply LoadPreset(const std::string& body);  // POST /api/preset
  Reply SavePreset();                         // GET  /api/preset
  Reply Presets();                            // GET  /api/presets
  Reply Status();                             // GET  /api/status
  Reply Press(const std::string& body);       // POST /api/press
  // GET /api/bands and GET /api/profile. stillWanted as for Render: a
  // preparation in a worker stops once it answers false, or after an edit.
  Reply Bands(const std::function<bool()>& stillWanted = {});
  Reply Profile(const Query& query, const std::function<bool()>& stillWanted = {});
  Reply Command(const Query& query);  // GET  /api/command
  // GET /api/render. stillWanted is asked, one call at a time, while the
  // request waits for its turn and a few times a second while it renders;
  // false stops the render. So do an edit and, for a preview (a render
  // that is no download), a newer preview request.
  Reply Render(const Query& query, const std::function<bool()>& stillWanted);

  // Stops the renders in flight; every edit does this before it waits for
  // its turn. [thread-safe]
  void CancelRenders() { generation_.fetch_add(1); }

  // A worker's side of a job that WorkerJob wrote: builds the scene the job
  // holds in a module of its own and answers the job's call as the server
  // would have. Never throws.
  static Reply RunJob(const std::string& job);

 private:
  Reply NoScene() const;
  std::string ParamsJson();
  Reply ApplyEdits(const std::string& source, const std::string& presetJson, bool toCopy,
                   bool resetFirst);
  Reply ApplyParsed(const std::string& source, std::vector<vxcli::Edit> edits, bool toCopy,
                    bool resetFirst);
  Reply ApplyPreset(std::vector<vxcli::Edit> edits, const vxcli::PresetScene& planet);
  // The render query over the scene's default: alpha when the copy exists.
  bool ReadRenderQuery(const Query& query, RenderRequest* out, std::string* error);

  // Waits for a render slot, asking wanted: nothing once the slot is the
  // caller's (who then holds it with a RenderSlot), otherwise the answer:
  // cancelled() when wanted said no, 503 when the wait ran out.
  std::optional<Reply> AwaitSlot(const std::function<bool()>& wanted,
                                 const std::function<Reply()>& cancelled);
  // With the lock held: whether the shader's (for alpha, also the copy's)
  // preparation belongs in a worker, and the job that hands the scene and
  // the call (bands, profile or render, with its query) to it.
  bool NeedsWorker(bool alpha);
  std::string WorkerJob(const char* call, const Query& query);
  // A job's answer from a worker, once a render slot is free for it: for a
  // listing or a profile, whose own thread would otherwise hold none.
  Reply InWorker(const std::string& job, uint64_t generation,
                 const std::function<bool()>& stillWanted);

  ApiOptions options_;
  SceneState scene_;
  std::unique_ptr<RenderSlots> slots_;
  std::atomic<uint64_t> generation_{0};
  // Counts the preview requests (renders that are no download): a newer
  // one makes the older ones moot.
  std::atomic<uint64_t> previews_{0};
  std::atomic<uint64_t> rendersDone_{0}, rendersCancelled_{0};
};

}  // namespace vxserve

#endif
