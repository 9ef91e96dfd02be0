// The two text-formatting languages: `%` formatting of str and bytes, and
// str.format with its format-specifier mini-language (also behind format() and
// f-strings), both written through the print engine's padding and number
// printers.
#include <string.h>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// UTF-8 continuation bytes have 10 as their top two bits, so the mask leaves 0x80 for them and for
// no other byte. In "é" (c3 a9), c3 gives 0xc0 and starts a character, while a9 gives 0x80 and
// continues it.
inline bool is_cont(byte b) {
    return (b & 0xc0) == 0x80;
}

// Byte length of the first n characters of text (all of it when shorter);
// bytes count one per byte.
size_t prefix_bytes(const char *s, size_t len, size_t n, bool is_str) {
    if (!is_str) {
        return n < len ? n : len;
    }
    // Each round takes one lead byte and then the continuation bytes behind it, so the cut never
    // falls inside a character. For "aéb" with n = 2 the rounds end at i = 1 and i = 3, and the
    // result is 3 bytes.
    size_t i = 0;
    for (; i < len && n > 0; --n) {
        ++i;
        while (i < len && is_cont((byte)s[i])) {
            ++i;
        }
    }
    return i;
}

// A field width counts characters: the width in bytes that pads len bytes
// of text (UTF-8 when is_str) to `width` characters.
int text_width(const char *s, size_t len, int width, bool is_str) {
    // For bytes a width in characters already is a width in bytes, and a zero width asks for no
    // padding that would need adjusting.
    if (!is_str || width <= 0) {
        return width;
    }
    // The byte length less the character count is the number of extra bytes that take no column.
    // "é" with width 5 gives 5 + (2 - 1) = 6, which leaves four pad bytes around the two text
    // bytes.
    return width + (int)(len - utf8_charlen((const byte *)s, len));
}

// True and False are single objects, so comparing identity is enough. Callers test for them beside
// kel_obj_is_int, so that True formats as a number wherever an int would.
inline bool is_bool(kel_obj_t o) {
    return o == kel_const_true || o == kel_const_false;
}

bool is_number(kel_obj_t o) {
    return kel_obj_is_int(o) || is_bool(o) || kel_obj_is_float(o);
}

// Text of o printed with kind into t (t->vstr: buf and len); the caller
// frees it with vstr_clear(&t->vstr).
void print_to_text(vstr_stack_t *t, kel_obj_t o, kel_print_kind_t kind) {
    // The buffer must be set up first, because the printer writes through t->print, which appends
    // to t->vstr.
    vstr_stack_init(t);
    kel_obj_print_helper(&t->print, o, kind);
}

// ---------------------------------------------------------------------------
// `%` formatting.
// ---------------------------------------------------------------------------

[[noreturn]] void raise_incomplete() {
    kel_raise_ValueError(KEL_ERROR_TEXT("incomplete format"));
}

// Cursor over the right-hand operand of `%`. items is borrowed, either from a tuple or from the
// operand variable itself; next counts the items used so far and never passes n. A final next
// below n means that arguments were left over.
struct pct_args_t {
    const kel_obj_t *items;
    size_t n;
    size_t next;
    kel_obj_t dict; // null unless a dict supplies named values
};

kel_obj_t pct_next_arg(pct_args_t *a) {
    // Values and `*` numbers both come through here, so a pattern that asks for too much fails
    // with the same error whichever of them ran out.
    if (a->next >= a->n) {
        kel_raise_TypeError(KEL_ERROR_TEXT("format requires a dict or more arguments"));
    }
    return a->items[a->next++];
}

// A `*` draws from the same cursor as the values, so `%*.*f` uses three items in the order width,
// precision, value.
kel_int_t pct_star(pct_args_t *a) {
    return kel_obj_get_int(pct_next_arg(a));
}

} // namespace

kel_obj_t kel_str_modulo_format(kel_obj_t pattern, kel_obj_t rhs) {
    // An interned pattern is a str and is settled without looking at its type. The flag then
    // decides whether lengths count bytes or characters, which kinds `%c` accepts and the type of
    // the result.
    bool is_bytes = !KEL_OBJ_IS_QSTR(pattern) && kel_obj_get_type(pattern) == &kel_type_bytes;
    size_t plen;
    const char *str = kel_obj_str_get_data_no_check(pattern, &plen);
    const char *start = str;
    const char *top = str + plen;

    // A right-hand side that is not a tuple acts as a list of one item, made by pointing at the
    // parameter itself; "%d" % 5 needs no tuple.
    pct_args_t a{&rhs, 1, 0, KEL_OBJ_NULL};
    // The test compares the type's iterator with the tuple iterator instead of comparing the type
    // with tuple, so other types that iterate as tuples also spread their items over the
    // directives.
    if (KEL_OBJ_IS_OBJ(rhs) && rhs != KEL_OBJ_NULL && KEL_OBJ_TYPE_HAS_SLOT(kel_obj_get_type(rhs), iter) &&
        KEL_OBJ_TYPE_GET_SLOT(kel_obj_get_type(rhs), iter) == kel_obj_tuple_getiter) {
        kel_obj_t *items;
        kel_obj_tuple_get(rhs, &a.n, &items);
        a.items = items;
    } else if (kel_obj_is_dict_or_ordereddict(rhs)) {
        // The dict also stays in place as the single positional item, so "%s" % d prints the whole
        // dict while "%(k)s" % d looks up one value.
        a.dict = rhs;
    }

    // The result starts on the heap: starting it on the stack, as str() and
    // format do, packed the heap so that later multi-block allocations
    // searched longer for room, and measured slower overall.
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);

    for (; str < top; ++str) {
        if (*str != '%') {
            const char *run = str;
            while (str < top && *str != '%') {
                ++str;
            }
            print.print_strn(print.data, run, (size_t)(str - run));
            // The inner loop stopped on the '%' or at the end. Stepping back one lets the outer
            // loop's increment land exactly there; without it the '%' would be skipped and its
            // directive printed as text.
            --str;
            continue;
        }
        const char *directive = str;
        if (++str >= top) {
            raise_incomplete();
        }
        // A doubled percent sign is handled before any argument is touched, so it uses none.
        if (*str == '%') {
            print.print_strn(print.data, "%", 1);
            continue;
        }
        kel_obj_t arg = KEL_OBJ_NULL;
        if (*str == '(') {
            if (a.dict == KEL_OBJ_NULL) {
                kel_raise_TypeError(KEL_ERROR_TEXT("format requires a dict"));
            }
            const char *key = ++str;
            // The key runs up to the first ')', with no nesting, and may be empty. Reaching the
            // end of the pattern first is an error.
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                kel_raise_ValueError(KEL_ERROR_TEXT("incomplete format key"));
            }
            arg = kel_obj_dict_get(a.dict, kel_obj_new_str(key, (size_t)(str - key)));
            ++str;
        }
        unsigned flags = 0;
        char fill = ' ';
        bool alt = false;
        str = kel_print_parse_flags(str, top, &flags, &fill, &alt);
        int width = 0;
        // Width is read before precision and the value, and each `*` moves the cursor, so this
        // order decides which item means what: in "%*d" % (5, 42) the width is 5 and the value is
        // 42.
        if (str < top && *str == '*') {
            kel_int_t w = pct_star(&a);
            // A negative `*` width means left alignment with the absolute width: -5 pads on the
            // right to 5 characters.
            if (w < 0) {
                flags |= PRINT_FLAG_LEFT;
                w = -w;
            }
            width = (int)w;
            ++str;
        } else {
            for (; str < top && unichar_isdigit((byte)*str); ++str) {
                width = width * 10 + (*str - '0');
                // Checking after each digit keeps the sum small enough for an int: the largest
                // value reached before the error is 0xffff * 10 + 9.
                if (width > 0xffff) {
                    kel_raise_ValueError(KEL_ERROR_TEXT("width too big"));
                }
            }
        }
        // -1 stands for no precision. A '.' alone sets 0, which is different: "%.s" prints no text
        // at all, while "%s" prints all of it.
        int prec = -1;
        if (str < top && *str == '.') {
            ++str;
            prec = 0;
            if (str < top && *str == '*') {
                kel_int_t p = pct_star(&a);
                // A negative `*` precision counts as 0, not as a missing one.
                prec = p < 0 ? 0 : (int)p;
                ++str;
            } else {
                for (; str < top && unichar_isdigit((byte)*str); ++str) {
                    prec = prec * 10 + (*str - '0');
                    if (prec > 0xffff) {
                        kel_raise_ValueError(KEL_ERROR_TEXT("precision too big"));
                    }
                }
            }
        }
        if (str >= top) {
            raise_incomplete();
        }
        // This has to follow the width, since a negative `*` width may just have set the flag.
        // "%-05d" therefore drops its zeros: 42 becomes "42" and three spaces, as zeros after the
        // digits would change the number.
        if (flags & PRINT_FLAG_LEFT) {
            fill = ' '; // left alignment pads with spaces after the text
            flags &= ~PRINT_FLAG_PAD_AFTER_SIGN;
        }
        // The value is fetched only after both possible `*` items. A value found by key is already
        // in arg and leaves the cursor alone.
        if (arg == KEL_OBJ_NULL) {
            arg = pct_next_arg(&a);
        }
        char conv = *str;
        // Zero fill and sign flags are dropped for `%c`, `%s` and `%r`; the alignment is the one
        // flag that carries over.
        unsigned text_flags = flags & PRINT_FLAG_LEFT; // texts pad with spaces
        switch (conv) {
            case 'c': {
                char buf[4];
                size_t n;
                // The text must be of the pattern's own kind: a str pattern takes a str here and a
                // bytes pattern takes bytes. A mismatch falls through to the integer test and then
                // to the TypeError.
                if (kel_obj_is_str_or_bytes(arg) && kel_obj_is_str(arg) == !is_bytes) {
                    const char *s = kel_obj_str_get_data_no_check(arg, &n);
                    if ((is_bytes ? n : utf8_charlen((const byte *)s, n)) != 1) {
                        kel_raise_TypeError(KEL_ERROR_TEXT("%c requires a single character"));
                    }
                    // One UTF-8 character has at most four bytes and a bytes argument has passed
                    // the length test with exactly one, so buf is large enough.
                    memcpy(buf, s, n);
                } else if (kel_obj_is_int(arg) || is_bool(arg)) {
                    kel_int_t v = kel_obj_get_int(arg);
                    // The upper bound is one byte for a bytes pattern and the last Unicode code
                    // point for a str pattern.
                    if (v < 0 || v > (is_bytes ? 0xff : 0x10ffff)) {
                        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("%c arg not in range"));
                    }
                    if (is_bytes) {
                        buf[0] = (char)v;
                        n = 1;
                    } else {
                        vstr_t cv;
                        // The character is encoded straight into buf by laying a fixed vstr over
                        // it, so no heap buffer is needed; cv.len then tells how many of the bytes
                        // were used.
                        vstr_init_fixed_buf(&cv, sizeof(buf), buf);
                        vstr_add_char(&cv, (uint32_t)v);
                        n = cv.len;
                    }
                } else {
                    kel_raise_TypeError(KEL_ERROR_TEXT("%c requires an int or a character"));
                }
                kel_print_strn(&print, buf, n, text_flags, ' ', text_width(buf, n, width, !is_bytes));
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // The decimal conversions accept a float and turn it into an int first. `%x` and
                // `%o` below have no such step and pass the argument on as it is.
                if (kel_obj_is_float(arg)) {
                    arg = kel_obj_new_int_from_float(kel_obj_get_float(arg));
                }
                kel_print_kel_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // The character given after the base is the one digits above nine start from, so
                // it selects the letter case: 255 prints as ff with 'a' and as FF with 'A'.
                kel_print_kel_int(&print, arg, 16, conv == 'x' ? 'a' : 'A',
                    flags | (alt ? PRINT_FLAG_PREFIX : 0), fill, width, prec);
                break;
            case 'o':
                kel_print_kel_int(&print, arg, 8, 'a',
                    flags | (alt ? PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER : 0), fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                kel_print_float(&print, kel_obj_get_float(arg), conv, flags | (alt ? PRINT_FLAG_PREFIX : 0),
                    fill, width, prec);
                break;
            case 's':
            case 'r': {
                vstr_stack_t tv;
                // `%r` takes the repr. A bytes pattern prints a bytes argument raw, so that its
                // contents appear without quotes or prefix; the remaining cases print as str()
                // would.
                kel_print_kind_t kind = conv == 'r'                                      ? PRINT_REPR
                    : (is_bytes && !kel_obj_is_str(arg) && kel_obj_is_str_or_bytes(arg)) ? PRINT_RAW
                                                                                         : PRINT_STR;
                // A str printed as str and bytes printed raw are their own
                // bytes: no temporary buffer.
                bool own_bytes = (kind == PRINT_STR && kel_obj_is_str(arg)) ||
                    (kind == PRINT_RAW && kel_obj_is_type(arg, &kel_type_bytes));
                const char *text;
                size_t text_len;
                // tv is initialised only in the else branch, so the vstr_clear below must stay
                // under the same condition.
                if (own_bytes) {
                    text = kel_obj_str_get_data_no_check(arg, &text_len);
                } else {
                    print_to_text(&tv, arg, kind);
                    text = tv.vstr.buf;
                    text_len = tv.vstr.len;
                }
                size_t n = text_len;
                if (prec >= 0) {
                    // Precision cuts the text before the width is applied, so "%5.2s" of "abcd"
                    // gives three spaces and "ab". For str the cut counts characters.
                    n = prefix_bytes(text, text_len, (size_t)prec, !is_bytes);
                }
                kel_print_strn(&print, text, n, text_flags, ' ', text_width(text, n, width, !is_bytes));
                KEL_KEEP_ALIVE(arg); // the record holds the text while printing allocates
                if (!own_bytes) {
                    vstr_clear(&tv.vstr);
                }
                break;
            }
            default:
                // The index reported is that of the conversion character, not of its '%': for
                // "ab%y" it is 3.
                kel_raise_ValueError_varg(
                    KEL_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), (byte)conv,
                    (unsigned)(byte)conv, (int)(str - start));
        }
        (void)directive;
    }
    // Leftover positional items are an error, so "abc" % 5 fails. With a dict the check is
    // skipped, because values found by key do not move the cursor.
    if (a.dict == KEL_OBJ_NULL && a.next != a.n) {
        kel_raise_TypeError(KEL_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    // The finished buffer is handed to an object of the pattern's type, whatever the argument
    // types were.
    if (is_bytes) {
        return kel_obj_new_bytes_from_vstr(&vstr);
    }
    return kel_obj_new_str_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// str.format.
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void raise_bad_spec() {
    kel_raise_ValueError(KEL_ERROR_TEXT("invalid format specifier"));
}

// Applies a format specifier to one value.
void format_with_spec(const kel_print_t *print, kel_obj_t arg, const char *s, const char *top) {
    // An empty range also covers a field written as "{:}" and a nested specifier that produced no
    // text.
    if (s == top) {
        // An empty specifier is str(), as for True or 1.5.
        kel_obj_print_helper(print, arg, PRINT_STR);
        return;
    }
    // The markers for "not given" are 0 for the characters and -1 for the numbers. They must
    // survive until the parse is complete, because the defaults depend on the kind of value and on
    // whether a zero was written before the width.
    char fill = 0;
    char align = 0;
    unsigned flags = 0;
    bool zero = false;
    int width = -1;
    int prec = -1;
    char type = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
    // The second character is tested first, so that an alignment character can itself be the fill:
    // "<>5" means fill '<' and align right. Testing s[0] first would read it as left alignment and
    // then fail on the '>'.
    if (top - s >= 2 && is_align(s[1])) {
        fill = s[0];
        align = s[1];
        s += 2;
    } else if (s < top && is_align(s[0])) {
        align = *s++;
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        // '-' is accepted but sets no flag, since showing only minus signs is what happens without
        // one.
        flags |= *s == '+' ? PRINT_FLAG_PLUS : *s == ' ' ? PRINT_FLAG_SPACE : 0;
        ++s;
    }
    if (s < top && *s == '#') {
        flags |= PRINT_FLAG_PREFIX;
        ++s;
    }
    // A zero here is a request for zero padding, not the first digit of the width: "05" gives zero
    // = true and width = 5, and "0" alone leaves the width unset.
    if (s < top && *s == '0') {
        zero = true;
        ++s;
    }
    if (s < top && unichar_isdigit((byte)*s)) {
        width = 0;
        for (; s < top && unichar_isdigit((byte)*s); ++s) {
            width = width * 10 + (*s - '0');
            if (width > 0xffff) {
                raise_bad_spec();
            }
        }
    }
    if (s < top && (*s == ',' || *s == '_')) {
        flags |= PRINT_FLAG_SEP(*s);
        ++s;
    }
    if (s < top && *s == '.') {
        ++s;
        // Unlike in `%` formatting, a '.' must be followed by at least one digit.
        if (s >= top || !unichar_isdigit((byte)*s)) {
            kel_raise_ValueError(KEL_ERROR_TEXT("format specifier missing precision"));
        }
        prec = 0;
        for (; s < top && unichar_isdigit((byte)*s); ++s) {
            prec = prec * 10 + (*s - '0');
            if (prec > 0xffff) {
                raise_bad_spec();
            }
        }
    }
    // strchr also finds the terminating null of its string, so a null byte in the specifier needs
    // the extra test to be rejected as a type.
    if (s < top && strchr("bcdeEfFgGnosxX%", *s) != nullptr && *s != 0) {
        type = *s++;
    }
    // The parts are optional but their order is fixed, so whatever is left was misplaced or
    // unknown. "5<" ends up here: 5 is read as the width and '<' remains.
    if (s != top) {
        raise_bad_spec();
    }
    bool numeric = is_number(arg);
    // Zero padding only fills in what was not written out. "05" turns -3 into "-0003", with the
    // zeros after the sign; "<05" turns 7 into "70000"; for the text "ab", "05" gives "ab000",
    // since text keeps its left alignment.
    if (zero) {
        if (align == 0 && numeric) {
            align = '=';
        }
        if (fill == 0) {
            fill = '0';
        }
    }
    if (fill == 0) {
        fill = ' ';
    }
    if (align == 0) {
        align = numeric ? '>' : '<';
    }
    // Right alignment has no flag of its own here: it is what the printers do when none of these
    // three is set.
    if (align == '=') {
        flags |= PRINT_FLAG_PAD_AFTER_SIGN;
    } else if (align == '^') {
        flags |= PRINT_FLAG_CENTER;
    } else if (align == '<') {
        flags |= PRINT_FLAG_LEFT;
    }
    if ((flags & (PRINT_FLAG_PLUS | PRINT_FLAG_SPACE)) && (type == 's' || type == 'c')) {
        kel_raise_ValueError(KEL_ERROR_TEXT("sign not allowed with this format type"));
    }
    if (width < 0) {
        width = 0;
    }

    // The test for 0 comes first because strchr would match the terminator and make a missing type
    // look like a float type.
    bool is_float_type = type != 0 && strchr("eEfFgG%", type) != nullptr;
    if (kel_obj_is_int(arg) || is_bool(arg)) {
        // An int with a float type, such as "{:.1f}" of 3, skips this switch and is printed by the
        // float branch below. The cases here return or raise, so nothing else falls through.
        if (!is_float_type) {
            switch (type) {
                // Integers ignore a precision: the parsed value is not used and 0 is passed
                // instead.
                case 0:
                case 'd':
                case 'n':
                    kel_print_kel_int(print, arg, 10, 'a', flags, fill, width, 0);
                    return;
                case 'x':
                case 'X':
                    kel_print_kel_int(print, arg, 16, type == 'x' ? 'a' : 'A', flags, fill, width, 0);
                    return;
                case 'b':
                    kel_print_kel_int(print, arg, 2, 'a', flags, fill, width, 0);
                    return;
                case 'o':
                    // The octal letter flag is passed with or without '#'; PRINT_FLAG_PREFIX, set
                    // during the parse, is what the '#' adds.
                    kel_print_kel_int(print, arg, 8, 'a', flags | PRINT_FLAG_OCTAL_LETTER, fill, width, 0);
                    return;
                case 'c': {
                    kel_int_t v = kel_obj_get_int(arg);
                    if (v < 0 || v > 0x10ffff) {
                        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("%c arg not in range"));
                    }
                    char buf[4];
                    vstr_t cv;
                    vstr_init_fixed_buf(&cv, sizeof(buf), buf);
                    vstr_add_char(&cv, (uint32_t)v);
                    // The width is in characters, so it is corrected for the encoded length:
                    // U+00E9 with width 3 is passed as width 4. Without an alignment the character
                    // goes to the right, because arg is a number.
                    kel_print_strn(print, buf, cv.len, flags, fill, text_width(buf, cv.len, width, true));
                    return;
                }
                default:
                    kel_raise_ValueError_varg(
                        KEL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                        kel_obj_get_type_qstr(arg));
            }
        }
    }
    if (numeric) {
        float f = kel_obj_get_float(arg);
        // What remains here is a float, or an int with one of the float types, so type can be 0
        // only for a float.
        if (type == 0) {
            // As str() does: the shortest repr, or the precision's digits, and
            // a fixed form always shows a point and a digit after it.
            type = 'g';
            flags |= PRINT_FLAG_DOT_ZERO;
            if (prec < 0) {
                prec = KEL_FLOAT_REPR_PREC;
            }
        } else if (type == 'n') {
            type = 'g';
        } else if (type == '%') {
            // The value is scaled before printing, so the precision applies to the percentage:
            // 0.25 with ".1%" becomes 25 and prints as "25.0%".
            f *= 100.0f;
            type = 'f';
            flags |= PRINT_FLAG_PERCENT;
        } else if (!is_float_type) {
            kel_raise_ValueError_varg(KEL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                type, kel_obj_get_type_qstr(arg));
        }
        kel_print_float(print, f, type, flags, fill, width, prec);
        return;
    }
    // Text has no sign to pad after. The zero flag picks '=' for numbers only, so reaching this
    // means the specifier spelled it out.
    if (align == '=') {
        kel_raise_ValueError(KEL_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != 0 && type != 's') {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
            kel_obj_get_type_qstr(arg));
    }
    // Any other object is accepted only with an empty specifier, which has returned at the top.
    if (!kel_obj_is_str_or_bytes(arg)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("unsupported format string passed to %q.__format__"), kel_obj_get_type_qstr(arg));
    }
    size_t len;
    const char *data = kel_obj_str_get_data_no_check(arg, &len);
    if (prec >= 0) {
        // The text is cut first and the width is worked out from the shortened length: ">4.2" of
        // "héllo" keeps "hé" (3 bytes) and passes width 5, which gives two spaces.
        len = prefix_bytes(data, len, (size_t)prec, kel_obj_is_str(arg));
    }
    kel_print_strn(print, data, len, flags, fill, text_width(data, len, width, kel_obj_is_str(arg)));
    KEL_KEEP_ALIVE(arg); // the record holds the text while printing allocates
}

// The value a field name selects: positional index or keyword, then any
// `.attr` and `[key]` parts.
kel_obj_t select_field(const char *name, const char *name_top, int *arg_i, size_t n_args,
    const kel_obj_t *args, kel_map_t *kwargs) {
    // *arg_i holds the numbering mode for the whole format call: 0 or more is the number of
    // automatic fields used so far, and -1 means that a numbered field has been seen. Named fields
    // leave it alone, so they mix with either mode.
    const char *stop = name;
    while (stop < name_top && *stop != '.' && *stop != '[') {
        ++stop;
    }
    kel_obj_t arg;
    if (stop == name || unichar_isdigit((byte)*name)) {
        size_t index;
        if (stop == name) {
            if (*arg_i < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT(
                    "can't switch from manual field specification to automatic field numbering"));
            }
            index = (size_t)(*arg_i)++;
        } else {
            // 0 is allowed, because then no automatic field has been used and the mode is still
            // open. After one "{}" the count is 1 and "{0}" fails.
            if (*arg_i > 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT(
                    "can't switch from automatic field numbering to manual field specification"));
            }
            index = 0;
            for (const char *p = name; p < stop; ++p) {
                if (!unichar_isdigit((byte)*p)) {
                    kel_raise_ValueError(KEL_ERROR_TEXT("invalid field name"));
                }
                index = index * 10 + (size_t)(*p - '0');
                // Stopping early keeps the number from overflowing. The value is then above
                // 0xffffff and is meant to fail the range check that follows.
                if (index > 0xffffff) {
                    break;
                }
            }
            *arg_i = -1;
        }
        if (index >= n_args) {
            kel_raise_IndexError_varg(
                KEL_ERROR_TEXT("replacement index %d out of range for positional args tuple of %d"),
                (int)index, (int)n_args);
        }
        arg = args[index];
    } else {
        kel_obj_t key = kel_obj_new_str(name, (size_t)(stop - name));
        // A call without keywords may pass no map at all; the field then fails with the same
        // KeyError as an unknown name.
        kel_map_elem_t *e = kwargs == nullptr ? nullptr : kel_map_lookup(kwargs, key, KEL_MAP_LOOKUP);
        if (e == nullptr) {
            kel_raise_type_arg(&kel_type_KeyError, key);
        }
        arg = e->value;
    }
    // Attribute and item parts.
    const char *s = stop;
    // Parts apply from left to right, each to the result of the one before: "0.a[b].c" loads a,
    // subscripts it with "b" and loads c from that.
    while (s < name_top) {
        if (*s == '.') {
            const char *a = ++s;
            while (s < name_top && *s != '.' && *s != '[') {
                ++s;
            }
            if (s == a) {
                kel_raise_ValueError(KEL_ERROR_TEXT("empty attribute in format string"));
            }
            arg = kel_load_attr(arg, qstr_from_strn(a, (size_t)(s - a)));
        } else if (*s == '[') {
            const char *k = ++s;
            while (s < name_top && *s != ']') {
                ++s;
            }
            if (s >= name_top || s == k) {
                kel_raise_ValueError(KEL_ERROR_TEXT("invalid field name"));
            }
            bool digits = true;
            kel_int_t v = 0;
            for (const char *p = k; p < s; ++p) {
                // A key made only of digits becomes an integer index, and a single other character
                // makes it a string: "[0]" looks up 0, while "[-1]" looks up the text "-1". The
                // bound on v also sends very long digit runs to the string form.
                digits = digits && unichar_isdigit((byte)*p) && v < 0xfffffff;
                v = v * 10 + (*p - '0');
            }
            kel_obj_t key = digits ? KEL_OBJ_NEW_SMALL_INT(v) : kel_obj_new_str(k, (size_t)(s - k));
            arg = kel_obj_subscr(arg, key, KEL_OBJ_SENTINEL);
            ++s;
        } else {
            // The scan before the loop and the attribute branch both stop at '.' or '[' or at the
            // end, so another character can only be met right after a ']'.
            kel_raise_ValueError(KEL_ERROR_TEXT("only '.' or '[' may follow ']' in format field"));
        }
    }
    return arg;
}

} // namespace

// Formats the range from str to top into print. It calls itself for specifiers that contain
// fields, passing the same arg_i, so that automatic numbering continues through the nested text.
void kel_obj_str_format_helper(const kel_print_t *print, const char *str, const char *top, int *arg_i,
    size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    for (; str < top; ++str) {
        if (*str != '{' && *str != '}') {
            // A run of plain text at once.
            const char *run = str;
            while (str < top && *str != '{' && *str != '}') {
                ++str;
            }
            print->print_strn(print->data, run, (size_t)(str - run));
            // Steps back so that the loop's increment lands on the brace that ended the run.
            --str;
            continue;
        }
        if (*str == '}') {
            if (str + 1 < top && str[1] == '}') {
                print->print_strn(print->data, "}", 1);
                ++str;
                continue;
            }
            kel_raise_ValueError(KEL_ERROR_TEXT("single '}' encountered in format string"));
        }
        ++str;
        if (str >= top) {
            kel_raise_ValueError(KEL_ERROR_TEXT("single '{' encountered in format string"));
        }
        if (*str == '{') {
            print->print_strn(print->data, "{", 1);
            continue;
        }
        // {name[!conv][:format]}
        const char *name = str;
        // The name ends at the first '!', ':' or '}' outside square brackets. After a bracketed
        // key str rests on the ']', and the step below moves past it; if the bracket was never
        // closed, str is already at top and must not move.
        while (str < top && *str != '!' && *str != ':' && *str != '}') {
            if (*str == '[') { // an item key may hold ':' or '!'
                while (str < top && *str != ']') {
                    ++str;
                }
            }
            if (str < top) {
                ++str;
            }
        }
        const char *name_top = str;
        char conv = 0;
        if (str < top && *str == '!') {
            if (str + 1 >= top || (str[1] != 'r' && str[1] != 's')) {
                kel_raise_ValueError(KEL_ERROR_TEXT("end of format while looking for conversion specifier"));
            }
            conv = str[1];
            str += 2;
            if (str >= top || (*str != ':' && *str != '}')) {
                kel_raise_ValueError(KEL_ERROR_TEXT("expected ':' after conversion specifier"));
            }
        }
        const char *spec = nullptr;
        const char *spec_top = nullptr;
        if (str < top && *str == ':') {
            spec = ++str;
            // Counting braces finds the '}' that closes this field and not one of a nested field:
            // in "{:{}}" the depth goes 1, 2, 1, 0 and the specifier is "{}".
            int depth = 1;
            for (; str < top; ++str) {
                if (*str == '{') {
                    ++depth;
                } else if (*str == '}' && --depth == 0) {
                    break;
                }
            }
            spec_top = str;
        }
        if (str >= top || *str != '}') {
            kel_raise_ValueError(KEL_ERROR_TEXT("expected '}' before end of string"));
        }
        // The value is selected before the nested specifier is formatted, and that order fixes the
        // numbering: "{:>{}}".format("ab", 5) takes "ab" as item 0 and 5 as item 1, giving the
        // specifier ">5".
        kel_obj_t arg = select_field(name, name_top, arg_i, n_args, args, kwargs);
        if (spec == nullptr) {
            // No specifier: the text goes straight into the result.
            kel_obj_print_helper(print, arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // After a conversion the value is a str, so the rules for text apply: "{!r:4}" of 5 gives
        // "5" and three spaces, where "{:4}" would align the number to the right.
        if (conv != 0) {
            vstr_stack_t tv;
            print_to_text(&tv, arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
            arg = kel_obj_new_str_from_utf8_vstr(&tv.vstr);
        }
        if (memchr(spec, '{', (size_t)(spec_top - spec)) == nullptr) {
            format_with_spec(print, arg, spec, spec_top);
            continue;
        }
        // The format specifier holds nested fields: format it first.
        kel_cstack_check();
        vstr_stack_t sv;
        vstr_stack_init(&sv);
        kel_obj_str_format_helper(&sv.print, spec, spec_top, arg_i, n_args, args, kwargs);
        // The parsed specifier points into sv's buffer, so the buffer is freed only once the value
        // has been printed.
        format_with_spec(print, arg, sv.vstr.buf, sv.vstr.buf + sv.vstr.len);
        vstr_clear(&sv.vstr);
    }
}

namespace {

kel_obj_t str_format(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    size_t len;
    const char *str = kel_obj_str_get_data_no_check(args[0], &len);
    bool is_bytes = !KEL_OBJ_IS_QSTR(args[0]) && kel_obj_get_type(args[0]) == &kel_type_bytes;
    int arg_i = 0;
    vstr_stack_t out;
    vstr_stack_init(&out);
    // The receiver is args[0], so the list handed on starts one later and "{0}" means the first
    // argument after it.
    kel_obj_str_format_helper(&out.print, str, str + len, &arg_i, n_args - 1, args + 1, kwargs);
    if (is_bytes) {
        return kel_obj_new_bytes_from_vstr(&out.vstr);
    }
    return kel_obj_new_str_from_vstr(&out.vstr);
}

kel_obj_t builtin_format(size_t n_args, const kel_obj_t *args) {
    kel_obj_t value = args[0];
    size_t slen = 0;
    // Without a second argument slen stays 0 and the value is printed as by str().
    const char *spec = n_args > 1 ? kel_obj_str_get_data(args[1], &slen) : "";
    if (n_args > 1 && !kel_obj_is_str(args[1])) {
        kel_raise_TypeError(KEL_ERROR_TEXT("format() argument 2 must be str"));
    }
    vstr_stack_t out;
    vstr_stack_init(&out);
    if (slen == 0) {
        kel_obj_print_helper(&out.print, value, PRINT_STR);
    } else {
        format_with_spec(&out.print, value, spec, spec + slen);
    }
    return kel_obj_new_str_from_vstr(&out.vstr);
}

} // namespace

KEL_DEFINE_CONST_FUN_OBJ_KW(kel_str_format_obj, 1, str_format);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_format_obj, 1, 2, builtin_format);
