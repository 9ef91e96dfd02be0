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
    const char *s = kel_obj_str_get_data(format, &len);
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

size_t round_up(size_t n, size_t align) {
    return (n + align - 1) / align * align;
}

NORETURN void raise_too_large() {
    kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("struct format too large"));
}

// Bytes of the layout; OverflowError when the size does not fit a machine
// word (a wrapped size would let packing write past its buffer).
size_t layout_size(format_t f, char type) {
    size_t size = 0;
    kel_int_t count;
    char code;
    while (next_item(&f, &count, &code)) {
        size_t bytes;
        if (code == 's') {
            bytes = (size_t)count;
        } else {
            size_t align;
            size_t esize = kel_binary_get_size(type, code, &align);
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
    return size;
}

NORETURN void raise_too_small() {
    kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("buffer too small"));
}

} // namespace

size_t shared_modules_struct_calcsize(kel_obj_t format) {
    format_t f = format_of(format);
    char type = get_fmt_type(&f);
    return layout_size(f, type);
}

void shared_modules_struct_pack_into(
    kel_obj_t format, uint8_t *p, uint8_t *end, size_t n_values, const kel_obj_t *values) {
    format_t f = format_of(format);
    char type = get_fmt_type(&f);
    size_t size = layout_size(f, type);
    if (p + size > end || p + size < p) {
        raise_too_small();
    }
    const uint8_t *start = p;
    size_t i = 0;
    kel_int_t count;
    char code;
    while (next_item(&f, &count, &code)) {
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
                kel_binary_set_val(type, code, values[i], start, &p);
            }
            i++;
        }
    }
    if (i != n_values) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("'%q' must be %d items"), KEL_QSTR_values, (int)i);
    }
}

kel_obj_t shared_modules_struct_unpack_from(
    kel_obj_t format, const uint8_t *p, const uint8_t *end, bool exact_size) {
    format_t f = format_of(format);
    char type = get_fmt_type(&f);
    size_t items = 0;
    format_t scan = f;
    kel_int_t count;
    char code;
    while (next_item(&scan, &count, &code)) {
        items += code == 's' ? 1 : code == 'x' ? 0 : (size_t)count;
    }
    size_t size = layout_size(f, type);
    if (exact_size && (size_t)(end - p) != size) {
        kel_raise_msg(
            &kel_type_RuntimeError, KEL_ERROR_TEXT("unpack requires a buffer of the format's size"));
    }
    if ((size_t)(end - p) < size) {
        raise_too_small();
    }
    kel_obj_t tuple = kel_obj_new_tuple(items, nullptr);
    kel_obj_t *out;
    size_t n;
    kel_obj_tuple_get(tuple, &n, &out);
    const uint8_t *start = p;
    size_t i = 0;
    while (i < items && next_item(&f, &count, &code)) {
        if (code == 's') {
            out[i++] = kel_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        for (kel_int_t k = 0; k < count && i < items; k++) {
            kel_obj_t v = kel_binary_get_val(type, code, start, &p);
            if (code != 'x') {
                out[i++] = v;
            }
        }
    }
    return tuple;
}
