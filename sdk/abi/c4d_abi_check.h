/* Velorix host ABI: layout checks.
 *
 * Pins the size and every field offset of each record and table that
 * crosses the boundary, for 64-bit targets (8-byte pointers and doubles,
 * 4-byte int32, natural alignment). Included by the SDK and by the host, and
 * compiled alone as C and as C++ by the tests. A failing check means the two
 * sides would disagree on a layout: change VX_ABI_VERSION with the layout.
 */
#ifndef VELORIX_ABI_C4D_ABI_CHECK_H
#define VELORIX_ABI_C4D_ABI_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "c4d_entry.h"
#include "c4d_os.h"
#include "c4d_plugin.h"
#include "c4d_types.h"

#ifdef __cplusplus
/* Turns the expected layout of the boundary records into compile-time checks, so it adds no code
   or data to the program. One helper macro checks a whole size, another a field offset, and both
   pass through the assertion macro chosen here for C++ or C. A mismatch stops the build with a
   message naming the type or field. On targets whose pointers are not 64 bits wide the checks are
   skipped, and the helpers are undefined again at the end. */
#define VX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
/* The C11 keyword form, which works without including assert.h. */
#define VX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu

/* Checking the whole size also catches a field appended at the end and a change in tail padding,
   which the offset checks alone would miss. */
#define VX_ABI_SIZE(type, bytes) VX_ABI_ASSERT(sizeof(type) == (bytes), "size of " #type)
/* Needed besides the size: swapping two fields of equal width keeps sizeof the same but moves both
   offsets. */
#define VX_ABI_AT(type, field, offset) \
  VX_ABI_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

VX_ABI_SIZE(VxVector, 24);
VX_ABI_AT(VxVector, x, 0);
VX_ABI_AT(VxVector, y, 8);
VX_ABI_AT(VxVector, z, 16);

VX_ABI_SIZE(VxDescLevel, 12);
VX_ABI_AT(VxDescLevel, id, 0);
VX_ABI_AT(VxDescLevel, dtype, 4);
VX_ABI_AT(VxDescLevel, creator, 8);

/* The 84 bytes after depth equal seven 12-byte VxDescLevel records, 4 + 7 * 12 = 88. Growing
   VxDescLevel therefore shows up here as well. */
VX_ABI_SIZE(VxDescId, 88);
VX_ABI_AT(VxDescId, depth, 0);
VX_ABI_AT(VxDescId, levels, 4);

/* Same size as VxDescId, so id at offset 0 fills the whole record. */
VX_ABI_SIZE(VxDescriptionCommand, 88);
VX_ABI_AT(VxDescriptionCommand, id, 0);

/* One 24-byte vector, three doubles and two 4-byte fields: 24 + 3 * 8 + 2 * 4 = 56, with no
   padding. */
VX_ABI_SIZE(VxGradientKnot, 56);
VX_ABI_AT(VxGradientKnot, color, 0);
VX_ABI_AT(VxGradientKnot, brightness, 24);
VX_ABI_AT(VxGradientKnot, position, 32);
VX_ABI_AT(VxGradientKnot, bias, 40);
VX_ABI_AT(VxGradientKnot, index, 48);
VX_ABI_AT(VxGradientKnot, interpolation, 52);

/* The 4-byte fields sit in pairs, at 0 and 4 and at 24 and 28, so the 8-byte fields between them
   need no padding. */
VX_ABI_SIZE(VxInitRenderStruct, 32);
VX_ABI_AT(VxInitRenderStruct, size, 0);
VX_ABI_AT(VxInitRenderStruct, version, 4);
VX_ABI_AT(VxInitRenderStruct, document, 8);
VX_ABI_AT(VxInitRenderStruct, time, 16);
VX_ABI_AT(VxInitRenderStruct, threadCount, 24);
VX_ABI_AT(VxInitRenderStruct, flags, 28);

/* The vectors p, n and d take 24 bytes each from offset 8: 8 + 24 = 32, 32 + 24 = 56, 56 + 24 =
   80, where t begins. */
VX_ABI_SIZE(VxChannelData, 104);
VX_ABI_AT(VxChannelData, size, 0);
VX_ABI_AT(VxChannelData, p, 8);
VX_ABI_AT(VxChannelData, n, 32);
VX_ABI_AT(VxChannelData, d, 56);
VX_ABI_AT(VxChannelData, t, 80);
VX_ABI_AT(VxChannelData, off, 88);
VX_ABI_AT(VxChannelData, scale, 96);

VX_ABI_SIZE(VxDescChoice, 16);
VX_ABI_AT(VxDescChoice, value, 0);
VX_ABI_AT(VxDescChoice, label, 8);

/* choices lies inside the record: 216 - 88 = 128 bytes, the size of eight 16-byte VxDescChoice
   entries. A change to that type or to the number of entries changes this size, and with it the
   stride of a parameter array. */
VX_ABI_SIZE(VxDescParam, 216);
VX_ABI_AT(VxDescParam, id, 0);
VX_ABI_AT(VxDescParam, type, 4);
VX_ABI_AT(VxDescParam, groupId, 8);
VX_ABI_AT(VxDescParam, name, 16);
VX_ABI_AT(VxDescParam, label, 24);
VX_ABI_AT(VxDescParam, defaultValue, 32);
VX_ABI_AT(VxDescParam, minValue, 56);
VX_ABI_AT(VxDescParam, maxValue, 64);
VX_ABI_AT(VxDescParam, step, 72);
VX_ABI_AT(VxDescParam, hasRange, 80);
VX_ABI_AT(VxDescParam, choiceCount, 84);
VX_ABI_AT(VxDescParam, choices, 88);

/* params is a pointer and must start on a multiple of 8, hence offset 24 although paramCount
   starts at 16. */
VX_ABI_SIZE(VxDescription, 32);
VX_ABI_AT(VxDescription, size, 0);
VX_ABI_AT(VxDescription, name, 8);
VX_ABI_AT(VxDescription, paramCount, 16);
VX_ABI_AT(VxDescription, params, 24);

/* Four 4-byte fields, then the id text: 16 + VX_MODULE_ID_MAX (128) = 144. Raising that limit
   breaks this check. */
VX_ABI_SIZE(VxModuleRecord, 144);
VX_ABI_AT(VxModuleRecord, magic, 0);
VX_ABI_AT(VxModuleRecord, size, 4);
VX_ABI_AT(VxModuleRecord, abiVersion, 8);
VX_ABI_AT(VxModuleRecord, apiLevel, 12);
VX_ABI_AT(VxModuleRecord, moduleId, 16);

/* Three 4-byte fields end at 12, and 4 bytes of padding bring the first table pointer to 16.
   Eleven pointers follow: 16 + 11 * 8 = 104. */
VX_ABI_SIZE(VxHostBinding, 104);
VX_ABI_AT(VxHostBinding, size, 0);
VX_ABI_AT(VxHostBinding, abiVersion, 4);
VX_ABI_AT(VxHostBinding, apiLevel, 8);
VX_ABI_AT(VxHostBinding, ge, 16);
VX_ABI_AT(VxHostBinding, bc, 24);
VX_ABI_AT(VxHostBinding, gd, 32);
VX_ABI_AT(VxHostBinding, bl, 40);
VX_ABI_AT(VxHostBinding, mt, 48);
VX_ABI_AT(VxHostBinding, ls, 56);
VX_ABI_AT(VxHostBinding, dc, 64);
VX_ABI_AT(VxHostBinding, gr, 72);
VX_ABI_AT(VxHostBinding, ns, 80);
VX_ABI_AT(VxHostBinding, pl, 88);
VX_ABI_AT(VxHostBinding, fl, 96);

/* The service tables share one pattern: a 4-byte size, 4 bytes of padding, then 8-byte function
   pointers from offset 8. Five functions give 8 + 5 * 8 = 48. A new function belongs at the end,
   since inserting one earlier would make a module built with the old order call the wrong slot. */
VX_ABI_SIZE(t_C4DOS_Ge, 48);
VX_ABI_AT(t_C4DOS_Ge, size, 0);
VX_ABI_AT(t_C4DOS_Ge, GetVersion, 8);
VX_ABI_AT(t_C4DOS_Ge, Alloc, 16);
VX_ABI_AT(t_C4DOS_Ge, Free, 24);
VX_ABI_AT(t_C4DOS_Ge, Output, 32);
VX_ABI_AT(t_C4DOS_Ge, EventAdd, 40);

/* Eleven functions: 8 + 11 * 8 = 96. */
VX_ABI_SIZE(t_C4DOS_Bc, 96);
VX_ABI_AT(t_C4DOS_Bc, size, 0);
VX_ABI_AT(t_C4DOS_Bc, GetFloat, 8);
VX_ABI_AT(t_C4DOS_Bc, GetInt32, 16);
VX_ABI_AT(t_C4DOS_Bc, GetBool, 24);
VX_ABI_AT(t_C4DOS_Bc, GetVector, 32);
VX_ABI_AT(t_C4DOS_Bc, GetData, 40);
VX_ABI_AT(t_C4DOS_Bc, SetFloat, 48);
VX_ABI_AT(t_C4DOS_Bc, SetInt32, 56);
VX_ABI_AT(t_C4DOS_Bc, SetBool, 64);
VX_ABI_AT(t_C4DOS_Bc, SetVector, 72);
VX_ABI_AT(t_C4DOS_Bc, SetData, 80);
VX_ABI_AT(t_C4DOS_Bc, SetLink, 88);

VX_ABI_SIZE(t_C4DOS_Gd, 64);
VX_ABI_AT(t_C4DOS_Gd, size, 0);
VX_ABI_AT(t_C4DOS_Gd, Alloc, 8);
VX_ABI_AT(t_C4DOS_Gd, Free, 16);
VX_ABI_AT(t_C4DOS_Gd, GetType, 24);
VX_ABI_AT(t_C4DOS_Gd, SetInt32, 32);
VX_ABI_AT(t_C4DOS_Gd, SetCustomData, 40);
VX_ABI_AT(t_C4DOS_Gd, GetCustomData, 48);
VX_ABI_AT(t_C4DOS_Gd, GetLink, 56);

/* These checks see only the position of a slot. A changed parameter list or return type keeps
   every offset and passes unnoticed, so it needs the same care with the ABI version. */
VX_ABI_SIZE(t_C4DOS_Bl, 88);
VX_ABI_AT(t_C4DOS_Bl, size, 0);
VX_ABI_AT(t_C4DOS_Bl, GetType, 8);
VX_ABI_AT(t_C4DOS_Bl, GetContainer, 16);
VX_ABI_AT(t_C4DOS_Bl, GetOwner, 24);
VX_ABI_AT(t_C4DOS_Bl, GetDocument, 32);
VX_ABI_AT(t_C4DOS_Bl, Clone, 40);
VX_ABI_AT(t_C4DOS_Bl, Remove, 48);
VX_ABI_AT(t_C4DOS_Bl, Destroy, 56);
VX_ABI_AT(t_C4DOS_Bl, SendMessage, 64);
VX_ABI_AT(t_C4DOS_Bl, BaseMessage, 72);
VX_ABI_AT(t_C4DOS_Bl, SetParameter, 80);

VX_ABI_SIZE(t_C4DOS_Mt, 40);
VX_ABI_AT(t_C4DOS_Mt, size, 0);
VX_ABI_AT(t_C4DOS_Mt, GetChannel, 8);
VX_ABI_AT(t_C4DOS_Mt, ChannelGetShader, 16);
VX_ABI_AT(t_C4DOS_Mt, InsertShader, 24);
VX_ABI_AT(t_C4DOS_Mt, Update, 32);

VX_ABI_SIZE(t_C4DOS_Ls, 48);
VX_ABI_AT(t_C4DOS_Ls, size, 0);
VX_ABI_AT(t_C4DOS_Ls, FirstLayer, 8);
VX_ABI_AT(t_C4DOS_Ls, NextLayer, 16);
VX_ABI_AT(t_C4DOS_Ls, GetLayerKind, 24);
VX_ABI_AT(t_C4DOS_Ls, GetLayerParameter, 32);
VX_ABI_AT(t_C4DOS_Ls, ResolveLink, 40);

/* With a single function this is the smallest table, 8 + 8 = 16. */
VX_ABI_SIZE(t_C4DOS_Dc, 16);
VX_ABI_AT(t_C4DOS_Dc, size, 0);
VX_ABI_AT(t_C4DOS_Dc, GetActiveRenderSettings, 8);

/* Ten functions: 8 + 10 * 8 = 88. AddRef and Release are ordinary slots and follow the same rule
   of order. */
VX_ABI_SIZE(t_C4DOS_Gr, 88);
VX_ABI_AT(t_C4DOS_Gr, size, 0);
VX_ABI_AT(t_C4DOS_Gr, Alloc, 8);
VX_ABI_AT(t_C4DOS_Gr, Free, 16);
VX_ABI_AT(t_C4DOS_Gr, SetInt32, 24);
VX_ABI_AT(t_C4DOS_Gr, InsertKnot, 32);
VX_ABI_AT(t_C4DOS_Gr, GetKnotCount, 40);
VX_ABI_AT(t_C4DOS_Gr, GetKnot, 48);
VX_ABI_AT(t_C4DOS_Gr, PrepareRenderData, 56);
VX_ABI_AT(t_C4DOS_Gr, AddRef, 64);
VX_ABI_AT(t_C4DOS_Gr, Release, 72);
VX_ABI_AT(t_C4DOS_Gr, CalcGradientPixel, 80);

VX_ABI_SIZE(t_C4DOS_Ns, 24);
VX_ABI_AT(t_C4DOS_Ns, size, 0);
VX_ABI_AT(t_C4DOS_Ns, InitFbm, 8);
VX_ABI_AT(t_C4DOS_Ns, Fbm, 16);

VX_ABI_SIZE(t_C4DOS_Pl, 32);
VX_ABI_AT(t_C4DOS_Pl, size, 0);
VX_ABI_AT(t_C4DOS_Pl, RegisterDescription, 8);
VX_ABI_AT(t_C4DOS_Pl, RegisterPlugin, 16);
VX_ABI_AT(t_C4DOS_Pl, UnregisterDescription, 24);

/* A table that gains a function needs a new size and one more offset line here. */
VX_ABI_SIZE(t_C4DOS_FL, 24);
VX_ABI_AT(t_C4DOS_FL, size, 0);
VX_ABI_AT(t_C4DOS_FL, GetModuleDirectory, 8);
VX_ABI_AT(t_C4DOS_FL, ReadFile, 16);

/* Unlike the service tables, this record carries abiVersion at offset 4, in the space that is
   padding there. The callbacks therefore still start at 8, and nine of them give 8 + 9 * 8 = 80. */
VX_ABI_SIZE(VxShaderCallbacks, 80);
VX_ABI_AT(VxShaderCallbacks, size, 0);
VX_ABI_AT(VxShaderCallbacks, abiVersion, 4);
VX_ABI_AT(VxShaderCallbacks, Alloc, 8);
VX_ABI_AT(VxShaderCallbacks, Free, 16);
VX_ABI_AT(VxShaderCallbacks, Init, 24);
VX_ABI_AT(VxShaderCallbacks, Message, 32);
VX_ABI_AT(VxShaderCallbacks, GetEnabling, 40);
VX_ABI_AT(VxShaderCallbacks, InitRender, 48);
VX_ABI_AT(VxShaderCallbacks, FreeRender, 56);
VX_ABI_AT(VxShaderCallbacks, Output, 64);
VX_ABI_AT(VxShaderCallbacks, GetRenderInfo, 72);

#undef VX_ABI_SIZE
#undef VX_ABI_AT

#endif /* 64-bit */

#undef VX_ABI_ASSERT

#endif
