// What the tool says about edits that are valid but have no effect: a value
// written to a parameter that the editor greys out in the modes the shader
// ends up in.
#ifndef VELORIX_TOOLS_EDIT_NOTES_H
#define VELORIX_TOOLS_EDIT_NOTES_H

#include <string>
#include <vector>

#include "cli/params.h"
#include "render_session.h"

namespace vxtool {

// One line (without the program's prefix) for every parameter that an edit
// marked noteIfIdle wrote and that the module's enabling query answers
// disabled on node after all the edits, once a parameter and in the order of
// the edits. resolved[i] belongs to edits[i].
std::vector<std::string> IdleEditNotes(ToolSession& session, VxNode* node,
                                       const std::vector<vxcli::Edit>& edits,
                                       const std::vector<vxcli::ResolvedEdit>& resolved);

}  // namespace vxtool

#endif
