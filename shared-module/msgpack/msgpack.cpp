// The MessagePack format written and read piece by piece
// through a stream's protocol record: the packer always picks the encodings
// below, so its output is byte-exact; the unpacker reads every encoding but
// the reserved byte 0xC1.
#include "shared-module/msgpack/msgpack.h"

#include <string.h>

#include "py/exception.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"

namespace {

// The state of one pack or unpack call. The functions come from the stream's protocol record;
// packing uses just write and unpacking just read. errcode is meaningful only after a call has
// returned KEL_STREAM_ERROR.
struct msgpack_stream_t {
    kel_obj_t stream;
    uintptr_t (*read)(kel_obj_t obj, void *buf, uintptr_t size, int *errcode);
    uintptr_t (*write)(kel_obj_t obj, const void *buf, uintptr_t size, int *errcode);
    int errcode;
};

/* ---- writing ---- */

void write_bytes(msgpack_stream_t *s, const void *buf, size_t size) {
    // An empty piece must not reach the stream, because a count of 0 is taken as end of file
    // below. Empty strings and byte objects depend on this.
    if (size == 0) {
        return;
    }
    uintptr_t n = s->write(s->stream, buf, size, &s->errcode);
    if (n == KEL_STREAM_ERROR) {
        kel_raise_OSError(s->errcode);
    }
    if (n == 0) {
        nlr_raise(kel_obj_new_exception(&kel_type_EOFError));
    }
}

void write1(msgpack_stream_t *s, uint8_t b) {
    write_bytes(s, &b, 1);
}

// A format byte and then a big-endian number of `size` (1, 2 or 4) bytes, as
// two pieces.
void write_size(msgpack_stream_t *s, uint8_t code, size_t size, uint32_t n) {
    write1(s, code);
    uint8_t be[4];
    for (size_t i = 0; i < size; i++) {
        // Highest byte first: size 2 with n 0x1234 gives 12 34. A negative number cast to uint32_t
        // keeps its two's complement low bytes, so -100 in one byte is 9c.
        be[i] = (uint8_t)(n >> (8 * (size - 1 - i)));
    }
    write_bytes(s, be, size);
}

// The header of a sized item: fixed form below fix_limit, then the 1-, 2- or
// 4-byte forms (codes c8, c16, c32; c8 0 when there is none).
void write_header(
    msgpack_stream_t *s, size_t n, uint8_t fix_code, size_t fix_limit, uint8_t c8, uint8_t c16, uint8_t c32) {
    // The length is ORed into the code, so fix_limit must not reach past the code's free low bits.
    // A 31-byte string gets bf and a 32-byte one d9 20; a 16-item array, having no 1-byte form,
    // gets dc 00 10. A limit of 0 turns the fixed form off.
    if (n < fix_limit) {
        write1(s, (uint8_t)(fix_code | n));
    } else if (c8 != 0 && n < 256) {
        write_size(s, c8, 1, (uint32_t)n);
    } else if (n < 65536) {
        write_size(s, c16, 2, (uint32_t)n);
    } else {
        write_size(s, c32, 4, (uint32_t)n);
    }
}

// Uses signed forms throughout, so 200 does not fit the 1-byte form and becomes d1 00 c8. From -31
// to 127 the value is its own format byte, -1 being ff; -32 is written as d0 e0, though the reader
// accepts a lone e0 too.
void pack_int(msgpack_stream_t *s, kel_int_t v) {
    if (v >= -31 && v <= 127) {
        write1(s, (uint8_t)v);
    } else if (v >= -128 && v <= 127) {
        write_size(s, 0xd0, 1, (uint32_t)v);
    } else if (v >= -32768 && v <= 32767) {
        write_size(s, 0xd1, 2, (uint32_t)v);
    } else {
        write_size(s, 0xd2, 4, (uint32_t)v);
    }
}

void pack_ext(msgpack_stream_t *s, msgpack_ext_type_obj_t *ext) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(ext->data, &buf, KEL_BUFFER_READ);
    size_t n = buf.len;
    // Lengths 1, 2, 4, 8 and 16 have a format byte that implies the length. Others, 0 included,
    // take a counted header: three bytes with code 5 start c7 03 05.
    uint8_t fixed = n == 1 ? 0xd4 : n == 2 ? 0xd5 : n == 4 ? 0xd6 : n == 8 ? 0xd7 : n == 16 ? 0xd8 : 0;
    if (fixed) {
        write1(s, fixed);
    } else {
        write_header(s, n, 0, 0, 0xc7, 0xc8, 0xc9);
    }
    write1(s, (uint8_t)ext->code);
    write_bytes(s, buf.buf, n);
}

// Writes the object depth first, straight to the stream. A container's header goes out before its
// items, so an error on a later item leaves the earlier bytes already written.
void pack(kel_obj_t obj, msgpack_stream_t *s, kel_obj_t default_handler) {
    kel_cstack_check(); // nesting depth follows the data
    kel_buffer_info_t buf;
    if (KEL_OBJ_IS_SMALL_INT(obj)) {
        pack_int(s, KEL_OBJ_SMALL_INT_VALUE(obj));
    } else if (kel_obj_is_str(obj)) {
        size_t len;
        const char *data = kel_obj_str_get_data(obj, &len);
        write_header(s, len, 0xa0, 32, 0xd9, 0xda, 0xdb);
        write_bytes(s, data, len);
    } else if (kel_obj_is_type(obj, &msgpack_ext_type_type)) {
        pack_ext(s, KEL_OBJ_TO_PTR<msgpack_ext_type_obj_t>(obj));
    } else if (kel_obj_is_type(obj, &kel_type_tuple) || kel_obj_is_type(obj, &kel_type_list)) {
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(obj, &len, &items);
        write_header(s, len, 0x90, 16, 0, 0xdc, 0xdd);
        for (size_t i = 0; i < len; i++) {
            pack(items[i], s, default_handler);
        }
    } else if (kel_obj_is_float(obj)) {
        // Floats go out as their 32-bit pattern: 1.0 is ca 3f 80 00 00.
        uint32_t bits = __builtin_bit_cast(uint32_t, kel_obj_float_get(obj));
        write_size(s, 0xca, 4, bits);
    } else if (kel_obj_is_type(obj, &kel_type_dict)) {
        kel_map_t *map = kel_obj_dict_get_map(obj);
        // The header promises map->used pairs, so the loop must write exactly that many. It walks
        // the whole table and skips unfilled slots, which may lie between filled ones.
        write_header(s, map->used, 0x80, 16, 0, 0xde, 0xdf);
        for (size_t i = 0; i < map->alloc; i++) {
            if (kel_map_slot_is_filled(map, i)) {
                pack(map->table[i].key, s, default_handler);
                pack(map->table[i].value, s, default_handler);
            }
        }
    } else if (obj == kel_const_none) {
        write1(s, 0xc0);
    } else if (obj == kel_const_false) {
        write1(s, 0xc2);
    } else if (obj == kel_const_true) {
        write1(s, 0xc3);
    } else if (kel_get_buffer(obj, &buf, KEL_BUFFER_READ)) {
        // Other objects that offer a readable buffer are written as binary data, which has no
        // fixed short form; hence the limit of 0.
        write_header(s, buf.len, 0, 0, 0xc4, 0xc5, 0xc6);
        write_bytes(s, buf.buf, buf.len);
    } else if (default_handler != kel_const_none) {
        // The handler's result must be packable by itself.
        pack(kel_call_function_1(default_handler, obj), s, kel_const_none);
    } else {
        // Also reached when the default handler returns something unpackable, since its result is
        // packed with no handler. That keeps a handler returning its own argument from recursing
        // without end.
        kel_raise_ValueError(KEL_ERROR_TEXT("no packing for this type"));
    }
}

/* ---- reading ---- */

void read_bytes(msgpack_stream_t *s, void *buf, size_t size) {
    // A read of 0 bytes would look like end of file below, so empty payloads return here.
    if (size == 0) {
        return;
    }
    uintptr_t n = s->read(s->stream, buf, size, &s->errcode);
    if (n == KEL_STREAM_ERROR) {
        kel_raise_OSError(s->errcode);
    }
    if (n == 0) {
        nlr_raise(kel_obj_new_exception(&kel_type_EOFError));
    }
    // Each piece must arrive whole from a single read. Nothing at all is EOFError, while part of a
    // piece is ValueError, and callers may rely on buf being full on return.
    if (n < size) {
        kel_raise_ValueError(KEL_ERROR_TEXT("short read"));
    }
}

// A big-endian unsigned number of size (1, 2, 4 or 8) bytes.
uint64_t read_uint(msgpack_stream_t *s, size_t size) {
    uint8_t be[8];
    read_bytes(s, be, size);
    uint64_t v = 0;
    for (size_t i = 0; i < size; i++) {
        v = v << 8 | be[i];
    }
    return v;
}

kel_obj_t int_from_ll(long long v) {
    // The small-int range used here is -2^30 to 2^30 - 1; numbers outside it need an int object.
    if (v >= -0x40000000LL && v < 0x40000000LL) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)v);
    }
    return kel_obj_new_int_from_ll(v);
}

// Payload bytes into their final object, in chunks of at most 256 bytes.
kel_obj_t read_bytes_obj(msgpack_stream_t *s, size_t n) {
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    for (size_t done = 0; done < n;) {
        // A payload of 600 bytes is read as 256, 256 and 88.
        size_t chunk = n - done < 256 ? n - done : 256;
        read_bytes(s, vstr.buf + done, chunk);
        done += chunk;
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}

kel_obj_t read_str(msgpack_stream_t *s, size_t n) {
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    read_bytes(s, vstr.buf, n);
    kel_obj_t str = kel_obj_new_str(vstr.buf, n); // checks UTF-8, reuses an interned text
    vstr_clear(&vstr);
    return str;
}

kel_obj_t read_ext(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook) {
    // The type code is signed and stands before the data, so it must be read first; ff becomes -1.
    int8_t code = (int8_t)read_uint(s, 1);
    kel_obj_t data = read_bytes_obj(s, n);
    // With a hook, its return value takes the place of the ExtType object in the result.
    if (ext_hook != kel_const_none) {
        return kel_call_function_2(ext_hook, KEL_OBJ_NEW_SMALL_INT(code), data);
    }
    msgpack_ext_type_obj_t *ext = kel_obj_malloc(msgpack_ext_type_obj_t, &msgpack_ext_type_type);
    ext->code = code;
    ext->data = data;
    return KEL_OBJ_FROM_PTR(ext);
}

// Declared ahead because read_array and read_map call it for their items while it calls them.
kel_obj_t unpack(msgpack_stream_t *s, kel_obj_t ext_hook, bool use_list);

kel_obj_t read_array(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook, bool use_list) {
    kel_obj_t seq = use_list ? kel_obj_new_list(n, nullptr) : kel_obj_new_tuple(n, nullptr);
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(seq, &len, &items);
    for (size_t i = 0; i < n; i++) {
        kel_obj_t item = unpack(s, ext_hook, use_list);
        kel_obj_get_array(seq, &len, &items); // the list's items may not move, but stay safe
        items[i] = item;
    }
    return seq;
}

kel_obj_t read_map(msgpack_stream_t *s, size_t n, kel_obj_t ext_hook, bool use_list) {
    kel_obj_t dict = kel_obj_new_dict(n);
    for (size_t i = 0; i < n; i++) {
        // Key and value are read in separate statements because C++ does not fix the order in
        // which call arguments are evaluated, and the stream holds the key first.
        kel_obj_t key = unpack(s, ext_hook, use_list);
        kel_obj_t value = unpack(s, ext_hook, use_list);
        kel_obj_dict_store(dict, key, value);
    }
    return dict;
}

kel_obj_t unpack(msgpack_stream_t *s, kel_obj_t ext_hook, bool use_list) {
    kel_cstack_check(); // nesting depth follows the data
    uint8_t b = (uint8_t)read_uint(s, 1);
    // The byte is the number itself: 05 is 5 and e0, read as signed, is -32. The range tests that
    // follow rely on this one and on their rising order.
    if (b <= 0x7f || b >= 0xe0) {
        return KEL_OBJ_NEW_SMALL_INT((int8_t)b);
    }
    if (b <= 0x8f) {
        return read_map(s, b & 0x0f, ext_hook, use_list);
    }
    if (b <= 0x9f) {
        return read_array(s, b & 0x0f, ext_hook, use_list);
    }
    if (b <= 0xbf) {
        return read_str(s, b & 0x1f);
    }
    switch (b) {
        case 0xc0:
            return kel_const_none;
        case 0xc2:
            return kel_const_false;
        case 0xc3:
            return kel_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            // The three codes stand for a length of 1, 2 or 4 bytes, so c5 gives 1 << 1 = 2.
            return read_bytes_obj(s, read_uint(s, 1u << (b - 0xc4)));
        case 0xc7:
        case 0xc8:
        case 0xc9: {
            size_t n = read_uint(s, 1u << (b - 0xc7));
            return read_ext(s, n, ext_hook);
        }
        case 0xca: {
            uint32_t bits = (uint32_t)read_uint(s, 4);
            return kel_obj_new_float(__builtin_bit_cast(float, bits));
        }
        case 0xcb: {
            uint64_t bits = read_uint(s, 8);
            // A 64-bit float is narrowed to 32 bits, so it can lose precision.
            return kel_obj_new_float((float)__builtin_bit_cast(double, bits));
        }
        case 0xcc:
        case 0xcd:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)read_uint(s, 1u << (b - 0xcc)));
        case 0xce:
            // Four unsigned bytes can exceed the small-int range, unlike the two forms above,
            // which end at 65535.
            return kel_obj_new_int_from_uint((kel_uint_t)read_uint(s, 4));
        case 0xcf: {
            uint64_t v = read_uint(s, 8);
            return v < 0x40000000u ? KEL_OBJ_NEW_SMALL_INT((kel_int_t)v) : kel_obj_new_int_from_ull(v);
        }
        case 0xd0:
            // The narrowing cast restores the sign: 9c is read as 156 and becomes -100.
            return KEL_OBJ_NEW_SMALL_INT((int8_t)read_uint(s, 1));
        case 0xd1:
            return KEL_OBJ_NEW_SMALL_INT((int16_t)read_uint(s, 2));
        case 0xd2:
            return int_from_ll((int32_t)read_uint(s, 4));
        case 0xd3:
            return int_from_ll((long long)read_uint(s, 8));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
            // The format byte implies the length: d6 gives 1 << 2 = 4 bytes.
            return read_ext(s, 1u << (b - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb:
            return read_str(s, read_uint(s, 1u << (b - 0xd9)));
        case 0xdc:
        case 0xdd:
            // Arrays and maps have no 1-byte count, so the shift starts from 2: dc reads 2 bytes
            // and dd reads 4.
            return read_array(s, read_uint(s, 2u << (b - 0xdc)), ext_hook, use_list);
        case 0xde:
        case 0xdf:
            return read_map(s, read_uint(s, 2u << (b - 0xde)), ext_hook, use_list);
        default: // 0xc1, reserved
            kel_raise_ValueError(KEL_ERROR_TEXT("reserved byte 0xC1"));
    }
}

} // namespace

// Checks that the stream can be written before anything is packed. The stream state lives on the
// stack for this one call.
void common_hal_msgpack_pack(kel_obj_t obj, kel_obj_t stream, kel_obj_t default_handler) {
    const kel_stream_p_t *proto = kel_get_stream_raise(stream, KEL_STREAM_OP_WRITE);
    msgpack_stream_t s = {stream, proto->read, proto->write, 0};
    pack(obj, &s, default_handler);
}

// Reads one complete object, with whatever is nested in it, and asks the stream for no bytes
// beyond it.
kel_obj_t common_hal_msgpack_unpack(kel_obj_t stream, kel_obj_t ext_hook, bool use_list) {
    const kel_stream_p_t *proto = kel_get_stream_raise(stream, KEL_STREAM_OP_READ);
    msgpack_stream_t s = {stream, proto->read, proto->write, 0};
    return unpack(&s, ext_hook, use_list);
}
