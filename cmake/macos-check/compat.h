/* Compile-and-export check of the macOS arm64 module on a Linux machine.
 *
 * There is no macOS SDK here: the check compiles against LLVM's libc++ headers
 * and the aarch64 glibc headers of Debian's cross toolchain. This header,
 * force-included into every file, adapts what differs when clang targets
 * Darwin. The resulting Mach-O file only proves that the sources compile for
 * arm64-apple-macos and that it exports exactly c4d_main and g_maxon; it is
 * never a shippable module (glibc's thread and other type sizes are not
 * macOS's). The real module is built on a Mac with the macos-arm64 preset.
 */
#ifndef VELORIX_MACOS_CHECK_COMPAT_H
#define VELORIX_MACOS_CHECK_COMPAT_H

/* clang on Linux predefines _GNU_SOURCE for C++; for Darwin it does not, and
 * glibc then hides the POSIX declarations libc++ relies on (nanosleep,
 * posix_memalign, PTHREAD_MUTEX_RECURSIVE). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

/* libc++ passes a null locale_t (Darwin's C locale) to the *_l ctype
 * functions; glibc's macro forms of those would dereference it. */
#define __NO_CTYPE 1

/* For Darwin, clang predefines these as nullability keywords; glibc's
 * sys/cdefs.h uses __nonnull as a function-like attribute macro. */
#undef __nonnull
#undef __nullable
#undef __null_unspecified

#endif
