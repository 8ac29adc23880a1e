// A minimal in-process host for the module's unit tests: every service
// table, backed by plain test-owned objects, with switches for refusals and
// memory faults. It binds through the SDK's dispatcher exactly as the real
// host binds through c4d_main. One FakeHost at a time.
#ifndef VELORIX_TESTS_MODULE_UNIT_FAKE_HOST_H
#define VELORIX_TESTS_MODULE_UNIT_FAKE_HOST_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c4d/module.h"
#include "c4d_entry.h"

// Host-side definitions of the opaque ABI types, for the tests only.
struct VxLink {
  VxNode* target = nullptr;
};

struct VxGradient {
  std::map<int32_t, int32_t> settings;
  std::vector<VxGradientKnot> knots;
};

struct VxData {
  int32_t type = VX_DA_NIL;
  int32_t i = 0;
  VxGradient gradient;
  VxLink link;
};

struct VxContainer {
  struct Entry {
    int32_t type = VX_DA_NIL;  // VX_DA_FLOAT, VX_DA_INT32, VX_DA_BOOL, VX_DA_VECTOR, or data
    double f = 0.0;
    int32_t i = 0;
    VxVector v{0.0, 0.0, 0.0};
    VxData data;
  };
  std::map<int32_t, Entry> entries;
};

struct VxChannel {
  VxNode* shader = nullptr;
};

struct VxLayer {
  int32_t kind = VX_LAYER_KIND_SHADER;
  VxNode* shader = nullptr;  // the layer's link target
  bool hasLink = true;
  const VxLayer* next = nullptr;
};

struct VxGradientRender {
  const VxGradient* gradient = nullptr;
  int refs = 1;
};

struct VxNode {
  int32_t type = 0;
  VxContainer bc;
  VxNode* owner = nullptr;
  VxNode* document = nullptr;
  VxNode* renderSettings = nullptr;  // for a document
  std::map<int32_t, VxChannel> channels;
  std::vector<std::unique_ptr<VxLayer>> layers;  // for a layer shader
  struct Write {
    VxDescId path;
    int32_t value;
    int32_t flags;
  };
  std::vector<Write> writes;  // Bl.SetParameter calls received
  int baseMessages = 0;
  std::vector<int32_t> sentMessages;  // Bl.SendMessage ids received
  std::vector<int32_t> updates;       // Mt.Update flags received
  std::vector<VxNode*> shaders;       // Mt.InsertShader order (a material's shaders)
  bool removed = false;
  bool destroyed = false;

  void AddLayer(VxNode* shader, int32_t kind = VX_LAYER_KIND_SHADER);
};

namespace fake {

struct ConsoleLine {
  int32_t audience;
  int32_t meta;
  std::string text;
  std::string file;
  int32_t line;
};

struct Registration {
  int32_t kind;
  int32_t id;
  std::string name;
  int32_t info;
  const VxShaderCallbacks* callbacks;
  std::string descriptionName;
};

struct RegisteredDescription {
  int32_t pluginId;
  std::string name;
  std::vector<VxDescParam> params;  // strings copied into labels below
  std::vector<std::unique_ptr<std::string>> strings;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The binding as a host hands it over; tests may edit it before Bind.
  VxHostBinding binding{};
  t_C4DOS_Ge ge{};
  t_C4DOS_Bc bc{};
  t_C4DOS_Gd gd{};
  t_C4DOS_Bl bl{};
  t_C4DOS_Mt mt{};
  t_C4DOS_Ls ls{};
  t_C4DOS_Dc dc{};
  t_C4DOS_Gr gr{};
  t_C4DOS_Ns ns{};
  t_C4DOS_Pl pl{};
  t_C4DOS_FL fl{};

  // Memory: every block from Ge.Alloc, its size; faults.
  std::map<void*, size_t> liveBlocks;
  size_t allocCalls = 0;
  size_t largestRequest = 0;
  bool failAllAllocs = false;
  size_t maxBlockBytes = static_cast<size_t>(-1);  // larger requests are refused
  long failAllocNumber = -1;                       // the n-th Ge.Alloc (1-based) fails
  int32_t version = 2025100;

  std::vector<ConsoleLine> console;
  int eventAdds = 0;
  std::vector<Registration> plugins;
  std::vector<RegisteredDescription> descriptions;
  bool refuseDescription = false;
  bool refusePlugin = false;

  std::string moduleDirectory = ".";
  bool failFileRead = false;
  size_t lastReadLimit = 0;  // maxLength of the last FL.ReadFile

  // Noise: InitFbm records its arguments; Fbm answers fbmValue and records.
  int32_t initFbmMaxOctaves = -1;
  double initFbmLacunarity = 0.0;
  double initFbmIncrement = 0.0;
  double fbmValue = 0.0;
  mutable VxVector lastFbmPoint{0.0, 0.0, 0.0};
  mutable double lastFbmOctaves = 0.0;

  // Nodes made by Bl.Clone; null answers when failClone.
  std::vector<std::unique_ptr<VxNode>> clones;
  bool failClone = false;
  int liveData = 0;
  int liveGradients = 0;

  // Gradients: preparations may fail; lookups answer (pos, 0.5, 0.25).
  bool failPrepare = false;
  int prepared = 0;
  int released = 0;

  // Binds through the SDK's dispatcher; answers its result.
  int32_t Bind();
  int32_t End();
  int32_t Dispatch(int32_t action, void* p1 = nullptr, void* p2 = nullptr);

  static FakeHost* Current();

  // Routines the dispatcher forwards to.
  static c4d::internal::ModuleRoutines Routines();
  static const VxModuleRecord& Record();
  int starts = 0;
  int ends = 0;
  std::vector<int32_t> messages;
  bool startAnswer = true;
  bool messageAnswer = true;
};

}  // namespace fake

#endif
