/* Velorix host ABI: the callback table a shader plug-in hands the host.
 *
 * The host never calls a C++ virtual function across the boundary: it calls
 * these C callbacks, which the SDK implements as trampolines over the shader
 * class. Each callback takes the data object that Alloc returned, first.
 */
#ifndef VELORIX_ABI_C4D_PLUGIN_H
#define VELORIX_ABI_C4D_PLUGIN_H

#include "c4d_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VxShaderCallbacks {
  uint32_t size;
  uint32_t abiVersion;
  /* A new data object for node, or null. [main-thread] */
  VxNodeData* (*Alloc)(VxNode* node);
  /* Runs the destructor and returns the storage to the host allocator; data is
   * invalid afterwards. [main-thread] */
  void (*Free)(VxNodeData* data);
  /* Initialises a newly created node (its defaults). [main-thread] */
  int32_t (*Init)(VxNodeData* data, VxNode* node);
  /* Every message sent to the node; msgData is the sender's, borrowed for the
   * call. [main-thread] */
  int32_t (*Message)(VxNodeData* data, VxNode* node, int32_t id, void* msgData);
  /* Whether the editor enables the parameter with this description id.
   * [main-thread] */
  int32_t (*GetEnabling)(VxNodeData* data, VxNode* node, const VxDescId* id);
  /* Render preparation, once before the samples of a render; answers a
   * VX_INITRENDER_* result. [main-thread] */
  int32_t (*InitRender)(VxNodeData* data, VxNode* node, const VxInitRenderStruct* irs);
  /* Render clean-up. [main-thread] */
  void (*FreeRender)(VxNodeData* data, VxNode* node);
  /* Colour of one sample. [thread-safe] between InitRender and FreeRender. */
  void (*Output)(const VxNodeData* data, VxNode* node, const VxChannelData* cd, VxVector* out);
  /* Shader-information flags (VX_SHADERINFO_*). [main-thread] */
  int32_t (*GetRenderInfo)(VxNodeData* data, VxNode* node);
} VxShaderCallbacks;

#ifdef __cplusplus
}
#endif

#endif
