// struct's layouts over the binary element routines: a prefix for byte order
// and alignment, then items of an optional repeat count and a code.
#include "shared-module/struct/struct.h"

#include <string.h>

#include "py/binary.h"
#include "py/exception.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

struct format_t {
    const char *p;
    const char *end;
};

format_t format_of(kel_obj_t format) {
    if (!kel_obj_is_str_or_bytes(format)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("format must be str or bytes"));
    }
    size_t len;
    const char *s = kel_obj_str_get_data_no_check(format, &len);
    return {s, s + len};
}

// Reads and consumes the layout prefix: '@' when there is none, '>' for '!',
// and '<' for '=' (standard sizes in the board's own little-endian order).
char get_fmt_type(format_t *f) {
    if (f->p == f->end) {
        return '@';
    }
    switch (*f->p) {
        case '@':
        case '<':
        case '>':
            return *f->p++;
        case '!':
            f->p++;
            return '>';
        case '=':
            f->p++;
            return '<';
        default:
            return '@';
    }
}

// Reads and consumes a repeat count; 1 when no digits come first.
kel_int_t get_fmt_num(format_t *f) {
    const char *start = f->p;
    while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
        f->p++;
    }
    if (f->p == start) {
        return 1;
    }
    kel_obj_t n = kel_parse_num_integer(start, f->p - start, 10, nullptr);
    if (!KEL_OBJ_IS_SMALL_INT(n)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("repeat count too large"));
    }
    return KEL_OBJ_SMALL_INT_VALUE(n);
}

// Reads one item: its count and code. False at the end of the format.
bool next_item(format_t *f, kel_int_t *count, char *code) {
    if (f->p == f->end) {
        return false;
    }
    *count = get_fmt_num(f);
    if (f->p == f->end) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode"));
    }
    *code = *f->p++;
    return true;
}

// align is 1, 2, 4 or 8.
size_t round_up(size_t n, size_t align) {
    return (n + align - 1) & ~(align - 1);
}

NORETURN void raise_too_large() {
    kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("struct format too large"));
}

// A format read once: its byte-order type, items, size and value count.
struct layout_item_t {
    kel_int_t count;
    char code;
    uint8_t size; // of one element ('s': 1)
};
constexpr size_t LAYOUT_ITEMS_ON_STACK = 16;
struct layout_t {
    char type;
    size_t size; // bytes
    size_t n_values; // values packed or unpacked
    size_t n_items;
    layout_item_t *items; // small, or a heap array for a long format
    layout_item_t small[LAYOUT_ITEMS_ON_STACK];
};

// Reads the whole format, checking every item from left to right; the size
// raises OverflowError when it does not fit a machine word (a wrapped size
// would let packing write past its buffer).
// The layouts of the last two short formats read, keyed by their text (no
// object or pointer is kept, so an entry stays valid across program runs): a
// loop packing or unpacking with the same format reads it once. 152 bytes.
constexpr size_t CACHE_TEXT = 15;
constexpr size_t CACHE_ITEMS = 6;
struct layout_cache_t {
    uint8_t text_len; // 0: empty
    char text[CACHE_TEXT];
    char type;
    uint8_t n_items;
    uint32_t size;
    uint32_t n_values;
    layout_item_t items[CACHE_ITEMS];
};
layout_cache_t layout_cache[2];

bool layout_from_cache(const format_t &f, layout_t *l) {
    size_t len = (size_t)(f.end - f.p);
    for (const layout_cache_t &c : layout_cache) {
        if (c.text_len == len && len != 0 && memcmp(c.text, f.p, len) == 0) {
            l->type = c.type;
            l->size = c.size;
            l->n_values = c.n_values;
            l->n_items = c.n_items;
            l->items = l->small;
            memcpy(l->small, c.items, c.n_items * sizeof(layout_item_t));
            return true;
        }
    }
    return false;
}

void layout_to_cache(const format_t &f, const layout_t *l) {
    size_t len = (size_t)(f.end - f.p);
    if (len == 0 || len > CACHE_TEXT || l->n_items > CACHE_ITEMS || l->size > UINT32_MAX ||
        l->n_values > UINT32_MAX) {
        return;
    }
    layout_cache[1] = layout_cache[0]; // the older entry makes room
    layout_cache_t &c = layout_cache[0];
    c.text_len = (uint8_t)len;
    memcpy(c.text, f.p, len);
    c.type = l->type;
    c.n_items = (uint8_t)l->n_items;
    c.size = (uint32_t)l->size;
    c.n_values = (uint32_t)l->n_values;
    memcpy(c.items, l->items, l->n_items * sizeof(layout_item_t));
}

void layout_parse(kel_obj_t format, layout_t *l) {
    format_t f = format_of(format);
    if (layout_from_cache(f, l)) {
        return;
    }
    const format_t text = f;
    l->type = get_fmt_type(&f);
    size_t most = (size_t)(f.end - f.p); // an item takes at least one character
    l->items = most <= LAYOUT_ITEMS_ON_STACK ? l->small : m_new(layout_item_t, most);
    l->n_items = 0;
    l->n_values = 0;
    size_t size = 0;
    kel_int_t count;
    char code;
    while (next_item(&f, &count, &code)) {
        layout_item_t *item = &l->items[l->n_items++];
        *item = {count, code, 1};
        size_t bytes;
        if (code == 's') {
            bytes = (size_t)count;
            l->n_values += 1;
        } else {
            size_t align;
            size_t esize = kel_binary_get_size(l->type, code, &align);
            item->size = (uint8_t)esize;
            l->n_values += code == 'x' ? 0 : (size_t)count;
            if (count == 0) {
                continue;
            }
            // After the first element every one is aligned already: alignment
            // is 1 or the element's own size.
            size = round_up(size, align);
            if (__builtin_mul_overflow((size_t)count, esize, &bytes)) {
                raise_too_large();
            }
        }
        if (__builtin_add_overflow(size, bytes, &size) || size > SIZE_MAX / 2) {
            raise_too_large();
        }
    }
    l->size = size;
    layout_to_cache(text, l);
}

void layout_free(layout_t *l) {
    if (l->items != l->small) {
        m_free(l->items);
    }
}

NORETURN void raise_too_small() {
    kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("buffer too small"));
}

// Integer codes of at most four bytes: the ones packed and unpacked in 32-bit
// arithmetic here.
bool is_small_int_code(char code, size_t size) {
    return size <= 4 && code != 'f' && code != 'e' && code != 'x' && code != 's';
}

// The small int codes in upper case are the unsigned ones.
bool is_unsigned_code(char code) {
    return code < 'a';
}

constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Writes small int v as an element of a small int code (1, 2 or 4 bytes) when
// it is in range (false otherwise: the general routine reports the error).
bool pack_small_int(uint8_t *p, char code, size_t size, bool big_endian, kel_int_t v) {
    uint32_t u = (uint32_t)v;
    bool swap = big_endian != host_big_endian;
    if (size == 4) {
        if (v < 0 && is_unsigned_code(code)) {
            return false; // a small int always fits 32 bits otherwise
        }
        u = swap ? __builtin_bswap32(u) : u;
        memcpy(p, &u, 4);
        return true;
    }
    unsigned bits = 8 * (unsigned)size;
    bool fits = is_unsigned_code(code)
        ? u < (1u << bits)
        : v >= -(kel_int_t)(1u << (bits - 1)) && v < (kel_int_t)(1u << (bits - 1));
    if (!fits) {
        return false;
    }
    if (size == 1) {
        *p = (uint8_t)u;
    } else {
        uint16_t h = (uint16_t)u;
        h = swap ? __builtin_bswap16(h) : h;
        memcpy(p, &h, 2);
    }
    return true;
}

// The element of a small int code (1, 2 or 4 bytes) at p.
kel_obj_t unpack_small_int(const uint8_t *p, char code, size_t size, bool big_endian) {
    bool swap = big_endian != host_big_endian;
    bool is_signed = !is_unsigned_code(code);
    if (size == 1) {
        return KEL_OBJ_NEW_SMALL_INT(is_signed ? (kel_int_t)(int8_t)*p : (kel_int_t)*p);
    }
    if (size == 2) {
        uint16_t h;
        memcpy(&h, p, 2);
        h = swap ? __builtin_bswap16(h) : h;
        return KEL_OBJ_NEW_SMALL_INT(is_signed ? (kel_int_t)(int16_t)h : (kel_int_t)h);
    }
    uint32_t u;
    memcpy(&u, p, 4);
    u = swap ? __builtin_bswap32(u) : u;
    return is_signed ? kel_obj_new_int((kel_int_t)u) : kel_obj_new_int_from_uint((kel_uint_t)u);
}

// Packs the values by the layout from p; the caller checked that it fits.
void layout_pack(const layout_t *l, uint8_t *p, size_t n_values, const kel_obj_t *values) {
    const uint8_t *start = p;
    bool native = l->type == '@';
    bool big_endian = l->type == '>';
    size_t i = 0;
    for (size_t j = 0; j < l->n_items; ++j) {
        kel_int_t count = l->items[j].count;
        char code = l->items[j].code;
        size_t size = l->items[j].size;
        if (code == 's') {
            if (i < n_values) {
                kel_buffer_info_t buf;
                kel_get_buffer_raise(values[i], &buf, KEL_BUFFER_READ);
                size_t n = buf.len < (size_t)count ? buf.len : (size_t)count;
                memcpy(p, buf.buf, n);
                memset(p + n, 0, count - n);
            }
            p += count;
            i++;
            continue;
        }
        for (kel_int_t k = 0; k < count; k++) {
            if (code == 'x') {
                *p++ = 0;
                continue;
            }
            if (i < n_values) {
                kel_obj_t v = values[i];
                uint8_t *at = native ? (uint8_t *)start + round_up((size_t)(p - start), size) : p;
                if (KEL_OBJ_IS_SMALL_INT(v) && is_small_int_code(code, size) &&
                    pack_small_int(at, code, size, big_endian, KEL_OBJ_SMALL_INT_VALUE(v))) {
                    p = at + size;
                } else {
                    kel_binary_set_val(l->type, code, v, start, &p);
                }
            }
            i++;
        }
    }
    if (i != n_values) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("'%q' must be %d items"), KEL_QSTR_values, (int)i);
    }
}

} // namespace

size_t shared_modules_struct_calcsize(kel_obj_t format) {
    layout_t l;
    layout_parse(format, &l);
    layout_free(&l);
    return l.size;
}

void shared_modules_struct_pack_into(
    kel_obj_t format, uint8_t *p, uint8_t *end, size_t n_values, const kel_obj_t *values) {
    layout_t l;
    layout_parse(format, &l);
    if (p + l.size > end || p + l.size < p) {
        raise_too_small();
    }
    layout_pack(&l, p, n_values, values);
    layout_free(&l);
}

kel_obj_t shared_modules_struct_pack(kel_obj_t format, size_t n_values, const kel_obj_t *values) {
    layout_t l;
    layout_parse(format, &l);
    // Packed straight into the new bytes object (its block comes zeroed).
    kel_obj_t bytes = kel_obj_new_bytes_of_zeros(l.size);
    size_t len;
    byte *p = (byte *)kel_obj_str_get_data_no_check(bytes, &len);
    if (len != 0) {
        layout_pack(&l, p, n_values, values);
    } else {
        byte none[1];
        layout_pack(&l, none, n_values, values); // checks the value count only
    }
    layout_free(&l);
    KEL_KEEP_ALIVE(bytes); // p points into its block
    return bytes;
}

kel_obj_t shared_modules_struct_unpack_from(
    kel_obj_t format, const uint8_t *p, const uint8_t *end, bool exact_size) {
    layout_t l;
    layout_parse(format, &l);
    if (exact_size && (size_t)(end - p) != l.size) {
        kel_raise_msg(
            &kel_type_RuntimeError, KEL_ERROR_TEXT("unpack requires a buffer of the format's size"));
    }
    if ((size_t)(end - p) < l.size) {
        raise_too_small();
    }
    size_t items = l.n_values;
    kel_obj_t tuple = kel_obj_new_tuple(items, nullptr);
    kel_obj_t *out;
    size_t n;
    kel_obj_tuple_get(tuple, &n, &out);
    const uint8_t *start = p;
    bool native = l.type == '@';
    bool big_endian = l.type == '>';
    size_t i = 0;
    for (size_t j = 0; j < l.n_items && i < items; ++j) {
        kel_int_t count = l.items[j].count;
        char code = l.items[j].code;
        size_t size = l.items[j].size;
        if (code == 's') {
            out[i++] = kel_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        if (is_small_int_code(code, size)) {
            for (kel_int_t k = 0; k < count && i < items; k++) {
                if (native) {
                    p = start + round_up((size_t)(p - start), size);
                }
                out[i++] = unpack_small_int(p, code, size, big_endian);
                p += size;
            }
            continue;
        }
        for (kel_int_t k = 0; k < count && i < items; k++) {
            kel_obj_t v = kel_binary_get_val(l.type, code, start, &p);
            if (code != 'x') {
                out[i++] = v;
            }
        }
    }
    layout_free(&l);
    return tuple;
}
