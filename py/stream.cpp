// Stream protocol: transfers over the low-level read/write/ioctl operations of a
// stream type, and the shared Python-level stream methods built on them.

#include "py/stream.h"

#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

// Serves as both the initial buffer capacity and the size of each read request.
constexpr size_t READ_ALL_STEP = 256;

// Shared failure for objects that lack the protocol or the needed operation.
[[noreturn]] void raise_unsupported() {
    kel_raise_msg(&kel_type_OSError, KEL_ERROR_TEXT("stream operation not supported"));
}

// The bytes read become str on a text stream and bytes otherwise.
kel_obj_t result_from_vstr(const kel_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? kel_obj_new_str_from_vstr(vstr) : kel_obj_new_bytes_from_vstr(vstr);
}

// Bytes of a UTF-8 character from its lead byte (5 for a byte no character starts with).
size_t utf8_char_bytes(uint8_t lead) {
    // The number of leading one bits gives the length: 0xC3 matches the second test and yields 2,
    // 0xE2 the third and yields 3.
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        return 2;
    }
    if ((lead & 0xf0) == 0xe0) {
        return 3;
    }
    if ((lead & 0xf8) == 0xf0) {
        return 4;
    }
    return 5;
}

// Reads straight into the tail of the growing buffer, then trims what was not filled: a read of
// 100 bytes cuts 156 of the 256 added. Only a read of zero bytes counts as the end, so short reads
// just continue the loop.
kel_obj_t stream_read_all(kel_obj_t self, const kel_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, READ_ALL_STEP);
    for (;;) {
        int errcode;
        char *p = vstr_add_len(&vstr, READ_ALL_STEP);
        uintptr_t n = s->read(self, p, READ_ALL_STEP, &errcode);
        if (n == KEL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, READ_ALL_STEP);
            if (kel_is_nonblocking_error(errcode)) {
                // None means nothing was available yet, which callers can tell apart from the
                // empty result at end of stream.
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return kel_const_none;
                }
                break; // return what arrived before the stream ran dry
            }
            kel_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, READ_ALL_STEP - n);
        if (n == 0) {
            break;
        }
    }
    return result_from_vstr(s, &vstr);
}

// n characters of a text stream: never consumes a byte beyond the n-th character.
kel_obj_t stream_read_text(kel_obj_t self, const kel_stream_p_t *s, size_t n) {
    vstr_t vstr;
    vstr_init(&vstr, n + 1);
    // chars counts the complete characters, scan is the offset of the first byte not yet counted,
    // and more is the number of bytes to request next. Keeping scan across rounds avoids
    // recounting earlier characters.
    size_t chars = 0, scan = 0, more = n;
    while (more > 0) {
        int errcode;
        char *p = vstr_add_len(&vstr, more);
        uintptr_t got = kel_stream_rw(self, p, more, &errcode, KEL_STREAM_RW_READ);
        vstr_cut_tail_bytes(&vstr, more - got);
        if (errcode != 0) {
            if (!kel_is_nonblocking_error(errcode)) {
                kel_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return kel_const_none;
            }
            break;
        }
        // A short count with no error also occurs when a non-blocking stream runs dry after
        // delivering part of the request, since kel_stream_rw clears the error in that case. The
        // characters gathered so far are returned.
        if (got < more) {
            break; // end of stream
        }
        // Count the complete characters now held; ask for exactly what is missing.
        size_t need = 0;
        while (scan < vstr.len && chars < n) {
            size_t cl = utf8_char_bytes((uint8_t)vstr.buf[scan]);
            // The last character is split: keep scan on its lead byte and note how many of its
            // bytes are missing.
            if (scan + cl > vstr.len) {
                need = scan + cl - vstr.len;
                break;
            }
            scan += cl;
            chars += 1;
        }
        if (need > 0) {
            // Each character after the split one takes at least one byte, so this request cannot
            // overshoot. With n = 2 and "a" plus the first byte of a three-byte character held,
            // need is 2 and no further character is due, so exactly 2 bytes are requested.
            more = need + (n - chars - 1);
        } else {
            more = n - chars;
        }
    }
    return result_from_vstr(s, &vstr);
}

// A missing, None or negative size reads to the end. Text streams count size in characters and go
// through their own loop; other streams count bytes and fill one buffer of the full size.
kel_obj_t stream_read(size_t n_args, const kel_obj_t *args) {
    const kel_stream_p_t *s = kel_get_stream_raise(args[0], KEL_STREAM_OP_READ);
    kel_int_t size = n_args > 1 && args[1] != kel_const_none ? kel_obj_get_int(args[1]) : -1;
    if (size < 0) {
        return stream_read_all(args[0], s);
    }
    if (s->is_text) {
        return stream_read_text(args[0], s, (size_t)size);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    int errcode;
    uintptr_t got = kel_stream_rw(args[0], vstr.buf, (uintptr_t)size, &errcode, KEL_STREAM_RW_READ);
    // An error left by kel_stream_rw is either a hard one or a would-block with nothing
    // transferred, so None never hides bytes already read.
    if (errcode != 0) {
        vstr_clear(&vstr);
        if (kel_is_nonblocking_error(errcode)) {
            return kel_const_none;
        }
        kel_raise_OSError(errcode);
    }
    // The buffer was created at full length; shorten it to what arrived.
    vstr.len = got;
    return result_from_vstr(s, &vstr);
}

kel_obj_t stream_readinto(size_t n_args, const kel_obj_t *args) {
    // Called just for its check: kel_stream_rw uses the read operation without testing that it
    // exists.
    kel_get_stream_raise(args[0], KEL_STREAM_OP_READ);
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[1], &info, KEL_BUFFER_WRITE);
    size_t len = info.len;
    if (n_args > 2) {
        kel_int_t n = kel_obj_get_int(args[2]);
        // The optional count can only lower the limit. A negative or too large one leaves the
        // whole buffer in use.
        if (n >= 0 && (size_t)n < len) {
            len = (size_t)n;
        }
    }
    int errcode;
    uintptr_t got = kel_stream_rw(args[0], info.buf, len, &errcode, KEL_STREAM_RW_READ);
    if (errcode != 0) {
        if (kel_is_nonblocking_error(errcode)) {
            return kel_const_none;
        }
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint(got);
}

// One line (newline kept), at most max_len bytes when max_len >= 0.
kel_obj_t stream_readline_impl(kel_obj_t self, kel_int_t max_len) {
    const kel_stream_p_t *s = kel_get_stream_raise(self, KEL_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    while (max_len < 0 || vstr.len < (size_t)max_len) {
        int errcode;
        char *p = vstr_add_len(&vstr, 1);
        uintptr_t n = s->read(self, p, 1, &errcode);
        if (n == KEL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            // A hard error raises even if part of the line was read, while a would-block returns
            // the partial line, or None if there is none.
            if (!kel_is_nonblocking_error(errcode)) {
                kel_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return kel_const_none;
            }
            break;
        }
        if (n == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return result_from_vstr(s, &vstr);
}

kel_obj_t stream_readline(size_t n_args, const kel_obj_t *args) {
    kel_int_t max_len = n_args > 1 && args[1] != kel_const_none ? kel_obj_get_int(args[1]) : -1;
    return stream_readline_impl(args[0], max_len);
}

// A blank line still holds its newline and has length 1, so length 0 marks the end of the stream.
// None, from a stream with nothing ready, is treated the same way and ends both readlines and
// iteration.
bool is_empty_line(kel_obj_t line) {
    return line == kel_const_none || kel_obj_get_int(kel_obj_len(line)) == 0;
}

kel_obj_t stream_readlines(kel_obj_t self) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    for (;;) {
        kel_obj_t line = stream_readline_impl(self, -1);
        if (is_empty_line(line)) {
            break;
        }
        kel_obj_list_append(list, line);
    }
    return list;
}

// Three arguments mean buffer and length, four mean buffer, offset and length. Values are clamped,
// not rejected: with a 10-byte buffer, offset 8 and length 5 write 2 bytes, and offset 12 writes
// none. A negative offset or length becomes 0.
kel_obj_t stream_write_method(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[1], &info, KEL_BUFFER_READ);
    size_t off = 0, len = info.len;
    if (n_args == 3) {
        kel_int_t n = kel_obj_get_int(args[2]);
        len = n < 0 ? 0 : (size_t)n < len ? (size_t)n : len;
    } else if (n_args == 4) {
        kel_int_t o = kel_obj_get_int(args[2]);
        kel_int_t n = kel_obj_get_int(args[3]);
        off = o < 0 ? 0 : (size_t)o < info.len ? (size_t)o : info.len;
        // Since off is at most info.len, this subtraction cannot wrap.
        size_t avail = info.len - off;
        len = n < 0 ? 0 : (size_t)n < avail ? (size_t)n : avail;
    }
    return kel_stream_write(args[0], (const uint8_t *)info.buf + off, len, KEL_STREAM_RW_WRITE);
}

kel_obj_t stream_seek(size_t n_args, const kel_obj_t *args) {
    kel_int_t offset = kel_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)kel_obj_get_int(args[2]) : 0;
    // A negative absolute position is refused before the stream is touched; relative seeks may go
    // backwards.
    if (whence == 0 && offset < 0) {
        kel_raise_OSError(KEL_EINVAL);
    }
    int errcode;
    intptr_t pos = kel_stream_seek(args[0], offset, whence, &errcode);
    if (pos < 0) {
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint((kel_uint_t)pos);
}

kel_obj_t stream_tell(kel_obj_t self) {
    int errcode;
    // Moving by 0 from the current position (whence 1) leaves the stream in place and reports
    // where it is.
    intptr_t pos = kel_stream_seek(self, 0, 1, &errcode);
    if (pos < 0) {
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint((kel_uint_t)pos);
}

// The exception details passed on leaving a with block are ignored. Returning None lets an
// exception from the block propagate.
kel_obj_t stream_exit(size_t n_args, const kel_obj_t *args) {
    kel_stream_close(args[0]);
    return kel_const_none;
}

// A control request that returns nothing useful: None, or OSError.
kel_obj_t stream_ioctl_simple(kel_obj_t o, uintptr_t request) {
    const kel_stream_p_t *s = kel_get_stream_raise(o, KEL_STREAM_OP_IOCTL);
    int errcode;
    if (s->ioctl(o, request, 0, &errcode) == KEL_STREAM_ERROR) {
        kel_raise_OSError(errcode);
    }
    return kel_const_none;
}

} // namespace

const kel_stream_p_t *kel_get_stream(kel_obj_t o) {
    return (const kel_stream_p_t *)kel_proto_get(0, o);
}

// The null test comes first, so the operation tests can use s. Each operation is tested only if
// its flag is set.
const kel_stream_p_t *kel_get_stream_raise(kel_obj_t o, int flags) {
    const kel_stream_p_t *s = kel_get_stream(o);
    if (s == nullptr || ((flags & KEL_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & KEL_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & KEL_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        raise_unsupported();
    }
    return s;
}

// Repeats the transfer until size bytes are done, a call moves nothing, an error occurs or the
// ONCE flag stops it after one call. Callers must look at *errcode, not just the count: a hard
// error after partial progress returns that progress with the code set. The object must already be
// known to support the operation.
uintptr_t kel_stream_rw(kel_obj_t o, void *buf, uintptr_t size, int *errcode, uint8_t flags) {
    const kel_stream_p_t *s = kel_get_stream(o);
    uint8_t *p = (uint8_t *)buf;
    uintptr_t done = 0;
    *errcode = 0;
    while (size > 0) {
        uintptr_t n =
            (flags & KEL_STREAM_RW_WRITE) ? s->write(o, p, size, errcode) : s->read(o, p, size, errcode);
        if (n == KEL_STREAM_ERROR) {
            // With nothing transferred the code stays set, which lets callers return None for a
            // would-block.
            if (kel_is_nonblocking_error(*errcode) && done > 0) {
                *errcode = 0; // a partial transfer is a success
            }
            return done;
        }
        if (n == 0) {
            return done; // end of stream
        }
        p += n;
        size -= n;
        done += n;
        if (flags & KEL_STREAM_RW_ONCE) {
            return done;
        }
    }
    return done;
}

// Returns the number of bytes written, or None if the stream could not take any without blocking.
// Other errors raise OSError.
kel_obj_t kel_stream_write(kel_obj_t o, const void *buf, size_t len, uint8_t flags) {
    kel_get_stream_raise(o, KEL_STREAM_OP_WRITE);
    int errcode;
    // The cast drops const because kel_stream_rw serves both directions; adding the write flag
    // here makes sure that the buffer goes to the write operation.
    uintptr_t n = kel_stream_rw(o, (void *)buf, len, &errcode, flags | KEL_STREAM_RW_WRITE);
    if (errcode != 0) {
        if (kel_is_nonblocking_error(errcode)) {
            return kel_const_none;
        }
        kel_raise_OSError(errcode);
    }
    return kel_obj_new_int_from_uint(n);
}

// Has the argument order of a print sink's print_strn, with the stream object as its data. The
// count or None from the write is dropped, but errors still raise.
void kel_stream_write_adaptor(void *self, const char *buf, size_t len) {
    kel_stream_write(KEL_OBJ_FROM_PTR(self), buf, len, KEL_STREAM_RW_WRITE);
}

intptr_t kel_stream_seek(kel_obj_t o, intptr_t offset, int whence, int *errcode) {
    const kel_stream_p_t *s = kel_get_stream_raise(o, KEL_STREAM_OP_IOCTL);
    // The record carries the request in and the result out: the stream's ioctl replaces offset
    // with the new position, which is returned below. Failure gives -1 with *errcode set, while a
    // stream without ioctl raises.
    kel_stream_seek_t seek = {(int32_t)offset, whence};
    if (s->ioctl(o, KEL_STREAM_SEEK, (uintptr_t)&seek, errcode) == KEL_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

kel_obj_t kel_stream_close(kel_obj_t o) {
    return stream_ioctl_simple(o, KEL_STREAM_CLOSE);
}

kel_obj_t kel_stream_flush(kel_obj_t o) {
    return stream_ioctl_simple(o, KEL_STREAM_FLUSH);
}

// Iterator step: each call yields one line, and an empty line or None becomes the stop marker.
kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self) {
    kel_obj_t line = stream_readline_impl(self, -1);
    if (is_empty_line(line)) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return line;
}

// The two numbers are the least and most arguments accepted, the stream itself included. The
// functions rely on them when they read args[1] without testing n_args.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_read_obj, 1, 2, stream_read);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_readinto_obj, 2, 3, stream_readinto);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_unbuffered_readline_obj, 1, 2, stream_readline);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_unbuffered_readlines_obj, stream_readlines);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_write_obj, 2, 4, stream_write_method);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_seek_obj, 2, 3, stream_seek);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_tell_obj, stream_tell);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_flush_obj, kel_stream_flush);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_stream_close_obj, kel_stream_close);
// Up to 4 arguments: the stream and the three exception details.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream___exit___obj, 1, 4, stream_exit);
