// The time module: monotonic clocks from the supervisor's time base,
// interruptible sleeping, and calendar records (struct_time) converted to and
// from seconds since 1970. The board has no wall clock, so time() and
// localtime() without seconds fail.
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// Provides clocks, sleeping and calendar conversion on a board that counts time from its own
// ticks. The clock functions scale the supervisor's or the port's counter to seconds or
// nanoseconds. Calendar records are tuples of nine items whose type pointer is switched to
// struct_time, so tuple code handles indexing, iteration and comparison, while this code adds
// named fields and printing. Conversions to and from seconds go through timeutils after a range
// check, and the requests that need a wall clock end in one shared error.
constexpr size_t kStructTimeFields = 9;
// 10957 days from 1970 to 2000, times 86400 seconds.
constexpr uint32_t kFirstSecondOf2000 = 946684800;

// The order is the tuple order: printing and attribute lookup use the index in this array as the
// index of the item, and struct_time_from_tm fills its items in the same order.
constexpr qstr_short_t struct_time_fields[kStructTimeFields] = {
    KEL_QSTR_tm_year,
    KEL_QSTR_tm_mon,
    KEL_QSTR_tm_mday,
    KEL_QSTR_tm_hour,
    KEL_QSTR_tm_min,
    KEL_QSTR_tm_sec,
    KEL_QSTR_tm_wday,
    KEL_QSTR_tm_yday,
    KEL_QSTR_tm_isdst,
};

// Declared ahead because struct_time_new and the constructor need its address, while the
// definition below needs the constructor.
extern const kel_obj_type_t struct_time_type;

// Builds an ordinary tuple and then changes its type, which works because both types share the
// tuple layout. The caller has to supply nine items.
kel_obj_t struct_time_new(const kel_obj_t *items) {
    kel_obj_t t = kel_obj_new_tuple(kStructTimeFields, items);
    KEL_OBJ_TO_PTR<kel_obj_tuple_t>(t)->base.type = &struct_time_type;
    return t;
}

// Takes exactly one positional argument, a sequence of nine items. The items are taken over
// without checking their types or ranges.
kel_obj_t struct_time_make_new(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    kel_obj_t seq = args[0];
    const kel_obj_type_t *seq_type = kel_obj_get_type(seq);
    size_t len = 0;
    kel_obj_t *items = nullptr;
    // Other types leave items null, so a wrong type and a wrong length end in the same ValueError.
    if (seq_type == &kel_type_tuple || seq_type == &kel_type_list || seq_type == &struct_time_type) {
        kel_obj_get_array(seq, &len, &items);
    }
    if (items == nullptr || len != kStructTimeFields) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("invalid %q"), KEL_QSTR_value);
    }
    return struct_time_new(items);
}

// Prints the fields by name, as in struct_time(tm_year=2024, tm_mon=5, and so on, with each value
// in its repr form.
void struct_time_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<const kel_obj_tuple_t>(self_in);
    kel_printf(print, "%q(", KEL_QSTR_struct_time);
    for (size_t i = 0; i < kStructTimeFields; ++i) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_printf(print, "%q=", (qstr)struct_time_fields[i]);
        kel_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    kel_print_str(print, ")");
}

void struct_time_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // A non-null dest[0] marks a store or a deletion; leaving dest unchanged makes the runtime
    // report a failure.
    if (dest[0] != KEL_OBJ_NULL) {
        return; // fields are read-only
    }
    const kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<const kel_obj_tuple_t>(self_in);
    for (size_t i = 0; i < kStructTimeFields; ++i) {
        if (struct_time_fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// The tuple functions can be used directly because the object is laid out as a tuple. The flag
// lets equality be tried against another type, such as a plain tuple.
KEL_DEFINE_CONST_OBJ_TYPE(struct_time_type, KEL_QSTR_struct_time, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, struct_time_make_new, print, struct_time_print, unary_op, kel_obj_tuple_unary_op, binary_op,
    kel_obj_tuple_binary_op, attr, struct_time_attr, subscr, kel_obj_tuple_subscr, iter,
    kel_obj_tuple_getiter, parent, &kel_type_tuple);

// A struct_time of a date, with weekday and year day recomputed from it.
kel_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    timeutils_struct_time_t full;
    // The date goes to seconds and back so that timeutils works out the weekday and year day; the
    // other fields below are taken from tm itself.
    timeutils_seconds_since_1970_to_struct_time(timeutils_seconds_since_1970(tm->tm_year, tm->tm_mon,
                                                    tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec),
        &full);
    kel_obj_t items[kStructTimeFields] = {
        KEL_OBJ_NEW_SMALL_INT(tm->tm_year),
        KEL_OBJ_NEW_SMALL_INT(tm->tm_mon),
        KEL_OBJ_NEW_SMALL_INT(tm->tm_mday),
        KEL_OBJ_NEW_SMALL_INT(tm->tm_hour),
        KEL_OBJ_NEW_SMALL_INT(tm->tm_min),
        KEL_OBJ_NEW_SMALL_INT(tm->tm_sec),
        KEL_OBJ_NEW_SMALL_INT(full.tm_wday),
        KEL_OBJ_NEW_SMALL_INT(full.tm_yday),
        KEL_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_new(items);
}

// Marked as not returning, so callers can end on it without a return value.
NORETURN void raise_no_time_source() {
    kel_raise_RuntimeError(KEL_ERROR_TEXT("no time source"));
}

// A float holds 24 significant bits, so past 16777216 ms, about 4.7 hours, neighbouring
// milliseconds can give the same result. The integer clock below does not go through a float.
kel_obj_t time_monotonic(void) {
    return kel_obj_new_float((float)supervisor_ticks_ms64() / 1000.0f);
}

kel_obj_t time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // A tick is 1/1024 s, or 976562.5 ns; the half is added as ticks / 2 to stay in integers. 1024
    // ticks give 999999488 + 512 = 1000000000 ns. A subtick is 1/32 of a tick, rounded up to 30518
    // ns.
    uint64_t ns = ticks * 976562u + ticks / 2 + (uint64_t)subticks * 30518u;
    if (ns <= (uint64_t)KEL_SMALL_INT_MAX) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)ns);
    }
    return kel_obj_new_int_from_ull(ns);
}

kel_obj_t time_sleep(kel_obj_t seconds) {
    // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0016 s becomes 2.1 and then
    // 2. The sign is tested after rounding, so -0.002 s becomes -1 and raises, while a tiny
    // negative value rounds to 0 and passes.
    float delay = kel_obj_get_float(seconds) * 1000.0f + 0.5f;
    if ((int32_t)delay < 0) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= 0"), KEL_QSTR_seconds);
    }
    kel_hal_delay_ms((uint32_t)delay);
    return kel_const_none;
}

kel_obj_t time_localtime(size_t n_args, const kel_obj_t *args) {
    if (n_args == 0 || args[0] == kel_const_none) {
        raise_no_time_source();
    }
    kel_obj_t secs = args[0];
    // A float loses its fraction here, so the comparisons below work on an integer.
    if (kel_obj_is_float(secs)) {
        secs = kel_obj_new_int_from_float(kel_obj_float_get(secs));
    }
    if (!kel_obj_is_int(secs)) {
        kel_obj_get_int(secs); // raises the TypeError of a non-integer
    }
    // Seconds are an unsigned 32-bit count; the calendar starts in 2000.
    if (kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_LESS, secs, KEL_OBJ_NEW_SMALL_INT(kFirstSecondOf2000))) ||
        kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_MORE, secs, kel_obj_new_int_from_uint(0xFFFFFFFFu)))) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    // The range check compared whole Python integers, so a larger value has already raised and
    // this narrowing loses nothing.
    uint32_t t = (uint32_t)kel_obj_get_int_truncated(secs);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(t, &tm);
    return struct_time_from_tm(&tm);
}

// Accepts a plain tuple or a struct_time, but not a list. Nine items are required although only
// the first six enter the result; weekday, year day and the daylight saving field are ignored.
kel_obj_t time_mktime(kel_obj_t t) {
    const kel_obj_type_t *type = kel_obj_get_type(t);
    if (type != &kel_type_tuple && type != &struct_time_type) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), KEL_QSTR_value,
            KEL_QSTR_tuple, KEL_QSTR_struct_time, kel_obj_get_type_qstr(t));
    }
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(t, &len, &items);
    if (len != kStructTimeFields) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)kStructTimeFields, (int)len);
    }
    kel_int_t year = kel_obj_get_int(items[0]);
    // The same lower bound as in localtime, and it also keeps a negative year from reaching the
    // unsigned cast below.
    if (year < 2000) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("%q out of range"), KEL_QSTR_tm_year);
    }
    uint32_t secs =
        timeutils_mktime_1970((uint32_t)year, kel_obj_get_int(items[1]), kel_obj_get_int(items[2]),
            kel_obj_get_int(items[3]), kel_obj_get_int(items[4]), kel_obj_get_int(items[5]));
    return kel_obj_new_int_from_uint(secs);
}

kel_obj_t time_time(void) {
    raise_no_time_source();
}

KEL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);
KEL_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);
// Zero arguments are let through so that localtime() reaches the function and raises its own error
// about the missing time source.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);
KEL_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);
KEL_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);
KEL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

constexpr kel_rom_map_elem_t time_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_time)},
    {KEL_ROM_QSTR(KEL_QSTR_monotonic), KEL_ROM_PTR(&time_monotonic_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sleep), KEL_ROM_PTR(&time_sleep_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_struct_time), KEL_ROM_PTR(&struct_time_type)},
    {KEL_ROM_QSTR(KEL_QSTR_localtime), KEL_ROM_PTR(&time_localtime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mktime), KEL_ROM_PTR(&time_mktime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_time), KEL_ROM_PTR(&time_time_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_monotonic_ns), KEL_ROM_PTR(&time_monotonic_ns_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_time_globals, time_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_time, kel_module_time_globals);

KEL_REGISTER_MODULE(KEL_QSTR_time, kel_module_time, KEL_MODULE_NON_EXTENSIBLE);
