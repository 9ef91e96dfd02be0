// The hashlib module: SHA-1 and SHA-256 digests computed incrementally by the
// PSA Crypto interface of Mbed TLS.
#include <string.h>

#include <psa/crypto.h>

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Offers hashing through objects made by hashlib_new, which picks the algorithm, sets up a PSA
// operation inside the object and feeds initial data through hash_update. Later updates add to
// that same operation, and hash_digest finishes a clone of it. Setup has to succeed before update
// or digest can use the operation. The extern gives the type external linkage, since a const at
// namespace scope is otherwise internal in C++.
extern const kel_obj_type_t hashlib_hash_type;

namespace {

// A running digest: the PSA operation record is plain memory in the object.
typedef struct _hashlib_hash_obj_t {
    kel_obj_base_t base;
    psa_hash_operation_t op;
    // Kept because the digest length is derived from it: 20 bytes for SHA-1, 32 for SHA-256.
    psa_algorithm_t alg;
} hashlib_hash_obj_t;

hashlib_hash_obj_t *hash_of(kel_obj_t self_in) {
    return KEL_OBJ_TO_PTR<hashlib_hash_obj_t>(self_in);
}

kel_obj_t hash_update(kel_obj_t self_in, kel_obj_t data) {
    kel_buffer_info_t buf;
    // Accepts objects that offer a readable buffer and raises for others.
    kel_get_buffer_raise(data, &buf, KEL_BUFFER_READ);
    (void)psa_hash_update(&hash_of(self_in)->op, static_cast<const uint8_t *>(buf.buf), buf.len);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(hash_update_obj, hash_update);

// Finishes a copy of the operation, so the object keeps accepting data.
kel_obj_t hash_digest(kel_obj_t self_in) {
    hashlib_hash_obj_t *self = hash_of(self_in);
    size_t size = PSA_HASH_LENGTH(self->alg);
    uint8_t out[PSA_HASH_MAX_SIZE];
    psa_hash_operation_t copy;
    // psa_hash_clone needs an initialised, inactive target, and all-zero is such a state.
    memset(&copy, 0, sizeof copy);
    (void)psa_hash_clone(&self->op, &copy);
    size_t got = 0;
    (void)psa_hash_finish(&copy, out, sizeof out, &got);
    return kel_obj_new_bytes(out, size);
}
KEL_DEFINE_CONST_FUN_OBJ_1(hash_digest_obj, hash_digest);

// Answers loads of digest_size itself. dest[0] is null on a load; other requests set the sentinel
// in dest[1] so that lookup goes on to the locals dictionary, where update and digest are.
void hash_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] == KEL_OBJ_NULL && attr == KEL_QSTR_digest_size) {
        dest[0] = KEL_OBJ_NEW_SMALL_INT(PSA_HASH_LENGTH(hash_of(self_in)->alg));
        return;
    }
    dest[1] = KEL_OBJ_SENTINEL; // methods come from the type's dictionary
}

constexpr kel_rom_map_elem_t hash_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&hash_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_digest), KEL_ROM_PTR(&hash_digest_obj)},
};
KEL_DEFINE_CONST_DICT(hash_locals_dict, hash_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(
    hashlib_hash_type, KEL_QSTR_Hash, KEL_TYPE_FLAG_NONE, attr, hash_attr, locals_dict, &hash_locals_dict);

namespace {

kel_obj_t hashlib_new(size_t n_args, const kel_obj_t *pos, kel_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_name, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_data, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t args[2];
    kel_arg_parse_all(n_args, pos, kw_args, 2, allowed, args);
    const char *name = kel_obj_str_get_str(args[ARG_name].u_obj);
    psa_algorithm_t alg;
    // The comparison is exact, so "SHA256" in capitals is refused.
    if (strcmp(name, "sha1") == 0) {
        alg = PSA_ALG_SHA_1;
    } else if (strcmp(name, "sha256") == 0) {
        alg = PSA_ALG_SHA_256;
    } else {
        kel_raise_ValueError(KEL_ERROR_TEXT("unsupported hash type"));
    }
    hashlib_hash_obj_t *self = kel_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // psa_hash_setup requires an initialised operation, so the zeroing comes before it.
    memset(&self->op, 0, sizeof self->op);
    self->alg = alg;
    // psa_crypto_init may be called repeatedly, so it runs for each new hash; the order of || has
    // the library ready before setup.
    if (psa_crypto_init() != PSA_SUCCESS || psa_hash_setup(&self->op, alg) != PSA_SUCCESS) {
        kel_raise_ValueError(KEL_ERROR_TEXT("unsupported hash type"));
    }
    kel_obj_t obj = KEL_OBJ_FROM_PTR(self);
    if (args[ARG_data].u_obj != kel_const_none) {
        // Same path as the update method: new with "ab" and then update with "c" hashes the same
        // bytes as new with "abc".
        hash_update(obj, args[ARG_data].u_obj);
    }
    return obj;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

constexpr kel_rom_map_elem_t hashlib_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_hashlib)},
    {KEL_ROM_QSTR(KEL_QSTR_new), KEL_ROM_PTR(&hashlib_new_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_hashlib_globals, hashlib_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_hashlib, kel_module_hashlib_globals);
KEL_REGISTER_MODULE(KEL_QSTR_hashlib, kel_module_hashlib, KEL_MODULE_NON_EXTENSIBLE);
