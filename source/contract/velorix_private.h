/* The Velorix module's private contract with our own tools.
 *
 * The shader's plug-in id, and node messages that are not host messages:
 * the shader answers them for our tools (velorix-render, the preview
 * server), after handing every message on to the host's base handling like
 * any other. Its layouts are pinned in velorix_private_check.h.
 */
#ifndef VELORIX_CONTRACT_VELORIX_PRIVATE_H
#define VELORIX_CONTRACT_VELORIX_PRIVATE_H

#include "c4d_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data: VxBandsQuery*. After a render preparation the shader fills the
 * record with read-only views of its band lists, valid until the next render
 * preparation or the shader's destruction.
 *
 * The id is the shader's own registered plug-in id, so that no other
 * party's message is taken for it. The shader writes only into a record
 * whose magic, size and version are exactly these, compared byte by byte in
 * that order (no byte past the first that differs is read); data of any
 * other shape sent with this id is passed on to the host untouched. */
#define VELORIX_SHADER_ID 1063032
#define VELORIX_MSG_GET_BANDS VELORIX_SHADER_ID
#define VELORIX_BANDS_QUERY_MAGIC 0x51425856u /* "VXBQ" in memory order on little-endian */
#define VELORIX_BANDS_QUERY_VERSION 1u

typedef struct VxBandsQuery {
  uint32_t magic;   /* set by the caller to VELORIX_BANDS_QUERY_MAGIC */
  uint32_t size;    /* set by the caller to sizeof(VxBandsQuery) */
  uint32_t version; /* set by the caller to VELORIX_BANDS_QUERY_VERSION */
  int32_t startCount;
  int32_t widthCount;
  const double* starts;
  const double* widths;
} VxBandsQuery;

/* A query record ready to send: header set, counts -1 (no answer yet). */
static inline VxBandsQuery VxBandsQueryInit(void) {
  VxBandsQuery query;
  query.magic = VELORIX_BANDS_QUERY_MAGIC;
  query.size = (uint32_t)sizeof(VxBandsQuery);
  query.version = VELORIX_BANDS_QUERY_VERSION;
  query.startCount = -1;
  query.widthCount = -1;
  query.starts = 0;
  query.widths = 0;
  return query;
}

/* Data: VxShadingQuery*, sent with the same id. The shader sets flags to
 * what it promises about its colour, for every render; a record of any
 * other shape is left as it is (the same header rules as above).
 *
 * VELORIX_SHADING_RADIAL: the colour depends only on w and on the radius
 * sqrt(y * y + x * x) of x = 2u - 1 and y = 2v - 1, computed in doubles in
 * that order; so samples whose |x| and |y| are bit-identical, or swapped,
 * get the same colour. */
#define VELORIX_SHADING_QUERY_MAGIC 0x51535856u /* "VXSQ" in memory order on little-endian */
#define VELORIX_SHADING_QUERY_VERSION 1u
#define VELORIX_SHADING_RADIAL 1u

typedef struct VxShadingQuery {
  uint32_t magic;   /* set by the caller to VELORIX_SHADING_QUERY_MAGIC */
  uint32_t size;    /* set by the caller to sizeof(VxShadingQuery) */
  uint32_t version; /* set by the caller to VELORIX_SHADING_QUERY_VERSION */
  uint32_t flags;   /* set by the shader; 0 until it answers */
} VxShadingQuery;

/* A query record ready to send: header set, no flags. */
static inline VxShadingQuery VxShadingQueryInit(void) {
  VxShadingQuery query;
  query.magic = VELORIX_SHADING_QUERY_MAGIC;
  query.size = (uint32_t)sizeof(VxShadingQuery);
  query.version = VELORIX_SHADING_QUERY_VERSION;
  query.flags = 0;
  return query;
}

#ifdef __cplusplus
}
#endif

#endif
