// The settings that made a texture, as a preset JSON that --preset reads
// back unchanged: every parameter of the shader as it stands, the alpha
// channel copy's edits, the render look and the tool's version.
#ifndef VELORIX_TOOLS_SETTINGS_JSON_H
#define VELORIX_TOOLS_SETTINGS_JSON_H

#include <string>
#include <vector>

#include "cli/params.h"
#include "image/render_look.h"
#include "render_session.h"

namespace vxtool {

// The shader's every settable parameter as it stands in session (after all
// edits): floats in their exact round-trip text (JSON numbers; "nan",
// "inf" and "-inf" as strings), the first gradient parameter's knots as
// "gradient", the others under "set". alphaEdits (the alpha copy's edits, in
// order: preset "alpha" blocks and --alpha-set) become the "alpha" block,
// one entry a parameter with its last value; read from alphaCopy when it is
// given (the copy after those edits), else from the edits themselves. An
// edit that resolves to no parameter is left out. look becomes "render",
// with exrDepth (an OpenEXR file's 16 or 32 bits a channel) as its "depth"
// unless it is 0; "tool" is VersionText(). indent < 0: one line.
std::string SettingsJson(ToolSession& session, VxNode* alphaCopy,
                         const std::vector<vxcli::Edit>& alphaEdits,
                         const vximage::RenderLook& look, int indent = 2, int exrDepth = 0);

}  // namespace vxtool

#endif
