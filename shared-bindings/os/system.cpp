// os.uname and os.urandom: what the system is, and random bytes from the
// RTOS's cryptographically secure source.
#include <zephyr/random/random.h>

#include "py/builtin.h"
#include "py/exception.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/system.h"

namespace {

// Supplies two functions to the os module's table. uname returns the same constant tuple at each
// call, its strings fixed at build time, while urandom fills a new bytes object from Zephyr's
// secure generator and raises if that fails.
KEL_DEFINE_STR_OBJ(os_uname_release_obj, ORRERY_FIRMWARE_VERSION);
// __DATE__ is the day this file was compiled, so a build that reuses its object file keeps the
// older date.
KEL_DEFINE_STR_OBJ(os_uname_version_obj, ORRERY_FIRMWARE_VERSION " on " __DATE__);
KEL_DEFINE_STR_OBJ(os_uname_machine_obj, "Raspberry Pi Pico 2 with rp2350a");

constexpr qstr os_uname_fields[] = {
    KEL_QSTR_sysname,
    KEL_QSTR_nodename,
    KEL_QSTR_release,
    KEL_QSTR_version,
    KEL_QSTR_machine,
};

// An attribute tuple in flash: the items, then its field names.
struct os_uname_tuple_t {
    kel_obj_base_t base;
    size_t len;
    // Five values, then the pointer to the field names, which len leaves out. The names must stay
    // in the order of the values.
    kel_obj_t items[6];
};

const os_uname_tuple_t os_uname_info = {
    {&kel_type_attrtuple},
    5,
    {
        KEL_ROM_QSTR(KEL_QSTR_rp2350a),
        KEL_ROM_QSTR(KEL_QSTR_rp2350a),
        KEL_ROM_PTR(&os_uname_release_obj),
        KEL_ROM_PTR(&os_uname_version_obj),
        KEL_ROM_PTR(&os_uname_machine_obj),
        KEL_ROM_PTR(os_uname_fields),
    },
};

kel_obj_t os_uname(void) {
    return KEL_OBJ_FROM_PTR(&os_uname_info);
}

kel_obj_t os_urandom(kel_obj_t n_in) {
    kel_int_t n = kel_obj_get_int(n_in);
    if (n < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("negative length"));
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)n);
    if (n > 0 && sys_csrand_get(vstr.buf, (size_t)n) != 0) {
        // Released before the raise, which does not come back here.
        vstr_clear(&vstr);
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("no random source"));
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}

} // namespace

KEL_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);
KEL_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);
