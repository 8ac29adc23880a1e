// vxhost::Host: the host application stand-in. It implements the service
// tables of c4d_os.h, keeps the plug-in registry, the scenes, the module's
// memory and the console, and renders textures on many threads.
//
// One Host at a time: the C service tables carry no context pointer, so the
// table functions reach the host through one process-wide current-host
// pointer, set by the constructor and cleared by the destructor. Creating a
// second Host while one is alive is a usage error: the constructor reports it
// on stderr and aborts. Table calls made while no Host is alive answer their
// failure value (null, 0, black) and do nothing.
//
// Destruction order: Module objects must not outlive their Host; a Host
// destroyed first unloads every module it still knows (see module.h), then
// frees its documents.
//
// Threads: every member is [main-thread] unless tagged otherwise.
#ifndef VXHOST_HOST_H
#define VXHOST_HOST_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "c4d_entry.h"
#include "c4d_os.h"
#include "c4d_plugin.h"
#include "vxhost/scene.h"
#include "vxhost/values.h"

namespace vxhost {

class Module;

// The API level the host reports by default: new enough for both module
// builds (2025100 and 2025200).
constexpr int32_t kDefaultApiLevel = 2025200;
// Default size limit of one Ge.Alloc block: 1 GiB.
constexpr size_t kDefaultAllocationLimit = size_t{1} << 30;

// One Ge.Output line.
struct ConsoleLine {
  int32_t audience;
  int32_t meta;
  std::string text;
  std::string file;  // empty when the caller passed null
  int32_t line;
};

struct MemoryStats {
  int64_t liveBlocks = 0;  // Ge.Alloc blocks not yet freed
  int64_t liveBytes = 0;
  int64_t totalAllocations = 0;   // successful Ge.Alloc calls since the host started
  int64_t failedAllocations = 0;  // refused by fault injection or the size limit
  int64_t badFrees = 0;           // Ge.Free of a block that is not a live Ge.Alloc block
};

// Faults the host injects on demand. Flags are atomics because render
// threads read some of them; they are only read, never changed, there.
struct FaultPlan {
  std::atomic<bool> failGradientAlloc{false};      // Gr.Alloc answers null
  std::atomic<bool> failPrepareRenderData{false};  // Gr.PrepareRenderData answers null
  std::atomic<bool> emptyRenderData{false};        // render data with no knots (black)
  std::atomic<bool> failClone{false};              // Bl.Clone answers null
  std::atomic<bool> refuseDescription{false};      // Pl.RegisterDescription answers 0
  std::atomic<bool> refusePlugin{false};           // Pl.RegisterPlugin answers 0
  std::atomic<bool> failFileRead{false};           // FL.ReadFile answers null
  std::atomic<bool> failDataAlloc{false};          // Gd.Alloc answers null
  void Reset();
};

// A registered parameter description, deep-copied: its rows' strings live in
// the record (the name/label pointers of params point into it).
struct DescriptionRecord {
  int32_t pluginId = 0;
  std::string name;
  const void* origin = nullptr;               // the module that was being called, or null
  std::vector<VxDescParam> params;            // pointers into the string store below
  const VxDescParam* Find(int32_t id) const;  // or null
  // A copy of s that lives as long as the record, for the rows' name and
  // label pointers; null for null.
  const char* Keep(const char* s);

 private:
  std::vector<std::unique_ptr<std::string>> strings_;
};

// A registered plug-in.
struct PluginRecord {
  int32_t kind = 0;
  int32_t pluginId = 0;
  std::string name;
  int32_t info = 0;
  VxShaderCallbacks callbacks{};
  std::string descriptionName;
  const void* origin = nullptr;  // the module that was being called, or null
};

// The processors this process may run on: its affinity mask where the
// system has one (taskset, a container's cpuset), otherwise every
// processor; at least 1. The default thread count of a render.
int32_t UsableCores();

// Options of one texture render.
struct RenderOptions {
  int32_t width = 64;
  int32_t height = 64;
  int32_t threads = 0;  // 0: UsableCores()
  double time = 0.0;    // document time in the sample records
  // Called with the number of finished rows, from render threads, one call
  // at a time (serialised by the renderer). May be empty.
  std::function<void(int32_t rowsDone)> progress;
  // Checked before each row and each pixel; when it becomes true no further
  // pixel is shaded and the row under way stays black.
  const std::atomic<bool>* cancel = nullptr;
};

enum class RenderStatus {
  kOk,           // every pixel shaded
  kCancelled,    // stopped by the cancel flag; unfinished rows are black
  kBadArgument,  // no shader node, no plug-in data, bad size (nothing called)
  kInitFailed,   // InitRender answered non-zero (FreeRender still called)
  kSinkFailed,   // a streamed render's sink answered false; no strip started after it
};

struct RenderResult {
  RenderStatus status = RenderStatus::kBadArgument;
  int32_t initResult = -1;  // InitRender's answer; -1 when it was not called
  int32_t rowsDone = 0;
  std::string error;  // why, for kBadArgument
};

// Largest width or height Host::Render accepts (it holds the whole image).
constexpr int32_t kMaxRenderSide = 1 << 15;

// A strip of finished rows, handed to a streamed render's sink.
struct RenderStrip {
  int32_t index = 0;     // strip number, 0 first: rows [index * stripRows, ...)
  int32_t firstRow = 0;  // row 0 is v near 0
  int32_t rows = 0;
  int32_t width = 0;
  int32_t worker = 0;  // the render thread, 0 .. threads - 1, for per-thread scratch
  // One plane per shader of the render, in the order given: rows * width * 3
  // doubles each, row firstRow first. Valid during the sink call only. Null
  // (and planeCount 0) when the render converts its pixels: see pixels.
  const double* const* planes = nullptr;
  int32_t planeCount = 0;
  // With StreamOptions::convert: the strip's pixels in the converter's form,
  // rows * width * pixelBytes bytes, row firstRow first. Valid during the
  // sink call only; null otherwise.
  const unsigned char* pixels = nullptr;
};

// Turns shaded pixels into the caller's own form (an encoder's samples,
// say), so that a render hands over, and keeps for reuse, pixels of that
// size rather than doubles. convert writes `count` pixels to out,
// pixelBytes bytes each; planes[k] points at the same pixels of shader k, 3
// doubles each. It runs on render threads, concurrently, and must give a
// pixel's bytes from that pixel's doubles alone: the renderer converts each
// distinct pixel once and copies its bytes to the pixels that mirror it.
struct PixelConverter {
  void (*convert)(void* context, const double* const* planes, size_t count,
                  unsigned char* out) = nullptr;
  void* context = nullptr;
  size_t pixelBytes = 0;  // 1 or more when convert is set
};

// Options of a streamed render (Host::RenderStreamed).
struct StreamOptions {
  int32_t width = 64;
  int32_t height = 64;
  int32_t threads = 0;  // 0: every core; capped at the strip count and at 256
  double time = 0.0;
  int32_t stripRows = 16;  // rows of a strip, 1 or more
  // Samples of a pixel: samplesX x samplesY points at the centres of a
  // sub-grid of the pixel, px = x + (a + 0.5) / samplesX and
  // py = y + (b + 0.5) / samplesY, summed and divided by their count (one
  // sample is taken as it is). The sum does not depend on the pixel's
  // mirror image: the sub-grid's points fall into orbits under its
  // reflections (a to samplesX - 1 - a, b to samplesY - 1 - b, and a with b
  // swapped when samplesX == samplesY); each orbit's values are added in
  // ascending order (a total order on the bits, so -0 before +0), and the
  // orbit sums are added to 0.0 in the order of their first points.
  int32_t samplesX = 1;
  int32_t samplesY = 1;
  // A promise about every shader of the render: its colour depends only on
  // w and on the distance from the texture square's centre,
  // r = sqrt(y * y + x * x) with x = 2u - 1 and y = 2v - 1 in doubles. The
  // renderer then shades one sample for all whose |x| and |y| are
  // bit-identical or swapped, and copies pixels between mirror images where
  // every point agrees; the image is bit-identical to shading every sample.
  // Ignored with a samplePoint mapping.
  bool radialColour = false;
  // With radialColour: bytes the renderer may keep for finished rows of the
  // upper half (left half and middle), which the lower half and the
  // transposed pixels reuse; a kept pixel is convert.pixelBytes bytes, or 24
  // a shader without a converter. With less, fewer rows are kept (those
  // nearest the top edge first); with 0, or when the rows cannot be
  // allocated, only mirroring within a row and within a pixel remains.
  uint64_t reuseBytes = 0;
  // Optional: every strip's pixels are converted on the render thread that
  // shaded them and delivered as RenderStrip::pixels instead of planes.
  PixelConverter convert;
  // Maps a sample's pixel-space point (px, py) to its texture coordinates.
  // Empty: (px / width, py / height, 0), the pixel centres of Host::Render.
  // Called on render threads; must not share writable state.
  std::function<VxVector(double px, double py)> samplePoint;
  // Receives every finished strip, on the render thread that shaded it,
  // concurrently and in any order; it may block. False stops the render: no
  // strip starts after it (status kSinkFailed). Required.
  std::function<bool(const RenderStrip&)> sink;
  // Called with the number of finished rows, one call at a time. May be empty.
  std::function<void(int32_t rowsDone)> progress;
  // Called once on the calling thread when every shader's InitRender has
  // answered OK, before the first sample. May be empty.
  std::function<void()> prepared;
  // Checked before each strip and before each pixel; when it becomes true
  // no further pixel is shaded and the strip under way is not delivered.
  const std::atomic<bool>* cancel = nullptr;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The live host, or null. [thread-safe]
  static Host* Current();

  // ---- Binding -----------------------------------------------------------
  // The binding handed to a module: every table, apiLevel and VX_ABI_VERSION.
  const VxHostBinding& Binding() const { return binding_; }
  int32_t ApiLevel() const { return apiLevel_; }
  void SetApiLevel(int32_t level);  // also what Ge.GetVersion answers
  // The table at index 0..10 (ge, bc, gd, bl, mt, ls, dc, gr, ns, pl, fl), or
  // null for another index.
  static const void* TableAt(const VxHostBinding& binding, int index);
  static constexpr int kTableCount = 11;

  // ---- Memory (Ge.Alloc / Ge.Free) -----------------------------------------
  MemoryStats Memory() const;  // [thread-safe]
  // Fail the n-th Ge.Alloc counted from now (1: the next one); 0 cancels.
  void FailAllocation(int64_t n);
  void FailAllAllocations(bool on);
  void SetAllocationLimit(size_t bytes);
  size_t AllocationLimit() const;
  void ClearAllocationFaults();  // cancels FailAllocation and FailAll
  // The allocator itself, as Ge.Alloc/Free. [thread-safe]
  void* Allocate(size_t size);
  void Release(void* block);

  // ---- Console (Ge.Output) -------------------------------------------------
  std::vector<ConsoleLine> Console() const;  // a copy, oldest first [thread-safe]
  size_t ConsoleCount() const;               // [thread-safe]
  // Every line's text, one per line (for error messages).
  std::string ConsoleText() const;
  void ClearConsole();
  void SetEchoConsole(bool on);  // also print each line to stderr
  void Output(int32_t audience, int32_t meta, const char* text, const char* file,
              int32_t line);  // [thread-safe]
  // The host's own diagnostics (refused registrations, bad calls from the
  // module), kept apart from the module's console lines.
  std::vector<std::string> Diagnostics() const;  // [thread-safe]
  void Diagnose(const std::string& text);        // [thread-safe]
  void ClearDiagnostics();

  // ---- Faults ----------------------------------------------------------------
  FaultPlan& Faults() { return faults_; }
  const FaultPlan& Faults() const { return faults_; }

  // ---- Registry (Pl) -------------------------------------------------------
  const DescriptionRecord* FindDescription(int32_t pluginId) const;
  const DescriptionRecord* FindDescriptionByName(const std::string& name) const;
  std::vector<const DescriptionRecord*> Descriptions() const;
  const PluginRecord* FindPlugin(int32_t pluginId) const;
  std::vector<const PluginRecord*> Plugins() const;
  // As the Pl table: copies; answers 1, or 0 when refused.
  int32_t RegisterDescription(int32_t pluginId, const VxDescription* description);
  int32_t RegisterPlugin(int32_t kind, int32_t pluginId, const char* name, int32_t info,
                         const VxShaderCallbacks* callbacks, const char* descriptionName);
  // As Pl.UnregisterDescription: drops the description the calling module
  // registered under pluginId; 1 when there was one.
  int32_t UnregisterDescription(int32_t pluginId);
  // Drops every record that module registered.
  void UnregisterOrigin(const void* origin);

  // ---- Files (FL) ----------------------------------------------------------
  // What FL.GetModuleDirectory answers; set by Module::Bind.
  void SetModuleDirectory(const std::string& dir);
  const std::string& ModuleDirectory() const { return moduleDirectory_; }
  // FL.ReadFile: a Ge.Alloc block with the whole file, or null; null also
  // for a file above maxLength bytes, after reading maxLength + 1 of them.
  char* ReadFile(const char* path, size_t maxLength, size_t* length);

  // ---- Scenes --------------------------------------------------------------
  // A new empty document, owned by the host until DestroyDocument or the
  // host's end.
  Document& NewDocument();
  void DestroyDocument(Document& doc);
  std::vector<Document*> Documents() const;
  // The live node with this uid in any document, or null.
  VxNode* FindNode(uint64_t uid) const;
  // Frees the data object of every shader node whose plug-in came from
  // origin (Module unloading); the nodes stay, inert.
  void ReleaseNodesOf(const void* origin);

  // Ge.EventAdd calls: count and flags, oldest first.
  int32_t EventCount() const { return static_cast<int32_t>(events_.size()); }
  const std::vector<int32_t>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  void PostEvent(int32_t flags) { events_.push_back(flags); }

  // ---- Node services (the Bl table's behaviour) ----------------------------
  // An independent copy of node in node's home document, in no tree: a deep
  // copy of its container; a shader node gets a new data object from its
  // plug-in's Alloc (no Init); a layer shader copies its layers and clones
  // its children (links remapped to the copies). Null for documents,
  // materials and render settings, on failClone, or when Alloc fails.
  VxNode* Clone(const VxNode* node);
  // (windows.h defines SendMessage as a macro: a file that calls this and
  // includes windows.h must #undef SendMessage after that include.)
  // Delivers a message: a shader node's plug-in Message callback answers
  // (the id is recorded first); other nodes record it and answer 1.
  int32_t SendMessage(VxNode* node, int32_t id, void* data);
  // Bl.SetParameter: records the write and stores the value in the node's
  // container under level 0's id. 0 on a null or empty path or null value.
  int32_t SetParameter(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags);

  // ---- Editor calls ----------------------------------------------------------
  // The plug-in's GetEnabling answer for a one-level description id; -1 when
  // node is no shader node with data or the callback is missing.
  int32_t GetEnabling(VxNode* node, int32_t paramId);
  // Message 18 with a VxDescriptionCommand whose level 0 is buttonId.
  int32_t PressButton(VxNode* node, int32_t buttonId);
  // The plug-in's GetRenderInfo answer; -1 without data or callback.
  int32_t GetRenderInfo(VxNode* node);

  // ---- Rendering ---------------------------------------------------------------
  // Renders the texture of shader: InitRender once (document of the node,
  // version = ApiLevel(), threadCount), Output for every pixel centre
  // u = (x + 0.5) / width, v = (y + 0.5) / height, w = 0 on a pool of
  // threads, FreeRender once. rgb receives width * height * 3 doubles, row
  // y = 0 first (v near 0); the image is bit-identical for every thread
  // count. [main-thread]; the Output callback runs on render threads.
  RenderResult Render(VxNode* shader, const RenderOptions& options, std::vector<double>* rgb);
  // Shorthand: answers the InitRender result (or -1 when not called).
  int32_t RenderTexture(VxNode* shader, int32_t width, int32_t height, int32_t threads,
                        std::vector<double>* rgb);
  // Renders shaders (one or more nodes, each InitRender once, FreeRender
  // once in reverse order) strip by strip and hands each finished strip to
  // options.sink: no whole image is held, only one strip per render thread
  // and shader. Render threads take strips from a shared counter, so strips
  // start in order; every sample goes through the plug-in's Output callback
  // and depends only on its own pixel, so every strip is bit-identical for
  // any thread count. Sides from 1 to 2^31 - 1; a strip that cannot be
  // stored gives kBadArgument before any call. [main-thread]; the Output
  // callbacks and the sink run on render threads (the calling one too).
  RenderResult RenderStreamed(const std::vector<VxNode*>& shaders, const StreamOptions& options);

  // Internal: the module currently inside an entry call (for PluginRecord
  // origin). Set by Module around each c4d_main call.
  void SetCallingModule(const void* module) { callingModule_ = module; }
  void AttachModule(Module* module);
  void DetachModule(Module* module);

 private:
  struct MemoryState;

  int32_t apiLevel_ = kDefaultApiLevel;
  VxHostBinding binding_{};
  std::unique_ptr<MemoryState> memory_;
  mutable std::mutex consoleMutex_;
  std::vector<ConsoleLine> console_;
  std::vector<std::string> diagnostics_;
  bool echoConsole_ = false;
  FaultPlan faults_;
  std::vector<std::unique_ptr<DescriptionRecord>> descriptions_;
  std::vector<std::unique_ptr<PluginRecord>> plugins_;
  std::string moduleDirectory_;
  std::vector<std::unique_ptr<Document>> documents_;
  std::vector<int32_t> events_;
  const void* callingModule_ = nullptr;
  std::vector<Module*> modules_;
};

// A render prepared on one node for single samples (the probe command):
// InitRender in the constructor, FreeRender in the destructor.
class RenderSession {
 public:
  RenderSession(Host& host, VxNode* shader, int32_t threadCount = 1, double time = 0.0);
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // True when InitRender ran and answered VX_INITRENDER_OK.
  bool Ok() const { return initialised_ && initResult_ == VX_INITRENDER_OK; }
  int32_t InitResult() const { return initResult_; }  // -1 when not called
  // The Output callback's colour at (u, v, w); black when not Ok().
  // [thread-safe] once constructed.
  VxVector ShadeOne(double u, double v, double w = 0.0) const;

 private:
  Host& host_;
  ShaderNode* shader_ = nullptr;
  bool initialised_ = false;
  int32_t initResult_ = -1;
  double time_ = 0.0;
};

}  // namespace vxhost

#endif
