/* Calling convention and visibility of every export of the three libraries. */
#ifndef ZUZIVOZOD_ABI_H
#define ZUZIVOZOD_ABI_H

#if !defined(__i386__) && !defined(_M_IX86)
#error "Zuzivozod is a 32-bit x86 library: build and consume it with -m32 (or an i686 toolchain)"
#endif

/* Standard call on every export and every callback type. */
#if defined(_MSC_VER)
#define ZZV_CALL __stdcall
#else
#define ZZV_CALL __attribute__((stdcall))
#endif

/* Visibility: ELF exports are chosen by this macro (symbols are hidden by
   default); the DLLs export through their module-definition files. */
#if defined(_WIN32)
#define ZZV_EXPORT
#else
#define ZZV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZZV_EXTERN_C extern "C"
#define ZZV_BEGIN_DECLS extern "C" {
#define ZZV_END_DECLS }
#else
#define ZZV_EXTERN_C
#define ZZV_BEGIN_DECLS
#define ZZV_END_DECLS
#endif

#define ZZV_API(ret) ZZV_EXTERN_C ZZV_EXPORT ret ZZV_CALL

#if defined(__cplusplus)
#define ZZV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZZV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#endif
