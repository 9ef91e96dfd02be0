// vstr_t: the growable byte buffer behind every text built at run time; it can
// also serve as a print sink that appends what is printed.
#ifndef KEL_PY_VSTR_H
#define KEL_PY_VSTR_H

#include <stddef.h>
#include <stdint.h>

#include "py/print.h"

// Invariant: len <= alloc; buf holds alloc bytes (or is null when alloc is 0).
// A fixed buffer belongs to the caller and never grows: growing it raises
// RuntimeError. A non-fixed buffer is a heap block owned by the vstr_t.
typedef struct _vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
} vstr_t;

static_assert(offsetof(vstr_t, alloc) == 0 * sizeof(size_t), "vstr_t layout");
static_assert(offsetof(vstr_t, len) == 1 * sizeof(size_t), "vstr_t layout");
static_assert(offsetof(vstr_t, buf) == 2 * sizeof(size_t), "vstr_t layout");
static_assert(offsetof(vstr_t, fixed_buf) == 2 * sizeof(size_t) + sizeof(char *), "vstr_t layout");

// A fixed buffer on the caller's stack: VSTR_FIXED(v, 32) declares vstr_t v over 32 bytes.
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr;                \
    char vstr##_buf[(alloc)];   \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

// A text buffer that starts in the caller's frame and moves its text to the
// heap only when it outgrows that: most results of str(), repr(), % and
// format are short and then need no heap buffer besides the string made of
// them. Everything must be written through print; vstr is fixed over small
// until the text spills (then an ordinary heap buffer), so the string
// constructors from a vstr_t and vstr_clear take it either way.
inline constexpr size_t VSTR_STACK_BYTES = 48;
typedef struct _vstr_stack_t {
    vstr_t vstr;
    kel_print_t print;
    char small[VSTR_STACK_BYTES];
} vstr_stack_t;
void vstr_stack_init(vstr_stack_t *t);
// Appends to a vstr that may be on a fixed buffer: one that would overflow it
// moves to a heap buffer first (the fixed buffer itself stays as it was).
void vstr_add_strn_spill(vstr_t *v, const char *str, size_t len);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, kel_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);

static inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
static inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
static inline size_t vstr_len(vstr_t *vstr) {
    return vstr->len;
}

// Makes room for size more bytes (raises on failure).
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Grows the capacity by exactly size bytes; returns a pointer to the new room.
char *vstr_extend(vstr_t *vstr, size_t size);
// Reserves len more bytes at the end and returns a pointer to them.
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr); // UTF-8 encodes the code point
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
void vstr_vprintf(vstr_t *vstr, const char *fmt, va_list ap);

#endif // KEL_PY_VSTR_H
