// What a render request of the page asks for beside the scene, read from its
// query, and the render itself: the scene turned into the bytes of the file
// velorix-render render would write.
#ifndef VELORIX_TOOLS_SERVE_RENDER_REQUEST_H
#define VELORIX_TOOLS_SERVE_RENDER_REQUEST_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/params.h"
#include "image/image.h"
#include "image/render_look.h"
#include "render_session.h"
#include "serve/spill_sink.h"

namespace vxserve {

using Query = std::map<std::string, std::string>;

// The largest side a request may render; the command line renders larger.
constexpr int kMaxRenderSide = 4096;

struct RenderRequest {
  int width = 512;
  int height = 512;
  vximage::ImageFormat format = vximage::ImageFormat::kPng;
  int depth = 8;
  bool alpha = false;
  vximage::RenderLook look;
};

// Reads size, format, depth, alpha, layout, strip_orientation, samples and
// colour_space (and lets download pass) over *out, checked as the command
// line checks its options; false with *error ("samples 0: expected ...").
bool ParseRenderQuery(const Query& query, RenderRequest* out, std::string* error);

struct RenderResult {
  enum class Outcome { kDone, kCancelled, kFailed };
  Outcome outcome = Outcome::kFailed;
  // kDone: the whole file, in bytes, or in file once it outgrew the
  // render's memory limit.
  std::string bytes;
  std::shared_ptr<FileBody> file;
  std::string error;  // otherwise: why
};

// What a render shades: shader nodes of host (clones of the scene's, so that
// no lock is held while they render) and the settings the file keeps.
struct RenderInput {
  vxhost::Host* host = nullptr;
  VxNode* shader = nullptr;
  VxNode* copy = nullptr;  // the alpha copy's clone, for request.alpha
  std::string metadata;    // RenderMetadata's text
  // How much of the file is kept in memory before it goes to a temporary
  // file in spillDir ("" : the system's temporary directory).
  size_t memoryLimit = size_t{8} << 20;
  std::string spillDir;
};

// The settings a PNG or OpenEXR file keeps (none for PFM), read from the
// scene: session's shader, the alpha copy and its own edits.
std::string RenderMetadata(vxtool::ToolSession& session, VxNode* alphaCopy,
                           const std::vector<vxcli::Edit>& alphaEdits,
                           const RenderRequest& request);

// The render of the scene as velorix-render render writes it. onRow is
// called from render threads, one call at a time; the render stops once
// *cancel is true.
RenderResult RenderForApi(const RenderInput& input, const RenderRequest& request, int threads,
                          const std::atomic<bool>* cancel, const std::function<void()>& onRow);

}  // namespace vxserve

#endif
