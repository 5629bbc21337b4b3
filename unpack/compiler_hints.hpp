// Hints to the compiler for the fast decoder's hot paths: what to inline,
// which way a branch mostly goes, which pointers never alias. A compiler
// that takes none of them gets plain code.
#pragma once

#if defined(__GNUC__)
#define VESK_INLINE inline __attribute__((always_inline))
#define VESK_NOINLINE __attribute__((noinline))
#define VESK_LIKELY(x) __builtin_expect(!!(x), 1)
#define VESK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VESK_RESTRICT __restrict__
#else
#define VESK_RESTRICT
#define VESK_INLINE inline
#define VESK_NOINLINE
#define VESK_LIKELY(x) (x)
#define VESK_UNLIKELY(x) (x)
#endif
