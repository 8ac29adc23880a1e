// The scene velorix-render builds on the host stand-in: the module loaded
// from the plug-in directory, one document with its render settings, and one
// Velorix shader node placed as the command line says.
#ifndef VELORIX_TOOLS_RENDER_SESSION_H
#define VELORIX_TOOLS_RENDER_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/params.h"
#include "velorix_private.h"
#include "vxhost/vxhost.h"

namespace vxtool {

// Plug-in id of the Velorix shader.
constexpr int32_t kVelorixShaderId = VELORIX_SHADER_ID;
// The shader's button that copies it into its material's alpha channel.
constexpr int32_t kSetUpAlphaButton = 10025;

class ToolSession {
 public:
  ToolSession() = default;
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;
  // The module goes before the host (member order), which frees the nodes.
  ~ToolSession() = default;

  // Loads the module (load, bind, message 1, start), creates the shader node
  // (its defaults) and places it. False with *error naming the argument
  // (--plugin, --placement) and the host's console lines.
  bool Open(const std::string& pluginDir, bool pluginDirGiven, int32_t engine,
            vxcli::Placement placement, std::string* error);

  // The registered description's parameters, in description order.
  const std::vector<vxcli::ParamInfo>& Params() const { return params_; }

  // Writes each resolved edit with the setter of its parameter's type, into
  // the shader or into another node of the session (the alpha copy).
  void Apply(const std::vector<vxcli::ResolvedEdit>& edits) { ApplyTo(shader_, edits); }
  void ApplyTo(VxNode* node, const std::vector<vxcli::ResolvedEdit>& edits);

  // Presses the shader's alpha button as the editor does (message 18 with
  // the button's id) and answers the copy the shader put into its
  // material's alpha channel, found through the material (channel 7's
  // shader). Null with *error when the press left no new Velorix shader
  // there (no material, a clone that failed).
  VxNode* SetUpAlpha(std::string* error);

  // A parameter's current value as params prints it.
  std::string ValueText(const vxcli::ParamInfo& param) const;
  // "enabled", "disabled", or "-" when the module answers no enabling query.
  std::string StateText(const vxcli::ParamInfo& param);

  vxhost::Host& GetHost() { return host_; }
  VxNode* Shader() const { return shader_; }

 private:
  vxhost::Host host_;
  std::unique_ptr<vxhost::Module> module_;
  VxNode* shader_ = nullptr;
  vxhost::Material* material_ = nullptr;  // the one holding shader_, or null
  std::vector<vxcli::ParamInfo> params_;
};

// A parameter's value as a container holds it, in the form --set and preset
// files take (a gradient's knots in their insertion order; none when the
// container holds no gradient there). Buttons and other kinds hold none.
vxcli::ParamValue ReadParamValue(const VxContainer& bc, const vxcli::ParamInfo& param);

// The module directory installed beside the tool: <dir of exe>/../plugins/velorix.
std::string DefaultPluginDir();

// This program's own path, "" when the system does not tell.
std::string ExecutablePath();

// The module file's name inside a plug-in directory on this platform.
std::string ModuleFileName();

}  // namespace vxtool

#endif
