/* Preloaded into velorix-render by the stop-signal tests: an open() of a
 * path that contains "velorix-blocks-in-open" never returns, as an open of
 * a FIFO without a writer or of a file on a stalled network share would
 * not, whatever flags it was given. It says so on standard error first, so
 * that the test knows when the tool is inside it. A handled signal that
 * returns leaves it blocked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char kMarker[] = "velorix-blocks-in-open";
static const char kReached[] = "blocking-open-shim: blocked\n";

static int Blocked(const char* path) {
  if (path == NULL || strstr(path, kMarker) == NULL) return 0;
  if (write(2, kReached, sizeof kReached - 1) < 0) return 1;
  return 1;
}

typedef int (*OpenFn)(const char*, int, ...);

static int Forward(const char* name, const char* path, int flags, mode_t mode) {
  void* symbol = dlsym(RTLD_NEXT, name);
  OpenFn real = NULL;
  memcpy(&real, &symbol, sizeof real);
  return real ? real(path, flags, mode) : -1;
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Blocked(path)) {
    for (;;) pause();
  }
  return Forward("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Blocked(path)) {
    for (;;) pause();
  }
  return Forward("open64", path, flags, mode);
}
