/* Velorix host ABI: the host's service tables.
 *
 * One table per service family. Each table starts with its own size in bytes
 * so that both sides can check it; a module refuses a table smaller than the
 * size it was built with. A host of a later API level may append functions,
 * and a module uses the prefix it knows. Every function takes its object
 * first. Every function answers and never throws; failure is a zero, a false
 * or a null.
 *
 * Thread tags:
 *   [main-thread]  only while the host is not rendering that object
 *   [thread-safe]  from any number of threads at once, with no global lock
 */
#ifndef VELORIX_ABI_C4D_OS_H
#define VELORIX_ABI_C4D_OS_H

#include "c4d_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* General, console output and memory. */
typedef struct t_C4DOS_Ge {
  uint32_t size;
  /* The host's API level. [thread-safe] */
  int32_t (*GetVersion)(void);
  /* Storage of at least size bytes, aligned for any scalar, or null. The block
   * belongs to the caller until Free. [thread-safe] */
  void* (*Alloc)(size_t size);
  /* Returns a block from Alloc; null is ignored. [thread-safe] */
  void (*Free)(void* block);
  /* Writes one line to the application output. text is copied.
   * [thread-safe] */
  void (*Output)(int32_t audience, int32_t meta, const char* text, const char* file, int32_t line);
  /* Posts a global change event. [main-thread] */
  void (*EventAdd)(int32_t flags);
} t_C4DOS_Ge;

/* Settings containers. Each id holds at most one value of one type; a getter
 * of another type than the stored one answers its default. */
typedef struct t_C4DOS_Bc {
  uint32_t size;
  double (*GetFloat)(const VxContainer* bc, int32_t id, double def);   /* [thread-safe] reads */
  int32_t (*GetInt32)(const VxContainer* bc, int32_t id, int32_t def); /* [thread-safe] reads */
  int32_t (*GetBool)(const VxContainer* bc, int32_t id,
                     int32_t def); /* 0 or 1. [thread-safe] reads */
  /* Writes the stored colour, or *def when the id holds none, to *out. */
  void (*GetVector)(const VxContainer* bc, int32_t id, const VxVector* def, VxVector* out);
  /* The value stored under id, owned by the container; null when absent. */
  const VxData* (*GetData)(const VxContainer* bc, int32_t id);
  /* Setters replace whatever the id held. They answer 0 only when storage
   * ran out, and then the id keeps its former value. [main-thread] */
  int32_t (*SetFloat)(VxContainer* bc, int32_t id, double value);
  int32_t (*SetInt32)(VxContainer* bc, int32_t id, int32_t value);
  int32_t (*SetBool)(VxContainer* bc, int32_t id, int32_t value);
  int32_t (*SetVector)(VxContainer* bc, int32_t id, const VxVector* value);
  /* Stores a copy of value (custom data is deep-copied). */
  int32_t (*SetData)(VxContainer* bc, int32_t id, const VxData* value);
  /* Stores a link to node (which may be null). */
  int32_t (*SetLink)(VxContainer* bc, int32_t id, VxNode* node);
} t_C4DOS_Bc;

/* Data values. */
typedef struct t_C4DOS_Gd {
  uint32_t size;
  VxData* (*Alloc)(void);                 /* an empty (nil) value, or null [thread-safe] */
  void (*Free)(VxData* data);             /* null is ignored [thread-safe] */
  int32_t (*GetType)(const VxData* data); /* VX_DA_* or a custom data kind */
  int32_t (*SetInt32)(VxData* data, int32_t value);
  /* Stores a deep copy of the custom data of that kind; 0 on an unknown kind
   * or when storage ran out. */
  int32_t (*SetCustomData)(VxData* data, int32_t kind, const void* custom);
  /* Pointer into the stored custom data, or null when the value holds
   * another type. Owned by the value. */
  void* (*GetCustomData)(const VxData* data, int32_t kind);
  /* The link held by a link value, or null. Owned by the value. */
  const VxLink* (*GetLink)(const VxData* data);
} t_C4DOS_Gd;

/* Nodes. */
typedef struct t_C4DOS_Bl {
  uint32_t size;
  int32_t (*GetType)(const VxNode* node);     /* [thread-safe] */
  VxContainer* (*GetContainer)(VxNode* node); /* never null for a live node */
  /* The material that holds a shader, also through layer shaders; or null. */
  VxNode* (*GetOwner)(const VxNode* node);
  VxNode* (*GetDocument)(const VxNode* node); /* or null */
  /* An independent copy of node with the same settings, not in any tree; or
   * null. flags and trans are reserved: pass 0 and null. */
  VxNode* (*Clone)(const VxNode* node, int32_t flags, void* trans);
  void (*Remove)(VxNode* node);  /* unlinks the node from its tree */
  void (*Destroy)(VxNode* node); /* frees a node that is in no tree */
  /* Sends a message to a node; the node's own handler answers. */
  int32_t (*SendMessage)(VxNode* node, int32_t id, void* data);
  /* The host's base message handling of shader nodes; answers 1. */
  int32_t (*BaseMessage)(VxNode* node, int32_t id, void* data);
  /* Sets a parameter by description path; 0 when the node refuses it. */
  int32_t (*SetParameter)(VxNode* node, const VxDescId* path, const VxData* value, int32_t flags);
} t_C4DOS_Bl;

/* Materials and channels. */
typedef struct t_C4DOS_Mt {
  uint32_t size;
  VxChannel* (*GetChannel)(VxNode* material, int32_t channelId); /* or null */
  VxNode* (*ChannelGetShader)(const VxChannel* channel);         /* or null */
  /* Inserts shader among the material's shaders after pred (null: first). */
  void (*InsertShader)(VxNode* material, VxNode* shader, VxNode* pred);
  /* Updates a material; flags are VX_UPDATE_* bits. */
  void (*Update)(VxNode* material, int32_t flags);
} t_C4DOS_Mt;

/* Layer shaders and links. */
typedef struct t_C4DOS_Ls {
  uint32_t size;
  VxLayer* (*FirstLayer)(const VxNode* layerShader); /* or null */
  VxLayer* (*NextLayer)(const VxLayer* layer);       /* or null */
  int32_t (*GetLayerKind)(const VxLayer* layer);
  /* Reads a layer parameter into *out; 0 when the layer has none. */
  int32_t (*GetLayerParameter)(const VxLayer* layer, int32_t id, VxData* out);
  /* The node a link points at inside doc, or null. typeFilter 0: any type. */
  VxNode* (*ResolveLink)(const VxLink* link, const VxNode* doc, int32_t typeFilter);
} t_C4DOS_Ls;

/* Documents and render settings. */
typedef struct t_C4DOS_Dc {
  uint32_t size;
  VxNode* (*GetActiveRenderSettings)(const VxNode* document); /* or null */
} t_C4DOS_Dc;

/* Gradients. */
typedef struct t_C4DOS_Gr {
  uint32_t size;
  VxGradient* (*Alloc)(void);         /* an empty gradient, or null */
  void (*Free)(VxGradient* gradient); /* null is ignored */
  int32_t (*SetInt32)(VxGradient* gradient, int32_t id, int32_t value);
  /* Inserts a copy of knot; answers its index, or -1. */
  int32_t (*InsertKnot)(VxGradient* gradient, const VxGradientKnot* knot);
  int32_t (*GetKnotCount)(const VxGradient* gradient);
  int32_t (*GetKnot)(const VxGradient* gradient, int32_t index, VxGradientKnot* out);
  /* Render data for gradient, with one reference held by the caller, or null
   * on error. [thread-safe], also on one gradient from many threads. */
  VxGradientRender* (*PrepareRenderData)(const VxGradient* gradient, const VxInitRenderStruct* irs);
  void (*AddRef)(VxGradientRender* render);  /* [thread-safe] */
  void (*Release)(VxGradientRender* render); /* frees with the last reference. [thread-safe] */
  /* Colour at position pos; positions outside [0, 1] clamp to the ends. Empty
   * render data answers black. [thread-safe] */
  void (*CalcGradientPixel)(const VxGradientRender* render, double pos, VxVector* out);
} t_C4DOS_Gr;

#define VX_FBM_TABLE_SIZE 20
#define VX_FBM_MAX_OCTAVES 18

/* Fractal noise. */
typedef struct t_C4DOS_Ns {
  uint32_t size;
  /* Fills table (VX_FBM_TABLE_SIZE doubles) for at most maxOctaves octaves. */
  int32_t (*InitFbm)(double* table, int32_t maxOctaves, double lacunarity, double increment);
  /* fBm at p with a (possibly fractional) octave count; reads at most the
   * table's VX_FBM_TABLE_SIZE entries whatever octaves is. [thread-safe] */
  double (*Fbm)(const double* table, const VxVector* p, double octaves);
} t_C4DOS_Ns;

/* Registration. */
struct VxShaderCallbacks;
typedef struct t_C4DOS_Pl {
  uint32_t size;
  /* Registers a parameter description under a plug-in id; the host copies
   * it. 0 when refused. [main-thread] */
  int32_t (*RegisterDescription)(int32_t pluginId, const VxDescription* description);
  /* Registers a plug-in of a kind (VX_PLUGIN_SHADER) with its callbacks,
   * which must stay valid while the module is bound. 0 when refused. */
  int32_t (*RegisterPlugin)(int32_t kind, int32_t pluginId, const char* name, int32_t info,
                            const struct VxShaderCallbacks* callbacks, const char* descriptionName,
                            int32_t reserved);
  /* Drops the description registered under pluginId, so that a plug-in whose
   * registration failed leaves nothing behind. 0 when there is none. */
  int32_t (*UnregisterDescription)(int32_t pluginId);
} t_C4DOS_Pl;

/* Files and resources. */
typedef struct t_C4DOS_FL {
  uint32_t size;
  /* Directory that holds the module file, without a trailing separator;
   * owned by the host, valid while the module is bound. */
  const char* (*GetModuleDirectory)(void);
  /* Reads a whole file of at most maxLength bytes into a block from Ge.Alloc
   * (freed with Ge.Free) and writes its length to *length; null when the
   * file cannot be read or holds more than maxLength bytes, in which case
   * reading stops after maxLength + 1 bytes. */
  char* (*ReadFile)(const char* path, size_t maxLength, size_t* length);
} t_C4DOS_FL;

/* What the host hands over when it binds the module. */
typedef struct VxHostBinding {
  uint32_t size;
  uint32_t abiVersion;
  int32_t apiLevel;
  const t_C4DOS_Ge* ge;
  const t_C4DOS_Bc* bc;
  const t_C4DOS_Gd* gd;
  const t_C4DOS_Bl* bl;
  const t_C4DOS_Mt* mt;
  const t_C4DOS_Ls* ls;
  const t_C4DOS_Dc* dc;
  const t_C4DOS_Gr* gr;
  const t_C4DOS_Ns* ns;
  const t_C4DOS_Pl* pl;
  const t_C4DOS_FL* fl;
} VxHostBinding;

#ifdef __cplusplus
}
#endif

#endif
