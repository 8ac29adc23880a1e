// The module's band lists as the shader reports them through its private
// band query message (after a render preparation). Shared by the test suites
// that load the real module.
#ifndef VELORIX_TESTS_SUPPORT_BANDS_QUERY_H
#define VELORIX_TESTS_SUPPORT_BANDS_QUERY_H

#include "velorix_private.h"
#include "vxhost/host.h"

namespace vxtest {

// Copies the lists into out->starts and out->widths (std::vector<double>);
// false when the shader does not answer or answers an inconsistent record.
template <class Lists>
bool QueryModuleBands(vxhost::Host& host, VxNode* node, Lists* out) {
  VxBandsQuery query = VxBandsQueryInit();
  host.SendMessage(node, VELORIX_MSG_GET_BANDS, &query);
  if (query.startCount < 0 || query.widthCount < 0) return false;
  if ((query.startCount > 0 && query.starts == nullptr) ||
      (query.widthCount > 0 && query.widths == nullptr))
    return false;
  out->starts.assign(query.starts, query.starts + query.startCount);
  out->widths.assign(query.widths, query.widths + query.widthCount);
  return true;
}

}  // namespace vxtest

#endif
