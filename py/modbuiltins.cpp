// The `builtins` module: its constant table and the built-in functions that
// are not methods of a type (printing, conversions, reductions, attribute and
// namespace access, eval/exec).
#include <math.h>
#include <string.h>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objinstance.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "py/vstr.h"

// The file system's open(); absent from builds without one (open then
// raises OSError).
KEL_WEAK kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

namespace {

// ---------------------------------------------------------------------------
// Helpers.
// ---------------------------------------------------------------------------

// The value of keyword `name` in a call's keyword map, or null.
kel_obj_t kw_get(kel_map_t *kw_args, qstr name) {
    // A null map counts as a map without entries, so callers need not test kw_args first. A null
    // result means the keyword was not given, which is different from a keyword given as None:
    // that one yields kel_const_none and each caller decides what it means.
    if (kw_args == nullptr) {
        return KEL_OBJ_NULL;
    }
    kel_map_elem_t *e = kel_map_lookup(kw_args, KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
    return e == nullptr ? KEL_OBJ_NULL : e->value;
}

// TypeError for the first keyword that is not one of the allowed names.
void kw_check(kel_map_t *kw_args, const qstr *allowed, size_t n_allowed) {
    if (kw_args == nullptr) {
        return;
    }
    // The walk covers alloc slots and not just the first `used` ones, because in a hash table the
    // live entries lie scattered among empty and deleted slots.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (!kel_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        kel_obj_t key = kw_args->table[i].key;
        bool ok = false;
        for (size_t j = 0; j < n_allowed; ++j) {
            // Comparing words is enough: an interned string has one word for one text, so no
            // characters need to be looked at.
            ok |= key == KEL_OBJ_NEW_QSTR(allowed[j]);
        }
        if (!ok) {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("unexpected keyword argument '%q'"), kel_obj_str_get_qstr(key));
        }
    }
}

// The interned name of an attribute argument (a str).
qstr attr_name(kel_obj_t name) {
    // The type test comes first so that a call such as getattr(x, 5) reports the wrong type by
    // name instead of reaching the string functions with an object that is not a string.
    if (!kel_obj_is_str(name)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("attribute name must be str, not '%q'"), kel_obj_get_type_qstr(name));
    }
    return kel_obj_str_get_qstr(name);
}

// Loads attr under a handler. Returns false when it raised an
// AttributeError; other exceptions propagate.
bool load_attr_maybe(kel_obj_t base, qstr attr, kel_obj_t *result) {
    // nlr_push returns 0 when the handler is set and non-zero when a raise jumps back to it. The
    // buffer lives in this stack frame, so nlr_pop must run before the normal return; otherwise a
    // later raise would jump into a frame that no longer exists. On a false return *result is not
    // set, so callers must not read it.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = kel_load_attr(base, attr);
        nlr_pop();
        return true;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (kel_obj_exception_match(exc, &kel_type_AttributeError)) {
        return false;
    }
    // Raising the same exception object again passes it to the next handler outwards, so an error
    // inside a property, for example, is not mistaken for an absent attribute.
    nlr_jump(nlr.ret_val);
}

// ---------------------------------------------------------------------------
// Printing and input.
// ---------------------------------------------------------------------------

const char *separator(kel_obj_t o, const char *dflt, size_t *len) {
    // Both an absent keyword and an explicit None select the default text. Bytes are accepted as
    // well as str, although the error text names str alone. The length is returned separately
    // because the text may hold NUL bytes, which strlen would stop at.
    if (o == KEL_OBJ_NULL || o == kel_const_none) {
        *len = strlen(dflt);
        return dflt;
    }
    if (!kel_obj_is_str_or_bytes(o)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("sep and end must be str, not '%q'"), kel_obj_get_type_qstr(o));
    }
    return kel_obj_str_get_data(o, len);
}

// Keywords, separators and the file are all checked before the first byte is written, so a call
// with a bad argument prints nothing. Output then goes piece by piece through one print record,
// either standard output or the given stream, without building the whole line in memory.
kel_obj_t builtin_print(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static constexpr qstr allowed[] = {KEL_QSTR_sep, KEL_QSTR_end, KEL_QSTR_file, KEL_QSTR_flush};
    kw_check(kw_args, allowed, KEL_ARRAY_SIZE(allowed));
    size_t sep_len, end_len;
    const char *sep = separator(kw_get(kw_args, KEL_QSTR_sep), " ", &sep_len);
    const char *end = separator(kw_get(kw_args, KEL_QSTR_end), "\n", &end_len);
    kel_obj_t file = kw_get(kw_args, KEL_QSTR_file);
    kel_obj_t flush = kw_get(kw_args, KEL_QSTR_flush);

    kel_print_t stream_print;
    const kel_print_t *print = &kel_sys_stdout_print;
    // The record for a stream is built on the stack, which is enough because it is used within
    // this call alone. Asking for the write operation here raises at once for an object that
    // cannot be written to.
    if (file != KEL_OBJ_NULL) {
        kel_get_stream_raise(file, KEL_STREAM_OP_WRITE);
        stream_print.data = KEL_OBJ_TO_PTR(file);
        stream_print.print_strn = kel_stream_write_adaptor;
        print = &stream_print;
    }
    for (size_t i = 0; i < n_args; ++i) {
        // The separator is written before each argument but the first, so two arguments give one
        // separator and none or one give none. The end text follows in every case: print() with no
        // arguments still writes a newline.
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        kel_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);
    // Flushing applies to a file passed by keyword; for standard output the flag has no effect.
    // The truth test comes last because it may run code of the object given.
    if (file != KEL_OBJ_NULL && flush != KEL_OBJ_NULL && kel_obj_is_true(flush)) {
        kel_stream_flush(file);
    }
    return kel_const_none;
}

// Shows the value of an expression as its repr and remembers it under the name `_`. None is
// neither shown nor stored, so `_` keeps the previous value after a statement such as a call that
// returns None.
kel_obj_t builtin___repl_print__(kel_obj_t o) {
    if (o == kel_const_none) {
        return kel_const_none;
    }
    kel_obj_print_helper(&kel_sys_stdout_print, o, PRINT_REPR);
    kel_print_str(&kel_sys_stdout_print, "\n");
    // This is a reference to the slot in the VM state, so the assignment below stores the new dict
    // there. The built-in table is read-only, which is why `_` needs a writable dict of its own;
    // it is made at first use.
    kel_obj_dict_t *&override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override == nullptr) {
        override = KEL_OBJ_TO_PTR<kel_obj_dict_t>(kel_obj_new_dict(1));
    }
    // A lookup that may add returns an entry whether or not the key was there, so its value can be
    // set directly: the first result adds `_`, later ones overwrite it.
    kel_map_lookup(&override->map, KEL_OBJ_NEW_QSTR(KEL_QSTR__), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = o;
    return kel_const_none;
}

// Reads bytes from the console until a line end, which is not stored in the result. The prompt, if
// given, is printed as str() would show it and without a newline.
kel_obj_t builtin_input(size_t n_args, const kel_obj_t *args) {
    if (n_args == 1) {
        kel_obj_print_helper(&kel_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = kel_hal_stdin_rx_chr();
        // Byte 3 is Ctrl-C and abandons the line, whatever was typed before it.
        if (c == 3) {
            nlr_raise(kel_obj_new_exception(&kel_type_KeyboardInterrupt));
        }
        // Byte 4, Ctrl-D, means end of input at the start of a line alone; after other bytes it is
        // stored like any other. A negative result from the console also ends input, but text
        // already read is returned as a last line, and EOFError is raised when there is none.
        if (c < 0 || (c == 4 && line.len == 0)) {
            if (line.len == 0) {
                nlr_raise(kel_obj_new_exception(&kel_type_EOFError));
            }
            break;
        }
        if (c == '\n' || c == '\r') {
            break;
        }
        vstr_add_byte(&line, (uint8_t)c);
    }
    return kel_obj_new_str_from_vstr(&line);
}

// ---------------------------------------------------------------------------
// Conversions.
// ---------------------------------------------------------------------------

kel_obj_t int_text(kel_obj_t x, unsigned base) {
    // Shared by bin, oct and hex. A bool is tested for separately and accepted, so bin(True) works
    // like bin(1); a float is refused even when its value is whole.
    if (!kel_obj_is_int(x) && kel_obj_get_type(x) != &kel_type_bool) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("'%q' object can't be interpreted as an integer"), kel_obj_get_type_qstr(x));
    }
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // The octal flag asks for the letter in the prefix, as in 0o17 for 15; the other two bases
    // need the prefix flag alone. The 'a' in the next call makes the digits above 9 lower case, so
    // 255 in base 16 gives 0xff.
    unsigned flags = PRINT_FLAG_PREFIX | (base == 8 ? PRINT_FLAG_OCTAL_LETTER : 0);
    kel_print_kel_int(&print, x, base, 'a', flags, '\0', 0, 0);
    return kel_obj_new_str_from_utf8_vstr(&vstr);
}

kel_obj_t builtin_bin(kel_obj_t x) {
    return int_text(x, 2);
}
kel_obj_t builtin_oct(kel_obj_t x) {
    return int_text(x, 8);
}
kel_obj_t builtin_hex(kel_obj_t x) {
    return int_text(x, 16);
}

// Encodes one code point as one to four UTF-8 bytes. The first byte carries the length mark and
// the top bits, each later byte 0x80 plus six bits. For 0x20ac the third case applies: 0xe0 | 2,
// 0x80 | 2 and 0x80 | 0x2c give the bytes e2 82 ac.
kel_obj_t builtin_chr(kel_obj_t o) {
    kel_int_t c = kel_obj_get_int(o);
    // The range test must come first: it keeps the shifts below away from negative numbers and
    // ensures that four bytes are enough, since 0x10ffff >> 18 is 4 and fits the first byte's free
    // bits.
    if (c < 0 || c > 0x10ffff) {
        kel_raise_ValueError(KEL_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t n;
    if (c < 0x80) {
        buf[0] = (char)c;
        n = 1;
    } else if (c < 0x800) {
        buf[0] = (char)(0xc0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3f));
        n = 2;
    } else if (c < 0x10000) {
        buf[0] = (char)(0xe0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[2] = (char)(0x80 | (c & 0x3f));
        n = 3;
    } else {
        buf[0] = (char)(0xf0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3f));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3f));
        buf[3] = (char)(0x80 | (c & 0x3f));
        n = 4;
    }
    // The result is interned, so two calls with the same number give the same object word.
    return KEL_OBJ_NEW_QSTR(qstr_from_strn(buf, n));
}

// A str is measured in characters and a bytes object in bytes. A character such as e with an acute
// accent takes two UTF-8 bytes but counts as one, and the result is its code point, 233; the same
// two bytes in a bytes object are refused.
kel_obj_t builtin_ord(kel_obj_t o) {
    size_t len;
    const char *data = kel_obj_str_get_data(o, &len);
    if (kel_obj_is_str(o)) {
        size_t chars = utf8_charlen((const byte *)data, len);
        if (chars == 1) {
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)utf8_get_char((const byte *)data));
        }
        // From here len is the number of characters, so that the error message reports what the
        // user sees as the length and not the number of UTF-8 bytes.
        len = chars;
    } else if (len == 1) {
        return KEL_OBJ_NEW_SMALL_INT((uint8_t)data[0]);
    }
    kel_raise_TypeError_varg(
        KEL_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}

// The printer writes into a growing buffer, so repr() gives the same text that printing in
// PRINT_REPR mode does. The buffer then becomes the string.
kel_obj_t builtin_repr(kel_obj_t o) {
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, o, PRINT_REPR);
    return kel_obj_new_str_from_utf8_vstr(&vstr);
}

kel_obj_t builtin_hash(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_HASH, o);
}
kel_obj_t builtin_abs(kel_obj_t o) {
    return kel_unary_op(KEL_UNARY_OP_ABS, o);
}
kel_obj_t builtin_divmod(kel_obj_t a, kel_obj_t b) {
    return kel_binary_op(KEL_BINARY_OP_DIVMOD, a, b);
}
kel_obj_t builtin_iter(kel_obj_t o) {
    // No iterator buffer is passed, unlike in the loops of this file: the iterator is returned to
    // the caller and would outlive a buffer in this stack frame.
    return kel_getiter(o, nullptr);
}
kel_obj_t builtin_len(kel_obj_t o) {
    return kel_obj_len(o);
}
kel_obj_t builtin_callable(kel_obj_t o) {
    return KEL_OBJ_NEW_BOOL(kel_obj_is_callable(o));
}
kel_obj_t builtin_id(kel_obj_t o) {
    return kel_obj_id(o);
}

// round(int, n) for a negative n: to the nearest multiple of 10**-n, ties
// to the even multiple.
kel_obj_t round_int(kel_obj_t x, kel_int_t n) {
    // An int has no digits after the point, so zero or more places change nothing. Past this test
    // n is at most -1, so m is at least 10 and even, and half of it is exact.
    if (n >= 0) {
        return x;
    }
    kel_obj_t m = kel_binary_op(KEL_BINARY_OP_POWER, KEL_OBJ_NEW_SMALL_INT(10), kel_obj_new_int(-n));
    // The remainder has the sign of the divisor, so it lies in 0 ... m-1 and r is the multiple at
    // or below x. For -25 and n = -1, rem is 5 and r is -30; the quotient -3 is odd, so m is added
    // and the result is -20.
    kel_obj_t rem = kel_binary_op(KEL_BINARY_OP_MODULO, x, m);
    kel_obj_t r = kel_binary_op(KEL_BINARY_OP_SUBTRACT, x, rem);
    kel_obj_t half = kel_binary_op(KEL_BINARY_OP_FLOOR_DIVIDE, m, KEL_OBJ_NEW_SMALL_INT(2));
    bool up;
    if (kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_LESS, rem, half))) {
        up = false;
    } else if (kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_MORE, rem, half))) {
        up = true;
    } else {
        // An exact tie is decided by the quotient x // m: if it is odd, the multiple below is odd
        // and the next one up is even. So 25 stays at 20, as 2 is even, while 35 goes up to 40, as
        // 3 is odd.
        kel_obj_t q = kel_binary_op(KEL_BINARY_OP_FLOOR_DIVIDE, x, m);
        up = kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_AND, q, KEL_OBJ_NEW_SMALL_INT(1)));
    }
    return up ? kel_binary_op(KEL_BINARY_OP_ADD, r, m) : r;
}

// round(float, n): scale by the single-precision 10**n, round half to even,
// scale back. Scales beyond the float range would turn every value into NaN:
// a value already integral at that scale is returned unchanged, and one far
// below it rounds to a zero of its sign.
float round_float(float v, kel_int_t n) {
    // NaN and the infinities have no digits to round and are passed through.
    if (isnan(v) || isinf(v)) {
        return v;
    }
    float mult = powf(10.0f, (float)n);
    // For a very negative n, such as -60, the power underflows to zero. Going on would divide by
    // zero below, so the result is given here, with the sign of v kept.
    if (mult == 0.0f) {
        return copysignf(0.0f, v);
    }
    float scaled = v * mult;
    // Testing mult as well as scaled matters for v = 0: zero times infinity is NaN, which
    // isinf(scaled) alone would let through. A power too large for a float starts at n = 39.
    if (isinf(mult) || isinf(scaled)) {
        return v;
    }
    // nearbyintf follows the current rounding mode, by default ties to even: 0.125 with n = 2
    // scales to 12.5, rounds to 12 and gives 0.12. Scaling back can overflow: the largest float
    // with n = -35 becomes about 3402.8, then 3403, and 3403e35 is beyond the range, so v itself
    // is returned.
    float r = nearbyintf(scaled) / mult;
    return isinf(r) ? v : r;
}

// The result type depends on the arguments: an int or bool gives an int, a float without a digit
// count gives an int, and a float with one gives a float. None as the second argument counts as no
// digit count.
kel_obj_t builtin_round(size_t n_args, const kel_obj_t *args) {
    kel_obj_t x = args[0];
    if (kel_obj_is_int(x) || kel_obj_get_type(x) == &kel_type_bool) {
        if (kel_obj_get_type(x) == &kel_type_bool) {
            // A bool is turned into 0 or 1 first, so that round(True) yields 1 and not True, and
            // so that round_int works with a plain int.
            x = KEL_OBJ_NEW_SMALL_INT(x == kel_const_true);
        }
        if (n_args == 1 || args[1] == kel_const_none) {
            return x;
        }
        return round_int(x, kel_obj_get_int(args[1]));
    }
    if (!kel_obj_is_float(x)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("type %q doesn't define __round__"), kel_obj_get_type_qstr(x));
    }
    float v = kel_obj_float_get(x);
    if (n_args == 1 || args[1] == kel_const_none) {
        return kel_obj_new_int_from_float(nearbyintf(v));
    }
    return kel_obj_new_float(round_float(v, kel_obj_get_int(args[1])));
}

kel_obj_t builtin_pow(size_t n_args, const kel_obj_t *args) {
    // The function object admits three arguments so that this form gets its own message instead of
    // a complaint about the number of arguments.
    if (n_args == 3) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("3-arg pow() not supported"));
    }
    return kel_binary_op(KEL_BINARY_OP_POWER, args[0], args[1]);
}

// ---------------------------------------------------------------------------
// Reductions.
// ---------------------------------------------------------------------------

kel_obj_t min_max(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args, kel_binary_op_t op) {
    // One body serves min and max, which differ in the comparison passed as op. With one
    // positional argument the candidates come from iterating it; with more, the arguments
    // themselves are the candidates and `default` is accepted but not looked at.
    static constexpr qstr allowed[] = {KEL_QSTR_key, KEL_QSTR_default};
    kw_check(kw_args, allowed, KEL_ARRAY_SIZE(allowed));
    kel_obj_t key_fn = kw_get(kw_args, KEL_QSTR_key);
    // key=None means the same as no key, so it is folded into null and the lambda below has one
    // case to test.
    if (key_fn == kel_const_none) {
        key_fn = KEL_OBJ_NULL;
    }
    kel_obj_t best = KEL_OBJ_NULL, best_key = KEL_OBJ_NULL;
    auto consider = [&](kel_obj_t item) {
        // The key function runs once for each item, and best_key keeps the winner's key so that it
        // need not be computed again. The null test on best comes first, so that the first item is
        // taken without comparing it with a null key. Because op is strict, an equal later item
        // does not replace the first one found.
        kel_obj_t k = key_fn == KEL_OBJ_NULL ? item : kel_call_function_1(key_fn, item);
        if (best == KEL_OBJ_NULL || kel_obj_is_true(kel_binary_op(op, k, best_key))) {
            best = item;
            best_key = k;
        }
    };
    if (n_args == 1) {
        kel_obj_iter_buf_t iter_buf;
        kel_obj_t iter = kel_getiter(args[0], &iter_buf);
        kel_obj_t item;
        while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
            consider(item);
        }
        // Null still marks "no item seen" here, since an iterator ends with a sentinel and an item
        // that is None is a proper word. The default is returned as given, without passing through
        // the key function.
        if (best == KEL_OBJ_NULL) {
            kel_obj_t dflt = kw_get(kw_args, KEL_QSTR_default);
            if (dflt == KEL_OBJ_NULL) {
                kel_raise_ValueError(KEL_ERROR_TEXT("arg is an empty sequence"));
            }
            return dflt;
        }
        return best;
    }
    for (size_t i = 0; i < n_args; ++i) {
        consider(args[i]);
    }
    return best;
}

kel_obj_t builtin_min(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KEL_BINARY_OP_LESS);
}
kel_obj_t builtin_max(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KEL_BINARY_OP_MORE);
}

kel_obj_t builtin_sum(size_t n_args, const kel_obj_t *args) {
    // The start value defaults to 0, so sum() of an empty iterable is 0.
    return kel_builtin_sum_from(args[0], n_args == 2 ? args[1] : KEL_OBJ_NEW_SMALL_INT(0));
}

// Stops at the first item whose truth equals `want` and returns `want`; running out of items gives
// the opposite. all() looks for a false item and any() for a true one, so for an empty iterable
// all() is True and any() is False. Items after the deciding one are not consumed.
kel_obj_t all_any(kel_obj_t o, bool want) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(o, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (kel_obj_is_true(item) == want) {
            return KEL_OBJ_NEW_BOOL(want);
        }
    }
    return KEL_OBJ_NEW_BOOL(!want);
}

kel_obj_t builtin_all(kel_obj_t o) {
    return all_any(o, false);
}
kel_obj_t builtin_any(kel_obj_t o) {
    return all_any(o, true);
}

kel_obj_t builtin_sorted(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // Extra positional arguments are admitted by the function object and refused here, so that
    // sorted(x, f) gets a message that points to the keyword.
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Sorting works in place on a new list, so the argument itself is not reordered, and any
    // iterable will do. The keyword map is handed on unread.
    kel_obj_t list = kel_obj_list_from_iterable(args[0]);
    kel_obj_list_sort(1, &list, kw_args);
    return list;
}

kel_obj_t builtin_next(kel_obj_t o) {
    // Inside the runtime the end of iteration is a sentinel word and not an exception. Here it
    // becomes a StopIteration for Python code, carrying the value left in the thread state, which
    // must be read before other iteration can replace it.
    kel_obj_t item = kel_iternext(o);
    if (item == KEL_OBJ_STOP_ITERATION) {
        kel_raise_StopIteration(KEL_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}

// ---------------------------------------------------------------------------
// Attributes and namespaces.
// ---------------------------------------------------------------------------

kel_obj_t builtin_getattr(size_t n_args, const kel_obj_t *args) {
    // The name is checked before the choice below, so a name that is not a str raises TypeError
    // even when a default was given.
    qstr attr = attr_name(args[1]);
    if (n_args == 2) {
        return kel_load_attr(args[0], attr);
    }
    kel_obj_t result;
    // The default replaces an AttributeError alone; another exception raised while the attribute
    // is computed reaches the caller. Without a default no handler is needed and the error simply
    // passes through.
    return load_attr_maybe(args[0], attr, &result) ? result : args[2];
}

kel_obj_t builtin_hasattr(kel_obj_t o, kel_obj_t name) {
    // The loaded value is dropped; what counts is whether loading succeeded. The attribute is
    // really fetched, so code that computes it runs.
    kel_obj_t result;
    return KEL_OBJ_NEW_BOOL(load_attr_maybe(o, attr_name(name), &result));
}

kel_obj_t builtin_setattr(kel_obj_t o, kel_obj_t name, kel_obj_t value) {
    kel_store_attr(o, attr_name(name), value);
    return kel_const_none;
}

kel_obj_t builtin_delattr(kel_obj_t o, kel_obj_t name) {
    kel_delete_attr(o, attr_name(name));
    return kel_const_none;
}

kel_obj_t builtin_globals(void) {
    // The live dict of the running code is returned and not a copy, so storing into it changes the
    // namespace.
    return KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals));
}

kel_obj_t builtin_locals(void) {
    return KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_locals));
}

// Loads attr of o catching every exception; the loaded method pair or nulls.
void load_method_any(kel_obj_t o, qstr attr, kel_obj_t *dest) {
    // Unlike load_attr_maybe, this treats any exception as "no such attribute", so one attribute
    // that fails to load cannot end the listing made by builtin_dir. Both words of dest are
    // cleared after a failure, since the load may have stopped half way.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_load_method_maybe(o, attr, dest);
        nlr_pop();
    } else {
        dest[0] = dest[1] = KEL_OBJ_NULL;
    }
}

kel_obj_t builtin_dir(size_t n_args, const kel_obj_t *args) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    if (n_args == 0) {
        kel_map_t *map = &KEL_STATE_THREAD(dict_locals)->map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (kel_map_slot_is_filled(map, i)) {
                kel_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    kel_obj_t o = args[0];
    kel_obj_t dest[2];
    load_method_any(o, KEL_QSTR___dir__, dest);
    // Both words must be set: the second is the object the method is bound to. If it is null, as
    // it may be for a function found on a class, there is nothing to call it on, and the general
    // scan below is used.
    if (dest[0] != KEL_OBJ_NULL && dest[1] != KEL_OBJ_NULL) {
        return kel_call_method_n_kw(0, 0, dest);
    }
    // Without __dir__ the attributes are found by trying each interned string as a name, so the
    // cost grows with the number of strings in the system and not with the size of the object.
    // Names come out in order of their numbers, not sorted.
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    // The newest pool knows how many strings the earlier ones hold, so the sum is one past the
    // highest number. It is taken once; strings interned while the scan runs are not tried.
    size_t n_qstr = pool->total_prev_len + pool->len;
    for (qstr q = KEL_QSTR_ + 1; q < n_qstr; ++q) {
        load_method_any(o, q, dest);
        if (dest[0] != KEL_OBJ_NULL) {
            kel_obj_list_append(list, KEL_OBJ_NEW_QSTR(q));
        }
    }
    return list;
}

// The types a type derives from, through the parent slot (one type record or a
// tuple of them).
bool type_is_subclass(const kel_obj_type_t *type, const kel_obj_type_t *base) {
    // The search calls itself once for each level of the hierarchy, so the stack is checked on
    // entry to turn an overlong chain into an error.
    kel_cstack_check();
    if (type == base) {
        return true;
    }
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return false;
    }
    const void *parent = KEL_OBJ_TYPE_GET_SLOT(type, parent);
    if (parent == nullptr) {
        return false;
    }
    // Both a type record and a tuple begin with the object header, so the slot can be read as a
    // bare header first, and its type tells which of the two it is.
    const kel_obj_base_t *p = static_cast<const kel_obj_base_t *>(parent);
    if (p->type == &kel_type_tuple) {
        size_t n;
        kel_obj_t *items;
        kel_obj_tuple_get(KEL_OBJ_FROM_PTR(p), &n, &items);
        // The bases are searched depth first and left to right, and a base reached by two paths
        // may be visited twice. That costs time but cannot change the answer.
        for (size_t i = 0; i < n; ++i) {
            if (type_is_subclass(KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]), base)) {
                return true;
            }
        }
        return false;
    }
    return type_is_subclass(static_cast<const kel_obj_type_t *>(parent), base);
}

// `object` is the root of every type, whether or not its record names a parent.
kel_obj_t subclass_check(const kel_obj_type_t *type, kel_obj_t classinfo, const char *fn_name) {
    if (kel_obj_is_type(classinfo, &kel_type_type)) {
        const kel_obj_type_t *base = KEL_OBJ_TO_PTR<const kel_obj_type_t>(classinfo);
        // Comparing with `object` first gives True even for a built-in type whose chain of parents
        // ends without naming it.
        return KEL_OBJ_NEW_BOOL(base == &kel_type_object || type_is_subclass(type, base));
    }
    if (kel_obj_is_type(classinfo, &kel_type_tuple)) {
        size_t n;
        kel_obj_t *items;
        kel_obj_tuple_get(classinfo, &n, &items);
        // Items may be tuples themselves, as the check calls itself. It stops at the first match,
        // so isinstance(1, (int, 5)) is True although 5 would raise if reached; an empty tuple
        // gives False.
        for (size_t i = 0; i < n; ++i) {
            if (subclass_check(type, items[i], fn_name) == kel_const_true) {
                return kel_const_true;
            }
        }
        return kel_const_false;
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("%s() arg 2 must be a type or tuple of types"), fn_name);
}

kel_obj_t builtin_isinstance(kel_obj_t o, kel_obj_t classinfo) {
    return subclass_check(kel_obj_get_type(o), classinfo, "isinstance");
}

kel_obj_t builtin_issubclass(kel_obj_t cls, kel_obj_t classinfo) {
    // The first argument is tested here because subclass_check takes it as a type record;
    // isinstance needs no such test, since it gets the record from the object.
    if (!kel_obj_is_type(cls, &kel_type_type)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return subclass_check(KEL_OBJ_TO_PTR<const kel_obj_type_t>(cls), classinfo, "issubclass");
}

// ---------------------------------------------------------------------------
// eval and exec.
// ---------------------------------------------------------------------------

kel_obj_dict_t *namespace_arg(kel_obj_t o) {
    // None is accepted as "not given" and becomes null, which lets a caller pass locals without
    // globals. Anything else must be a dict, because the result is put straight into the thread
    // state as a namespace.
    if (o == kel_const_none) {
        return nullptr;
    }
    if (!kel_obj_is_type(o, &kel_type_dict)) {
        kel_raise_TypeError(nullptr);
    }
    return KEL_OBJ_TO_PTR<kel_obj_dict_t>(o);
}

// A code object from compile(): the module function of the compiled text.
typedef struct _kel_obj_code_t {
    // The header must stay first, so that a pointer to the record is also a pointer to an object.
    kel_obj_base_t base;
    kel_obj_t module_fun;
} kel_obj_code_t;

void code_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<code object at %p>", KEL_OBJ_TO_PTR(self_in));
}

// The type has a print function and nothing else, so a code object is run by passing it to eval()
// or exec() and not by calling it.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_code, KEL_QSTR_code, KEL_TYPE_FLAG_NONE, print, code_print);

// Lexes, parses and compiles text into a module function whose globals are
// the current ones.
kel_obj_t compile_text(const char *text, size_t len, qstr source_name, kel_parse_input_kind_t kind) {
    // Text goes through lexer, parser and compiler in turn, and errors in it leave by a raise. As
    // the function takes the globals current at this moment, a caller that wants others must
    // switch them before the call, as eval_exec does.
    kel_lexer_t *lex = kel_lexer_new_from_str_len(source_name, text, len, 0);
    kel_parse_tree_t tree = kel_parse(lex, kind);
    return kel_compile(&tree, source_name, kind == KEL_PARSE_SINGLE_INPUT);
}

kel_obj_t builtin_compile(size_t n_args, const kel_obj_t *args) {
    (void)n_args; // flags, dont_inherit and optimize are accepted and ignored
    size_t len;
    const char *text = kel_obj_str_get_data(args[0], &len);
    qstr filename = kel_obj_str_get_qstr(args[1]);
    qstr mode = kel_obj_str_get_qstr(args[2]);
    kel_parse_input_kind_t kind;
    // The mode was interned above, so it is compared by number. It selects the grammar the text
    // must match, and an unknown mode is refused before any compiling starts.
    if (mode == KEL_QSTR_exec) {
        kind = KEL_PARSE_FILE_INPUT;
    } else if (mode == KEL_QSTR_eval) {
        kind = KEL_PARSE_EVAL_INPUT;
    } else if (mode == KEL_QSTR_single) {
        kind = KEL_PARSE_SINGLE_INPUT;
    } else {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad compile mode"));
    }
    kel_obj_code_t *code = kel_obj_malloc(kel_obj_code_t, &kel_type_code);
    // The function is compiled against the globals of the caller of compile(). eval_exec points it
    // at the chosen ones when the code is run.
    code->module_fun = compile_text(text, len, filename, kind);
    return KEL_OBJ_FROM_PTR(code);
}

// Runs source text (any readable buffer) or a code object with the chosen
// namespaces, which are switched in for the run and restored however it ends.
kel_obj_t eval_exec(size_t n_args, const kel_obj_t *args, kel_parse_input_kind_t kind) {
    kel_obj_dict_t *globals = n_args > 1 ? namespace_arg(args[1]) : nullptr;
    kel_obj_dict_t *locals = n_args > 2 ? namespace_arg(args[2]) : nullptr;
    // Four cases: with neither namespace given, the current pair is used; with globals alone, it
    // serves as locals too, as at module level; with locals alone, the current globals are kept;
    // with both, each is used as given.
    if (globals == nullptr && locals == nullptr) {
        globals = KEL_STATE_THREAD(dict_globals);
        locals = KEL_STATE_THREAD(dict_locals);
    } else if (locals == nullptr) {
        locals = globals;
    } else if (globals == nullptr) {
        globals = KEL_STATE_THREAD(dict_globals);
    }
    kel_obj_t code = args[0];
    kel_buffer_info_t bufinfo = {};
    // A code object has no text to read. For anything else the buffer is fetched before the
    // namespaces are switched, so a wrong argument type raises with nothing to undo.
    if (!kel_obj_is_type(code, &kel_type_code)) {
        kel_get_buffer_raise(code, &bufinfo, KEL_BUFFER_READ);
    }

    // The old pair is saved before the handler is set and not changed afterwards, so both values
    // still hold when a raise jumps back into this frame.
    kel_obj_dict_t *old_globals = KEL_STATE_THREAD(dict_globals);
    kel_obj_dict_t *old_locals = KEL_STATE_THREAD(dict_locals);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The switch comes before compiling because compile_text binds the new function to the
        // current globals. It lies inside the handler, so a syntax error restores the old pair
        // just as a run-time error does.
        KEL_STATE_THREAD(dict_globals) = globals;
        KEL_STATE_THREAD(dict_locals) = locals;
        kel_obj_t fun;
        if (kel_obj_is_type(code, &kel_type_code)) {
            fun = KEL_OBJ_TO_PTR<kel_obj_code_t>(code)->module_fun;
            // The module context was made by the compiler on the heap.
            kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(fun);
            // The context still names the globals that were current at compile(). Without this
            // store the code would look up and define its global names there and ignore the dict
            // given to exec() or eval().
            const_cast<kel_module_context_t *>(f->context)->module.globals = globals;
        } else {
            fun = compile_text((const char *)bufinfo.buf, bufinfo.len, KEL_QSTR__lt_string_gt_, kind);
        }
        kel_obj_t result = kel_call_function_0(fun);
        nlr_pop();
        KEL_STATE_THREAD(dict_globals) = old_globals;
        KEL_STATE_THREAD(dict_locals) = old_locals;
        // For exec() the result of the module function is dropped and None returned; eval()
        // returns the value of the expression.
        return kind == KEL_PARSE_EVAL_INPUT ? result : kel_const_none;
    }
    // The old namespaces must be back before the exception is raised again, since the next handler
    // may belong to code that expects its own names.
    KEL_STATE_THREAD(dict_globals) = old_globals;
    KEL_STATE_THREAD(dict_locals) = old_locals;
    nlr_jump(nlr.ret_val);
}

kel_obj_t builtin_eval(size_t n_args, const kel_obj_t *args) {
    return eval_exec(n_args, args, KEL_PARSE_EVAL_INPUT);
}

kel_obj_t builtin_exec(size_t n_args, const kel_obj_t *args) {
    return eval_exec(n_args, args, KEL_PARSE_FILE_INPUT);
}

// ---------------------------------------------------------------------------
// Delegates to other parts of the system.
// ---------------------------------------------------------------------------

kel_obj_t builtin_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // The function is declared weak, so its address is null when no file system is linked in, and
    // calling it then would jump to address zero.
    if (&kel_vfs_open == nullptr) {
        kel_raise_OSError(19); // ENODEV: no file system in this build
    }
    return kel_vfs_open(n_args, args, kw_args);
}

// ---------------------------------------------------------------------------
// help.
// ---------------------------------------------------------------------------

void help_print_map(const kel_map_t *map) {
    for (size_t i = 0; i < map->alloc; ++i) {
        // In an ordered map the slots from kel_map_ordered_top() on hold no entries, and holes may
        // lie below it. In a hash map the top equals alloc, so the second test alone picks out the
        // live slots.
        if (i < kel_map_ordered_top(map) && kel_map_slot_is_filled(map, i)) {
            kel_print_str(&kel_sys_stdout_print, "  ");
            kel_obj_print_helper(&kel_sys_stdout_print, map->table[i].key, PRINT_STR);
            kel_print_str(&kel_sys_stdout_print, " -- ");
            kel_obj_print_helper(&kel_sys_stdout_print, map->table[i].value, PRINT_STR);
            kel_print_str(&kel_sys_stdout_print, "\n");
        }
    }
}

// The built-in module names sorted, in 4 columns filled top to bottom; each
// name but a row's last is padded to the next multiple of 18 characters.
void help_modules(void) {
    kel_obj_t names = kel_module_builtin_names();
    kel_obj_list_sort(1, &names, nullptr);
    size_t n;
    kel_obj_t *items;
    kel_obj_list_get(names, &n, &items);
    const size_t columns = 4, width = 18;
    // Rounding up gives enough rows for all names. With 10 names there are 3 rows, and stepping by
    // rows prints items 0, 3, 6, 9, then 1, 4, 7, then 2, 5, 8, so the alphabet runs down the
    // columns. With no names there are no rows.
    size_t rows = (n + columns - 1) / columns;
    for (size_t r = 0; r < rows; ++r) {
        size_t col = 0;
        for (size_t i = r; i < n; i += rows, ++col) {
            size_t len;
            const char *name = kel_obj_str_get_data(items[i], &len);
            kel_sys_stdout_print.print_strn(kel_sys_stdout_print.data, name, len);
            if (i + rows < n) {
                // The padding is 1 to 18 spaces, so neighbouring names never touch: a name of 6
                // characters gets 12, one of exactly 18 gets 18 more, and one of 20 gets 16 and
                // fills two columns. It is printed as an empty string in a field of that width.
                size_t pad = width - len % width;
                kel_print_strn(&kel_sys_stdout_print, "", 0, 0, ' ', (int)pad);
            }
        }
        kel_print_str(&kel_sys_stdout_print, "\n");
    }
    kel_cprintf(&kel_sys_stdout_print, KEL_ERROR_TEXT("\nPlus any modules on the filesystem\n"));
}

kel_obj_t builtin_help(size_t n_args, const kel_obj_t *args) {
    if (n_args == 0) {
        // Two stored texts: one may expand to at most 255 bytes.
        kel_cprintf(&kel_sys_stdout_print,
            KEL_ERROR_TEXT("Welcome to Orrery %s!\n\n"
                           "Put your program in code.py on the ORRERY drive; it runs at start-up\n"
                           "and again whenever a file on the drive is saved.\n\n"),
            ORRERY_FIRMWARE_VERSION);
        kel_cprintf(&kel_sys_stdout_print,
            KEL_ERROR_TEXT("Ctrl-C stops a running program, Ctrl-D at the prompt reloads.\n"
                           "For a list of available modules, type help(\"modules\").\n"));
        return kel_const_none;
    }
    kel_obj_t o = args[0];
    // The string "modules" alone is special. Any other string is described below like any object,
    // by its text, its type and the attributes of str.
    if (kel_obj_is_str(o) && kel_obj_str_get_qstr(o) == KEL_QSTR_modules) {
        help_modules();
        return kel_const_none;
    }
    kel_cprintf(&kel_sys_stdout_print, KEL_ERROR_TEXT("object "));
    kel_obj_print_helper(&kel_sys_stdout_print, o, PRINT_STR);
    kel_cprintf(&kel_sys_stdout_print, KEL_ERROR_TEXT(" is of type %q\n"), kel_obj_get_type_qstr(o));
    if (kel_obj_is_type(o, &kel_type_module)) {
        help_print_map(&KEL_OBJ_TO_PTR<kel_obj_module_t>(o)->globals->map);
        return kel_const_none;
    }
    // A type is described by its own attributes, any other object by those of its type. Attributes
    // stored in an instance or inherited from a parent type are not listed.
    const kel_obj_type_t *type =
        kel_obj_is_type(o, &kel_type_type) ? KEL_OBJ_TO_PTR<const kel_obj_type_t>(o) : kel_obj_get_type(o);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        help_print_map(&KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    }
    return kel_const_none;
}

} // namespace

KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_open_obj, 1, builtin_open);

// ---------------------------------------------------------------------------
// Function objects and the table.
// ---------------------------------------------------------------------------

KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_print_obj, 0, builtin_print);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin___repl_print___obj, builtin___repl_print__);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin___import___obj, 1, 5, kel_builtin___import__);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_input_obj, 0, 1, builtin_input);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_len_obj, builtin_len);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_repr_obj, builtin_repr);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_hash_obj, builtin_hash);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_iter_obj, builtin_iter);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_next_obj, builtin_next);
// The limits here let the function index args without checking: with 2 to 3 arguments args[1]
// exists, and any count but 2 means that a default is present.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_getattr_obj, 2, 3, builtin_getattr);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_sum_obj, 1, 2, builtin_sum);

namespace {

// The objects in this namespace are private to the file and reached through the table below. A
// limit changed here must still fit what the function reads from args.
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_compile_obj, 3, 6, builtin_compile);
KEL_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);
KEL_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_eval_obj, 1, 3, builtin_eval);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_exec_obj, 1, 3, builtin_exec);
KEL_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);
KEL_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);
KEL_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_help_obj, 0, 1, builtin_help);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);
KEL_DEFINE_CONST_FUN_OBJ_2(builtin_isinstance_obj, builtin_isinstance);
KEL_DEFINE_CONST_FUN_OBJ_2(builtin_issubclass_obj, builtin_issubclass);
KEL_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);
// At least one positional argument is required, so min_max has a candidate in its second loop and
// does not return a null word from there.
KEL_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);
KEL_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);
KEL_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);
KEL_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// The keys must all be made with KEL_ROM_QSTR, because the dict built from this table is marked as
// holding interned strings alone. Values are addresses of constant objects, except for __name__,
// whose value is an interned string itself. A new built-in needs its function object above and one
// row here.
constexpr kel_rom_map_elem_t builtins_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_builtins)},
    {KEL_ROM_QSTR(KEL_QSTR___import__), KEL_ROM_PTR(&kel_builtin___import___obj)},
    {KEL_ROM_QSTR(KEL_QSTR___repl_print__), KEL_ROM_PTR(&kel_builtin___repl_print___obj)},

    {KEL_ROM_QSTR(KEL_QSTR___build_class__), KEL_ROM_PTR(&kel_builtin___build_class___obj)},
    {KEL_ROM_QSTR(KEL_QSTR_object), KEL_ROM_PTR(&kel_type_object)},
    {KEL_ROM_QSTR(KEL_QSTR_super), KEL_ROM_PTR(&kel_type_super)},
    {KEL_ROM_QSTR(KEL_QSTR_property), KEL_ROM_PTR(&kel_type_property)},
    {KEL_ROM_QSTR(KEL_QSTR_staticmethod), KEL_ROM_PTR(&kel_type_staticmethod)},
    {KEL_ROM_QSTR(KEL_QSTR_classmethod), KEL_ROM_PTR(&kel_type_classmethod)},

    {KEL_ROM_QSTR(KEL_QSTR_bool), KEL_ROM_PTR(&kel_type_bool)},
    {KEL_ROM_QSTR(KEL_QSTR_bytearray), KEL_ROM_PTR(&kel_type_bytearray)},
    {KEL_ROM_QSTR(KEL_QSTR_bytes), KEL_ROM_PTR(&kel_type_bytes)},
    {KEL_ROM_QSTR(KEL_QSTR_complex), KEL_ROM_PTR(&kel_type_complex)},
    {KEL_ROM_QSTR(KEL_QSTR_dict), KEL_ROM_PTR(&kel_type_dict)},
    {KEL_ROM_QSTR(KEL_QSTR_enumerate), KEL_ROM_PTR(&kel_type_enumerate)},
    {KEL_ROM_QSTR(KEL_QSTR_filter), KEL_ROM_PTR(&kel_type_filter)},
    {KEL_ROM_QSTR(KEL_QSTR_float), KEL_ROM_PTR(&kel_type_float)},
    {KEL_ROM_QSTR(KEL_QSTR_frozenset), KEL_ROM_PTR(&kel_type_frozenset)},
    {KEL_ROM_QSTR(KEL_QSTR_int), KEL_ROM_PTR(&kel_type_int)},
    {KEL_ROM_QSTR(KEL_QSTR_list), KEL_ROM_PTR(&kel_type_list)},
    {KEL_ROM_QSTR(KEL_QSTR_map), KEL_ROM_PTR(&kel_type_map)},
    {KEL_ROM_QSTR(KEL_QSTR_memoryview), KEL_ROM_PTR(&kel_type_memoryview)},
    {KEL_ROM_QSTR(KEL_QSTR_range), KEL_ROM_PTR(&kel_type_range)},
    {KEL_ROM_QSTR(KEL_QSTR_reversed), KEL_ROM_PTR(&kel_type_reversed)},
    {KEL_ROM_QSTR(KEL_QSTR_set), KEL_ROM_PTR(&kel_type_set)},
    {KEL_ROM_QSTR(KEL_QSTR_slice), KEL_ROM_PTR(&kel_type_slice)},
    {KEL_ROM_QSTR(KEL_QSTR_str), KEL_ROM_PTR(&kel_type_str)},
    {KEL_ROM_QSTR(KEL_QSTR_tuple), KEL_ROM_PTR(&kel_type_tuple)},
    {KEL_ROM_QSTR(KEL_QSTR_type), KEL_ROM_PTR(&kel_type_type)},
    {KEL_ROM_QSTR(KEL_QSTR_zip), KEL_ROM_PTR(&kel_type_zip)},

    {KEL_ROM_QSTR(KEL_QSTR_Ellipsis), KEL_ROM_PTR(&kel_const_ellipsis_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_NotImplemented), KEL_ROM_PTR(&kel_const_notimplemented_obj)},

    {KEL_ROM_QSTR(KEL_QSTR_abs), KEL_ROM_PTR(&builtin_abs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_all), KEL_ROM_PTR(&builtin_all_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_any), KEL_ROM_PTR(&builtin_any_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_bin), KEL_ROM_PTR(&builtin_bin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_callable), KEL_ROM_PTR(&builtin_callable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_compile), KEL_ROM_PTR(&builtin_compile_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_chr), KEL_ROM_PTR(&builtin_chr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_delattr), KEL_ROM_PTR(&builtin_delattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_dir), KEL_ROM_PTR(&builtin_dir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_divmod), KEL_ROM_PTR(&builtin_divmod_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_eval), KEL_ROM_PTR(&builtin_eval_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_exec), KEL_ROM_PTR(&builtin_exec_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_format), KEL_ROM_PTR(&kel_builtin_format_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getattr), KEL_ROM_PTR(&kel_builtin_getattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_setattr), KEL_ROM_PTR(&builtin_setattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_globals), KEL_ROM_PTR(&builtin_globals_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hasattr), KEL_ROM_PTR(&builtin_hasattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hash), KEL_ROM_PTR(&kel_builtin_hash_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_help), KEL_ROM_PTR(&builtin_help_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hex), KEL_ROM_PTR(&builtin_hex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_id), KEL_ROM_PTR(&builtin_id_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_input), KEL_ROM_PTR(&kel_builtin_input_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isinstance), KEL_ROM_PTR(&builtin_isinstance_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubclass), KEL_ROM_PTR(&builtin_issubclass_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_iter), KEL_ROM_PTR(&kel_builtin_iter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_len), KEL_ROM_PTR(&kel_builtin_len_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_locals), KEL_ROM_PTR(&builtin_locals_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_max), KEL_ROM_PTR(&builtin_max_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_min), KEL_ROM_PTR(&builtin_min_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_next), KEL_ROM_PTR(&kel_builtin_next_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_oct), KEL_ROM_PTR(&builtin_oct_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&kel_builtin_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ord), KEL_ROM_PTR(&builtin_ord_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pow), KEL_ROM_PTR(&builtin_pow_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_print), KEL_ROM_PTR(&kel_builtin_print_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_repr), KEL_ROM_PTR(&kel_builtin_repr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_round), KEL_ROM_PTR(&builtin_round_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sorted), KEL_ROM_PTR(&builtin_sorted_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sum), KEL_ROM_PTR(&kel_builtin_sum_obj)},

    {KEL_ROM_QSTR(KEL_QSTR_BaseException), KEL_ROM_PTR(&kel_type_BaseException)},
    {KEL_ROM_QSTR(KEL_QSTR_ArithmeticError), KEL_ROM_PTR(&kel_type_ArithmeticError)},
    {KEL_ROM_QSTR(KEL_QSTR_AssertionError), KEL_ROM_PTR(&kel_type_AssertionError)},
    {KEL_ROM_QSTR(KEL_QSTR_AttributeError), KEL_ROM_PTR(&kel_type_AttributeError)},
    {KEL_ROM_QSTR(KEL_QSTR_EOFError), KEL_ROM_PTR(&kel_type_EOFError)},
    {KEL_ROM_QSTR(KEL_QSTR_Exception), KEL_ROM_PTR(&kel_type_Exception)},
    {KEL_ROM_QSTR(KEL_QSTR_GeneratorExit), KEL_ROM_PTR(&kel_type_GeneratorExit)},
    {KEL_ROM_QSTR(KEL_QSTR_ImportError), KEL_ROM_PTR(&kel_type_ImportError)},
    {KEL_ROM_QSTR(KEL_QSTR_IndentationError), KEL_ROM_PTR(&kel_type_IndentationError)},
    {KEL_ROM_QSTR(KEL_QSTR_IndexError), KEL_ROM_PTR(&kel_type_IndexError)},
    {KEL_ROM_QSTR(KEL_QSTR_KeyboardInterrupt), KEL_ROM_PTR(&kel_type_KeyboardInterrupt)},
    {KEL_ROM_QSTR(KEL_QSTR_ReloadException), KEL_ROM_PTR(&kel_type_ReloadException)},
    {KEL_ROM_QSTR(KEL_QSTR_KeyError), KEL_ROM_PTR(&kel_type_KeyError)},
    {KEL_ROM_QSTR(KEL_QSTR_LookupError), KEL_ROM_PTR(&kel_type_LookupError)},
    {KEL_ROM_QSTR(KEL_QSTR_MemoryError), KEL_ROM_PTR(&kel_type_MemoryError)},
    {KEL_ROM_QSTR(KEL_QSTR_NameError), KEL_ROM_PTR(&kel_type_NameError)},
    {KEL_ROM_QSTR(KEL_QSTR_NotImplementedError), KEL_ROM_PTR(&kel_type_NotImplementedError)},
    {KEL_ROM_QSTR(KEL_QSTR_OSError), KEL_ROM_PTR(&kel_type_OSError)},
    {KEL_ROM_QSTR(KEL_QSTR_TimeoutError), KEL_ROM_PTR(&kel_type_TimeoutError)},
    {KEL_ROM_QSTR(KEL_QSTR_ConnectionError), KEL_ROM_PTR(&kel_type_ConnectionError)},
    {KEL_ROM_QSTR(KEL_QSTR_BrokenPipeError), KEL_ROM_PTR(&kel_type_BrokenPipeError)},
    {KEL_ROM_QSTR(KEL_QSTR_OverflowError), KEL_ROM_PTR(&kel_type_OverflowError)},
    {KEL_ROM_QSTR(KEL_QSTR_RuntimeError), KEL_ROM_PTR(&kel_type_RuntimeError)},
    {KEL_ROM_QSTR(KEL_QSTR_StopAsyncIteration), KEL_ROM_PTR(&kel_type_StopAsyncIteration)},
    {KEL_ROM_QSTR(KEL_QSTR_StopIteration), KEL_ROM_PTR(&kel_type_StopIteration)},
    {KEL_ROM_QSTR(KEL_QSTR_SyntaxError), KEL_ROM_PTR(&kel_type_SyntaxError)},
    {KEL_ROM_QSTR(KEL_QSTR_SystemExit), KEL_ROM_PTR(&kel_type_SystemExit)},
    {KEL_ROM_QSTR(KEL_QSTR_TypeError), KEL_ROM_PTR(&kel_type_TypeError)},
    {KEL_ROM_QSTR(KEL_QSTR_UnicodeError), KEL_ROM_PTR(&kel_type_UnicodeError)},
    {KEL_ROM_QSTR(KEL_QSTR_ValueError), KEL_ROM_PTR(&kel_type_ValueError)},
    {KEL_ROM_QSTR(KEL_QSTR_ZeroDivisionError), KEL_ROM_PTR(&kel_type_ZeroDivisionError)},
    {KEL_ROM_QSTR(KEL_QSTR_Warning), KEL_ROM_PTR(&kel_type_Warning)},
    {KEL_ROM_QSTR(KEL_QSTR_FutureWarning), KEL_ROM_PTR(&kel_type_FutureWarning)},
};

} // namespace

// The map is marked fixed and ordered, so it is searched as a plain array and not written to at
// run time.
KEL_DEFINE_CONST_DICT(kel_module_builtins_globals, builtins_table);

KEL_DEFINE_CONST_MODULE(kel_module_builtins, kel_module_builtins_globals);
KEL_REGISTER_MODULE(KEL_QSTR_builtins, kel_module_builtins, KEL_MODULE_NON_EXTENSIBLE);

// sum()'s loop from a running total: the dispatch loop runs sum() of a
// generator itself and hands the rest over here when it cannot resume it.
kel_obj_t kel_builtin_sum_from(kel_obj_t iterable, kel_obj_t total) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        // The running total is the left operand, which matters for types whose addition is not
        // symmetric: lists are joined in the order they come. From 0 the items 1, 2, 3 give 1, 3,
        // 6; without items the total comes back unchanged.
        total = kel_binary_op(KEL_BINARY_OP_ADD, total, item);
    }
    return total;
}
