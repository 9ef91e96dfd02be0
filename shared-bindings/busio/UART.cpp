// busio.UART: the serial-port object of a UART, a byte stream (read, readinto,
// readline, readlines, write, flush) with its queue sizes, connection state,
// time-outs and buffer resets. board.UART() hands out the board's one; the USB
// serial channels' objects (usb_cdc.Serial) share these members. The type
// itself cannot be constructed.
#include "shared-bindings/busio/UART.h"

#include <math.h>

#include "py/exception.h"
#include "py/runtime.h"

namespace {

// Poll flags (as the select module asks for them).
constexpr uintptr_t POLL_RD = 1;
constexpr uintptr_t POLL_WR = 4;

// Longest time-out accepted, in seconds (about 31 years).
constexpr float MAX_TIMEOUT_SECONDS = 1e9f;

// Reinterprets the object pointer, so any object that uses these members must have the layout of
// busio_uart_obj_t.
busio_uart_obj_t *serial_of(kel_obj_t self_in) {
    return static_cast<busio_uart_obj_t *>(KEL_OBJ_TO_PTR(self_in));
}

// Stream protocol read. The result may be smaller than size when a byte does not arrive within the
// timeout, and errcode stays unset because running out of time is not reported as an error.
uintptr_t serial_read(kel_obj_t self_in, void *buf, uintptr_t size, int *errcode) {
    (void)errcode;
    // A request for nothing returns before the waiting read, so it neither waits nor runs
    // background work.
    if (size == 0) {
        return 0;
    }
    return common_hal_busio_uart_read_waiting(serial_of(self_in), static_cast<uint8_t *>(buf), size);
}

// The count from the device layer is passed on as it is. A short write therefore shows up as a
// smaller number and not through errcode.
uintptr_t serial_write(kel_obj_t self_in, const void *buf, uintptr_t size, int *errcode) {
    (void)errcode;
    return common_hal_busio_uart_write(serial_of(self_in), static_cast<const uint8_t *>(buf), size);
}

// Answers polls and flushes; other requests fail with EINVAL.
uintptr_t serial_ioctl(kel_obj_t self_in, uintptr_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = serial_of(self_in);
    switch (request) {
        case KEL_STREAM_POLL: {
            uintptr_t ready = 0;
            // One queued byte is enough to count as readable; the check does not take it from the
            // queue.
            if ((arg & POLL_RD) && common_hal_busio_uart_rx_characters_available(self) > 0) {
                ready |= POLL_RD;
            }
            // Writing is reported as possible whenever it was asked about. With arg 5 (read and
            // write) the result is 5 if bytes are queued and 4 if not; with arg 1 and an empty
            // queue it is 0.
            return ready | (arg & POLL_WR);
        }
        // Reports success at once, in line with out_waiting, which is a constant 0.
        case KEL_STREAM_FLUSH:
            return 0;
        default:
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
    }
}

// Seconds as a float, None for waiting forever.
kel_obj_t seconds_obj(float seconds) {
    // The reverse of seconds_arg: the negative value that means no limit becomes None again.
    return seconds < 0.0f ? kel_const_none : kel_obj_new_float(seconds);
}

// None, or a number of seconds from 0 up; -1 stands for waiting forever.
float seconds_arg(kel_obj_t value, qstr name) {
    // None is the only way to get the -1 marker, since a negative number from the program is
    // refused below.
    if (value == kel_const_none) {
        return -1.0f;
    }
    float seconds = kel_obj_get_float(value);
    // Written as a negated >= so that NaN fails too, because every comparison with NaN is false.
    // Infinity passes that half and is caught by isfinite; a program that wants no limit has to
    // use None.
    if (!(seconds >= 0.0f) || !isfinite(seconds)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be None or a number of seconds >= 0"), name);
    }
    // Larger finite values are lowered, not refused: 2e9 becomes 1e9. In ticks of 100 us that is
    // 1e13, which needs a 64-bit count.
    return seconds > MAX_TIMEOUT_SECONDS ? MAX_TIMEOUT_SECONDS : seconds;
}

// Refuses without looking at the arguments, unlike the I2C and SPI constructors, which validate
// their pins first.
kel_obj_t uart_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("%q: use board.UART()"), (qstr)KEL_QSTR_UART);
}

// Gives the number of bytes that can be read without waiting.
kel_obj_t serial_get_in_waiting(kel_obj_t self_in) {
    return kel_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(serial_of(self_in)));
}

// A constant, as no output queue is kept at this level.
kel_obj_t serial_get_out_waiting(kel_obj_t self_in) {
    (void)self_in;
    return KEL_OBJ_NEW_SMALL_INT(0);
}

// Derived from the deinited state of the device layer, inverted.
kel_obj_t serial_get_connected(kel_obj_t self_in) {
    return KEL_OBJ_NEW_BOOL(!common_hal_busio_uart_deinited(serial_of(self_in)));
}

kel_obj_t serial_get_timeout(kel_obj_t self_in) {
    return seconds_obj(common_hal_busio_uart_get_timeout(serial_of(self_in)));
}

// The value is converted before the setter runs, so a refused one raises and leaves the old
// timeout in place.
kel_obj_t serial_set_timeout(kel_obj_t self_in, kel_obj_t value) {
    common_hal_busio_uart_set_timeout(serial_of(self_in), seconds_arg(value, KEL_QSTR_timeout));
    return kel_const_none;
}

kel_obj_t serial_get_write_timeout(kel_obj_t self_in) {
    return seconds_obj(common_hal_busio_uart_get_write_timeout(serial_of(self_in)));
}

// Passes its own name along so that the error message says write_timeout and not timeout.
kel_obj_t serial_set_write_timeout(kel_obj_t self_in, kel_obj_t value) {
    common_hal_busio_uart_set_write_timeout(serial_of(self_in), seconds_arg(value, KEL_QSTR_write_timeout));
    return kel_const_none;
}

// Received bytes that no read has taken yet are thrown away.
kel_obj_t serial_reset_input_buffer(kel_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(serial_of(self_in));
    return kel_const_none;
}

// Has nothing to discard, but keeps the member available to programs that call it on any serial
// port.
kel_obj_t serial_reset_output_buffer(kel_obj_t self_in) {
    (void)self_in;
    return kel_const_none;
}

KEL_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_obj, serial_get_in_waiting);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_obj, serial_get_out_waiting);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_obj, serial_get_connected);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_obj, serial_get_timeout);
KEL_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_obj, serial_set_timeout);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_obj, serial_get_write_timeout);
KEL_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_obj, serial_set_write_timeout);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);
KEL_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

// Only the getter slot is filled, so a program can read in_waiting but not assign it; out_waiting
// and connected are built the same way.
const kel_obj_property_t serial_in_waiting_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&serial_get_in_waiting_obj), kel_const_none, kel_const_none}};
const kel_obj_property_t serial_out_waiting_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&serial_get_out_waiting_obj), kel_const_none, kel_const_none}};
const kel_obj_property_t serial_connected_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&serial_get_connected_obj), kel_const_none, kel_const_none}};
// Getter and setter are both present, which makes timeout assignable; the None in the third slot
// rules out deleting it.
const kel_obj_property_t serial_timeout_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&serial_get_timeout_obj), KEL_OBJ_FROM_PTR(&serial_set_timeout_obj), kel_const_none}};
const kel_obj_property_t serial_write_timeout_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&serial_get_write_timeout_obj), KEL_OBJ_FROM_PTR(&serial_set_write_timeout_obj),
        kel_const_none}};

// The read, write and flush rows are the runtime's generic stream functions. They reach the port
// through the type's stream protocol, so a type that borrows this table must also supply a
// protocol such as busio_uart_stream_p.
const kel_rom_map_elem_t serial_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_in_waiting), KEL_ROM_PTR(&serial_in_waiting_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_out_waiting), KEL_ROM_PTR(&serial_out_waiting_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_connected), KEL_ROM_PTR(&serial_connected_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_timeout), KEL_ROM_PTR(&serial_timeout_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write_timeout), KEL_ROM_PTR(&serial_write_timeout_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reset_input_buffer), KEL_ROM_PTR(&serial_reset_input_buffer_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reset_output_buffer), KEL_ROM_PTR(&serial_reset_output_buffer_obj)},
};

} // namespace

// Visible outside, like the protocol below, because the header exports both for other serial-port
// types.
KEL_DEFINE_CONST_DICT(busio_uart_locals_dict, serial_locals_table);

// Filled by position: read, write and ioctl must stay in this order after the first slot.
const kel_stream_p_t busio_uart_stream_p = {0, serial_read, serial_write, serial_ioctl, 0, 0, 0, 0};

// The accessor flag makes the properties work as attributes, and the stream-iterator flag lets a
// for loop over the object yield lines through the same protocol.
KEL_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KEL_QSTR_UART,
    KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS | KEL_TYPE_FLAG_ITER_IS_STREAM, make_new, uart_make_new, iternext,
    kel_stream_unbuffered_iter, protocol, &busio_uart_stream_p, locals_dict, &busio_uart_locals_dict);
