/* A minimal plug-in module written in plain C against the ABI headers, for
 * the host's module-loader tests. It checks the binding like a real module,
 * registers one shader plug-in (id 990002) on start, and reports what it does
 * on the host's console so that tests can see the order of events. */
#define VX_BUILDING_MODULE 1
#include <string.h>

#include "c4d_entry.h"
#include "c4d_plugin.h"

#define FAKE_MODULE_PLUGIN_ID 990002

/* CheckBinding reads apiLevel back from this record, so the level announced here is also the
   lowest host level the module accepts. */
VX_EXPORT VxModuleRecord g_maxon = {VX_MODULE_RECORD_MAGIC, sizeof(VxModuleRecord), VX_ABI_VERSION,
                                    2025100, "net.velorix.tests.fake"};

/* Null until a bind succeeds and null again after the end action. The pointer is kept, not a copy,
   so the binding must stay alive in between. */
static const VxHostBinding* g_host = 0;

/* Uses g_host without a check, so it may run only between a successful bind and the end action. */
static void Say(const char* text) {
  g_host->ge->Output(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, text, "fake_module.c", __LINE__);
}

typedef struct FakeData {
  int value;
} FakeData;

static VxNodeData* FakeAlloc(VxNode* node) {
  (void)node;
  return (VxNodeData*)g_host->ge->Alloc(sizeof(FakeData));
}

/* Writes its line before giving the memory back, which puts each release into the console's order
   of events. */
static void FakeFree(VxNodeData* data) {
  Say("free");
  g_host->ge->Free(data);
}

/* The 5 goes to two places: the data object, which FakeOutput multiplies by, and the node's
   container under id 1. Changing the container later does not alter the output. */
static int32_t FakeInit(VxNodeData* data, VxNode* node) {
  ((FakeData*)data)->value = 5;
  g_host->bc->SetInt32(g_host->bl->GetContainer(node), 1, 5);
  return 1;
}

static void FakeOutput(const VxNodeData* data, VxNode* node, const VxChannelData* cd,
                       VxVector* out) {
  (void)node;
  /* With the 5 from FakeInit, p.x = 0.5 gives 2.5. */
  out->x = cd->p.x * ((const FakeData*)data)->value;
  out->y = 0.0;
  out->z = 0.0;
}

/* The entries are positional and must follow the struct's field order; a 0 marks a callback this
   plug-in does not supply. */
static const VxShaderCallbacks kCallbacks = {sizeof(VxShaderCallbacks),
                                             VX_ABI_VERSION,
                                             FakeAlloc,
                                             FakeFree,
                                             FakeInit,
                                             0,
                                             0,
                                             0,
                                             0,
                                             FakeOutput,
                                             0};

static int32_t CheckBinding(const VxHostBinding* b) {
  const void* tables[11];
  /* Must list the tables in the same order as the assignments to tables below, because the loop
     pairs them by index. */
  const uint32_t sizes[11] = {sizeof(t_C4DOS_Ge), sizeof(t_C4DOS_Bc), sizeof(t_C4DOS_Gd),
                              sizeof(t_C4DOS_Bl), sizeof(t_C4DOS_Mt), sizeof(t_C4DOS_Ls),
                              sizeof(t_C4DOS_Dc), sizeof(t_C4DOS_Gr), sizeof(t_C4DOS_Ns),
                              sizeof(t_C4DOS_Pl), sizeof(t_C4DOS_FL)};
  int i;
  /* The size comes first: until it matches, the other fields cannot be relied on to lie where this
     struct expects them. */
  if (b == 0 || b->size != sizeof(VxHostBinding)) return VX_RESULT_BAD_ARGUMENT;
  if (b->abiVersion != VX_ABI_VERSION) return VX_RESULT_ABI_MISMATCH;
  if (b->apiLevel < g_maxon.apiLevel) return VX_RESULT_API_TOO_OLD;
  tables[0] = b->ge;
  tables[1] = b->bc;
  tables[2] = b->gd;
  tables[3] = b->bl;
  tables[4] = b->mt;
  tables[5] = b->ls;
  tables[6] = b->dc;
  tables[7] = b->gr;
  tables[8] = b->ns;
  tables[9] = b->pl;
  tables[10] = b->fl;
  for (i = 0; i < 11; ++i) {
    uint32_t size;
    if (tables[i] == 0) return VX_RESULT_TABLE_MISSING;
    /* Reads the 32-bit size at the start of each table, whatever its type. At i = 1, for example,
       the size in b->bc must equal sizeof(t_C4DOS_Bc). */
    memcpy(&size, tables[i], sizeof size);
    if (size != sizes[i]) return VX_RESULT_TABLE_SIZE;
  }
  return VX_RESULT_OK;
}

/* A bind has to succeed first; until then message, start and end answer VX_RESULT_NOT_BOUND. */
VX_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3) {
  (void)p2;
  (void)p3;
  switch (action) {
    case VX_ACTION_BIND: {
      const VxHostBinding* b = (const VxHostBinding*)p1;
      const int32_t r = CheckBinding(b);
      /* Kept only after all checks pass, so a refused binding leaves g_host as it was. */
      if (r == VX_RESULT_OK) g_host = b;
      return r;
    }
    case VX_ACTION_MESSAGE:
      if (g_host == 0) return VX_RESULT_NOT_BOUND;
      /* For this action p1 must point to the 32-bit message id. */
      if (*(const int32_t*)p1 == VX_MODULE_MSG_LOAD_RESOURCES) {
        Say(g_host->fl->GetModuleDirectory());
        return VX_RESULT_OK;
      }
      return VX_RESULT_FALSE;
    case VX_ACTION_START:
      if (g_host == 0) return VX_RESULT_NOT_BOUND;
      if (!g_host->pl->RegisterPlugin(VX_PLUGIN_SHADER, FAKE_MODULE_PLUGIN_ID, "Fake module", 0,
                                      &kCallbacks, "XFakeModule", 0)) {
        Say("registration failed");
        return VX_RESULT_FALSE;
      }
      return VX_RESULT_OK;
    case VX_ACTION_END:
      if (g_host == 0) return VX_RESULT_NOT_BOUND;
      /* Has to come before g_host is cleared, since Say writes through it. */
      Say("end");
      g_host = 0;
      return VX_RESULT_OK;
    default:
      return VX_RESULT_UNKNOWN_ACTION;
  }
}
