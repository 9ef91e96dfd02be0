// busio.I2C: the lock rule, buffer slices, and the driver's error codes as
// OSError. The pin constructor refuses: the board hands out its buses.
#include "shared-bindings/busio/I2C.h"

#include <errno.h>

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/buffer.h"

namespace {

// Gives Python programs access to an I2C controller that the device layer owns. A program takes
// the lock with try_lock(), then probes, scans or transfers, and gives the lock back with
// unlock(). Each transfer checks the lock, parses its arguments, cuts the buffers to their slices,
// calls one device-layer function and turns its result into None or an exception. The lock state
// lives in the object, so nothing is remembered here between calls. The constant below is the
// default for the end arguments and stands for a slice with no end given.
constexpr kel_int_t kSliceEnd = 2147483647;

// Checks that the lock is held but does not take it: a caller that skipped try_lock() gets
// RuntimeError. The methods that use it call it first, so a missing lock is reported before a bad
// argument.
busio_i2c_obj_t *locked(kel_obj_t self_in) {
    busio_i2c_obj_t *self = KEL_OBJ_TO_PTR<busio_i2c_obj_t>(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// Returns only for 0; any other value ends in an exception, so callers may treat the line after it
// as success. The comparisons use the C library's names while the raised numbers are literals,
// which keeps the numbers Python sees independent of errno.h. A result of -EBUSY gives 16, and a
// code not singled out, such as -ETIMEDOUT, gives 5.
void check_result(int result) {
    if (result == 0) {
        return;
    }
    if (result == -ENOTSUP) {
        kel_raise_OSError(95); // EOPNOTSUPP
    }
    if (result == -EBUSY) {
        kel_raise_OSError(16); // EBUSY
    }
    kel_raise_OSError(5); // EIO
}

// Never produces an object. The arguments are still parsed and both pins validated, so a wrong
// argument or pin gets its own error before the general refusal.
kel_obj_t i2c_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_scl, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_sda, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_frequency, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 100000}},
        {KEL_QSTR_timeout, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 255}},
    };
    kel_arg_val_t vals[4];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    validate_obj_is_free_pin(vals[ARG_scl].u_obj, KEL_QSTR_scl);
    validate_obj_is_free_pin(vals[ARG_sda].u_obj, KEL_QSTR_sda);
    // The raise does not return, which is why no return statement follows. The cast gives the
    // variadic argument the type that %q reads.
    kel_raise_NotImplementedError_varg(
        KEL_ERROR_TEXT("%q: use board.I2C0() or board.I2C1()"), (qstr)KEL_QSTR_I2C);
}

// Changes nothing: the object stays usable and a held lock stays held. It also serves as __del__
// and as the work of __exit__.
kel_obj_t i2c_deinit(kel_obj_t self_in) {
    (void)self_in;
    return kel_const_none;
}

// Hands back the same object without taking the lock, so the body of a with block still has to
// call try_lock().
kel_obj_t i2c_enter(kel_obj_t self_in) {
    return self_in;
}

// args holds self and the three exception values of the with statement. Those three are ignored,
// and the None result lets an exception from the block carry on.
kel_obj_t i2c_exit(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    return i2c_deinit(args[0]);
}

// Failure to get the lock is a False result, not an exception, so the program has to test it
// before going on.
kel_obj_t i2c_try_lock(kel_obj_t self_in) {
    return KEL_OBJ_NEW_BOOL(common_hal_busio_i2c_try_lock(KEL_OBJ_TO_PTR<busio_i2c_obj_t>(self_in)));
}

kel_obj_t i2c_unlock(kel_obj_t self_in) {
    common_hal_busio_i2c_unlock(KEL_OBJ_TO_PTR<busio_i2c_obj_t>(self_in));
    return kel_const_none;
}

// The answer is a plain bool that does not pass through check_result, so an address nobody answers
// is False and not an OSError.
kel_obj_t i2c_probe(kel_obj_t self_in, kel_obj_t address) {
    busio_i2c_obj_t *self = locked(self_in);
    return KEL_OBJ_NEW_BOOL(common_hal_busio_i2c_probe(self, (uint8_t)kel_obj_get_int(address)));
}

kel_obj_t i2c_scan(kel_obj_t self_in) {
    busio_i2c_obj_t *self = locked(self_in);
    kel_obj_t found = kel_obj_new_list(0, nullptr);
    // 8 to 119 is 0x08 to 0x77, the 7-bit addresses left after the reserved groups at both ends.
    // That makes 112 probes, and the list comes out in ascending order, or empty if nothing
    // answers.
    for (int address = 8; address <= 119; address++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)address)) {
            kel_obj_list_append(found, KEL_OBJ_NEW_SMALL_INT(address));
        }
    }
    return found;
}

// These values index vals, so their order must match the rows of transfer_args. Both are shared by
// readfrom_into and writeto.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
const kel_arg_t transfer_args[] = {
    {KEL_QSTR_address, KEL_ARG_REQUIRED | KEL_ARG_INT, {.u_int = 0}},
    {KEL_QSTR_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
    {KEL_QSTR_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
    {KEL_QSTR_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
};

// args[0] is self; the parser gets the rest, hence n_args - 1 and args + 1.
kel_obj_t i2c_readfrom_into(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 4, transfer_args, vals);
    uint8_t *data;
    // Write access is requested because the received bytes are stored in the caller's buffer.
    size_t len = buffer_arg_slice(
        vals[ARG_buffer].u_obj, KEL_BUFFER_WRITE, vals[ARG_start].u_int, vals[ARG_end].u_int, &data);
    // An empty slice is refused here, before the bus is touched; writeto has no such check.
    kel_arg_validate_length_min(len, 1, KEL_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)vals[ARG_address].u_int, data, len));
    return kel_const_none;
}

// Parses like readfrom_into but needs only read access to the buffer. An empty slice is passed on
// with length 0.
kel_obj_t i2c_writeto(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 4, transfer_args, vals);
    uint8_t *data;
    size_t len = buffer_arg_slice(
        vals[ARG_buffer].u_obj, KEL_BUFFER_READ, vals[ARG_start].u_int, vals[ARG_end].u_int, &data);
    check_result(common_hal_busio_i2c_write(self, (uint16_t)vals[ARG_address].u_int, data, len));
    return kel_const_none;
}

// The two slices are independent and may differ in length, for example 1 byte out and 6 bytes in.
// Only the incoming one must hold at least one byte.
kel_obj_t i2c_writeto_then_readfrom(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // Hides the enum of the same names above; the order must follow the seven rows below.
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_address, KEL_ARG_REQUIRED | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_out_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_in_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_out_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_out_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
        {KEL_QSTR_in_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_in_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
    };
    busio_i2c_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[7];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 7, allowed, vals);
    uint8_t *out_data;
    size_t out_len = buffer_arg_slice(vals[ARG_out_buffer].u_obj, KEL_BUFFER_READ, vals[ARG_out_start].u_int,
        vals[ARG_out_end].u_int, &out_data);
    uint8_t *in_data;
    size_t in_len = buffer_arg_slice(vals[ARG_in_buffer].u_obj, KEL_BUFFER_WRITE, vals[ARG_in_start].u_int,
        vals[ARG_in_end].u_int, &in_data);
    kel_arg_validate_length_min(in_len, 1, KEL_QSTR_in_buffer);
    // Both halves go down in a single call, so one result covers the write and the read together.
    check_result(common_hal_busio_i2c_write_read(
        self, (uint16_t)vals[ARG_address].u_int, out_data, out_len, in_data, in_len));
    return kel_const_none;
}

KEL_DEFINE_CONST_FUN_OBJ_1(i2c_deinit_obj, i2c_deinit);
KEL_DEFINE_CONST_FUN_OBJ_1(i2c_enter_obj, i2c_enter);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2c_exit_obj, 4, 4, i2c_exit);
KEL_DEFINE_CONST_FUN_OBJ_1(i2c_try_lock_obj, i2c_try_lock);
KEL_DEFINE_CONST_FUN_OBJ_1(i2c_unlock_obj, i2c_unlock);
KEL_DEFINE_CONST_FUN_OBJ_2(i2c_probe_obj, i2c_probe);
KEL_DEFINE_CONST_FUN_OBJ_1(i2c_scan_obj, i2c_scan);
// The minimum of 1 counts only self; the required arguments are enforced by the parse tables. That
// guarantees args[0] exists and n_args - 1 does not wrap below zero.
KEL_DEFINE_CONST_FUN_OBJ_KW(i2c_readfrom_into_obj, 1, i2c_readfrom_into);
KEL_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_obj, 1, i2c_writeto);
KEL_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_then_readfrom_obj, 1, i2c_writeto_then_readfrom);

const kel_rom_map_elem_t i2c_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_deinit), KEL_ROM_PTR(&i2c_deinit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&i2c_deinit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&i2c_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&i2c_exit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_probe), KEL_ROM_PTR(&i2c_probe_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_scan), KEL_ROM_PTR(&i2c_scan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_try_lock), KEL_ROM_PTR(&i2c_try_lock_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unlock), KEL_ROM_PTR(&i2c_unlock_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readfrom_into), KEL_ROM_PTR(&i2c_readfrom_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_writeto), KEL_ROM_PTR(&i2c_writeto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_writeto_then_readfrom), KEL_ROM_PTR(&i2c_writeto_then_readfrom_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(busio_i2c_locals_dict, i2c_locals_table);

// Stands outside the unnamed namespace because the header declares it extern. No accessor flag is
// needed, as the table holds only methods and no properties.
KEL_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KEL_QSTR_I2C, KEL_TYPE_FLAG_NONE, make_new, i2c_make_new,
    locals_dict, &busio_i2c_locals_dict);
