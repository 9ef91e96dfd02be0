// In-memory streams: io.StringIO (text) and io.BytesIO (binary) over a growable
// buffer that may borrow the bytes of an immutable str/bytes until first written.

#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"

// Implements the in-memory streams StringIO and BytesIO as one record with a buffer and an offset,
// shared by both types. The constructor fills the buffer, and the read, write and ioctl callbacks
// reach it through the stream protocol tables at the end. Each operation first finds the native
// record behind self, and all but close then raise if the buffer is gone. A stream built from a
// str or bytes borrows those bytes until the first write, which swaps in a private copy.
struct kel_obj_stringio_t {
    kel_obj_base_t base;
    vstr_t *vstr; // null once closed
    // May lie beyond vstr->len after a seek; reads then return nothing and the next write
    // zero-fills the gap.
    size_t pos; // current offset
    // Also decides ownership: when set, only the vstr record belongs to the stream, so the bytes
    // must be neither written nor freed through it.
    kel_obj_t ref_obj; // the object whose bytes vstr borrows, or null
};

// The native part of a class-statement subclass instance; provided by the class
// machinery. Without it only direct instances are accepted.
KEL_WEAK kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, kel_obj_t native_type);

namespace {

// Direct instances skip the lookup. The cast function is a weak symbol, so its address has to be
// tested before the call. For other types StringIO is tried first, then BytesIO.
kel_obj_stringio_t *native_self(kel_obj_t self) {
    const kel_obj_type_t *t = kel_obj_get_type(self);
    if (t != &kel_type_stringio && t != &kel_type_bytesio && kel_obj_cast_to_native_base != nullptr) {
        kel_obj_t n = kel_obj_cast_to_native_base(self, KEL_OBJ_FROM_PTR(&kel_type_stringio));
        if (n == KEL_OBJ_NULL) {
            n = kel_obj_cast_to_native_base(self, KEL_OBJ_FROM_PTR(&kel_type_bytesio));
        }
        if (n != KEL_OBJ_NULL) {
            self = n;
        }
    }
    return KEL_OBJ_TO_PTR<kel_obj_stringio_t>(self);
}

// The open buffer; every operation on a closed stream raises ValueError.
kel_obj_stringio_t *open_self(kel_obj_t self) {
    kel_obj_stringio_t *o = native_self(self);
    if (o->vstr == nullptr) {
        kel_raise_ValueError(KEL_ERROR_TEXT("I/O operation on closed file"));
    }
    return o;
}

uintptr_t stringio_read(kel_obj_t self, void *buf, uintptr_t size, int *errcode) {
    kel_obj_stringio_t *o = open_self(self);
    // This test must precede the subtraction below, which is unsigned and would wrap to a huge
    // count when the offset is past the end.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    size_t avail = o->vstr->len - o->pos;
    // A short read is normal: with 5 bytes held, offset 3 and size 10, 2 bytes are copied and the
    // offset becomes 5.
    if (size > avail) {
        size = avail;
    }
    memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// Copy on write: a borrowed buffer gets a heap buffer of its own first.
void make_buffer_own(kel_obj_stringio_t *o) {
    if (o->ref_obj == KEL_OBJ_NULL) {
        return;
    }
    vstr_t *own = vstr_new(o->vstr->len + 16);
    vstr_add_strn(own, o->vstr->buf, o->vstr->len);
    // Only the old record is freed, and only after its bytes have been copied. Clearing ref_obj
    // then makes close release the new buffer in full.
    m_free(o->vstr);
    o->vstr = own;
    o->ref_obj = KEL_OBJ_NULL;
}

uintptr_t stringio_write(kel_obj_t self, const void *buf, uintptr_t size, int *errcode) {
    kel_obj_stringio_t *o = open_self(self);
    make_buffer_own(o);
    size_t new_end;
    // Rejects an end offset that wraps or exceeds half the address range, before the offset or
    // length has changed.
    if (__builtin_add_overflow(o->pos, size, &new_end) || new_end > (SIZE_MAX >> 1)) {
        *errcode = KEL_EFBIG;
        return KEL_STREAM_ERROR;
    }
    // Fetched only now because make_buffer_own may have replaced o->vstr.
    vstr_t *v = o->vstr;
    // With length 3, offset 5 and size 2, new_end is 7: room for 4 more bytes is ensured, bytes 3
    // and 4 are zeroed, the data lands at 5 and 6, and the length becomes 7.
    if (new_end > v->len) {
        vstr_ensure_extra(v, new_end - v->len);
    }
    if (o->pos > v->len) {
        memset(v->buf + v->len, 0, o->pos - v->len); // fill the gap left by a seek
    }
    memcpy(v->buf + o->pos, buf, size);
    o->pos = new_end;
    // The length only grows here, so overwriting the middle keeps the tail: writing "HE" at offset
    // 0 over "hello" leaves "HEllo".
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

uintptr_t stringio_ioctl(kel_obj_t self, uintptr_t request, uintptr_t arg, int *errcode) {
    // Uses native_self rather than open_self so that closing a closed stream succeeds quietly; any
    // other request goes through open_self below and raises.
    kel_obj_stringio_t *o = native_self(self);
    if (request == KEL_STREAM_CLOSE) {
        if (o->vstr != nullptr) {
            if (o->ref_obj == KEL_OBJ_NULL) {
                vstr_free(o->vstr);
            } else {
                m_free(o->vstr); // the record only: the bytes are borrowed
            }
            o->vstr = nullptr;
            o->ref_obj = KEL_OBJ_NULL;
        }
        return 0;
    }
    o = open_self(self);
    switch (request) {
        case KEL_STREAM_SEEK: {
            kel_stream_seek_t *s = (kel_stream_seek_t *)arg;
            // The base is the current offset for whence 1, the end for 2, and 0 otherwise; an
            // invalid whence is rejected just after.
            size_t base = s->whence == 1 ? o->pos : s->whence == 2 ? o->vstr->len : 0;
            if (s->whence < 0 || s->whence > 2) {
                *errcode = KEL_EINVAL;
                return KEL_STREAM_ERROR;
            }
            size_t new_pos;
            if (s->offset < 0) {
                // Widened to 64 bits before negating, since the lowest 32-bit value has no
                // positive counterpart.
                size_t back = (size_t) - (int64_t)s->offset;
                if (s->whence == 0) {
                    *errcode = KEL_EINVAL;
                    return KEL_STREAM_ERROR;
                }
                // Moving back past the start clamps to 0: from base 4, an offset of -10 gives 0
                // and -3 gives 1.
                new_pos = back > base ? 0 : base - back;
            } else if (__builtin_add_overflow(base, (size_t)s->offset, &new_pos) || new_pos > INT32_MAX) {
                *errcode = KEL_EINVAL;
                return KEL_STREAM_ERROR;
            }
            o->pos = new_pos;
            // The resulting absolute offset goes back to the caller through the request struct.
            s->offset = (int32_t)new_pos;
            return 0;
        }
        case KEL_STREAM_FLUSH:
            return 0;
        default:
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
    }
}

kel_obj_t stringio_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 1, false));
    kel_obj_stringio_t *o = kel_obj_malloc(kel_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = KEL_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return KEL_OBJ_FROM_PTR(o);
    }
    kel_obj_t arg = args[0];
    kel_int_t capacity;
    if (kel_obj_get_int_maybe(arg, &capacity) && !kel_obj_is_str_or_bytes(arg)) {
        // An integer only sizes the initial allocation; the stream still starts empty, and zero or
        // a negative value becomes 1.
        o->vstr = vstr_new(capacity > 0 ? (size_t)capacity : 1);
        return KEL_OBJ_FROM_PTR(o);
    }
    if (kel_obj_is_str_or_bytes(arg)) {
        // Borrow the immutable bytes; ref_obj keeps their owner alive.
        size_t len;
        const char *data = kel_obj_str_get_data_no_check(arg, &len);
        o->vstr = m_new(vstr_t, 1);
        // The cast drops const, but stringio_write calls make_buffer_own before storing anything,
        // so the owner's bytes are not modified.
        vstr_init_fixed_buf(o->vstr, len, (char *)data);
        o->vstr->len = len;
        o->ref_obj = arg;
        return KEL_OBJ_FROM_PTR(o);
    }
    kel_buffer_info_t info;
    kel_get_buffer_raise(arg, &info, KEL_BUFFER_READ);
    // Other buffer objects may be mutable, so their bytes are copied; ref_obj stays null and the
    // stream owns its buffer from the start.
    o->vstr = vstr_new(info.len + 1);
    vstr_add_strn(o->vstr, (const char *)info.buf, info.len);
    return KEL_OBJ_FROM_PTR(o);
}

void stringio_print(const kel_print_t *print, kel_obj_t self, kel_print_kind_t kind) {
    bool text = kel_obj_get_type(self) == &kel_type_stringio;
    kel_printf(print, text ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>", (unsigned)self);
}

// Returns the whole contents whatever the current offset, and leaves that offset alone. The result
// type follows the native record, not self, which may be a subclass instance.
kel_obj_t stringio_getvalue(kel_obj_t self) {
    kel_obj_stringio_t *o = open_self(self);
    if (o->base.type == &kel_type_stringio) {
        return kel_obj_new_str(o->vstr->buf, o->vstr->len);
    }
    return kel_obj_new_bytes((const byte *)o->vstr->buf, o->vstr->len);
}
KEL_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// Hands back self rather than the native record, so a with statement on a subclass instance binds
// that instance. Whether the stream is open is not checked here.
kel_obj_t stringio_enter(kel_obj_t self) {
    return self;
}
KEL_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, stringio_enter);

const kel_rom_map_elem_t stringio_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_seek), KEL_ROM_PTR(&kel_stream_seek_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tell), KEL_ROM_PTR(&kel_stream_tell_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getvalue), KEL_ROM_PTR(&stringio_getvalue_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&stringio_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&kel_stream___exit___obj)},
};
KEL_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

// Both tables use the same callbacks and differ only in the fifth value, 1 for StringIO and 0 for
// BytesIO.
const kel_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
const kel_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_stringio, KEL_QSTR_StringIO, KEL_TYPE_FLAG_ITER_IS_STREAM, make_new,
    stringio_make_new, print, stringio_print, iternext, kel_stream_unbuffered_iter, protocol,
    &stringio_stream_p, locals_dict, &stringio_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytesio, KEL_QSTR_BytesIO, KEL_TYPE_FLAG_ITER_IS_STREAM, make_new,
    stringio_make_new, print, stringio_print, iternext, kel_stream_unbuffered_iter, protocol,
    &bytesio_stream_p, locals_dict, &stringio_locals_dict);
