// Small helpers shared by the whole core: byte and machine-integer types,
// array sizes, alignment, branch hints and attribute spellings.
#ifndef KEL_PY_MISC_H
#define KEL_PY_MISC_H

#include <stddef.h>
#include <stdint.h>

typedef unsigned char byte;
typedef unsigned int uint;

// Machine-word integers: the object word, pointers and these are all 32 bits.
typedef int32_t kel_int_t;
typedef uint32_t kel_uint_t;
static_assert(sizeof(void *) == 4, "the object word needs 32-bit pointers (build with -m32)");

#define KEL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Rounds n up / down to a multiple of the power of two a.
#define KEL_ALIGN_UP(n, a) (((n) + ((a)-1)) & ~((size_t)(a)-1))
#define KEL_ALIGN_DOWN(n, a) ((n) & ~((size_t)(a)-1))

#define NORETURN [[noreturn]]
#define KEL_UNUSED(x) ((void)(x))

#define KEL_LIKELY(x) __builtin_expect(!!(x), 1)
#define KEL_UNLIKELY(x) __builtin_expect(!!(x), 0)

#define KEL_WEAK __attribute__((weak))
#define KEL_NOINLINE __attribute__((noinline))

// Keeps the word x in a register or on the stack up to this point, where the
// collector's conservative scan sees it: code that works through a pointer
// into the middle of an object (which keeps nothing alive) uses it so the
// compiler cannot drop the object's own word early.
#define KEL_KEEP_ALIVE(x) __asm__ volatile("" : : "g"(x) : "memory")
#define KEL_ALWAYSINLINE inline __attribute__((always_inline))

#endif // KEL_PY_MISC_H
