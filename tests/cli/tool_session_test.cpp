// The tool's scene on the real module: the alpha button pressed through the
// host's message path, the copy found through the material, and the cases in
// which the press leaves no copy (one of them only reachable with a host
// fault, hence here and not through the built tool).
#include "render_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/kept_settings.h"
#include "render_pipeline.h"
#include "scratch_dir.h"

#include <string>
#include <vector>

namespace vxtool {
namespace {

// Container ids of the parameters the tests below set as inner_radius and gamma. Reading the
// node's container by id checks what an edit left on the node itself, without going back through
// the name lookup that made the edit.
constexpr int32_t kInnerRadius = 10001;
constexpr int32_t kGamma = 10012;

// Opens a session on the real module for one test. A failed Open is recorded with its reason but
// does not stop the caller, which gets the session either way.
std::unique_ptr<ToolSession> OpenSession(vximage::Placement placement, int32_t engine = 0) {
  auto session = std::make_unique<ToolSession>();
  std::string error;
  EXPECT_TRUE(session->Open(VELORIX_PLUGIN_DIR, true, engine, placement, &error)) << error;
  return session;
}

// Turns texts such as "gamma=2.5" into edits by parsing each one and then resolving the whole list
// against the session's parameters. Nothing in the scene changes here: the result takes effect
// only when the caller hands it to Apply, for the shader, or to ApplyTo, for a chosen node.
std::vector<vxcli::ResolvedEdit> Edits(const ToolSession& session,
                                       const std::vector<std::string>& sets) {
  std::vector<vxcli::Edit> edits;
  for (const std::string& text : sets) {
    vxcli::Edit e;
    EXPECT_TRUE(vxcli::ParseSetArgument(text, &e, nullptr)) << text;
    edits.push_back(e);
  }
  std::vector<vxcli::ResolvedEdit> resolved;
  std::string error;
  EXPECT_TRUE(vxcli::ResolveEdits(session.Params(), edits, &resolved, &error)) << error;
  return resolved;
}

// The material a node sits in, with null passed through, so a caller can test one result for both
// a missing node and a node without an owner.
vxhost::Material* OwnerOf(VxNode* node) {
  return node ? node->GetOwner() : nullptr;
}

TEST(ToolSessionAlpha, CopyCarriesEarlierEditsAndLaterOnesStayApart) {
  // The engine test does not apply to the command itself: engine 5 greys the
  // button out in the editor but pressing it still copies.
  for (const int32_t engine : {0, 5}) {
    for (const vximage::Placement placement :
         {vximage::Placement::kColour, vximage::Placement::kColourLayer}) {
      SCOPED_TRACE("engine " + std::to_string(engine) + ", placement " +
                   std::to_string(static_cast<int>(placement)));
      std::unique_ptr<ToolSession> session = OpenSession(placement, engine);
      ASSERT_NE(session->Shader(), nullptr);
      // This edit has to come before the button press: the copy takes over the shader's values as
      // they stand at that moment, so 0.3 is expected on the copy below without any edit of its
      // own.
      session->Apply(Edits(*session, {"inner_radius=0.3"}));
      std::string error;
      VxNode* copy = session->SetUpAlpha(&error);
      ASSERT_NE(copy, nullptr) << error;
      EXPECT_NE(copy, session->Shader());
      vxhost::Material* material = OwnerOf(session->Shader());
      ASSERT_NE(material, nullptr);
      // The pointer SetUpAlpha returned must be the very node the material holds in its alpha
      // channel, not merely a node of the same type.
      EXPECT_EQ(material->ChannelShader(VX_CHANNEL_ALPHA), copy);
      EXPECT_EQ(OwnerOf(copy), material);
      EXPECT_EQ(copy->Type(), kVelorixShaderId);
      // The -1.0 is none of the values expected in this test, so falling back to it cannot pass
      // for a stored value.
      EXPECT_EQ(copy->Container().GetFloat(kInnerRadius, -1.0), 0.3);

      // One parameter the shader was never given and one it was. Afterwards the copy holds gamma
      // 2.5 and inner radius 0.6, while the shader must still hold 1.0 and 0.3; a container shared
      // between the two nodes would fail the last two checks.
      session->ApplyTo(copy, Edits(*session, {"gamma=2.5", "inner_radius=0.6"}));
      EXPECT_EQ(copy->Container().GetFloat(kGamma, -1.0), 2.5);
      EXPECT_EQ(copy->Container().GetFloat(kInnerRadius, -1.0), 0.6);
      EXPECT_EQ(session->Shader()->Container().GetFloat(kGamma, -1.0), 1.0);
      EXPECT_EQ(session->Shader()->Container().GetFloat(kInnerRadius, -1.0), 0.3);
    }
  }
}

TEST(ToolSessionAlpha, SecondPressReplacesTheCopy) {
  std::unique_ptr<ToolSession> session = OpenSession(vximage::Placement::kColour);
  std::string error;
  VxNode* first = session->SetUpAlpha(&error);
  ASSERT_NE(first, nullptr) << error;
  // The uid is taken now because the second press destroys this node, after which the first
  // pointer must not be followed. Uids also settle whether the copy is new, where a new node could
  // happen to get the old one's address.
  const uint64_t firstUid = first->Uid();
  VxNode* second = session->SetUpAlpha(&error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_NE(second->Uid(), firstUid);
  EXPECT_EQ(session->GetHost().FindNode(firstUid), nullptr) << "the first copy was destroyed";
}

TEST(ToolSessionAlpha, NoCopyIsAnErrorNamingTheButton) {
  struct Case {
    vximage::Placement placement;
    bool failClone;
    const char* mentions;
  };
  const Case cases[] = {
      {vximage::Placement::kNone, false, "in no material"},
      // The shader already is the alpha channel's shader: the command does
      // nothing.
      {vximage::Placement::kAlpha, false, "left no copy"},
      {vximage::Placement::kColour, true, "left no copy"},
      {vximage::Placement::kColourLayer, true, "left no copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mentions) + " " + std::to_string(static_cast<int>(c.placement)));
    std::unique_ptr<ToolSession> session = OpenSession(c.placement);
    // The fault belongs to this session's host, so it can be set only once the session is open,
    // and it must be in place before the press that is meant to fail.
    session->GetHost().Faults().failClone = c.failClone;
    std::string error;
    EXPECT_EQ(session->SetUpAlpha(&error), nullptr);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_NE(error.find("RINGS_SET_UP_ALPHA"), std::string::npos) << error;
    // A shader in no material has no channel to look at, so that case ends here. In the others the
    // alpha channel must be empty or, for the alpha placement, still hold the shader itself: a
    // failed press leaves no stray node behind.
    if (vxhost::Material* material = OwnerOf(session->Shader())) {
      const VxNode* alpha = material->ChannelShader(VX_CHANNEL_ALPHA);
      EXPECT_TRUE(alpha == nullptr || alpha == session->Shader());
    }
  }
}

// The render pipeline in process: the bytes a memory sink gets are the
// bytes a file gets, for every format and thread count; a cancel and a sink
// that refuses stop it with their own statuses.
std::vector<unsigned char> RenderBytes(ToolSession& session, VxNode* copy, RenderJob job,
                                       int* status = nullptr) {
  vxout::MemorySink sink;
  std::string error;
  // Neither a progress callback nor a cancel flag is passed, so the render runs to its end or
  // fails by itself.
  const int s = RenderToSink(session, copy, job, sink, nullptr, nullptr, &error);
  if (status) *status = s;
  EXPECT_EQ(s, vxcli::kExitOk) << error;
  return sink.Take();
}

TEST(RenderPipeline, MemoryAndFileGetTheSameBytesAtEveryThreadCount) {
  std::unique_ptr<ToolSession> session = OpenSession(vximage::Placement::kColour);
  std::string error;
  VxNode* copy = session->SetUpAlpha(&error);
  ASSERT_NE(copy, nullptr) << error;
  std::vector<vximage::ImageFormat> formats = {vximage::ImageFormat::kPfm};
  if (vximage::PngSupported()) formats.push_back(vximage::ImageFormat::kPng);
  if (vximage::ExrSupported()) formats.push_back(vximage::ImageFormat::kExr);
  for (const vximage::ImageFormat format : formats) {
    for (const bool alpha : {false, true}) {
      // PFM has no alpha channel to carry the copy's result.
      if (alpha && format == vximage::ImageFormat::kPfm) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + (alpha ? " rgba" : " rgb"));
      RenderJob job;
      job.width = 53;
      job.height = 71;  // several strips, the last one short
      job.format = format;
      // The single-threaded render is the reference that both the seven-thread render and the file
      // are compared with.
      job.threads = 1;
      const std::vector<unsigned char> one = RenderBytes(*session, alpha ? copy : nullptr, job);
      ASSERT_FALSE(one.empty());
      job.threads = 7;
      EXPECT_TRUE(RenderBytes(*session, alpha ? copy : nullptr, job) == one) << "7 threads";
      const std::string path = vxtest::ScratchPath("pipeline.bin");
      // Each pass writes to the same path. Opening with "wb" empties the file first, so a shorter
      // image cannot keep the tail of a longer one before it.
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      vxout::FdSink file(fileno(f));
      ASSERT_EQ(RenderToSink(*session, alpha ? copy : nullptr, job, file, nullptr, nullptr, &error),
                vxcli::kExitOk)
          << error;
      // Closed before the file is read back and before the next pass opens the same path.
      std::fclose(f);
      std::ifstream in(path, std::ios::binary);
      const std::vector<unsigned char> onDisk((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
      EXPECT_TRUE(onDisk == one) << "file";
    }
  }
}

// Accepts writes that end at or before byte 2000 and refuses those that reach past it, giving a
// system error text as its reason. A write of 768 bytes at offset 1536 would end at 2304 and be
// refused.
class RefusingSink : public vxout::ByteSink {
 public:
  bool WriteAt(uint64_t offset, const void*, size_t n, std::string* error) override {
    if (offset + n > 2000) {
      *error = std::strerror(EFBIG);
      return false;
    }
    return true;
  }
};

TEST(RenderPipeline, ARefusedWriteOrACancelStopsIt) {
  std::unique_ptr<ToolSession> session = OpenSession(vximage::Placement::kColour);
  RenderJob job;
  // At three 4-byte floats a pixel, 64 x 300 pixels make 230400 bytes, far past the 2000 the
  // refusing sink takes, so the refusal is sure to come.
  job.width = 64;
  job.height = 300;
  job.format = vximage::ImageFormat::kPfm;
  RefusingSink refusing;
  std::string error;
  EXPECT_EQ(RenderToSink(*session, nullptr, job, refusing, nullptr, nullptr, &error),
            vxcli::kExitFailure);
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;

  std::atomic<bool> cancel{false};
  std::vector<RenderPhase> phases;
  int32_t lastWritten = 0;
  bool hundredEarly = false;
  vxout::MemorySink sink;
  const ProgressFn progress = [&](const RenderProgress& p) {
    // Reports come many times within a phase. Adding a phase only when it differs from the last
    // one leaves the sequence of phases, which is what the checks compare.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    lastWritten = p.rowsWritten;
    hundredEarly = hundredEarly || (p.phase == RenderPhase::kRendering && p.rowsWritten > p.rows);
    // Cancels from inside the callback once 64 of the 300 rows are shaded, so the render is well
    // under way but has most of its rows still to do.
    if (p.rowsShaded >= 64) cancel = true;
  };
  EXPECT_EQ(RenderToSink(*session, nullptr, job, sink, progress, &cancel, &error),
            vxcli::kExitInterrupted);
  EXPECT_LT(lastWritten, 300);
  EXPECT_FALSE(hundredEarly);
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(phases[0], RenderPhase::kPreparing);
  EXPECT_EQ(phases[1], RenderPhase::kRendering);

  phases.clear();
  // The flag is still set from the interrupted run and would stop this one too. Clearing it, along
  // with the recorded phases, shows that the same session renders to the end after a cancel.
  cancel = false;
  const ProgressFn watch = [&](const RenderProgress& p) {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  };
  EXPECT_EQ(RenderToSink(*session, nullptr, job, sink, watch, &cancel, &error), vxcli::kExitOk);
  EXPECT_EQ(phases, (std::vector<RenderPhase>{RenderPhase::kPreparing, RenderPhase::kRendering,
                                              RenderPhase::kFinishing, RenderPhase::kDone}));
}

// A cancel that comes while OpenEXR writes a batch of row blocks: the rest
// of the batch never reaches the output, and the render answers interrupted.
// The sink cancels at the first write after the render has begun (the
// header is written before) and counts what reaches it after that.
class CancellingSink : public vxout::ByteSink {
 public:
  // Keeps a reference to the caller's flag, the same one the render watches, so the flag must
  // outlive the sink.
  explicit CancellingSink(std::atomic<bool>& cancel) : cancel_(cancel) {}
  bool WriteAt(uint64_t, const void*, size_t, std::string*) override {
    // Testing the flag first keeps the write that sets it out of the count: only writes after that
    // one are late. Each write still answers true, so the render has to stop because of the cancel
    // and not because of a failed sink.
    if (cancel_.load()) {
      ++late;
    } else if (rendering.load()) {
      cancel_ = true;
    }
    return true;
  }
  // Atomic, as are the count and the flag, so that the progress callback and the writes may run on
  // different threads.
  std::atomic<bool> rendering{false};
  std::atomic<int> late{0};

 private:
  std::atomic<bool>& cancel_;
};

TEST(RenderPipeline, ACancelStopsTheBatchOpenExrIsWriting) {
  if (!vximage::ExrSupported()) GTEST_SKIP() << "built without OpenEXR";
  std::unique_ptr<ToolSession> session = OpenSession(vximage::Placement::kColour);
  std::string error;
  VxNode* copy = session->SetUpAlpha(&error);
  ASSERT_NE(copy, nullptr) << error;
  for (const int32_t threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RenderJob job;
    job.width = 64;
    job.height = 512;  // batches of two row blocks a thread
    job.format = vximage::ImageFormat::kExr;
    job.threads = threads;
    std::atomic<bool> cancel{false};
    CancellingSink sink(cancel);
    const ProgressFn progress = [&](const RenderProgress& p) {
      // Arms the sink. Writes made before this phase is reported, such as the header, neither
      // cancel nor count.
      if (p.phase == RenderPhase::kRendering) sink.rendering = true;
    };
    EXPECT_EQ(RenderToSink(*session, copy, job, sink, progress, &cancel, &error),
              vxcli::kExitInterrupted)
        << error;
    // Shows that a write did arrive during rendering and set the flag; without it, a count of zero
    // late writes would prove nothing.
    EXPECT_TRUE(cancel.load());
    EXPECT_EQ(sink.late.load(), 0);
  }
}

// The settings text a job carries lands in the file: in PNG an iTXt chunk
// named velorix, in OpenEXR a string attribute velorix.
TEST(RenderPipeline, TheJobsSettingsTextIsInTheFile) {
  std::unique_ptr<ToolSession> session = OpenSession(vximage::Placement::kColour);
  const std::string text = "{\"layout\": \"strip\", \"samples\": 4}";
  struct Case {
    vximage::ImageFormat format;
    std::string marker;  // what precedes the text
    bool plain;          // the text follows as it is (PNG compresses it)
  };
  std::vector<Case> cases;
  if (vximage::PngSupported()) {
    // The length is given because the marker contains zero bytes, at which a plain C string would
    // end: 4 for the chunk type, 7 for the name and 5 for the bytes after it make 16.
    cases.push_back({vximage::ImageFormat::kPng, std::string("iTXtvelorix\0\1\0\0\0", 16), false});
  }
  if (vximage::ExrSupported()) {
    // Name and type, each with its closing zero: 7 + 1 + 6 + 1 = 15 bytes. A 4-byte size stands
    // between them and the text, so the text starts 19 bytes after the marker does, the limit
    // checked below.
    cases.push_back({vximage::ImageFormat::kExr, std::string("velorix\0string\0", 15), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    RenderJob job;
    job.width = 16;
    job.height = 4;
    job.format = c.format;
    job.metadata = text;
    const std::vector<unsigned char> bytes = RenderBytes(*session, nullptr, job);
    const std::string file(bytes.begin(), bytes.end());
    const size_t at = file.find(c.marker);
    ASSERT_NE(at, std::string::npos);
    if (c.plain) {
      const size_t textAt = file.find(text, at);
      ASSERT_NE(textAt, std::string::npos);
      EXPECT_LE(textAt - at, c.marker.size() + 4) << "right after its name and size";
    }
    const std::string path = vxtest::ScratchPath("job-settings");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ReadKeptSettings opens the path.
    std::ofstream(path, std::ios::binary) << file;
    std::string kept;
    std::string why;
    ASSERT_TRUE(vxcli::ReadKeptSettings(path, &kept, &why)) << why;
    EXPECT_EQ(kept, text);
    // The counterpart: the same job without a text must leave no trace of the name, so the marker
    // found above came from the metadata and not from something written into each file.
    job.metadata.clear();
    const std::vector<unsigned char> plain = RenderBytes(*session, nullptr, job);
    EXPECT_EQ(std::string(plain.begin(), plain.end()).find("velorix"), std::string::npos);
  }
}

}  // namespace
}  // namespace vxtool
