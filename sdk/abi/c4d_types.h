/* Velorix host ABI: plain C types shared by the host and the module.
 *
 * Every host object crosses the boundary as an opaque pointer. Records that
 * cross it by value or by pointer are plain C structs whose layout is pinned
 * by static assertions in c4d_abi_check.h. Nothing here is C++.
 */
#ifndef VELORIX_ABI_C4D_TYPES_H
#define VELORIX_ABI_C4D_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ABI version of the service tables and the callback table. Bumped on any
 * change that alters a table's layout or a function's contract. */
#define VX_ABI_VERSION 1u

/* Opaque host objects. */
typedef struct VxNode VxNode; /* shader, material, layer shader, document, render settings */
typedef struct VxContainer VxContainer;           /* a node's settings container */
typedef struct VxData VxData;                     /* one typed data value */
typedef struct VxGradient VxGradient;             /* the host's gradient */
typedef struct VxGradientRender VxGradientRender; /* gradient render data, reference counted */
typedef struct VxChannel VxChannel;               /* a channel of a standard material */
typedef struct VxLayer VxLayer;                   /* one layer of a layer shader */
typedef struct VxLink VxLink;                     /* a link to a node, held in a data value */

/* Module-side object that the host stores per shader node (the shader's data
 * object); the host never looks inside. */
typedef struct VxNodeData VxNodeData;

typedef struct VxVector {
  double x;
  double y;
  double z;
} VxVector;

/* Data value types (VxData). */
#define VX_DA_NIL 0
#define VX_DA_LINK 14
#define VX_DA_INT32 15
#define VX_DA_BOOL 16
#define VX_DA_FLOAT 19
#define VX_DA_VECTOR 23
#define VX_DA_STRING 130
#define VX_CUSTOMDATA_GRADIENT 1000481 /* custom data kind of the host's gradient */

/* Node type ids. */
#define VX_TYPE_DOCUMENT 110059
#define VX_TYPE_RENDER_SETTINGS 110304
#define VX_TYPE_STANDARD_MATERIAL 5703
#define VX_TYPE_LAYER_SHADER 1011123

/* Material channel ids. */
#define VX_CHANNEL_COLOR 0
#define VX_CHANNEL_ALPHA 7

/* Layer kinds of a layer shader. */
#define VX_LAYER_KIND_SHADER 2
#define VX_LAYER_PARAM_LINK 2002

/* Node messages. */
#define VX_MSG_UPDATE 5
#define VX_MSG_DESCRIPTION_COMMAND 18

/* Material update flags (VxMaterialTable.Update). */
#define VX_UPDATE_PREVIEW 1
#define VX_UPDATE_RENDER 2

/* Module messages. */
#define VX_MODULE_MSG_INIT_OK 0
#define VX_MODULE_MSG_LOAD_RESOURCES 1

/* Console audience (TARGETAUDIENCE) and meta flags (WRITEMETA). */
#define VX_AUDIENCE_DEBUGGER 2
#define VX_AUDIENCE_DEVELOPERS 4
#define VX_AUDIENCE_USERS 8
#define VX_AUDIENCE_ALL 14
#define VX_WRITEMETA_DEFAULT 1

/* Render-preparation results and shader-information flags. */
#define VX_INITRENDER_OK 0
#define VX_SHADERINFO_ALPHA_SUPPORT 32

/* Plug-in kinds. */
#define VX_PLUGIN_SHADER 1

/* Gradient interpolation kinds (GRADIENT_INTERPOLATION_TYPE). */
#define VX_GRADIENT_INTERPOLATION_CUBICKNOT 0
#define VX_GRADIENT_INTERPOLATION_CUBICBIAS 1
#define VX_GRADIENT_INTERPOLATION_SMOOTHKNOT 2
#define VX_GRADIENT_INTERPOLATION_LINEARKNOT 3
#define VX_GRADIENT_INTERPOLATION_LINEAR 4
#define VX_GRADIENT_INTERPOLATION_NONE 5 /* step: each knot holds until the next */

/* One level of a description id. */
typedef struct VxDescLevel {
  int32_t id;
  int32_t dtype;
  int32_t creator;
} VxDescLevel;

#define VX_DESCID_MAX_DEPTH 7

/* A description id: a path of levels. Only level 0 names a shader parameter. */
typedef struct VxDescId {
  int32_t depth;
  VxDescLevel levels[VX_DESCID_MAX_DEPTH];
} VxDescId;

/* Data of message 18 (description command): begins with the button's id. */
typedef struct VxDescriptionCommand {
  VxDescId id;
} VxDescriptionCommand;

/* One knot of a gradient, in the host's field order. */
typedef struct VxGradientKnot {
  VxVector color;
  double brightness;
  double position;
  double bias;
  int32_t index;
  int32_t interpolation;
} VxGradientKnot;

/* Render set-up record handed to render preparation and to gradient
 * preparation. A default record has every field zero except size and
 * version, which comes from the host's version query. */
typedef struct VxInitRenderStruct {
  uint32_t size;
  int32_t version;
  VxNode* document;
  double time;
  int32_t threadCount;
  int32_t flags;
} VxInitRenderStruct;

/* Per-sample record handed to a shader's output callback. */
typedef struct VxChannelData {
  uint32_t size;
  VxVector p; /* texture coordinate (u, v, w) */
  VxVector n; /* surface normal, zero for a flat texture */
  VxVector d; /* delta of p to the neighbour sample */
  double t;   /* document time */
  double off;
  double scale;
} VxChannelData;

/* Parameter value types of a description. */
#define VX_PARAM_FLOAT 1
#define VX_PARAM_INT32 2
#define VX_PARAM_BOOL 3
#define VX_PARAM_COLOR 4
#define VX_PARAM_GRADIENT 5
#define VX_PARAM_BUTTON 6
#define VX_PARAM_GROUP 7

#define VX_DESC_MAX_CHOICES 8

typedef struct VxDescChoice {
  int32_t value;
  const char* label; /* string owned by the description's owner */
} VxDescChoice;

/* One element of a parameter description. Strings are owned by whoever owns
 * the description; a host that keeps a description copies it. */
typedef struct VxDescParam {
  int32_t id;
  int32_t type;           /* VX_PARAM_* */
  int32_t groupId;        /* id of the enclosing group, 0 for the top level */
  const char* name;       /* symbol, for example "RINGS_INNER_RADIUS" */
  const char* label;      /* what the editor shows */
  double defaultValue[3]; /* float and int32 and bool in [0]; colour in [0..2] */
  double minValue;
  double maxValue;
  double step;
  int32_t hasRange; /* minValue and maxValue apply */
  int32_t choiceCount;
  VxDescChoice choices[VX_DESC_MAX_CHOICES];
} VxDescParam;

typedef struct VxDescription {
  uint32_t size;
  const char* name; /* "XVelorix" */
  int32_t paramCount;
  const VxDescParam* params;
} VxDescription;

#ifdef __cplusplus
}
#endif

#endif
