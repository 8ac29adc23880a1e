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
#include "vxhost/vxhost.h"

namespace vxtool {

// Plug-in id of the Velorix shader.
constexpr int32_t kVelorixShaderId = 1063032;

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

  // Writes each resolved edit with the setter of its parameter's type.
  void Apply(const std::vector<vxcli::ResolvedEdit>& edits);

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
  std::vector<vxcli::ParamInfo> params_;
};

// The module directory installed beside the tool: <dir of exe>/../plugins/velorix.
std::string DefaultPluginDir();

// The module file's name inside a plug-in directory on this platform.
std::string ModuleFileName();

}  // namespace vxtool

#endif
