// The aesio module: AES objects that encrypt and decrypt buffers in ECB, CBC
// or CTR mode, over the module's own block cipher.
#include <string.h>

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/aesio/aes.h"

// Binds script-level AES objects to the shared cipher routines, which work in place on a byte
// buffer. Construction and rekey both validate the key and IV, then load them into the object's
// ctx; the encrypt and decrypt methods pass that same ctx to the cipher. Each of those two methods
// first has prepare check lengths and copy the source into the destination, then transforms the
// destination according to the object's current mode. The tables at the end expose the type, the
// mode constants and the sizes to scripts.
extern const kel_obj_type_t aesio_aes_type;

namespace {

// These values are visible to scripts through the MODE_ constants and the mode attribute, so
// changing one changes the module's interface.
enum AES_MODE : kel_int_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

typedef struct _aesio_aes_obj_t {
    kel_obj_base_t base;
    // Filled by shared_module_aesio_init and passed by pointer to every cipher call; changing mode
    // does not touch it.
    AES_ctx ctx;
    kel_int_t mode;
    kel_obj_t counter; // kept as given; no mode uses it
} aesio_aes_obj_t;

aesio_aes_obj_t *aes_of(kel_obj_t self_in) {
    return KEL_OBJ_TO_PTR<aesio_aes_obj_t>(self_in);
}

// Both the constructor and the attribute setter go through this check, so a stored mode is one of
// the three enum values. The switches below rely on that.
kel_int_t checked_mode(kel_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return mode;
}

// The key's buffer, checked for a length of 16, 24 or 32 bytes.
kel_buffer_info_t checked_key(kel_obj_t key) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(key, &buf, KEL_BUFFER_READ);
    if (buf.len != 16 && buf.len != 24 && buf.len != 32) {
        kel_raise_ValueError(KEL_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    return buf;
}

// The IV's 16 bytes, or null when it is absent or offers no buffer.
const uint8_t *checked_iv(kel_obj_t iv) {
    kel_buffer_info_t buf;
    if (iv == KEL_OBJ_NULL || !kel_get_buffer(iv, &buf, KEL_BUFFER_READ)) {
        return nullptr;
    }
    // An IV that does offer a buffer must match the block length; only a missing or bufferless one
    // is let through as null.
    kel_arg_validate_length(buf.len, AES_BLOCKLEN, KEL_QSTR_IV);
    return static_cast<const uint8_t *>(buf.buf);
}

kel_obj_t aes_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *all_args) {
    // These indices must follow the order of the allowed table, because the parser fills args by
    // position in it. Adding an argument also means changing both counts of 5.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mode, KEL_ARG_INT, {.u_int = AES_MODE_ECB}},
        {KEL_QSTR_IV, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_counter, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_segment_size, KEL_ARG_INT, {.u_int = 8}},
    };
    kel_arg_val_t args[5];
    kel_arg_parse_all_kw_array(n_args, n_kw, all_args, 5, allowed, args);
    kel_buffer_info_t key = checked_key(args[ARG_key].u_obj);
    kel_int_t mode = checked_mode(args[ARG_mode].u_int);
    const uint8_t *iv = checked_iv(args[ARG_IV].u_obj);
    // The object is allocated only after key, mode and IV have passed, so a rejected argument
    // leaves no half-built object.
    aesio_aes_obj_t *self = kel_obj_malloc(aesio_aes_obj_t, type);
    self->mode = mode;
    self->counter = args[ARG_counter].u_obj;
    shared_module_aesio_init(&self->ctx, static_cast<const uint8_t *>(key.buf), key.len, iv);
    return KEL_OBJ_FROM_PTR(self);
}

// Replaces key and IV but keeps mode and counter. Both checks come before the init call, so a bad
// key or IV raises with the old ctx still intact. Leaving out the third argument passes a null IV,
// not the previous one.
kel_obj_t aes_rekey(size_t n_args, const kel_obj_t *args) {
    aesio_aes_obj_t *self = aes_of(args[0]);
    kel_buffer_info_t key = checked_key(args[1]);
    const uint8_t *iv = checked_iv(n_args > 2 ? args[2] : KEL_OBJ_NULL);
    shared_module_aesio_init(&self->ctx, static_cast<const uint8_t *>(key.buf), key.len, iv);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aes_rekey_obj, 2, 3, aes_rekey);

// Copies src into dest after the mode's length checks; dest's bytes.
kel_buffer_info_t prepare(aesio_aes_obj_t *self, kel_obj_t src_in, kel_obj_t dest_in) {
    kel_buffer_info_t src, dest;
    kel_get_buffer_raise(src_in, &src, KEL_BUFFER_READ);
    kel_get_buffer_raise(dest_in, &dest, KEL_BUFFER_WRITE);
    if (src.len != dest.len) {
        kel_raise_ValueError(KEL_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // Exactly one block is required because the ECB branches call the single-block routines, which
    // take no length. An empty source is refused too.
    if (self->mode == AES_MODE_ECB && src.len != AES_BLOCKLEN) {
        kel_raise_ValueError(KEL_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // For example, 32 bytes pass as two blocks, 20 raise because 4 are left over, and 0 passes.
    // CTR has no such rule and takes any length.
    if (self->mode == AES_MODE_CBC && src.len % AES_BLOCKLEN != 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // Every check is done by now, so a length error leaves the destination unwritten. memmove
    // allows the two buffers to overlap or be the same one, as when encrypting in place.
    memmove(dest.buf, src.buf, src.len);
    return dest;
}

kel_obj_t aes_encrypt_into(kel_obj_t self_in, kel_obj_t src, kel_obj_t dest_in) {
    aesio_aes_obj_t *self = aes_of(self_in);
    kel_buffer_info_t dest = prepare(self, src, dest_in);
    uint8_t *buf = static_cast<uint8_t *>(dest.buf);
    switch (self->mode) {
        case AES_MODE_ECB:
            shared_module_aesio_encrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            shared_module_aesio_cbc_encrypt(&self->ctx, buf, dest.len);
            break;
        // Only CTR can arrive here, since checked_mode admits no fourth value. A new mode would
        // silently run as CTR unless it gets its own case.
        default:
            shared_module_aesio_ctr_xcrypt(&self->ctx, buf, dest.len);
            break;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(aes_encrypt_into_obj, aes_encrypt_into);

kel_obj_t aes_decrypt_into(kel_obj_t self_in, kel_obj_t src, kel_obj_t dest_in) {
    aesio_aes_obj_t *self = aes_of(self_in);
    kel_buffer_info_t dest = prepare(self, src, dest_in);
    uint8_t *buf = static_cast<uint8_t *>(dest.buf);
    switch (self->mode) {
        case AES_MODE_ECB:
            shared_module_aesio_decrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            shared_module_aesio_cbc_decrypt(&self->ctx, buf, dest.len);
            break;
        // CTR decrypts with the same call as encryption, because it XORs the data with a keystream
        // and a second XOR restores the text.
        default:
            shared_module_aesio_ctr_xcrypt(&self->ctx, buf, dest.len);
            break;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(aes_decrypt_into_obj, aes_decrypt_into);

// `mode` reads and writes; every other attribute comes from the type.
void aes_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (attr != KEL_QSTR_mode) {
        // The sentinel asks the caller to go on to the locals table, which is how the methods are
        // found.
        dest[1] = KEL_OBJ_SENTINEL;
        return;
    }
    aesio_aes_obj_t *self = aes_of(self_in);
    // A null dest[0] marks a read; otherwise a non-null dest[1] carries the value to store.
    if (dest[0] == KEL_OBJ_NULL) {
        dest[0] = KEL_OBJ_NEW_SMALL_INT(self->mode);
    } else if (dest[1] != KEL_OBJ_NULL) {
        // An unsupported value raises before the assignment, so the old mode stays. Clearing
        // dest[0] afterwards reports the store as done.
        self->mode = checked_mode(kel_obj_get_int(dest[1]));
        dest[0] = KEL_OBJ_NULL;
    }
}

constexpr kel_rom_map_elem_t aes_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_rekey), KEL_ROM_PTR(&aes_rekey_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_encrypt_into), KEL_ROM_PTR(&aes_encrypt_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_decrypt_into), KEL_ROM_PTR(&aes_decrypt_into_obj)},
};
KEL_DEFINE_CONST_DICT(aes_locals_dict, aes_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KEL_QSTR_AES, KEL_TYPE_FLAG_NONE, make_new, aes_make_new, attr,
    aes_attr, locals_dict, &aes_locals_dict);

namespace {

// Must list the same lengths that checked_key accepts.
const kel_rom_obj_tuple_t key_size_tuple = {
    {&kel_type_tuple}, 3, {KEL_OBJ_NEW_SMALL_INT(16), KEL_OBJ_NEW_SMALL_INT(24), KEL_OBJ_NEW_SMALL_INT(32)}};

constexpr kel_rom_map_elem_t aesio_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_aesio)},
    {KEL_ROM_QSTR(KEL_QSTR_AES), KEL_ROM_PTR(&aesio_aes_type)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_ECB), KEL_ROM_INT(AES_MODE_ECB)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_CBC), KEL_ROM_INT(AES_MODE_CBC)},
    {KEL_ROM_QSTR(KEL_QSTR_MODE_CTR), KEL_ROM_INT(AES_MODE_CTR)},
    {KEL_ROM_QSTR(KEL_QSTR_block_size), KEL_ROM_INT(AES_BLOCKLEN)},
    {KEL_ROM_QSTR(KEL_QSTR_key_size), KEL_ROM_PTR(&key_size_tuple)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_aesio_globals, aesio_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_aesio, kel_module_aesio_globals);
KEL_REGISTER_MODULE(KEL_QSTR_aesio, kel_module_aesio, KEL_MODULE_NON_EXTENSIBLE);
