/* Compile-and-export check of the macOS module on Linux (see ../compat.h):
 * libc++ includes <xlocale.h> when it targets Darwin. glibc declares most
 * of that locale_t interface in <locale.h>, <ctype.h> and <wchar.h>; the
 * formatted I/O functions with an explicit locale that libc++ calls on
 * Darwin are declared here (never defined: the check's link leaves them for
 * dynamic lookup). */
#ifndef VELORIX_MACOS_CHECK_XLOCALE_H
#define VELORIX_MACOS_CHECK_XLOCALE_H

#include <locale.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int snprintf_l(char* str, size_t size, locale_t loc, const char* format, ...);
int asprintf_l(char** ret, locale_t loc, const char* format, ...);
int sscanf_l(const char* str, locale_t loc, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
