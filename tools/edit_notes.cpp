/*
 * Walks the edits and their resolutions in step, asks the session's host about each marked
 * parameter, and turns every answer of 0 into a message.
 */
#include "edit_notes.h"

#include <algorithm>

namespace vxtool {

std::vector<std::string> IdleEditNotes(ToolSession& session, VxNode* node,
                                       const std::vector<vxcli::Edit>& edits,
                                       const std::vector<vxcli::ResolvedEdit>& resolved) {
  std::vector<std::string> notes;
  std::vector<int32_t> noted;
  if (!node) return notes;
  // With three edits and two resolutions only the first two pairs are looked at, so neither index
  // runs past its list.
  const size_t n = std::min(edits.size(), resolved.size());
  for (size_t i = 0; i < n; ++i) {
    if (!edits[i].noteIfIdle || !resolved[i].param) continue;
    const vxcli::ParamInfo& p = *resolved[i].param;
    // A later edit of a noted parameter is skipped before the host is asked, so the note quotes
    // the first edit's source.
    if (std::find(noted.begin(), noted.end(), p.id) != noted.end()) continue;
    // 0 is the module's "greyed out"; -1 (no answer) says nothing.
    if (session.GetHost().GetEnabling(node, p.id) != 0) continue;
    noted.push_back(p.id);
    notes.push_back(vxcli::Printable(edits[i].source) + ": " + p.name +
                    " has no effect in this mode (the editor greys it out); set all the same");
  }
  return notes;
}

}  // namespace vxtool
