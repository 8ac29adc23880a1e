// Internal: the host's service tables and platform helpers.
#ifndef VXHOST_SRC_HOST_TABLES_H
#define VXHOST_SRC_HOST_TABLES_H

#include <cstdio>

#include "c4d_os.h"

namespace vxhost {
namespace detail {

// The binding with every static service table filled in.
VxHostBinding MakeBinding(int32_t apiLevel);

// Size of the table at index 0..10 of a binding; 0 for another index.
size_t TableSize(int index);

}  // namespace detail
}  // namespace vxhost

#endif
