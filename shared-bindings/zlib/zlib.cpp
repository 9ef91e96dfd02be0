// The zlib module: decompress() inflates DEFLATE data with a zlib or gzip
// wrapper, or none, into a new bytearray.
#include "lib/uzlib/uzlib.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Output room is first the input length rounded up to 16 bytes; each time it
// fills, it grows by half its size (at least 256 bytes), so inflating n bytes
// moves the output O(log n) times instead of once per 256 bytes.
size_t next_room(size_t room) {
    size_t grow = room / 2 < 256 ? 256 : room / 2;
    if (room > SIZE_MAX - grow) {
        m_malloc_fail(SIZE_MAX);
    }
    return room + grow;
}

NORETURN void raise_status(int status) {
    nlr_raise(kel_obj_new_exception_arg1(&kel_type_ValueError, KEL_OBJ_NEW_SMALL_INT(status)));
}

kel_obj_t zlib_decompress(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t in;
    kel_get_buffer_raise(args[0], &in, KEL_BUFFER_READ);
    kel_int_t wbits = n_args > 1 ? kel_obj_get_int(args[1]) : 0;

    uzlib_uncomp *state = m_new0(uzlib_uncomp, 1);
    uzlib_uncompress_init(state, nullptr, 0);
    size_t room = (in.len + 15) & ~size_t(15);
    if (room == 0) {
        room = 16;
    }
    byte *out = m_new(byte, room);
    state->source = static_cast<const unsigned char *>(in.buf);
    state->source_limit = state->source + in.len;
    state->dest_start = state->dest = out;
    state->dest_limit = out + room;

    int status = TINF_OK;
    if (wbits >= 16) {
        status = uzlib_gzip_parse_header(state);
    } else if (wbits >= 0) {
        status = uzlib_zlib_parse_header(state);
    }
    if (status < 0) {
        raise_status(status);
    }
    for (;;) {
        status = uzlib_uncompress_chksum(state);
        if (status != TINF_OK) {
            break;
        }
        size_t written = state->dest - out;
        size_t bigger = next_room(room);
        out = m_renew(byte, out, room, bigger);
        room = bigger;
        state->dest_start = out;
        state->dest = out + written;
        state->dest_limit = out + room;
    }
    if (status < 0) {
        raise_status(status);
    }
    size_t len = state->dest - out;
    m_free(state);
    if (len < room) {
        // Shrinking in place never fails; a zero-length result keeps one block.
        byte *shrunk = static_cast<byte *>(m_realloc_maybe(out, len ? len : 1, false));
        out = shrunk ? shrunk : out;
    }
    return kel_obj_new_bytearray_by_ref(len, out);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 3, zlib_decompress);

constexpr kel_rom_map_elem_t zlib_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_zlib)},
    {KEL_ROM_QSTR(KEL_QSTR_decompress), KEL_ROM_PTR(&zlib_decompress_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_zlib_globals, zlib_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_zlib, kel_module_zlib_globals);
KEL_REGISTER_MODULE(KEL_QSTR_zlib, kel_module_zlib, KEL_MODULE_NON_EXTENSIBLE);
