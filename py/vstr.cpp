// vstr_t: growable byte buffers on the collected heap, and the print sink over one.
#include "py/vstr.h"

#include <string.h>

#include "py/exception.h"
#include "py/gc.h"

// Growing a caller-owned buffer is refused with a RuntimeError without a message.
[[noreturn]] static void vstr_fixed_overflow(void) {
    kel_raise_msg(&kel_type_RuntimeError, nullptr);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    // Text only, never object words: the collector need not scan it.
    vstr->buf = (char *)m_malloc_without_collect(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, kel_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_add_strn_spill(vstr_t *v, const char *str, size_t len) {
    if (v->fixed_buf && len > v->alloc - v->len) {
        // Spill to the heap; str may point into the fixed buffer, which stays valid.
        size_t want;
        if (__builtin_add_overflow(v->len, len, &want) || want > SIZE_MAX / 2) {
            m_malloc_fail(SIZE_MAX);
        }
        vstr_t heap;
        vstr_init(&heap, 2 * want);
        memcpy(heap.buf, v->buf, v->len);
        heap.len = v->len;
        *v = heap;
    }
    vstr_add_strn(v, str, len);
}

static void vstr_stack_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn_spill(&static_cast<vstr_stack_t *>(data)->vstr, str, len);
}

void vstr_stack_init(vstr_stack_t *t) {
    vstr_init_fixed_buf(&t->vstr, sizeof(t->small), t->small);
    t->print.data = t;
    t->print.print_strn = vstr_stack_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = (vstr_t *)m_malloc(sizeof(vstr_t));
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

static void vstr_realloc(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    size_t new_alloc;
    if (__builtin_add_overflow(vstr->alloc, size, &new_alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_realloc(vstr, new_alloc);
    return vstr->buf + vstr->len;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t needed;
    if (__builtin_add_overflow(vstr->len, size, &needed)) {
        m_malloc_fail(SIZE_MAX);
    }
    if (needed <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    // Room for the request plus some slack: (needed rounded down to 8) + 24,
    // but at least half as much again as now, so that a buffer filled a piece
    // at a time is moved a logarithmic number of times, not once per piece.
    size_t new_alloc;
    if (__builtin_add_overflow(KEL_ALIGN_DOWN(needed, 8), (size_t)24, &new_alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t grown = vstr->alloc + vstr->alloc / 2;
    if (grown > new_alloc && grown > vstr->alloc) {
        new_alloc = grown;
    }
    vstr_realloc(vstr, new_alloc);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t v) {
    *vstr_add_len(vstr, 1) = (char)v;
}

// Writes the UTF-8 encoding of chr (at most 4 bytes) to out; returns its length.
static size_t vstr_utf8_encode(uint32_t chr, char *out) {
    if (chr < 0x80) {
        out[0] = (char)chr;
        return 1;
    }
    if (chr < 0x800) {
        out[0] = (char)(0xc0 | (chr >> 6));
        out[1] = (char)(0x80 | (chr & 0x3f));
        return 2;
    }
    if (chr < 0x10000) {
        out[0] = (char)(0xe0 | (chr >> 12));
        out[1] = (char)(0x80 | ((chr >> 6) & 0x3f));
        out[2] = (char)(0x80 | (chr & 0x3f));
        return 3;
    }
    out[0] = (char)(0xf0 | ((chr >> 18) & 0x07));
    out[1] = (char)(0x80 | ((chr >> 12) & 0x3f));
    out[2] = (char)(0x80 | ((chr >> 6) & 0x3f));
    out[3] = (char)(0x80 | (chr & 0x3f));
    return 4;
}

void vstr_add_char(vstr_t *vstr, uint32_t chr) {
    char utf8[4];
    size_t n = vstr_utf8_encode(chr, utf8);
    memcpy(vstr_add_len(vstr, n), utf8, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    // str may point into this buffer, which growing can move: keep its offset.
    bool inside = vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->alloc;
    size_t offset = inside ? (size_t)(str - vstr->buf) : 0;
    vstr_ensure_extra(vstr, len);
    if (inside) {
        str = vstr->buf + offset;
    }
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

// Opens a gap of len bytes at byte_pos (clamped to the end); returns it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t len) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + byte_pos + len, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->len += len;
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    *vstr_ins_blank_bytes(vstr, byte_pos, 1) = (char)b;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    char utf8[4];
    size_t n = vstr_utf8_encode(chr, utf8);
    memcpy(vstr_ins_blank_bytes(vstr, char_pos, n), utf8, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut > vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vstr_vprintf(vstr, fmt, ap);
    va_end(ap);
}

void vstr_vprintf(vstr_t *vstr, const char *fmt, va_list ap) {
    kel_print_t print = {vstr, vstr_print_strn};
    kel_vprintf(&print, fmt, ap);
}
