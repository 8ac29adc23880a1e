// The live preview's JSON API, apart from HTTP: every handler takes the
// request's parts and answers a status, a content type and a body, so that a
// test drives it without a socket. One scene (one document with one Velorix
// shader, and the alpha button's copy once pressed) serves every client; the
// handlers run one at a time, so several browser tabs share that scene and
// their edits are applied in the order they arrive.
#ifndef VELORIX_TOOLS_SERVE_API_H
#define VELORIX_TOOLS_SERVE_API_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/params.h"
#include "image/render_look.h"
#include "render_session.h"

namespace vxserve {

struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::string filename;  // set: the body is a download of that name
  std::string renderMs;  // set: how long the render took, in milliseconds
};

using Query = std::map<std::string, std::string>;

// Bounds of what one request may ask for.
constexpr int kMaxRenderSide = 4096;
constexpr int kMaxProfileSamples = 4096;
constexpr size_t kMaxBodyBytes = size_t{1} << 20;
constexpr int32_t kMaxListedBands = 100000;

struct ApiOptions {
  std::string pluginDir;
  bool pluginDirGiven = false;
  int32_t engine = 0;
  vximage::Placement placement = vximage::Placement::kColour;
  int threads = 0;                 // render threads, 0: every core
  std::vector<vxcli::Edit> edits;  // applied once after the defaults (--set, --preset)
  int downloadWidth = 1024, downloadHeight = 1024, downloadDepth = 8;  // the page's download form
};

// What a render request asks for, beside the scene.
struct RenderRequest {
  int width = 512;
  int height = 512;
  vximage::ImageFormat format = vximage::ImageFormat::Png;
  int depth = 8;
  bool alpha = false;
  vximage::RenderLook look;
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
  Reply Bands();                              // GET  /api/bands
  Reply Profile(const Query& query);          // GET  /api/profile
  Reply Command(const Query& query);          // GET  /api/command
  // GET /api/render. stillWanted is asked between rows (from render
  // threads, one call at a time); false stops the render.
  Reply Render(const Query& query, const std::function<bool()>& stillWanted);

  // Stops the renders in flight; every edit does this before it waits for
  // its turn. [thread-safe]
  void CancelRenders() { generation_.fetch_add(1); }

 private:
  struct Snapshot {
    std::vector<std::pair<int32_t, vxcli::ParamValue>> shader, copy;
    bool alpha = false;
  };

  bool Build(int32_t engine, vximage::Placement placement, std::string* error);
  Reply NoScene() const;
  Snapshot Take() const;
  void ResetToDefaults();
  void Restore(const Snapshot& snapshot);
  std::string ParamsJson();
  std::vector<vxcli::Edit> CopyEdits() const;
  Reply ApplyEdits(const std::string& source, const std::string& presetJson, bool toCopy,
                   bool resetFirst);
  Reply ApplyParsed(const std::string& source, std::vector<vxcli::Edit> edits, bool toCopy,
                    bool resetFirst);
  bool ParseRenderQuery(const Query& query, RenderRequest* out, std::string* error) const;

  ApiOptions options_;
  std::unique_ptr<vxtool::ToolSession> session_;
  VxNode* copy_ = nullptr;  // the alpha button's copy, once pressed
  // The loaded presets' "alpha" blocks, for the copy after each press.
  std::vector<vxcli::Edit> presetCopyEdits_;
  int32_t engine_ = 0;
  vximage::Placement placement_ = vximage::Placement::kColour;
  std::vector<std::pair<int32_t, vxcli::ParamValue>> defaults_;
  std::atomic<uint64_t> revision_{0};  // counts the changes of the scene
  std::string lastError_;              // why the scene could not be built
  std::mutex mutex_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> rendersDone_{0}, rendersCancelled_{0};
};

// The render of the scene as velorix-render render writes it: the file's
// bytes, or false with *error (cancelled: *cancelled set). The one place the
// server turns a scene into image bytes.
// alphaEdits: the copy's own edits, which the file's kept settings name.
bool RenderForApi(vxtool::ToolSession& session, VxNode* alphaCopy,
                  const std::vector<vxcli::Edit>& alphaEdits, const RenderRequest& request,
                  int threads, const std::atomic<bool>* cancel, const std::function<void()>& onRow,
                  std::string* bytes, std::string* error, bool* cancelled);

}  // namespace vxserve

#endif
