/*
 * Carries a page's render from query text to file contents. The query is checked into a
 * RenderRequest, the settings text is drawn from the live session, and the render then works on
 * the nodes and text handed to it in RenderInput. Output goes through a sink that ends up holding
 * either bytes in memory or a file, and the result passes on whichever it is.
 */
#include "serve/render_request.h"

#include "cli/command_line.h"
#include "cli/values.h"
#include "render_pipeline.h"
#include "settings_json.h"

namespace vxserve {

// Keys that are absent leave *out as it was, so the caller's defaults stand. A failure stops at
// the first bad key in map order, and keys read before it have already been written to *out.
bool ParseRenderQuery(const Query& query, RenderRequest* out, std::string* error) {
  for (const auto& [key, value] : query) {
    std::string why;
    bool ok = true;
    if (key == "size") {
      ok = vxcli::ParseSize(value, &out->width, &out->height, &why);
      // A side of 4096 passes and 4097 is refused, even though the size itself parsed.
      if (ok && (out->width > kMaxRenderSide || out->height > kMaxRenderSide)) {
        why = "at most " + std::to_string(kMaxRenderSide) +
              " a side here; use velorix-render render for larger textures";
        ok = false;
      }
    } else if (key == "format") {
      ok = vximage::ParseFormatName(value, &out->format, &why);
    } else if (key == "depth") {
      ok = vxcli::ParseDepthOption(value, &out->depth, &why);
    } else if (key == "alpha") {
      ok = vxcli::ParseBool(value, &out->alpha);
      if (!ok) why = "expected true, false, 1 or 0";
    } else if (key == "layout") {
      ok = vxcli::ParseLayoutOption(value, &out->look.layout, &why);
    } else if (key == "strip_orientation") {
      ok = vxcli::ParseOrientationOption(value, &out->look.orientation, &why);
    } else if (key == "samples") {
      ok = vxcli::ParseSamplesOption(value, &out->look.samples, &why);
    } else if (key == "colour_space") {
      ok = vxcli::ParseColourSpaceOption(value, &out->look.colourSpace, &why);
    } else if (key != "download") {
      *error = "unknown query parameter '" + key + "'";
      return false;
    }
    if (!ok) {
      *error = key + " " + value + ": " + why;
      return false;
    }
  }
  // Checked after the loop because the map yields alpha before format, so the final format is not
  // known while alpha is read.
  if (out->alpha && !vximage::FormatHasAlpha(out->format)) {
    *error = "format pfm: PFM has no alpha channel; use .png or .exr";
    return false;
  }
  return true;
}

std::string RenderMetadata(vxtool::ToolSession& session, VxNode* alphaCopy,
                           const std::vector<vxcli::Edit>& alphaEdits,
                           const RenderRequest& request) {
  if (request.format == vximage::ImageFormat::kPfm) return "";
  // The page's OpenEXR files are float, as the render command's default.
  return vxtool::SettingsJson(session, request.alpha ? alphaCopy : nullptr, alphaEdits,
                              request.look, 2,
                              request.format == vximage::ImageFormat::kExr ? 32 : 0);
}

// The outcome starts as kFailed, so an early return needs to set only the error.
RenderResult RenderForApi(const RenderInput& input, const RenderRequest& request, int threads,
                          const std::atomic<bool>* cancel, const std::function<void()>& onRow) {
  RenderResult result;
  // As the render command builds its job from the same options.
  vxtool::RenderJob job;
  job.width = request.width;
  job.height = request.height;
  job.threads = threads;
  job.format = request.format;
  job.depth = request.depth;
  job.look = request.look;
  job.metadata = input.metadata;
  // A copy in the input is ignored unless the request asks for alpha; asking without one is an
  // error, not a render without alpha.
  VxNode* copy = request.alpha ? input.copy : nullptr;
  if ((request.alpha && !copy) || !input.host || !input.shader) {
    result.error = request.alpha && !copy ? "no alpha copy" : "no shader";
    return result;
  }
  SpillSink sink(input.memoryLimit, input.spillDir);
  const int status = vxtool::RenderNodesToSink(
      *input.host, input.shader, copy, job, sink,
      [&onRow](const vxtool::RenderProgress&) {
        if (onRow) onRow();
      },
      cancel, &result.error);
  // The flag is looked at again after the render, so one that finished just as it was cancelled is
  // still reported as cancelled and its output dropped.
  if (status == vxcli::kExitInterrupted || (cancel && cancel->load())) {
    result.outcome = RenderResult::Outcome::kCancelled;
    result.error = "cancelled";
    return result;
  }
  // The error text was filled in by the render call.
  if (status != vxcli::kExitOk) return result;
  if (sink.Spilled()) {
    result.file = sink.TakeFile();
  } else {
    result.bytes = sink.TakeBytes();
  }
  // Set last, once the contents have been handed over.
  result.outcome = RenderResult::Outcome::kDone;
  return result;
}

}  // namespace vxserve
