// The host's service tables as bound by c4d_main, for the SDK's wrappers.
//
// The tables are written by the bind that starts a module life and cleared by
// the end that balances it; the host does not overlap those calls with any
// other, so readers on render threads see a stable set.
#ifndef VELORIX_SDK_C4D_BINDING_H
#define VELORIX_SDK_C4D_BINDING_H

#include "c4d_os.h"

namespace c4d {
namespace internal {

struct BoundTables {
  const t_C4DOS_Ge* ge;
  const t_C4DOS_Bc* bc;
  const t_C4DOS_Gd* gd;
  const t_C4DOS_Bl* bl;
  const t_C4DOS_Mt* mt;
  const t_C4DOS_Ls* ls;
  const t_C4DOS_Dc* dc;
  const t_C4DOS_Gr* gr;
  const t_C4DOS_Ns* ns;
  const t_C4DOS_Pl* pl;
  const t_C4DOS_FL* fl;
};

// All null while no host is bound.
extern BoundTables g_tables;

}  // namespace internal

inline const t_C4DOS_Ge* GeTable() noexcept {
  return internal::g_tables.ge;
}
inline const t_C4DOS_Bc* BcTable() noexcept {
  return internal::g_tables.bc;
}
inline const t_C4DOS_Gd* GdTable() noexcept {
  return internal::g_tables.gd;
}
inline const t_C4DOS_Bl* BlTable() noexcept {
  return internal::g_tables.bl;
}
inline const t_C4DOS_Mt* MtTable() noexcept {
  return internal::g_tables.mt;
}
inline const t_C4DOS_Ls* LsTable() noexcept {
  return internal::g_tables.ls;
}
inline const t_C4DOS_Dc* DcTable() noexcept {
  return internal::g_tables.dc;
}
inline const t_C4DOS_Gr* GrTable() noexcept {
  return internal::g_tables.gr;
}
inline const t_C4DOS_Ns* NsTable() noexcept {
  return internal::g_tables.ns;
}
inline const t_C4DOS_Pl* PlTable() noexcept {
  return internal::g_tables.pl;
}
inline const t_C4DOS_FL* FlTable() noexcept {
  return internal::g_tables.fl;
}

// True between a successful bind and the end that balances it.
inline bool IsBound() noexcept {
  return internal::g_tables.ge != nullptr;
}

}  // namespace c4d

#endif
