// The binascii module: hexadecimal, Base64 (RFC 4648 alphabet) and CRC-32
// conversions between binary data and text.
#include <string.h>

#include "lib/uzlib/uzlib.h"
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Base64 and the CRC take bytes, never text.
void check_not_unicode(kel_obj_t o) {
    // Runs before readable in the encoder and the CRC, so a str gets this TypeError whether or not
    // it offers a read buffer.
    if (kel_obj_is_str(o)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("a bytes-like object is required"));
    }
}

kel_buffer_info_t readable(kel_obj_t o) {
    kel_buffer_info_t buf;
    // Raises when o has no readable buffer, so callers use the result without a check.
    kel_get_buffer_raise(o, &buf, KEL_BUFFER_READ);
    return buf;
}

kel_obj_t binascii_hexlify(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t data = readable(args[0]);
    char sep = 0;
    if (n_args > 1) {
        size_t len;
        const char *s = kel_obj_str_get_data(args[1], &len);
        // Only the first byte of the separator counts; an empty one gives 0, the same as leaving
        // the argument out.
        sep = len > 0 ? s[0] : 0;
    }
    return kel_obj_hex_of(static_cast<const byte *>(data.buf), data.len, sep, &kel_type_bytes);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_hexlify_obj, 1, 2, binascii_hexlify);

kel_obj_t binascii_unhexlify(kel_obj_t data_in) {
    kel_buffer_info_t data = readable(data_in);
    return kel_obj_fromhex_of(static_cast<const byte *>(data.buf), data.len, &kel_type_bytes);
}
KEL_DEFINE_CONST_FUN_OBJ_1(binascii_unhexlify_obj, binascii_unhexlify);

// Indexed by 6-bit value, so its order must agree with base64_value: 'a' is at 26 and '/' at 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character, or -1.
int base64_value(byte c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

kel_obj_t binascii_a2b_base64(kel_obj_t data_in) {
    // There is no check_not_unicode here, so whether a str is accepted rests on its buffer
    // support.
    kel_buffer_info_t data = readable(data_in);
    const byte *in = static_cast<const byte *>(data.buf);
    vstr_t vstr;
    vstr_init(&vstr, data.len / 4 * 3 + 1);
    uint32_t acc = 0;
    int pending = 0; // bits held in acc that are not yet a byte: 0, 6, 4 or 2
    bool pad_seen = false;
    for (size_t i = 0; i < data.len; i++) {
        byte c = in[i];
        if (c == '=') {
            // Two pending bits (three characters) need one '=', four (two characters) need two.
            // The leftover bits are dropped unchecked.
            if (pending == 2 || (pending == 4 && pad_seen)) {
                pending = 0;
                break; // a complete group: the rest is ignored
            }
            pad_seen = true;
            continue;
        }
        int v = base64_value(c);
        if (v < 0) {
            // Skipping leaves pad_seen alone, so a line break between two '=' does not split the
            // padding.
            continue; // whitespace, line breaks and the like
        }
        acc = (acc << 6) | (uint32_t)v;
        // Each character adds 6 bits, and a byte comes out once 8 are held. For "TWE=": T leaves 6
        // pending, W yields 77 ('M') and leaves 4, E yields 97 ('a') and leaves 2, and '=' then
        // ends the group.
        if (pending >= 2) {
            pending -= 2;
            vstr_add_byte(&vstr, (byte)(acc >> pending));
        } else {
            pending += 6;
        }
        // Keeps just the pending bits, at most 6, so the next shift cannot overflow acc.
        acc &= (1u << pending) - 1;
        pad_seen = false;
    }
    // An unfinished group such as "TWE" ends with 2 bits pending. The buffer is released first
    // because the raise does not return.
    if (pending != 0) {
        vstr_clear(&vstr);
        kel_raise_ValueError(KEL_ERROR_TEXT("incorrect padding"));
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}
KEL_DEFINE_CONST_FUN_OBJ_1(binascii_a2b_base64_obj, binascii_a2b_base64);

kel_obj_t binascii_b2a_base64(size_t n_args, const kel_obj_t *pos, kel_map_t *kw_args) {
    // These index args, so their order must match the rows of allowed.
    enum { ARG_data, ARG_newline };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_data, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_newline, KEL_ARG_BOOL, {.u_bool = true}},
    };
    kel_arg_val_t args[2];
    kel_arg_parse_all(n_args, pos, kw_args, 2, allowed, args);
    check_not_unicode(args[ARG_data].u_obj);
    kel_buffer_info_t data = readable(args[ARG_data].u_obj);
    const byte *in = static_cast<const byte *>(data.buf);
    // Exact size, since the loop writes through a raw pointer: 4 input bytes give 8 characters,
    // plus 1 for the newline.
    size_t out_len = (data.len + 2) / 3 * 4 + (args[ARG_newline].u_bool ? 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    char *out = vstr.buf;
    for (size_t i = 0; i < data.len; i += 3) {
        size_t n = data.len - i < 3 ? data.len - i : 3;
        // Missing bytes count as zero: "M" alone is 0x4d0000, giving indexes 19 and 16, hence
        // "TQ==".
        uint32_t group =
            (uint32_t)in[i] << 16 | (n > 1 ? (uint32_t)in[i + 1] << 8 : 0) | (n > 2 ? in[i + 2] : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = n > 2 ? kAlphabet[group & 63] : '=';
    }
    // Fills the extra byte counted in out_len; empty input gives just the newline.
    if (args[ARG_newline].u_bool) {
        *out = '\n';
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(binascii_b2a_base64_obj, 1, binascii_b2a_base64);

kel_obj_t binascii_crc32(size_t n_args, const kel_obj_t *args) {
    check_not_unicode(args[0]);
    kel_buffer_info_t data = readable(args[0]);
    uint32_t crc = n_args > 1 ? (uint32_t)kel_obj_get_int_truncated(args[1]) : 0;
    // Inverting on entry undoes the inversion of an earlier result, so a long input can be summed
    // in pieces by passing each CRC to the next call.
    crc = uzlib_crc32(data.buf, (unsigned int)data.len, crc ^ 0xffffffffu) ^ 0xffffffffu;
    return kel_obj_new_int_from_uint(crc);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_crc32_obj, 1, 2, binascii_crc32);

// Being constexpr, the table can hold only compile-time constants, such as the addresses of the
// function objects defined above.
constexpr kel_rom_map_elem_t binascii_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_binascii)},
    {KEL_ROM_QSTR(KEL_QSTR_hexlify), KEL_ROM_PTR(&binascii_hexlify_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unhexlify), KEL_ROM_PTR(&binascii_unhexlify_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_a2b_base64), KEL_ROM_PTR(&binascii_a2b_base64_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_b2a_base64), KEL_ROM_PTR(&binascii_b2a_base64_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_crc32), KEL_ROM_PTR(&binascii_crc32_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_binascii_globals, binascii_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_binascii, kel_module_binascii_globals);
KEL_REGISTER_MODULE(KEL_QSTR_binascii, kel_module_binascii, KEL_MODULE_EXTENSIBLE);
