// busio.SPI: configuration checks, the lock rule, buffer slices; any
// transfer failure is OSError EIO. The pin constructor refuses.
#include "shared-bindings/busio/SPI.h"

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/buffer.h"

namespace {

// Gives Python programs access to an SPI controller: its settings, one-way transfers and transfers
// in both directions at once. A program takes the lock, may call configure(), runs its transfers
// and then unlocks. Those calls share one path: check the lock, parse, validate, call the device
// layer, and raise if it reports failure. Reading the frequency goes straight to the device layer
// without the lock. The constant below is the default end of a slice when the program gives none.
constexpr kel_int_t kSliceEnd = 2147483647;

// Tests for the lock without acquiring it and raises RuntimeError if it is not held. Running it
// before the parser means no argument is looked at for a caller without the lock.
busio_spi_obj_t *locked(kel_obj_t self_in) {
    busio_spi_obj_t *self = KEL_OBJ_TO_PTR<busio_spi_obj_t>(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// The device layer reports only success or failure, so the cause is not known here and one error
// number covers them all. Rejected settings in configure() end here just like a failed transfer.
void check_ok(bool ok) {
    if (!ok) {
        kel_raise_OSError(5); // EIO
    }
}

// Raises on every path. Argument and pin mistakes are reported first, each with its own error, and
// the refusal comes last.
kel_obj_t spi_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_clock, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_MOSI, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
        {KEL_QSTR_MISO, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
        {KEL_QSTR_half_duplex, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
    };
    kel_arg_val_t vals[4];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    validate_obj_is_free_pin(vals[ARG_clock].u_obj, KEL_QSTR_clock);
    // None is allowed for either data pin and shows up as a null pointer, which the test below
    // relies on.
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[ARG_MOSI].u_obj, KEL_QSTR_MOSI);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[ARG_MISO].u_obj, KEL_QSTR_MISO);
    // One data line is enough, since a bus may only send or only receive. With both left at their
    // None default this ValueError comes before the refusal.
    if (mosi == nullptr && miso == nullptr) {
        kel_raise_ValueError(KEL_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("%q: use board.SPI()"), (qstr)KEL_QSTR_SPI);
}

// Leaves the controller, its settings and the lock as they are; __del__ and __exit__ end up here
// too.
kel_obj_t spi_deinit(kel_obj_t self_in) {
    (void)self_in;
    return kel_const_none;
}

// Entering a with block does not lock the bus; the block has to do that itself.
kel_obj_t spi_enter(kel_obj_t self_in) {
    return self_in;
}

// Called with self and three exception values, of which only self is used. Returning None means an
// exception raised in the block is not swallowed.
kel_obj_t spi_exit(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    return spi_deinit(args[0]);
}

// Settings left out go back to the defaults below instead of keeping their last value. After
// configure(polarity=1), a call of configure(baudrate=1000000) sets polarity to 0 again, so a
// program must repeat each setting it wants to keep.
kel_obj_t spi_configure(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_baudrate, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 100000}},
        {KEL_QSTR_polarity, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_phase, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_bits, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 4, allowed, vals);
    // All four checks run before the device layer is called, so a bad value leaves the current
    // settings alone. Polarity and phase together select the usual SPI mode as 2 * polarity +
    // phase; polarity 1 with phase 0 is mode 2.
    kel_int_t polarity = kel_arg_validate_int_range(vals[ARG_polarity].u_int, 0, 1, KEL_QSTR_polarity);
    kel_int_t phase = kel_arg_validate_int_range(vals[ARG_phase].u_int, 0, 1, KEL_QSTR_phase);
    // Only 8 and 9 pass; 7 or 16 raises.
    kel_int_t bits = kel_arg_validate_int_range(vals[ARG_bits].u_int, 8, 9, KEL_QSTR_bits);
    // The minimum of 1 rules out a zero clock and keeps the cast to uint32_t below from turning a
    // negative number into a huge one.
    kel_int_t baudrate = kel_arg_validate_int_min(vals[ARG_baudrate].u_int, 1, KEL_QSTR_baudrate);
    check_ok(common_hal_busio_spi_configure(
        self, (uint32_t)baudrate, (uint8_t)polarity, (uint8_t)phase, (uint8_t)bits));
    return kel_const_none;
}

// Gives False when the lock could not be taken; nothing is raised, so the result must be checked.
kel_obj_t spi_try_lock(kel_obj_t self_in) {
    return KEL_OBJ_NEW_BOOL(common_hal_busio_spi_try_lock(KEL_OBJ_TO_PTR<busio_spi_obj_t>(self_in)));
}

// Goes to the device layer without the locked() check that the transfers make.
kel_obj_t spi_unlock(kel_obj_t self_in) {
    common_hal_busio_spi_unlock(KEL_OBJ_TO_PTR<busio_spi_obj_t>(self_in));
    return kel_const_none;
}

// An empty slice is not refused here; it reaches the device layer with length 0.
kel_obj_t spi_write(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
    };
    busio_spi_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed, vals);
    uint8_t *data;
    // With a 10-byte buffer, start=2 and end=6 select 4 bytes. Read access is enough because the
    // data is only sent.
    size_t len = buffer_arg_slice(
        vals[ARG_buffer].u_obj, KEL_BUFFER_READ, vals[ARG_start].u_int, vals[ARG_end].u_int, &data);
    check_ok(common_hal_busio_spi_write(self, data, len));
    return kel_const_none;
}

// SPI clocks a byte out for each byte in, so a read also needs something to send; write_value
// chooses it.
kel_obj_t spi_readinto(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
        {KEL_QSTR_write_value, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 4, allowed, vals);
    uint8_t *data;
    size_t len = buffer_arg_slice(
        vals[ARG_buffer].u_obj, KEL_BUFFER_WRITE, vals[ARG_start].u_int, vals[ARG_end].u_int, &data);
    // Checked before the cast to uint8_t, which would otherwise turn 256 into 0 without a word.
    kel_int_t write_value =
        kel_arg_validate_int_range(vals[ARG_write_value].u_int, 0, 255, KEL_QSTR_write_value);
    check_ok(common_hal_busio_spi_read(self, data, len, (uint8_t)write_value));
    return kel_const_none;
}

// Sends and receives at the same time, so each outgoing byte is paired with one incoming byte.
kel_obj_t spi_write_readinto(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_out_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_in_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_out_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_out_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
        {KEL_QSTR_in_start, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_in_end, KEL_ARG_KW_ONLY | KEL_ARG_INT, {.u_int = kSliceEnd}},
    };
    busio_spi_obj_t *self = locked(args[0]);
    kel_arg_val_t vals[6];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 6, allowed, vals);
    uint8_t *out_data;
    size_t out_len = buffer_arg_slice(vals[ARG_out_buffer].u_obj, KEL_BUFFER_READ, vals[ARG_out_start].u_int,
        vals[ARG_out_end].u_int, &out_data);
    uint8_t *in_data;
    size_t in_len = buffer_arg_slice(vals[ARG_in_buffer].u_obj, KEL_BUFFER_WRITE, vals[ARG_in_start].u_int,
        vals[ARG_in_end].u_int, &in_data);
    // The slices have to match, not the whole buffers: out 0 to 4 with in 2 to 6 is fine, as both
    // are 4 bytes. Past this point out_len serves for both sides, so without the test a shorter
    // input slice would be overrun.
    if (out_len != in_len) {
        kel_raise_ValueError(KEL_ERROR_TEXT("buffer slices must be of equal length"));
    }
    check_ok(common_hal_busio_spi_transfer(self, out_data, in_data, out_len));
    return kel_const_none;
}

// Asks the device layer for the frequency instead of echoing the argument of configure(). It works
// without the lock.
kel_obj_t spi_get_frequency(kel_obj_t self_in) {
    return kel_obj_new_int_from_uint(
        common_hal_busio_spi_get_frequency(KEL_OBJ_TO_PTR<busio_spi_obj_t>(self_in)));
}

KEL_DEFINE_CONST_FUN_OBJ_1(spi_deinit_obj, spi_deinit);
KEL_DEFINE_CONST_FUN_OBJ_1(spi_enter_obj, spi_enter);
// Exactly four arguments: self plus the exception type, value and traceback.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spi_exit_obj, 4, 4, spi_exit);
KEL_DEFINE_CONST_FUN_OBJ_KW(spi_configure_obj, 1, spi_configure);
KEL_DEFINE_CONST_FUN_OBJ_1(spi_try_lock_obj, spi_try_lock);
KEL_DEFINE_CONST_FUN_OBJ_1(spi_unlock_obj, spi_unlock);
KEL_DEFINE_CONST_FUN_OBJ_KW(spi_write_obj, 1, spi_write);
KEL_DEFINE_CONST_FUN_OBJ_KW(spi_readinto_obj, 1, spi_readinto);
KEL_DEFINE_CONST_FUN_OBJ_KW(spi_write_readinto_obj, 1, spi_write_readinto);
KEL_DEFINE_CONST_FUN_OBJ_1(spi_get_frequency_obj, spi_get_frequency);

// The slots are getter, setter and deleter; with the last two None, frequency is read-only.
const kel_obj_property_t spi_frequency_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&spi_get_frequency_obj), kel_const_none, kel_const_none}};

// Names reach Python only through this table, so a new method needs a function object above and a
// row here.
const kel_rom_map_elem_t spi_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_deinit), KEL_ROM_PTR(&spi_deinit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&spi_deinit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&spi_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&spi_exit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_configure), KEL_ROM_PTR(&spi_configure_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_try_lock), KEL_ROM_PTR(&spi_try_lock_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unlock), KEL_ROM_PTR(&spi_unlock_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&spi_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&spi_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write_readinto), KEL_ROM_PTR(&spi_write_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_frequency), KEL_ROM_PTR(&spi_frequency_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(busio_spi_locals_dict, spi_locals_table);

// The special-accessors flag makes attribute lookup honour the frequency property; without it a
// program would get the property object and not the number.
KEL_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KEL_QSTR_SPI, KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, make_new,
    spi_make_new, locals_dict, &busio_spi_locals_dict);
