/* Velorix module-private node messages.
 *
 * These are not host messages: the shader answers them for our own tools
 * (velorix-render), after handing every message on to the host's base
 * handling like any other.
 */
#ifndef VELORIX_ABI_VELORIX_PRIVATE_H
#define VELORIX_ABI_VELORIX_PRIVATE_H

#include "c4d_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data: VxBandsQuery*. After a render preparation the shader fills the
 * record with read-only views of its band lists, valid until the next render
 * preparation or the shader's destruction. */
#define VELORIX_MSG_GET_BANDS 1063033

typedef struct VxBandsQuery {
  uint32_t size; /* set by the caller to sizeof(VxBandsQuery) */
  int32_t startCount;
  int32_t widthCount;
  const double* starts;
  const double* widths;
} VxBandsQuery;

#ifdef __cplusplus
}
#endif

#endif
