// Data objects of plug-in nodes and the registration of shader plug-ins.
//
// The host never calls a C++ virtual function: registration hands it the C
// callback table of c4d_plugin.h, whose noexcept trampolines find the
// ShaderData behind the host's data pointer and call its virtual operations.
// Every operation has a harmless default; a shader overrides what it needs.
#ifndef VELORIX_SDK_C4D_SHADER_DATA_H
#define VELORIX_SDK_C4D_SHADER_DATA_H

#include <cstddef>
#include <cstdint>

#include "c4d/memory.h"
#include "c4d/node.h"
#include "c4d_plugin.h"

namespace c4d {

// Base of every data object the host stores per node.
class NodeData {
 public:
  // Run by the host's Free callback. [main-thread]
  virtual ~NodeData() = default;

  // Data objects live in host storage (NewObj): a delete through any base
  // returns the most derived object's block to the host, and nothing comes
  // from the C++ runtime's heap.
  static void operator delete(void* block) noexcept { Free(block); }
  static void* operator new(size_t) = delete;

 protected:
  NodeData() noexcept = default;
  NodeData(const NodeData&) = default;
  NodeData& operator=(const NodeData&) = default;
};

// Base of a shader's data object. Operations in the order of the class's
// operation table; none may throw.
class ShaderData : public NodeData {
 public:
  // Initialises a new node (its defaults). Default: nothing, true.
  // [main-thread]
  virtual bool SetDefaults(Node node) noexcept;
  // Every message sent to the node. Default: the host's base message
  // handling of shader nodes (true when the host has none). [main-thread]
  virtual bool HandleMessage(Node node, int32_t id, void* data) noexcept;
  // The editor's enabling query for one parameter. Default: enabled.
  // [main-thread]
  virtual bool IsParameterEnabled(Node node, const VxDescId& id) noexcept;
  // Render preparation; a VX_INITRENDER_* result. Default: OK. [main-thread]
  virtual int32_t BeginRender(Node node, const VxInitRenderStruct* irs) noexcept;
  // Render clean-up. Default: nothing. [main-thread]
  virtual void EndRender(Node node) noexcept;
  // Colour of one sample. Default: black. [thread-safe]
  virtual VxVector ShadeSample(Node node, const VxChannelData& cd) const noexcept;
  // Shader-information flags (VX_SHADERINFO_*). Default: none. [main-thread]
  virtual int32_t QueryRenderFlags(Node node) noexcept;

 protected:
  ShaderData() noexcept = default;
};

// Makes a new shader data object in host storage (NewObj), or null.
// [main-thread]
using ShaderAllocator = ShaderData* (*)();

// Registers a shader plug-in: first the parameter description named
// descriptionName from the loaded resource set (an empty description of that
// name when none is loaded), then the plug-in itself (VX_PLUGIN_SHADER) with
// the SDK's callback table. False when the host refuses either, when the
// host lacks the registration functions, or when no registration slot is
// free. [main-thread]
bool RegisterShaderPlugin(int32_t id, const char* name, int32_t info, ShaderAllocator allocFunc,
                          const char* descriptionName, int32_t reserved) noexcept;

}  // namespace c4d

#endif
