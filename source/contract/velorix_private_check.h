/* The module's private contract: layout checks.
 *
 * Pins the size and every field offset of the private message records, for
 * 64-bit targets, as c4d_abi_check.h does for the host's. Compiled alone as
 * C and as C++ by the tests. A failing check means the module and our
 * tools would disagree on a record: change its version with its layout.
 */
#ifndef VELORIX_CONTRACT_VELORIX_PRIVATE_CHECK_H
#define VELORIX_CONTRACT_VELORIX_PRIVATE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "velorix_private.h"

#ifdef __cplusplus
#define VX_PRIVATE_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VX_PRIVATE_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu

#define VX_PRIVATE_SIZE(type, bytes) VX_PRIVATE_ASSERT(sizeof(type) == (bytes), "size of " #type)
#define VX_PRIVATE_AT(type, field, offset) \
  VX_PRIVATE_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

VX_PRIVATE_SIZE(VxBandsQuery, 40);
VX_PRIVATE_AT(VxBandsQuery, magic, 0);
VX_PRIVATE_AT(VxBandsQuery, size, 4);
VX_PRIVATE_AT(VxBandsQuery, version, 8);
VX_PRIVATE_AT(VxBandsQuery, startCount, 12);
VX_PRIVATE_AT(VxBandsQuery, widthCount, 16);
VX_PRIVATE_AT(VxBandsQuery, starts, 24);
VX_PRIVATE_AT(VxBandsQuery, widths, 32);

VX_PRIVATE_SIZE(VxShadingQuery, 16);
VX_PRIVATE_AT(VxShadingQuery, magic, 0);
VX_PRIVATE_AT(VxShadingQuery, size, 4);
VX_PRIVATE_AT(VxShadingQuery, version, 8);
VX_PRIVATE_AT(VxShadingQuery, flags, 12);

#undef VX_PRIVATE_SIZE
#undef VX_PRIVATE_AT

#endif /* 64-bit */

#undef VX_PRIVATE_ASSERT

#endif
