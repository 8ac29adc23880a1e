// The Windows module's DLL entry point, in place of the compiler runtime's
// start-up code (the module links with -nostartfiles -nostdlib).
//
// The runtime's start-up would install thread-attach callbacks, a
// vectored exception handler and its own atexit and thread-key tables, and
// reset the x87 unit of threads that its thread library starts; the module
// needs none of that: it starts no thread, has no thread-local data and no
// static destructors. What it does need from start-up is its static
// constructors (the module identity), which it runs here on process attach
// from the list that the linker lays out (__CTOR_LIST__: -1, the
// constructors, 0), last first, as the runtime would.
#include <windows.h>

#include <cstdint>

extern "C" void (*__CTOR_LIST__[])();

namespace {

void RunStaticConstructors() noexcept {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  for (size_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

}  // namespace

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) RunStaticConstructors();
  return TRUE;
}
