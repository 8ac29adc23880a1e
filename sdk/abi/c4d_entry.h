/* Velorix host ABI: the module entry and the module record.
 *
 * A module exports exactly two symbols with C linkage:
 *   g_maxon    the module record, read by the host before the first call;
 *   c4d_main   the entry that takes the host's actions.
 */
#ifndef VELORIX_ABI_C4D_ENTRY_H
#define VELORIX_ABI_C4D_ENTRY_H

#include "c4d_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VX_EXPORT __declspec(dllexport)
#else
#define VX_EXPORT __attribute__((visibility("default")))
#endif

#define VX_MODULE_RECORD_MAGIC 0x56584d44u /* "VXMD" */
#define VX_MODULE_ID_MAX 128

/* The module record. moduleId is filled in by the module's identity
 * declaration when the module is loaded, before the first entry call. */
typedef struct VxModuleRecord {
  uint32_t magic;
  uint32_t size;
  uint32_t abiVersion;
  int32_t apiLevel; /* lowest host API level the module accepts */
  char moduleId[VX_MODULE_ID_MAX];
} VxModuleRecord;

/* Host actions. */
#define VX_ACTION_BIND 1    /* p1: const VxHostBinding* */
#define VX_ACTION_MESSAGE 2 /* p1: int32_t* message id, p2: message data */
#define VX_ACTION_START 3
#define VX_ACTION_END 4

/* Answers of c4d_main. */
#define VX_RESULT_OK 1
#define VX_RESULT_FALSE 0            /* start failed, message not handled */
#define VX_RESULT_BAD_ARGUMENT (-1)  /* null or malformed binding or argument */
#define VX_RESULT_API_TOO_OLD (-2)   /* host API level below the module's */
#define VX_RESULT_TABLE_MISSING (-3) /* a service table is null */
#define VX_RESULT_TABLE_SIZE (-4)    /* a service table is smaller than the module's */
#define VX_RESULT_ABI_MISMATCH (-5)  /* another ABI version */
#define VX_RESULT_NOT_BOUND (-6)     /* an action before a successful bind */
#define VX_RESULT_UNKNOWN_ACTION (-7)

typedef int32_t (*VxMainFunc)(int32_t action, void* p1, void* p2, void* p3);

#ifdef VX_BUILDING_MODULE
VX_EXPORT extern VxModuleRecord g_maxon;
VX_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3);
#endif

#ifdef __cplusplus
}
#endif

#endif
