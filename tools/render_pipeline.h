// The render command's pipeline as a library function: the session's shader
// (and, for RGBA, the alpha channel's copy) rendered strip by strip on the
// host's streaming renderer and encoded into a byte sink while later strips
// are still being shaded. velorix-render's `render` calls it with a sink
// over its temporary file; the preview server calls it with a memory sink.
// The bytes are the same either way.
#ifndef VELORIX_TOOLS_RENDER_PIPELINE_H
#define VELORIX_TOOLS_RENDER_PIPELINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/render_look.h"
#include "output/byte_sink.h"
#include "output/options.h"
#include "render_session.h"

namespace vxtool {

// Default memory for the rows a disc render keeps for reuse, in the file's
// form: all of them up to 16384 x 16384 for an 8-bit RGB PNG (192 MiB) and
// to 8192 x 8192 for a float RGBA OpenEXR, the rows nearest the top edge
// beyond. velorix-render sizes it from the memory free instead.
constexpr uint64_t kDefaultReuseBytes = uint64_t{256} << 20;

// What to render and how to write it.
struct RenderJob {
  // --size: the disc's texture size; for a strip, W is the count of radial
  // texels and H the count of (equal) rows.
  int32_t width = 1024;
  int32_t height = 1024;
  int32_t threads = 0;  // 0: every core
  vximage::ImageFormat format = vximage::ImageFormat::kPng;
  int depth = 8;  // PNG bits per channel
  vxout::PngCompression pngCompression = vxout::PngCompression::kDefault;
  vxout::ExrCompression exrCompression = vxout::DefaultExrCompression(vxout::ExrPixels::kFloat);
  vxout::ExrPixels exrPixels = vxout::ExrPixels::kFloat;
  vximage::RenderLook look;
  // Disc layout: shade one sample for all that the shaders' declared
  // symmetry gives the same colour (the bytes are the same either way;
  // false shades every sample, for comparison and measurement).
  bool shareSamples = true;
  // With shareSamples: memory for kept rows that the lower half and the
  // transposed pixels reuse, in the file's form (at most KeepableBytes;
  // less keeps fewer rows, 0 leaves mirroring within rows and pixels).
  uint64_t reuseBytes = kDefaultReuseBytes;
  // Opaque UTF-8 text stored in the file (PNG iTXt "velorix", OpenEXR
  // attribute "velorix"); empty: none. PFM keeps none.
  std::string metadata;
};

// The file's own size: W x H, or H x W for a vertical strip.
void OutputSize(const RenderJob& job, int32_t* width, int32_t* height);

enum class RenderPhase {
  kPreparing,  // render preparation (InitRender) of each shader
  kRendering,  // shading and writing, which overlap
  kFinishing,  // the file's tail (OpenEXR's offset table)
  kDone,
};

struct RenderProgress {
  RenderPhase phase = RenderPhase::kPreparing;
  int32_t rows = 0;         // the file's rows
  int32_t rowsShaded = 0;   // rows whose samples are done
  int32_t rowsWritten = 0;  // rows handed to the sink
};

// Called from render threads (one call at a time) and the calling thread;
// it must not block for long.
using ProgressFn = std::function<void(const RenderProgress&)>;

// Memory the pipeline needs besides the session itself, in bytes: strip
// buffers per thread and shader, the kept rows (at most job.reuseBytes),
// the encoder's buffers and the strips in flight.
uint64_t EstimateRenderMemory(const RenderJob& job, bool alpha);

// Bytes of a pixel in the file's own form (the encoder's samples), in which
// a disc render keeps its rows.
uint64_t FilePixelBytes(const RenderJob& job, bool alpha);

// The kept rows' bytes that job could use at most: every row of the upper
// half, left half and middle, in the file's form; 0 where nothing is kept
// (the strip layout, every sample shaded).
uint64_t KeepableBytes(const RenderJob& job, bool alpha);

// Whether every shader answers the module's shading query with the radial
// promise (its colour a function of w and of the distance from the centre).
bool ShadersAreRadial(vxhost::Host& host, const std::vector<VxNode*>& shaders);

// Renders session.Shader() (RGB) and, when alphaCopy is not null, that node
// too, whose Rec. 709 luminance becomes A (vximage::LuminanceAlpha), and
// writes the encoded file into sink from offset 0. Answers vxcli::kExitOk,
// vxcli::kExitFailure with *error (a failed render preparation, a sink
// that refused a write with the system's reason, out of memory) or
// vxcli::kExitInterrupted when *cancel became true (checked between
// strips; cancel may be null). The sink may hold part of a file after a
// failure or cancel. Never throws. One session renders one job at a time;
// OpenEXR's thread pool is process-wide, so OpenEXR jobs should not run
// side by side either (the encoder sizes the pool and stops it at the end).
int RenderToSink(ToolSession& session, VxNode* alphaCopy, const RenderJob& job,
                 vxout::ByteSink& sink, const ProgressFn& progress, const std::atomic<bool>* cancel,
                 std::string* error);

// RenderToSink over any shader nodes of host: shader for RGB and, when
// alphaCopy is not null, alphaCopy for A. Nodes that sit in no material (a
// clone of the scene's shader) render the same pixels.
int RenderNodesToSink(vxhost::Host& host, VxNode* shader, VxNode* alphaCopy, const RenderJob& job,
                      vxout::ByteSink& sink, const ProgressFn& progress,
                      const std::atomic<bool>* cancel, std::string* error);

}  // namespace vxtool

#endif
