// The print engine: padding, integer and float printers, and kel_printf.
#include "py/print.h"

#include <string.h>

#include "py/fault.h"
#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/qstr.h"

// Both console sinks share this function. It keeps no state of its own, so the data pointer is
// unused and the sink objects below leave it null.
static void kel_plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    kel_hal_stdout_tx_strn_cooked(str, len);
}

const kel_print_t kel_plat_print = {nullptr, kel_plat_print_strn};
// sys.stdout writes through the same cooked console output.
const kel_print_t kel_sys_stdout_print = {nullptr, kel_plat_print_strn};

// Measures the string first, because a sink takes a length and not a terminator. An empty string
// makes no call to the sink and returns 0.
int kel_print_str(const kel_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// ---------------------------------------------------------------------------
// Padding.
// ---------------------------------------------------------------------------

static const char pad_spaces[] = "                ";
static const char pad_zeroes[] = "0000000000000000";
// Both pad strings must hold exactly this many characters, not counting the NUL. The assertion
// below ties them together, since kel_print_pad hands the sink up to PAD_CHUNK bytes from either
// one.
static constexpr int PAD_CHUNK = 16;
static_assert(sizeof(pad_spaces) - 1 == PAD_CHUNK && sizeof(pad_zeroes) - 1 == PAD_CHUNK);

// Spaces and zeros go out in blocks of up to 16, so n = 40 makes three sink calls of 16, 16 and 8
// bytes. Other fill characters go out one at a time. The result is n as it was passed in, even for
// a negative n that writes nothing, so callers must pass zero or more for their totals to stay
// right.
static int kel_print_pad(const kel_print_t *print, int n, char fill) {
    int total = n;
    if (fill == ' ' || fill == '0') {
        const char *chunk = fill == ' ' ? pad_spaces : pad_zeroes;
        while (n > 0) {
            int k = n < PAD_CHUNK ? n : PAD_CHUNK;
            print->print_strn(print->data, chunk, (size_t)k);
            n -= k;
        }
    } else {
        while (n-- > 0) {
            print->print_strn(print->data, &fill, 1);
        }
    }
    return total;
}

// Writes n bytes of zero padding in front of text_len bytes of grouped digits,
// continuing the grouping: a separator after every `group` digits counted from
// the end of the field (3 for decimal digits, 4 for binary, octal and hex).
// Padding never starts with a separator: one more zero is written instead.
static int kel_print_group_pad(const kel_print_t *print, int n, size_t text_len, char sep, size_t group) {
    // One group plus its separator. The text that follows must already be grouped from its own
    // end, otherwise the separators written here do not line up with it.
    const size_t period = group + 1;
    // The byte at distance p from the field end is a separator when p % period == 0.
    size_t p = text_len + (size_t)n;
    // A separator would come first in the field here. For "123" with n = 5 and groups of three, p
    // is 8 and 8 % 4 is 0, so n becomes 6 and the result is "0,000,123", nine bytes instead of
    // eight.
    if (p % period == 0) {
        ++n;
        ++p;
    }
    // Taken after the adjustment above, so the caller counts the extra zero too.
    int total = n;
    char chunk[PAD_CHUNK];
    while (n > 0) {
        int k = n < PAD_CHUNK ? n : PAD_CHUNK;
        // p runs down across chunk boundaries and is not reset for each chunk, which keeps the
        // grouping continuous in padding longer than 16 bytes.
        for (int j = 0; j < k; ++j, --p) {
            chunk[j] = p % period == 0 ? sep : '0';
        }
        print->print_strn(print->data, chunk, (size_t)k);
        n -= k;
    }
    return total;
}

// Pads the concatenation of head (sign and prefix), zeros and body to width.
static int kel_print_parts(const kel_print_t *print, const char *head, size_t head_len, size_t n_zeros,
    const char *body, size_t body_len, unsigned flags, char fill, int width) {
    size_t len = head_len + n_zeros + body_len;
    int left = 0, right = 0;
    // Text as long as the width or longer is written whole; width never cuts anything. A zero or
    // negative width means no padding, which callers rely on when they subtract the head from a
    // small width.
    if (width > 0 && (size_t)width > len) {
        int pad = width - (int)len;
        // Centring wins over left alignment when both flags are set. An odd remainder goes to the
        // right: a pad of 5 gives 2 on the left and 3 on the right.
        if (flags & PRINT_FLAG_CENTER) {
            left = pad / 2;
            right = pad - left;
        } else if (flags & PRINT_FLAG_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }
    int total = 0;
    if (left > 0) {
        char sep = PRINT_FLAG_GET_SEP(flags);
        // Separators are continued into the padding only when the body is the sole text. With a
        // head or a run of zeros in between, the digits would no longer directly follow the
        // padding, so callers that want grouped zero fill write the head themselves first.
        if (fill == '0' && (sep == ',' || sep == '_') && head_len == 0 && n_zeros == 0 &&
            !(flags & PRINT_FLAG_CENTER)) {
            size_t group = (flags & PRINT_FLAG_GROUP_BY_FOUR) ? 4 : 3;
            total += kel_print_group_pad(print, left, body_len, sep, group);
        } else {
            total += kel_print_pad(print, left, fill);
        }
    }
    if (head_len != 0) {
        print->print_strn(print->data, head, head_len);
    }
    total += (int)head_len;
    total += kel_print_pad(print, (int)n_zeros, '0');
    if (body_len != 0) {
        print->print_strn(print->data, body, body_len);
    }
    total += (int)body_len;
    total += kel_print_pad(print, right, fill);
    return total;
}

// The text is passed as the body with no head, so a separator in flags together with '0' fill
// takes the grouped padding path in kel_print_parts.
int kel_print_strn(
    const kel_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    return kel_print_parts(print, nullptr, 0, 0, str, len, flags, fill, width);
}

// ---------------------------------------------------------------------------
// Integers.
// ---------------------------------------------------------------------------

// Prints head (sign and base prefix) and digits: zero-padded to prec digits when
// prec > 1; with zero fill (right-aligned) or pad-after-sign, the padding goes
// between head and digits; otherwise head and digits are padded as one.
static int kel_print_int_parts(const kel_print_t *print, const char *head, size_t head_len,
    const char *digits, size_t n_digits, unsigned flags, char fill, int width, int prec) {
    bool zero_fill = fill == '0' && !(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER));
    // A precision of 0 or 1 asks for nothing extra, since a number has at least one digit, and
    // falls through to the plain padding below.
    if (prec > 1) {
        // With digits "42" and a precision of 5 this gives 3 zeros, so "00042" is printed. A
        // number that already has enough digits gets none.
        size_t n_zeros = (size_t)prec > n_digits ? (size_t)prec - n_digits : 0;
        // Zero fill then widens the run of zeros to the whole field.
        if (zero_fill && width > 0 && (size_t)width > head_len + n_zeros + n_digits) {
            // For head "-", digits "42", precision 5 and width 8 the run grows from 3 to 5 zeros
            // and gives "-0000042". The parts then fill the width exactly, so no other padding is
            // added.
            n_zeros = (size_t)width - head_len - n_digits;
        }
        // The zeros are already counted out, so what remains of the width is filled with spaces,
        // and the separator is removed from the flags.
        return kel_print_parts(
            print, head, head_len, n_zeros, digits, n_digits, flags & ~PRINT_FLAG_SEP(0xff), ' ', width);
    }
    if (zero_fill || (flags & PRINT_FLAG_PAD_AFTER_SIGN)) {
        if (head_len != 0) {
            print->print_strn(print->data, head, head_len);
        }
        // The head has been written, so only the rest of the width is left for the digits: "-42"
        // at width 6 with zero fill writes "-" and then "00042". The rest may be zero or negative
        // when the head alone fills the field, which simply means no padding.
        int rest = width - (int)head_len;
        return (int)head_len + kel_print_parts(print, nullptr, 0, 0, digits, n_digits, flags, fill, rest);
    }
    return kel_print_parts(print, head, head_len, 0, digits, n_digits, flags, fill, width);
}

// Sign character chosen by the flags for a non-negative value, or 0.
static char kel_print_sign_char(unsigned flags) {
    // Plus wins over space when both are set.
    return (flags & PRINT_FLAG_PLUS) ? '+' : (flags & PRINT_FLAG_SPACE) ? ' ' : 0;
}

int kel_print_kel_int(const kel_print_t *print, kel_obj_t x, unsigned base, int base_char, unsigned flags,
    char fill, int width, int prec) {
    if (!kel_obj_is_int(x)) {
        // bool and objects with __int__ convert; anything else raises TypeError.
        x = kel_obj_new_int(kel_obj_get_int(x));
    }
    // Short numbers are formatted in place. The formatter receives the addresses of buf and
    // buf_size and may point buf at a larger block, which is released at the end.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char sep = PRINT_FLAG_GET_SEP(flags);
    if (sep != 0 && base != 10) {
        // kel_print_parts reads this flag to pick the group size, so zero padding in front of
        // binary, octal or hex digits uses the same groups as the digits.
        flags |= PRINT_FLAG_GROUP_BY_FOUR; // the digits are grouped by four
    }
    char *digits =
        kel_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, nullptr, (char)base_char, sep);

    // Holds at most three characters: one for the sign and two for the base prefix.
    char head[4];
    size_t head_len = 0;
    size_t n_digits = fmt_size;
    // The minus sign moves from the digits to the head, so that zero padding and the base prefix
    // go between it and the first digit. Only digits advances; buf keeps the start of the block
    // for the release below.
    if (n_digits > 0 && digits[0] == '-') {
        head[head_len++] = '-';
        ++digits;
        --n_digits;
    } else if (char s = kel_print_sign_char(flags)) {
        head[head_len++] = s;
    }
    if (flags & PRINT_FLAG_PREFIX) {
        bool upper = base_char == 'A';
        if (base == 2) {
            head[head_len++] = '0';
            head[head_len++] = upper ? 'B' : 'b';
        } else if (base == 8) {
            head[head_len++] = '0';
            // Without the octal letter flag the prefix is a bare "0", so 8 prints as "010"; with
            // it, as "0o10". Base 10 has no prefix at all.
            if (flags & PRINT_FLAG_OCTAL_LETTER) {
                head[head_len++] = upper ? 'O' : 'o';
            }
        } else if (base == 16) {
            head[head_len++] = '0';
            head[head_len++] = upper ? 'X' : 'x';
        }
    }
    int n = kel_print_int_parts(print, head, head_len, digits, n_digits, flags, fill, width, prec);
    // The stack buffer must not reach m_free, so the block is released only when the formatter
    // replaced it. This has to follow the printing, because digits points into it.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Floats.
// ---------------------------------------------------------------------------

// The alternate form ('#') of a finite float in buf: the point is always
// shown, and the general layout keeps its trailing zeros (all `prec`
// significant digits). buf has room for `room` characters in all.
static int float_alternate_form(char *buf, int len, int room, char fmt, int prec) {
    char *mant_end = buf;
    while (mant_end < buf + len && *mant_end != 'e' && *mant_end != 'E') {
        ++mant_end;
    }
    if (mant_end == buf || !(mant_end[-1] >= '0' && mant_end[-1] <= '9')) {
        return len; // inf or nan
    }
    // The exponent is copied aside because the added point and zeros overwrite its place in buf.
    char tail[8];
    size_t tail_len = (size_t)(buf + len - mant_end);
    if (tail_len >= sizeof(tail)) {
        return len;
    }
    memcpy(tail, mant_end, tail_len);
    int n = (int)(mant_end - buf);
    bool has_point = memchr(buf, '.', (size_t)n) != nullptr;
    // Significant digits count from the first nonzero one, so "0.0012" has 2 and its leading zeros
    // do not use up the precision.
    int sig = 0;
    bool seen_nonzero = false;
    for (int i = 0; i < n; ++i) {
        if (buf[i] >= '1' && buf[i] <= '9') {
            seen_nonzero = true;
        }
        if (buf[i] >= '0' && buf[i] <= '9' && seen_nonzero) {
            ++sig;
        }
    }
    if (!seen_nonzero) {
        sig = 1; // zero shows one digit before the point
    }
    int want = sig;
    if (fmt == 'g' || fmt == 'G') {
        // The defaults of C's %g: 6 digits when no precision is given, and a precision of 0 counts
        // as 1.
        want = prec < 0 ? 6 : prec == 0 ? 1 : prec;
    }
    int extra = (has_point ? 0 : 1) + (want > sig ? want - sig : 0);
    // Either everything fits or the text stays as it was, without even the point.
    if (n + extra + (int)tail_len > room) {
        return len;
    }
    if (!has_point) {
        buf[n++] = '.';
    }
    for (; sig < want; ++sig) {
        buf[n++] = '0';
    }
    memcpy(buf + n, tail, tail_len);
    return n + (int)tail_len;
}

// Prints the formatted float text in buf with its integer digits grouped by
// three with sep. Zero fill continues the grouping into the padding (which
// never starts with a separator: one more zero is written instead).
static int print_float_grouped(
    const kel_print_t *print, const char *buf, size_t len, char sep, unsigned flags, char fill, int width) {
    // Length of the sign, 0 or 1. The caller has checked that a digit follows it, so n_dig is at
    // least 1 and grouped_len never sees zero digits, where digits - 1 would wrap around.
    size_t s = (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ') ? 1 : 0;
    size_t d_end = s;
    while (d_end < len && buf[d_end] >= '0' && buf[d_end] <= '9') {
        ++d_end;
    }
    // rest is whatever follows the integer digits: fraction, exponent and percent sign. It is
    // written as it is, without grouping.
    size_t n_dig = d_end - s, rest = len - d_end;
    auto grouped_len = [](size_t digits) { return digits + (digits - 1) / 3; };
    bool zero_fill = fill == '0' && !(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER));
    size_t total = n_dig;
    if (zero_fill && width > 0) {
        // Adds leading zeros one digit at a time until the grouped text reaches the width. For
        // "1234.5" at width 10, six digits give 9 bytes and seven give 11, so "0,001,234.5" is
        // printed: stopping at exactly 10 would need a leading separator.
        while (s + grouped_len(total) + rest < (size_t)width) {
            ++total;
        }
    }
    size_t body = s + grouped_len(total) + rest;
    // Zero fill has already brought the body to the width, so pad is then 0 and the placement
    // below matters only for the other cases.
    int pad = width > 0 && (size_t)width > body ? width - (int)body : 0;
    int left = 0, inside = 0, right = 0;
    if (flags & PRINT_FLAG_CENTER) {
        left = pad / 2;
        right = pad - left;
    } else if (flags & PRINT_FLAG_LEFT) {
        right = pad;
    } else if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
        inside = pad;
    } else {
        left = pad;
    }
    int n = kel_print_pad(print, left, fill);
    print->print_strn(print->data, buf, s);
    n += (int)s + kel_print_pad(print, inside, fill);
    char chunk[PAD_CHUNK];
    size_t k = 0;
    for (size_t i = 0; i < total; ++i) {
        size_t left_digits = total - i; // this one included
        // The first total - n_dig positions are padding zeros; after them the index moves on to
        // the digits in buf.
        chunk[k++] = i < total - n_dig ? '0' : buf[s + i - (total - n_dig)];
        if (left_digits > 1 && (left_digits - 1) % 3 == 0) {
            chunk[k++] = sep;
        }
        // One turn adds up to two bytes, a digit and a separator. Flushing at 15 means each turn
        // starts with at most 14 in the chunk and cannot run past its 16 bytes.
        if (k >= PAD_CHUNK - 1) {
            print->print_strn(print->data, chunk, k);
            n += (int)k;
            k = 0;
        }
    }
    print->print_strn(print->data, chunk, k);
    print->print_strn(print->data, buf + d_end, rest);
    n += (int)(k + rest);
    return n + kel_print_pad(print, right, fill);
}

int kel_print_float(
    const kel_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec) {
    char buf[KEL_FORMAT_FLOAT_BUF + 3]; // room for the ".0" and "%" suffixes
    // Only KEL_FORMAT_FLOAT_BUF is offered to the formatter, and the alternate form below is held
    // to one less, which keeps the last bytes free for the suffixes and the NUL.
    int len = kel_format_float(buf, KEL_FORMAT_FLOAT_BUF, fmt, prec, f, kel_print_sign_char(flags));
    if (flags & PRINT_FLAG_PREFIX) {
        len = float_alternate_form(buf, len, KEL_FORMAT_FLOAT_BUF - 1, fmt, prec);
    }
    if (flags & PRINT_FLAG_DOT_ZERO) {
        // Adds ".0" only to plain digits: "3" becomes "3.0", while text with a point or an
        // exponent is left alone, and the letter n rules out inf and nan. If the alternate form
        // has overwritten the terminator, the search still stops at the point which that form
        // added.
        if (strpbrk(buf, ".eEnN") == nullptr) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PRINT_FLAG_PERCENT) {
        // Appends the character only; the value is not scaled here.
        buf[len++] = '%';
    }
    buf[len] = '\0';
    char sep = PRINT_FLAG_GET_SEP(flags);
    size_t lead = (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ') ? 1 : 0;
    // inf and nan have no digits to group, so they go on to the plain padding below, where the
    // separator is dropped from the flags.
    if (sep != 0 && buf[lead] >= '0' && buf[lead] <= '9') {
        return print_float_grouped(print, buf, (size_t)len, sep, flags, fill, width);
    }
    bool zero_fill = fill == '0' && !(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER));
    size_t head_len = 0;
    // The sign is written ahead of the zeros, and the remainder is padded to one column less:
    // "-1.5" at width 7 with zero fill gives "-0001.5".
    if ((zero_fill || (flags & PRINT_FLAG_PAD_AFTER_SIGN)) &&
        (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) {
        head_len = 1;
    }
    if (head_len != 0) {
        print->print_strn(print->data, buf, 1);
        return 1 +
            kel_print_parts(print, nullptr, 0, 0, buf + 1, (size_t)len - 1, flags & ~PRINT_FLAG_SEP(0xff),
                fill, width - 1);
    }
    return kel_print_parts(
        print, nullptr, 0, 0, buf, (size_t)len, flags & ~PRINT_FLAG_SEP(0xff), fill, width);
}

// ---------------------------------------------------------------------------
// printf.
// ---------------------------------------------------------------------------

// A machine integer for %d %u %x %X %p %P, built from the least significant digit.
static int kel_printf_int(const kel_print_t *print, uint32_t mag, bool neg, unsigned base, char base_char,
    bool hex_prefix, unsigned flags, char fill, int width) {
    // A 32-bit value needs at most 10 decimal or 8 hex digits.
    char buf[16];
    char *end = buf + sizeof(buf);
    char *p = end;
    // The test comes after the first digit, so that 0 prints as "0" and not as an empty string.
    do {
        unsigned d = mag % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + (d - 10));
        mag /= base;
    } while (mag != 0);
    char head[3];
    size_t head_len = 0;
    if (neg) {
        head[head_len++] = '-';
    } else if (char s = kel_print_sign_char(flags)) {
        head[head_len++] = s;
    }
    if (hex_prefix) {
        head[head_len++] = '0';
        head[head_len++] = 'x';
    }
    // Sign and "0x" must come before the zeros: -42 with %05d prints "-0042". The head is
    // therefore written first and its length taken off the width.
    if (fill == '0' && !(flags & PRINT_FLAG_LEFT)) {
        if (head_len != 0) {
            print->print_strn(print->data, head, head_len);
        }
        return (int)head_len + kel_print_strn(print, p, (size_t)(end - p), flags, '0', width - (int)head_len);
    }
    return kel_print_parts(print, head, head_len, 0, p, (size_t)(end - p), flags, fill, width);
}

// Accepts the flags in any order and with repeats, and only adds to *flags, so the caller must set
// the starting values. Because '0' is taken here, this has to run before the width is read: in
// "%05d" the 0 is a flag and the 5 stops the scan.
const char *kel_print_parse_flags(const char *str, const char *top, unsigned *flags, char *fill, bool *alt) {
    for (; str < top; ++str) {
        if (*str == '-') {
            *flags |= PRINT_FLAG_LEFT;
        } else if (*str == '+') {
            *flags |= PRINT_FLAG_PLUS;
        } else if (*str == ' ') {
            *flags |= PRINT_FLAG_SPACE;
        } else if (*str == '#') {
            *alt = true;
        } else if (*str == '0') {
            *flags |= PRINT_FLAG_PAD_AFTER_SIGN;
            *fill = '0';
        } else {
            break;
        }
    }
    return str;
}

// Alternates between a run of literal text, sent to the sink in one call, and one directive, read
// in the order flags, width, precision, length, conversion. Arguments are taken strictly in that
// order, so a '*' width or precision comes before the value it applies to.
int kel_vprintf(const kel_print_t *print, const char *fmt, va_list args) {
    const char *fmt_end = fmt + strlen(fmt);
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt; // the '%'

        unsigned flags = 0;
        char fill = ' ';
        bool alt = false; // accepted, as in C; no directive here has an alternate form
        fmt = kel_print_parse_flags(fmt, fmt_end, &flags, &fill, &alt);
        flags &= ~PRINT_FLAG_PAD_AFTER_SIGN; // C's zero padding is the fill alone
        if (flags & PRINT_FLAG_LEFT) {
            fill = ' '; // left alignment pads with spaces, as in C
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags |= PRINT_FLAG_LEFT;
                // A negative '*' width means left alignment in its magnitude, as in C. The
                // smallest int has no positive counterpart and negating it would overflow, so it
                // becomes no width.
                width = width == INT32_MIN ? 0 : -width;
            }
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9') {
                width = width * 10 + (*fmt++ - '0');
            }
        }
        // -1 stands for no precision given, which differs from 0: a bare '.' sets 0, so "%.s"
        // prints no text.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
        }
        // The 'l' is skipped without changing the argument type; the value is still read as an int
        // or unsigned, so "%ld" relies on long having the same size. A second 'l' would reach the
        // default case.
        if (*fmt == 'l') {
            ++fmt;
        }
        // A format that ends inside a directive stops here, with the text before it already
        // written and counted.
        if (*fmt == '\0') {
            break;
        }

        switch (*fmt) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'b': {
                const char *s = va_arg(args, int) ? "true" : "false";
                chrs += kel_print_strn(print, s, strlen(s), flags, fill, width);
                break;
            }
            case 'c': {
                // A char argument is promoted to int when passed through "...", so it is read as
                // int. The length is given as 1, so a zero byte is written as well.
                char c = (char)va_arg(args, int);
                chrs += kel_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = (const char *)qstr_data(q, &len);
                // The precision is a limit in bytes and never extends the text.
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += kel_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                kel_rom_error_text_t msg = va_arg(args, kel_rom_error_text_t);
                // The message is expanded on the stack and has to stay there only until the sink
                // has received it.
                char text[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
                decompress(msg, text);
                size_t len = strlen(text);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += kel_print_strn(print, text, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                size_t len;
                if (s == nullptr) {
                    s = "(null)";
                    // A null pointer prints "(null)", cut by the precision like other text: a
                    // precision of 3 gives "(nu".
                    len = prec == 0 ? 0 : 6;
                } else {
                    // With a precision the scan stops at that many bytes, so "%.*s" can print part
                    // of a buffer that has no NUL.
                    len = prec >= 0 ? strnlen(s, (size_t)prec) : strlen(s);
                }
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += kel_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                // The magnitude is formed in unsigned arithmetic, because negating the smallest
                // int would overflow. For -2147483648 it gives 2147483648, and the sign travels
                // separately.
                uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
                chrs += kel_printf_int(print, mag, v < 0, 10, 'a', false, flags, fill, width);
                break;
            }
            case 'u':
                // The plus and space flags apply to signed conversions, so they are masked out
                // here and in the hex and pointer cases below.
                chrs += kel_printf_int(print, va_arg(args, unsigned), false, 10, 'a', false,
                    flags & ~(PRINT_FLAG_PLUS | PRINT_FLAG_SPACE), fill, width);
                break;
            case 'x':
            case 'X':
                chrs += kel_printf_int(print, va_arg(args, unsigned), false, 16, *fmt == 'x' ? 'a' : 'A',
                    false, flags & ~(PRINT_FLAG_PLUS | PRINT_FLAG_SPACE), fill, width);
                break;
            case 'p':
            case 'P':
                chrs += kel_printf_int(print, (uint32_t)(uintptr_t)va_arg(args, void *), false, 16,
                    *fmt == 'p' ? 'a' : 'A', true, flags & ~(PRINT_FLAG_PLUS | PRINT_FLAG_SPACE), fill,
                    width);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // Floats arrive as double after the default promotion, so they are read as double
                // and narrowed again.
                chrs += kel_print_float(print, (float)va_arg(args, double), *fmt, flags, fill, width, prec);
                break;
            default:
                // The negated string literal is false, so the assertion fires whenever this case
                // is reached. The size of the argument is unknown here, so later arguments could
                // not be read reliably.
                KEL_ASSERT(!"kel_printf: unknown conversion");
                break;
        }
        ++fmt;
    }
    return chrs;
}

int kel_printf(const kel_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// Expands the stored message into a stack buffer and runs the result as an ordinary format, so
// stored messages can use the same directives. A %S inside it expands into a second buffer of the
// same size while this one is still live, which matters for stack depth.
int kel_vcprintf(const kel_print_t *print, kel_rom_error_text_t fmt, va_list args) {
    char text[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
    decompress(fmt, text);
    return kel_vprintf(print, text, args);
}

int kel_cprintf(const kel_print_t *print, kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = kel_vcprintf(print, fmt, ap);
    va_end(ap);
    return n;
}
