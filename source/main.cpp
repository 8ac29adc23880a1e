// Module routines of the Velorix plug-in: start, module messages, end, the
// shader's registration and its allocator.
//
// Tests pin the source lines of the two console messages: the registration
// failure is written by the statement on line 35 and the resource failure by
// the one on line 57. Keep both statements on those lines (the host shows
// them with the message).
#include <cstdint>

#include "c4d/memory.h"
#include "c4d/module.h"
#include "c4d/output.h"
#include "c4d/resource.h"
#include "c4d/shader_data.h"
#include "parameters.h"
#include "velorix.h"

namespace {

// String of the shader's display name in the module resource set.
constexpr int32_t kDisplayNameString = 20000;

// Directory of the module resource set, beside the module file.
constexpr const char* kResourceDirectory = "res";

}  // namespace

bool RegisterVelorixShader();

bool ModuleStart() {
  if (RegisterVelorixShader()) {
    return true;
  }
  // One line, and nothing registered in the host's eyes.
  VX_OUTPUT(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, "Failed to register the Velorix shader.");
  return false;
}

void ModuleEnd() {}

// Message 0: nothing to do. Message 1: the resource set, loaded at most once
// per module life; a repeated request answers the first outcome (and writes
// the line again when that outcome was a failure). The data is never read.
bool ModuleMessage(int32_t id, void* /*data*/) {
  switch (id) {
    case VX_MODULE_MSG_INIT_OK:
      return true;
    case VX_MODULE_MSG_LOAD_RESOURCES:
      break;
    default:
      return false;
  }
  // The SDK's loader reads <module directory>/res.
  if (c4d::LoadModuleResources(kResourceDirectory)) {
    return true;
  }
  VX_OUTPUT(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, "Velorix: failed to load resource file.");
  return false;
}

// The allocator handed to the host: a new shader object in host storage, or
// null when the host gives none. It takes none of the host's arguments. [main-thread]
c4d::ShaderData* CreateVelorixShader() {
  return c4d::NewObj<velorix::VelorixShader>();
}

// Display name 20000 (empty when no resource set is loaded), description
// "XVelorix": the SDK registers the description, then the shader.
bool RegisterVelorixShader() {
  const char* name = c4d::LoadResourceString(kDisplayNameString);
  const char* descriptionName = "XVelorix";
  return c4d::RegisterShaderPlugin(velorix::ID_VELORIX_SHADER, name, 0, &CreateVelorixShader,
                                   descriptionName, 0);
}
