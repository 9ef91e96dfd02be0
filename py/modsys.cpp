// The sys module: interpreter identification, the argument list, module
// registry and search path, the console streams, exit and print_exception.
#include "py/builtin.h"
#include "py/exception.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Builds sys mostly from constant objects, with argv and modules pointing into live interpreter
// state. The three console streams share one type and differ only in their descriptor, which the
// read, write and poll code tests when called through stdio_stream_p. Exit works by raising
// SystemExit, and print_exception prints to the console or to a stream the caller supplies. The
// implementation entry uses a small tuple type of its own that adds access by field name.
constexpr int STDIO_EPERM = 1;

// ---------------------------------------------------------------------------
// Console streams.
// ---------------------------------------------------------------------------

// Reads exactly size bytes (fewer only when the console input has ended),
// each carriage return as a line feed. Only descriptor 0 reads.
uintptr_t stdio_read(kel_obj_t self_in, void *buf, uintptr_t size, int *errcode) {
    if (KEL_OBJ_TO_PTR<kel_obj_sys_stdio_t>(self_in)->fd != 0) {
        *errcode = STDIO_EPERM;
        return KEL_STREAM_ERROR;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    uintptr_t n = 0;
    while (n < size) {
        int c = kel_hal_stdin_rx_chr();
        if (c < 0) {
            // A negative value means the input has ended. The bytes read so far are still
            // returned, so a result of 0 for a nonzero size marks end of file.
            break;
        }
        // Each byte is converted alone, so a carriage return followed by a line feed arrives as
        // two line feeds.
        p[n++] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return n;
}

// Descriptors 1 and 2 go to the same console output, so stderr is not kept apart from stdout.
uintptr_t stdio_write(kel_obj_t self_in, const void *buf, uintptr_t size, int *errcode) {
    if (KEL_OBJ_TO_PTR<kel_obj_sys_stdio_t>(self_in)->fd == 0) {
        *errcode = STDIO_EPERM;
        return KEL_STREAM_ERROR;
    }
    kel_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

uintptr_t stdio_ioctl(kel_obj_t self_in, uintptr_t request, uintptr_t arg, int *errcode) {
    // Flushing has nothing to do (output is not buffered) and closing a
    // console stream does nothing; both succeed.
    if (request == KEL_STREAM_FLUSH || request == KEL_STREAM_CLOSE) {
        return 0;
    }
    // Readable when console input is waiting (stdin only); never writable.
    if (request == KEL_STREAM_POLL) {
        return KEL_OBJ_TO_PTR<kel_obj_sys_stdio_t>(self_in)->fd == 0 ? kel_hal_stdio_poll(arg) : 0;
    }
    *errcode = KEL_EINVAL;
    // Any other request fails with KEL_EINVAL, for reading and writing streams alike.
    return KEL_STREAM_ERROR;
}

void stdio_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<io.TextIOWrapper %d>", KEL_OBJ_TO_PTR<kel_obj_sys_stdio_t>(self_in)->fd);
}

// Initialised by position, so the entries must follow the member order of kel_stream_p_t.
constexpr kel_stream_p_t stdio_stream_p = {
    0,
    stdio_read,
    stdio_write,
    stdio_ioctl,
    1,
    0,
    0,
    0,
};

// All three streams share these methods, so stdin has write and stdout has read. The wrong
// direction is refused by the descriptor tests in stdio_read and stdio_write, not by a missing
// method.
constexpr kel_rom_map_elem_t stdio_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
};
KEL_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_sys_stdio, KEL_QSTR_FileIO, KEL_TYPE_FLAG_ITER_IS_STREAM, print,
    stdio_print, iternext, kel_stream_unbuffered_iter, protocol, &stdio_stream_p, locals_dict,
    &stdio_locals_dict);

// The number is the descriptor that the stdio functions test: 0 may only read, 1 and 2 may only
// write.
const kel_obj_sys_stdio_t kel_sys_stdin_obj = {{&kel_type_sys_stdio}, 0};
const kel_obj_sys_stdio_t kel_sys_stdout_obj = {{&kel_type_sys_stdio}, 1};
const kel_obj_sys_stdio_t kel_sys_stderr_obj = {{&kel_type_sys_stdio}, 2};

namespace {

// ---------------------------------------------------------------------------
// exit and print_exception.
// ---------------------------------------------------------------------------

kel_obj_t sys_exit(size_t n_args, const kel_obj_t *args) {
    // nlr_raise does not return, which is why no value follows it. The optional argument is
    // carried in the exception, so exit(3) raises SystemExit with 3.
    nlr_raise(kel_obj_new_exception_args(&kel_type_SystemExit, n_args, args));
}

kel_obj_t sys_print_exception(size_t n_args, const kel_obj_t *args) {
    // Lives on this call's stack, so the print pointer set to it below must not be kept after the
    // return.
    kel_print_t stream_print;
    const kel_print_t *print = &kel_sys_stdout_print;
    if (n_args == 2) {
        // Raises if the object cannot be written to. This comes before the exception check, so
        // when both arguments are wrong the stream is the one reported.
        kel_get_stream_raise(args[1], KEL_STREAM_OP_WRITE);
        stream_print.data = KEL_OBJ_TO_PTR(args[1]);
        stream_print.print_strn = kel_stream_write_adaptor;
        print = &stream_print;
    }
    if (!kel_obj_is_exception_instance(args[0])) {
        kel_raise_TypeError(KEL_ERROR_TEXT("print_exception() arg must be an exception"));
    }
    kel_obj_print_exception(print, args[0]);
    return kel_const_none;
}

KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_print_exception_obj, 1, 2, sys_print_exception);

// ---------------------------------------------------------------------------
// Constant values.
// ---------------------------------------------------------------------------

KEL_DEFINE_STR_OBJ(sys_version_obj, "3.4.0; Orrery " ORRERY_FIRMWARE_VERSION " on " __DATE__);

// Repeats the 3.4.0 at the start of sys_version_obj; change the two together.
constexpr kel_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&kel_type_tuple}, 3, {KEL_OBJ_NEW_SMALL_INT(3), KEL_OBJ_NEW_SMALL_INT(4), KEL_OBJ_NEW_SMALL_INT(0)}};

// Two layers are needed so that ORRERY_FIRMWARE_VERSION_TUPLE is expanded and split at its commas
// before a, b and c are matched. With one layer it would count as a single argument.
#define VERSION_SMALL_INTS_(a, b, c) \
    { KEL_OBJ_NEW_SMALL_INT(a), KEL_OBJ_NEW_SMALL_INT(b), KEL_OBJ_NEW_SMALL_INT(c) }
#define VERSION_SMALL_INTS(...) VERSION_SMALL_INTS_(__VA_ARGS__)
constexpr kel_rom_obj_tuple_t<3> sys_impl_version_obj = {
    {&kel_type_tuple}, 3, VERSION_SMALL_INTS(ORRERY_FIRMWARE_VERSION_TUPLE)};
#undef VERSION_SMALL_INTS
#undef VERSION_SMALL_INTS_

KEL_DEFINE_STR_OBJ(sys_impl_machine_obj, "Raspberry Pi Pico 2 with rp2350a");

// sys.maxsize is a constant heap integer: 0x7fff_ffff does not fit a small one.
constexpr mpz_dig_t sys_maxsize_digits[] = {0xffff, 0x7fff};
// Digits are stored lowest first: 0x7fff * 65536 + 0xffff = 2147483647. The second field marks
// them as fixed, so mpz_deinit does not free them and growing them is refused.
const kel_obj_int_t sys_maxsize_obj = {
    {&kel_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_digits)}};

// An attribute tuple: a tuple whose items are also read by field name.
struct sys_attrtuple_t {
    // The base, length and items must stay first and in this order, because the tuple routines
    // named in sys_attrtuple_type read this object as an ordinary tuple.
    kel_obj_base_t base;
    size_t len;
    kel_obj_t items[4];
    // Holds one name per item in the same order, so it needs at least len entries.
    const qstr_short_t *fields;
};

// Two items a and b holding 1 and 2 print as (a=1, b=2).
void attrtuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    const sys_attrtuple_t *self = KEL_OBJ_TO_PTR<const sys_attrtuple_t>(self_in);
    kel_print_str(print, "(");
    for (size_t i = 0; i < self->len; ++i) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_printf(print, "%q=", (qstr)self->fields[i]);
        kel_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    kel_print_str(print, ")");
}

// A null dest[0] on entry asks for a load; anything else is a store or delete and is left
// unhandled. An unknown name leaves dest[0] null. Names are interned, so comparing qstr numbers is
// enough.
void attrtuple_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only
    }
    const sys_attrtuple_t *self = KEL_OBJ_TO_PTR<const sys_attrtuple_t>(self_in);
    for (size_t i = 0; i < self->len; ++i) {
        if (self->fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// Only printing and attribute access are new; indexing, iteration and operators go to the tuple
// routines.
KEL_DEFINE_CONST_OBJ_TYPE(sys_attrtuple_type, KEL_QSTR_tuple, KEL_TYPE_FLAG_NONE, print, attrtuple_print,
    unary_op, kel_obj_tuple_unary_op, binary_op, kel_obj_tuple_binary_op, attr, attrtuple_attr, subscr,
    kel_obj_tuple_subscr, iter, kel_obj_tuple_getiter, parent, &kel_type_tuple);

constexpr qstr_short_t sys_impl_fields[] = {
    KEL_QSTR_name,
    KEL_QSTR_version,
    KEL_QSTR__machine,
    KEL_QSTR__kel,
};

// The items follow the order of sys_impl_fields, so implementation[0] and implementation.name give
// the same object.
const sys_attrtuple_t sys_implementation_obj = {{&sys_attrtuple_type}, 4,
    {KEL_OBJ_NEW_QSTR(KEL_QSTR_orrery), KEL_ROM_PTR(&sys_impl_version_obj),
        KEL_ROM_PTR(&sys_impl_machine_obj), KEL_OBJ_NEW_SMALL_INT(0x306)},
    sys_impl_fields};

// The table is constant, but argv and modules hold addresses inside kel_state_ctx, so scripts see
// their current contents.
constexpr kel_rom_map_elem_t sys_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_sys)},
    {KEL_ROM_QSTR(KEL_QSTR_argv), KEL_ROM_PTR(&kel_state_ctx.vm.kel_sys_argv_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_version), KEL_ROM_PTR(&sys_version_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_version_info), KEL_ROM_PTR(&sys_version_info_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_implementation), KEL_ROM_PTR(&sys_implementation_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_platform), KEL_ROM_QSTR(KEL_QSTR_Zephyr)},
    {KEL_ROM_QSTR(KEL_QSTR_byteorder), KEL_ROM_QSTR(KEL_QSTR_little)},
    {KEL_ROM_QSTR(KEL_QSTR_maxsize), KEL_ROM_PTR(&sys_maxsize_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_exit), KEL_ROM_PTR(&kel_sys_exit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_print_exception), KEL_ROM_PTR(&sys_print_exception_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stdin), KEL_ROM_PTR(&kel_sys_stdin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stdout), KEL_ROM_PTR(&kel_sys_stdout_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stderr), KEL_ROM_PTR(&kel_sys_stderr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_modules), KEL_ROM_PTR(&kel_state_ctx.vm.kel_loaded_modules_dict)},
};

} // namespace

// Defined outside the unnamed namespace, so other source files can refer to the same exit function
// object.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_sys_exit_obj, 0, 1, sys_exit);

KEL_DEFINE_CONST_DICT(kel_module_sys_globals, sys_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_sys, kel_module_sys_globals);
KEL_REGISTER_MODULE(KEL_QSTR_sys, kel_module_sys, KEL_MODULE_NON_EXTENSIBLE);
