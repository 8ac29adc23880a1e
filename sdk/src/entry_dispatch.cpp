// The work behind c4d_main: binding checks, bind counting and forwarding.
#include <cstring>

#include "c4d/binding.h"
#include "c4d/module.h"
#include "c4d/resource.h"

namespace c4d {
namespace internal {

// Filled by the first bind and emptied again by the end that balances it.
BoundTables g_tables = {};

namespace {

// Binds minus balancing ends; the tables are those of the first bind.
int32_t g_bindCount = 0;

// A host of a later API level may append functions to a table; the module
// uses the prefix it was built with. A shorter table lacks functions the
// module calls.
template <class Table>
int32_t CheckTable(const Table* table) noexcept {
  if (table == nullptr) return VX_RESULT_TABLE_MISSING;
  return table->size >= sizeof(Table) ? VX_RESULT_OK : VX_RESULT_TABLE_SIZE;
}

int32_t CheckBinding(const VxModuleRecord& record, const VxHostBinding* b) noexcept {
  // The size is tested before the other fields are read, because a smaller struct might not
  // contain them.
  if (b == nullptr || b->size < sizeof(VxHostBinding)) return VX_RESULT_BAD_ARGUMENT;
  if (b->abiVersion != record.abiVersion) return VX_RESULT_ABI_MISMATCH;
  if (b->apiLevel < record.apiLevel) return VX_RESULT_API_TOO_OLD;
  // Null tables are looked for in a pass of their own, so a missing table is reported ahead of a
  // short one: a short ge with a null fl gives VX_RESULT_TABLE_MISSING.
  const void* const tables[] = {b->ge, b->bc, b->gd, b->bl, b->mt, b->ls,
                                b->dc, b->gr, b->ns, b->pl, b->fl};
  for (const void* table : tables)
    if (table == nullptr) return VX_RESULT_TABLE_MISSING;
  const int32_t sizes[] = {CheckTable(b->ge), CheckTable(b->bc), CheckTable(b->gd),
                           CheckTable(b->bl), CheckTable(b->mt), CheckTable(b->ls),
                           CheckTable(b->dc), CheckTable(b->gr), CheckTable(b->ns),
                           CheckTable(b->pl), CheckTable(b->fl)};
  for (const int32_t result : sizes)
    if (result != VX_RESULT_OK) return result;
  return VX_RESULT_OK;
}

int32_t Bind(const VxModuleRecord& record, const VxHostBinding* binding) noexcept {
  const int32_t result = CheckBinding(record, binding);
  if (result != VX_RESULT_OK) return result;
  if (g_bindCount == INT32_MAX) return VX_RESULT_BAD_ARGUMENT;
  // A later bind must pass the same checks but only raises the count; its table pointers are not
  // stored.
  if (g_bindCount == 0) {
    g_tables =
        BoundTables{binding->ge, binding->bc, binding->gd, binding->bl, binding->mt, binding->ls,
                    binding->dc, binding->gr, binding->ns, binding->pl, binding->fl};
  }
  ++g_bindCount;
  return VX_RESULT_OK;
}

int32_t End(const ModuleRoutines& routines) noexcept {
  // Dispatch calls this only with a count of at least 1. After two binds, the first end goes from
  // 2 to 1 and returns; the second reaches 0 and tears down.
  if (--g_bindCount > 0) return VX_RESULT_OK;
  // The tables are cleared last, so the module's end routine can still call the host through them.
  if (routines.end != nullptr) routines.end();
  ReleaseModuleResources();
  g_tables = BoundTables{};
  return VX_RESULT_OK;
}

}  // namespace

int32_t Dispatch(const VxModuleRecord& record, const ModuleRoutines& routines, int32_t action,
                 void* p1, void* p2, void* /*p3*/) noexcept {
  switch (action) {
    case VX_ACTION_BIND:
      return Bind(record, static_cast<const VxHostBinding*>(p1));
    case VX_ACTION_MESSAGE: {
      if (g_bindCount == 0) return VX_RESULT_NOT_BOUND;
      if (p1 == nullptr) return VX_RESULT_BAD_ARGUMENT;
      int32_t id = 0;
      // Copying the bytes reads the id whatever the alignment of p1.
      std::memcpy(&id, p1, sizeof id);
      return (routines.message != nullptr && routines.message(id, p2)) ? VX_RESULT_OK
                                                                       : VX_RESULT_FALSE;
    }
    case VX_ACTION_START:
      if (g_bindCount == 0) return VX_RESULT_NOT_BOUND;
      // A start that answers false leaves the bind count as it was, so the host still owes the
      // matching end.
      return (routines.start != nullptr && routines.start()) ? VX_RESULT_OK : VX_RESULT_FALSE;
    case VX_ACTION_END:
      if (g_bindCount == 0) return VX_RESULT_NOT_BOUND;
      return End(routines);
    default:
      return VX_RESULT_UNKNOWN_ACTION;
  }
}

bool DeclareModuleId(VxModuleRecord* record, const char* id) noexcept {
  if (record == nullptr) return false;
  // Clearing the whole field first supplies the terminator for the copy below and leaves an empty
  // id when id is null.
  std::memset(record->moduleId, 0, sizeof record->moduleId);
  if (id == nullptr) return false;
  size_t length = 0;
  while (length < sizeof record->moduleId && id[length] != '\0') ++length;
  // The scan stops at the field size N, so an id of N or more characters gives length N, keeps N -
  // 1 and answers false.
  const size_t kept = length < sizeof record->moduleId ? length : sizeof record->moduleId - 1;
  std::memcpy(record->moduleId, id, kept);
  return kept == length && length != 0;
}

}  // namespace internal
}  // namespace c4d
