// Host faults injected one at a time: every Ge.Alloc in turn during
// start-up, node creation, render preparation with shading, and the alpha
// command (a loop over FailAllocation(n) that ends with the first run in
// which the n-th allocation never came), and the data-value service refusing
// every value. Each run must give the documented outcome for the request
// that failed, and no storage may stay behind.
#include <cstdint>
#include <string>
#include <vector>

#include "hardening_fixture.h"

namespace vxharden {

using namespace vxdoc;

namespace {

constexpr const char* kResourceLine = "Velorix: failed to load resource file.";
constexpr const char* kRegisterLine = "Failed to register the Velorix shader.";
// Far more allocations than any of the runs below makes.
constexpr int64_t kMaxAllocations = 200;

// The console holds exactly these lines, in order.
void ExpectConsole(const vxhost::Host& host, const std::vector<std::string>& lines) {
  const std::vector<vxhost::ConsoleLine> got = host.Console();
  ASSERT_EQ(got.size(), lines.size()) << host.ConsoleText();
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i].text, lines[i]);
}

// Ge.Alloc requests so far, granted or refused.
int64_t RequestsOf(const vxhost::Host& host) {
  const vxhost::MemoryStats m = host.Memory();
  return m.totalAllocations + m.failedAllocations;
}

// Start-up: bind, resource message, start. A failed file read (the file
// comes in a Ge.Alloc block) answers message 1 false with its line, and the
// start then registers the shader with an empty name; a failed registration
// answers the start false with its line and registers nothing. Either way
// the module ends with nothing left allocated.
TEST(StartUpFaults, EachAllocationInTurn) {
  int64_t n = 1;
  for (; n <= kMaxAllocations; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    vxhost::Host host;
    std::string error;
    std::unique_ptr<vxhost::Module> module = vxhost::Module::Load(host, ModulePath(), &error);
    ASSERT_NE(module, nullptr) << error;
    const int64_t before = RequestsOf(host);
    host.FailAllocation(n);
    ASSERT_EQ(module->Bind(), VX_RESULT_OK);
    const int32_t message = module->Message(VX_MODULE_MSG_LOAD_RESOURCES);
    const int32_t start = module->Start();
    const bool injected = RequestsOf(host) - before >= n;
    host.ClearAllocationFaults();

    ASSERT_TRUE(message == VX_RESULT_OK || message == VX_RESULT_FALSE) << message;
    ASSERT_TRUE(start == VX_RESULT_OK || start == VX_RESULT_FALSE) << start;
    std::vector<std::string> lines;
    if (message == VX_RESULT_FALSE) lines.push_back(kResourceLine);
    if (start == VX_RESULT_FALSE) lines.push_back(kRegisterLine);
    ExpectConsole(host, lines);
    const vxhost::PluginRecord* plugin = host.FindPlugin(kVelorixId);
    if (start == VX_RESULT_OK) {
      ASSERT_NE(plugin, nullptr);
      EXPECT_EQ(plugin->name, message == VX_RESULT_OK ? "Velorix Rings" : "");
      // The registered shader works: a node renders.
      vxhost::Document& doc = host.NewDocument();
      VxNode* node = doc.NewShader(kVelorixId, true);
      ASSERT_NE(node, nullptr);
      std::vector<double> rgb;
      EXPECT_EQ(host.RenderTexture(node, 8, 8, 2, &rgb), VX_INITRENDER_OK);
      host.DestroyDocument(doc);
    } else {
      EXPECT_EQ(plugin, nullptr);
      EXPECT_TRUE(host.Plugins().empty());
    }
    if (!injected) {
      EXPECT_EQ(message, VX_RESULT_OK);
      EXPECT_EQ(start, VX_RESULT_OK);
    }
    module->Unload();
    EXPECT_EQ(host.Memory().liveBlocks, 0) << "module storage leaked";
    EXPECT_EQ(host.Memory().badFrees, 0);
    if (!injected) break;
  }
  RecordProperty("allocations", static_cast<int>(n - 1));
  EXPECT_LE(n, kMaxAllocations) << "start-up never ran without a failed allocation";
  EXPECT_GT(n, 1) << "start-up made no allocation at all";
}

class FaultTest : public ModuleFixture {
 protected:
  int64_t Requests() const { return RequestsOf(host); }
};

// Node creation: the host allocates the shader object through the module's
// allocator, then SetDefaults runs. No storage for the object gives no node
// data; a later failure must not leave a half-made node behind.
TEST_F(FaultTest, NodeCreationEachAllocationInTurn) {
  int64_t n = 1;
  for (; n <= kMaxAllocations; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    const int64_t before = Requests();
    host.FailAllocation(n);
    VxNode* node = doc->NewShader(kVelorixId, true);
    const bool injected = Requests() - before >= n;
    host.ClearAllocationFaults();
    if (node == nullptr) {
      EXPECT_TRUE(injected);
      continue;
    }
    // A node that exists has every default and renders.
    const VxContainer& c = node->Container();
    EXPECT_EQ(c.GetInt32(RINGS_BAND_COUNT, -5), 20);
    EXPECT_EQ(c.GetFloat(RINGS_NOISE_OCTAVES, -5.0), 8.0);
    EXPECT_NE(c.GetGradient(RINGS_GRADIENT), nullptr);
    std::vector<double> rgb;
    EXPECT_EQ(host.RenderTexture(node, 8, 8, 2, &rgb), VX_INITRENDER_OK);
    doc->Destroy(node);
    if (!injected) break;
  }
  RecordProperty("allocations", static_cast<int>(n - 1));
  EXPECT_LE(n, kMaxAllocations);
  EXPECT_GT(n, 1);
}

// Render preparation and shading: a refused block drops the one draw that
// needed it, the generator still advances (every value left is the
// generator's value at its own draw), preparation answers OK, the material
// flag is still written, and every sample is the documented colour for the
// lists that resulted. Under a block size limit the lists stop growing
// where the limit says; an injected failure costs at most one more draw.
TEST_F(FaultTest, RenderEachAllocationInTurn) {
  Settings s;
  s.colorMode = 1;
  s.gradientMode = 0;
  s.generateBands = true;
  s.bandCount = 300;  // past the first growth steps when the whole-count block is refused
  s.bandWidth = 25.0;
  s.positionVariation = 0.5;
  s.widthVariation = 0.4;
  s.brightness = 0.125;
  s.materialFlag = false;
  const BandLists full = Bands(s);
  struct Condition {
    const char* name;
    size_t limit;  // block size limit in bytes
  };
  // Under the size limit every draw that finds its list full asks for
  // storage again: some 300 requests, each failed in turn.
  constexpr int64_t kMaxRequests = 1000;
  for (const Condition& condition :
       {Condition{"NoLimit", vxhost::kDefaultAllocationLimit}, Condition{"SizeLimit", 2000}}) {
    size_t baseline = 0;  // entries both lists hold without an injected failure
    int64_t n = 0;
    for (; n <= kMaxRequests; ++n) {
      SCOPED_TRACE(std::string(condition.name) + ", failing allocation " + std::to_string(n));
      vxhost::Material* material = doc->NewMaterial();
      VxNode* node = NewShader(s);
      ASSERT_TRUE(material->SetChannelShader(VX_CHANNEL_COLOR, node));
      const int64_t before = Requests();
      host.SetAllocationLimit(condition.limit);
      host.FailAllocation(n);  // 0: the baseline run, nothing injected
      const std::vector<double> rgb = RenderTexture(node, 16, 4);
      const int64_t made = Requests() - before;
      host.ClearAllocationFaults();
      host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);

      EXPECT_EQ(material->Container().GetInt32(2004, -1), 1) << "material flag";
      BandLists got;
      ASSERT_TRUE(QueryBands(node, &got));
      for (const auto& [list, want] :
           {std::pair{&got.starts, &full.starts}, std::pair{&got.widths, &full.widths}}) {
        // The full run's list with some draws left out, the rest in order.
        size_t j = 0;
        for (const double value : *list) {
          while (j < want->size() && !SameValue((*want)[j], value)) ++j;
          ASSERT_LT(j, want->size()) << "a value the generator does not give there";
          ++j;
        }
        EXPECT_LE(list->size() * sizeof(double), condition.limit);
      }
      const size_t held = got.starts.size() + got.widths.size();
      if (n == 0) {
        baseline = held;
        if (condition.limit == vxhost::kDefaultAllocationLimit) {
          EXPECT_EQ(held, full.starts.size() + full.widths.size());
        }
      } else {
        EXPECT_LE(held, baseline);
        EXPECT_GE(held + 1, baseline) << "one refused block costs at most one draw";
      }
      const Render reference = Prepare(s, got, node->Container().GetGradient(RINGS_GRADIENT));
      ExpectTexture(rgb, 16, reference, condition.name);
      doc->Destroy(node);
      doc->Destroy(material);
      if (n > 0 && made < n) break;  // the n-th request never came
    }
    RecordProperty(std::string(condition.name) + "Allocations", static_cast<int>(n - 1));
    EXPECT_LE(n, kMaxRequests);
    EXPECT_GT(n, 2);
  }
}

// The alpha command: the former alpha shader is destroyed first; when the
// copy cannot be made (its data object gets no storage), the alpha channel
// stays empty and only the first change announcement was sent.
TEST_F(FaultTest, AlphaCommandEachAllocationInTurn) {
  int64_t n = 1;
  int sawFailedCopy = 0;
  for (; n <= kMaxAllocations; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    vxhost::Material* material = doc->NewMaterial();
    VxNode* node = NewShader(Settings());
    ASSERT_TRUE(material->SetChannelShader(VX_CHANNEL_COLOR, node));
    VxNode* former = doc->NewPlainNode(5832);
    ASSERT_TRUE(material->SetChannelShader(VX_CHANNEL_ALPHA, former));
    host.ClearEvents();
    const int64_t before = Requests();
    host.FailAllocation(n);
    const int32_t answer = host.PressButton(node, RINGS_SET_UP_ALPHA);
    const bool injected = Requests() - before >= n;
    host.ClearAllocationFaults();

    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(material->HoldsShader(former));
    VxNode* alpha = material->ChannelShader(VX_CHANNEL_ALPHA);
    if (alpha == nullptr) {
      EXPECT_TRUE(injected);
      ++sawFailedCopy;
      EXPECT_EQ(host.EventCount(), 1);
      EXPECT_EQ(material->Updates().size(), 1u);
    } else {
      EXPECT_EQ(alpha->Type(), kVelorixId);
      EXPECT_NE(alpha, node);
      EXPECT_EQ(host.EventCount(), 2);
      EXPECT_EQ(material->Updates().size(), 2u);
      std::vector<double> rgb;
      EXPECT_EQ(host.RenderTexture(alpha, 8, 8, 2, &rgb), VX_INITRENDER_OK);
    }
    doc->Destroy(material);
    if (!injected) break;
  }
  RecordProperty("allocations", static_cast<int>(n - 1));
  RecordProperty("allocations", static_cast<int>(n - 1));
  EXPECT_LE(n, kMaxAllocations);
  EXPECT_GT(sawFailedCopy, 0) << "no run refused the copy's storage";
}

// ---- The data-value service refusing every value ---------------------------

// SetDefaults wraps the default gradient in a data value to store it: with
// no value the gradient stays absent, every other default is written, and
// in gradient mode every sample is exactly black (no gradient to prepare).
TEST_F(FaultTest, NoDataValueForTheDefaultGradient) {
  host.Faults().failDataAlloc = true;
  VxNode* node = doc->NewShader(kVelorixId, true);
  host.Faults().failDataAlloc = false;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Container().GetGradient(RINGS_GRADIENT), nullptr);
  EXPECT_EQ(node->Container().GetInt32(RINGS_COLOR_MODE, -1), 1);
  EXPECT_EQ(node->Container().GetFloat(RINGS_GAMMA, -1.0), 1.0);
  node->Container().SetFloat(RINGS_BRIGHTNESS, 0.5);  // a brightness the finishing would show
  const std::vector<double> rgb = RenderTexture(node, 16, 4);
  for (const double c : rgb) ASSERT_EQ(c, 0.0);
}

// The material write of render preparation needs a data value: without one
// nothing is written, preparation still answers OK and shading is as
// usual.
TEST_F(FaultTest, NoDataValueForTheMaterialFlag) {
  Settings s;
  s.materialFlag = false;
  vxhost::Material* material = doc->NewMaterial();
  VxNode* node = NewShader(s);
  ASSERT_TRUE(material->SetChannelShader(VX_CHANNEL_COLOR, node));
  host.Faults().failDataAlloc = true;
  const std::vector<double> rgb = RenderTexture(node, 16, 4);
  host.Faults().failDataAlloc = false;
  EXPECT_EQ(material->Container().GetData(2004), nullptr) << "written without a value";
  EXPECT_TRUE(material->ParameterWrites().empty());
  BandLists bands;
  ASSERT_TRUE(QueryBands(node, &bands));
  ExpectTexture(rgb, 16, Prepare(s, bands, node->Container().GetGradient(RINGS_GRADIENT)),
                "no value");
  // With values again, the next render writes the flag.
  RenderTexture(node, 4, 1);
  EXPECT_EQ(material->Container().GetInt32(2004, -1), 1);
}

// Reading a layer's shader link needs a data value: without one the layer
// search cannot finish, so a shader inside a colour-channel layer shader
// does not count as found there. The editor then disables the material flag, and render
// preparation writes nothing.
TEST_F(FaultTest, NoDataValueForTheLayerSearch) {
  vxhost::Material* material = doc->NewMaterial();
  vxhost::LayerShader* layers = doc->NewLayerShader();
  VxNode* node = NewShader(Settings());
  ASSERT_NE(layers->AddShaderLayer(node), nullptr);
  ASSERT_TRUE(material->SetChannelShader(VX_CHANNEL_COLOR, layers));
  EXPECT_EQ(host.GetEnabling(node, RINGS_MATERIAL_FLAG), 1) << "found with data values";
  host.Faults().failDataAlloc = true;
  EXPECT_EQ(host.GetEnabling(node, RINGS_MATERIAL_FLAG), 0);
  EXPECT_EQ(host.GetEnabling(node, RINGS_SET_UP_ALPHA), 1);
  std::vector<double> rgb;
  EXPECT_EQ(host.RenderTexture(node, 8, 8, 2, &rgb), VX_INITRENDER_OK);
  host.Faults().failDataAlloc = false;
  EXPECT_EQ(material->Container().GetData(2004), nullptr);
}

}  // namespace
}  // namespace vxharden
