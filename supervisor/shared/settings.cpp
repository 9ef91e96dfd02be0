// The settings scanner and its typed readers: finds `KEY = value` at the top
// of "/settings.toml", resolves quoted strings and their escapes, trims
// unquoted values, and types the text as str, bool, int or float.
#include "supervisor/shared/settings.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "py/exception.h"
#include "py/message.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Finds one key per lookup by streaming the settings text through the active reader, byte by byte.
// A lookup sets up a sink over a vstr or a fixed buffer; scan opens the reader, has a scanner walk
// the lines until the key matches, and closes it. The scanner puts decoded bytes in the sink and
// notes whether the value was quoted. Typed readers then parse that text and use the quoted flag
// to accept or refuse it.
const settings_reader_t *active_reader = settings_board_reader();

// Where the scan puts the value: a growable heap buffer, or a fixed buffer
// that keeps counting bytes that do not fit, so an over-long value shows up
// in the length after the scan.
struct value_sink_t {
    vstr_t *vstr; // growable; null for the fixed buffer
    char *buf;
    size_t cap;
    size_t len;
};

void sink_add(value_sink_t *s, uint8_t b) {
    if (s->vstr != nullptr) {
        vstr_add_byte(s->vstr, b);
    } else if (s->len < s->cap) {
        s->buf[s->len] = (char)b;
    }
    s->len++;
}

// A code point in UTF-8. In a fixed buffer that it would fill to its last
// byte or beyond, only the length advances.
void sink_add_code_point(value_sink_t *s, uint32_t cp) {
    uint8_t bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = (uint8_t)cp;
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = (uint8_t)(0xC0 | (cp >> 6));
        bytes[1] = (uint8_t)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = (uint8_t)(0xE0 | (cp >> 12));
        bytes[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = (uint8_t)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = (uint8_t)(0xF0 | (cp >> 18));
        bytes[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = (uint8_t)(0x80 | (cp & 0x3F));
        n = 4;
    }
    // Reaching cap leaves no room for the NUL, so settings_get_buf_terminated refuses the value
    // anyway. Skipping the store keeps half a character out of buf, and with len now at cap or
    // beyond, later bytes are only counted.
    if (s->vstr == nullptr && s->len + n >= s->cap) {
        s->len += n;
        return;
    }
    for (size_t i = 0; i < n; i++) {
        sink_add(s, bytes[i]);
    }
}

// n must not exceed the bytes added by this scan. In a fixed buffer only the count shrinks: `true`
// followed by 20 spaces counts to 24 in a 16-byte buffer, drops back to 4 and fits after all.
void sink_drop_tail(value_sink_t *s, size_t n) {
    s->len -= n;
    if (s->vstr != nullptr) {
        vstr_cut_tail_bytes(s->vstr, n);
    }
}

bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Works on a reader that scan has already opened. A byte once read cannot be put back, so a step
// hands on the byte that stopped it, as unquoted_value receives the first byte of its value.
struct scanner_t {
    const settings_reader_t *r;

    uint8_t next() { return r->read_byte(r->ctx); }

    // Reads until a newline, a 0 byte or a byte that is not white space, and
    // returns that byte.
    uint8_t skip_space() {
        for (;;) {
            uint8_t c = next();
            // The newline is tested first because is_space accepts it too; otherwise `KEY =` with
            // nothing after it would take its value from the next line.
            if (c == '\n' || c == 0 || !is_space(c)) {
                return c;
            }
        }
    }

    void skip_line() {
        for (;;) {
            uint8_t c = next();
            if (c == '\n' || c == 0) {
                return;
            }
        }
    }

    // \u and \U: exactly `digits` bytes that must read as one hexadecimal number.
    settings_err_t code_point_escape(value_sink_t *s, size_t digits) {
        char text[9];
        for (size_t i = 0; i < digits; i++) {
            text[i] = (char)next();
        }
        text[digits] = '\0';
        char *end;
        unsigned long cp = strtoul(text, &end, 16);
        if (end == text || end != text + digits) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (cp >= 0x110000) {
            return SETTINGS_ERR_UNICODE;
        }
        sink_add_code_point(s, (uint32_t)cp);
        return SETTINGS_OK;
    }

    settings_err_t quoted_value(value_sink_t *s) {
        for (;;) {
            uint8_t c = next();
            switch (c) {
                case '\n':
                case 0:
                    return SETTINGS_ERR_BAD_VALUE; // strings do not span lines
                case '"':
                    // Only white space or a comment may follow the closing quote, so `"a" b` is
                    // refused although `a` is already in the sink.
                    c = skip_space();
                    if (c == '\n' || c == 0) {
                        return SETTINGS_OK;
                    }
                    if (c == '#') {
                        skip_line();
                        return SETTINGS_OK;
                    }
                    return SETTINGS_ERR_BAD_VALUE;
                case '\\': {
                    uint8_t e = next();
                    settings_err_t err = SETTINGS_OK;
                    switch (e) {
                        case '\n':
                        case 0:
                            return SETTINGS_ERR_BAD_VALUE;
                        case 'b':
                            sink_add(s, 0x08);
                            break;
                        case 'f':
                            sink_add(s, 0x0C);
                            break;
                        case 'n':
                            sink_add(s, 0x0A);
                            break;
                        case 'r':
                            sink_add(s, 0x0D);
                            break;
                        case 't':
                            sink_add(s, 0x09);
                            break;
                        case 'v':
                            sink_add(s, 0x0B);
                            break;
                        case 'u':
                            err = code_point_escape(s, 4);
                            break;
                        case 'U':
                            err = code_point_escape(s, 8);
                            break;
                        default:
                            // Other escaped bytes stand for themselves, which is how `\"` and `\\`
                            // get into a value.
                            sink_add(s, e);
                            break;
                    }
                    if (err != SETTINGS_OK) {
                        return err;
                    }
                    break;
                }
                default:
                    sink_add(s, c);
                    break;
            }
        }
    }

    // From c to a newline, 0 or "#", less trailing spaces, tabs and returns.
    settings_err_t unquoted_value(value_sink_t *s, uint8_t c) {
        size_t trailing = 0;
        while (c != '\n' && c != 0 && c != '#') {
            sink_add(s, c);
            // Only the current run of blanks is counted, so inner ones stay: `a b  # note` adds
            // five bytes, ends with trailing at 2 and leaves `a b`.
            trailing = (c == ' ' || c == '\t' || c == '\r') ? trailing + 1 : 0;
            c = next();
        }
        if (c == '#') {
            skip_line();
        }
        sink_drop_tail(s, trailing);
        return SETTINGS_OK;
    }

    // Returns at the first line whose key matches, so a later duplicate is not seen and a
    // malformed first one is an error. The last line needs no newline, because the reader gives 0
    // past the end.
    settings_err_t find(const char *key, value_sink_t *s, bool *quoted) {
        for (;;) {
            if (r->at_end(r->ctx)) {
                return SETTINGS_ERR_NOT_FOUND;
            }
            uint8_t c = skip_space();
            // A 0 byte at the start of a line is handled like a header. The loop ends only because
            // at_end is true after seek_end, which a replacement reader must honour.
            if (c == '[' || c == 0) {
                // A table header ends the top level: keys in tables are never found.
                r->seek_end(r->ctx);
                continue;
            }
            const char *k = key;
            while (*k != '\0' && c == (uint8_t)*k) {
                k++;
                c = next();
            }
            if (*k == '\0' && is_space(c)) {
                c = skip_space();
            }
            // The key must match whole: for `AB`, both `A = 1` and `ABC = 1` fail here. When c is
            // already the newline, skip_line would swallow the following line.
            if (*k != '\0' || c != '=') {
                if (c != '\n') {
                    skip_line();
                }
                continue;
            }
            c = skip_space();
            *quoted = c == '"';
            if (c == '\n' || c == 0) {
                return SETTINGS_ERR_BAD_VALUE;
            }
            return *quoted ? quoted_value(s) : unquoted_value(s, c);
        }
    }
};

settings_err_t scan(const char *key, value_sink_t *s, bool *quoted) {
    *quoted = false;
    const settings_reader_t *r = active_reader;
    if (r == nullptr || !r->open(r->ctx)) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t err = SETTINGS_ERR_NOT_FOUND;
    // An empty key names nothing (TOML has no empty bare key).
    if (key[0] != '\0') {
        // With an empty key, find would match a line that begins with `=`.
        scanner_t scanner{r};
        err = scanner.find(key, s, quoted);
    }
    r->close(r->ctx);
    return err;
}

// Success, a missing key and an unopened file print nothing, so callers pass their result in
// without testing it. The reason is itself used as the format string, so it must contain no
// percent sign.
void report(const char *key, settings_err_t err) {
    kel_rom_error_text_t reason;
    switch (err) {
        case SETTINGS_ERR_UNICODE:
            reason = KEL_ERROR_TEXT("Invalid Unicode escape");
            break;
        case SETTINGS_ERR_LENGTH:
            reason = KEL_ERROR_TEXT("Value too long");
            break;
        case SETTINGS_ERR_BAD_VALUE:
            reason = KEL_ERROR_TEXT("Invalid value");
            break;
        default:
            return;
    }
    kel_cprintf(&kel_plat_print, KEL_ERROR_TEXT("Error in settings file at key %s:\n"), key);
    kel_cprintf(&kel_plat_print, reason);
    kel_print_str(&kel_plat_print, "\n");
}

// The words must match exactly, in lower case and unquoted. Text of 16 bytes or more gives
// SETTINGS_ERR_LENGTH instead of SETTINGS_ERR_BAD_VALUE.
settings_err_t get_bool(const char *key, bool *value) {
    char buf[16];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (!quoted && strcmp(buf, "true") == 0) {
        *value = true;
    } else if (!quoted && strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t get_int(const char *key, int32_t *value) {
    char buf[16];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    char *end;
    errno = 0;
    // Base 0 lets the prefix choose the base: 0x1F reads as 31 and 010 as 8. The buffer limits the
    // text to 15 characters, too few to overflow a long long.
    long long n = strtoll(buf, &end, 0);
    if (end == buf) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // unquoted_value does not trim \v or \f, so they can still follow the number.
    while (is_space((uint8_t)*end)) {
        end++;
    }
    if (*end != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Out-of-range values saturate at the 32-bit limits.
    *value = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : (int32_t)n;
    return SETTINGS_OK;
}

settings_err_t get_float(const char *key, float *value) {
    char buf[48];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    const char *s = buf;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    size_t len = strlen(s);
    float f;
    // These words are matched ahead of the number parser and must stand alone: `inf` passes,
    // `infinity` is refused. The sign is already stripped and is applied at the end, so `-inf`
    // works.
    if (len >= 3 && (strncmp(s, "inf", 3) == 0 || strncmp(s, "nan", 3) == 0)) {
        if (len != 3) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        f = s[0] == 'i' ? __builtin_inff() : __builtin_nanf("");
    } else {
        const char *end = kel_parse_float_internal(s, len, &f);
        if (end == nullptr || end == s || end != s + len) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = negative ? -f : f;
    return SETTINGS_OK;
}

} // namespace

void settings_set_reader(const settings_reader_t *reader) {
    active_reader = reader;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    value_sink_t s = {vstr, nullptr, 0, 0};
    return scan(key, &s, quoted);
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t buf_len, bool *quoted) {
    value_sink_t s = {nullptr, buf, buf_len, 0};
    settings_err_t err = scan(key, &s, quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    // Checked after the scan, once trailing blanks are dropped. A 16-byte buffer takes 15 bytes of
    // text; with buf_len 0 the test always refuses the value and buf is not touched.
    if (s.len + 1 > buf_len) {
        return SETTINGS_ERR_LENGTH;
    }
    buf[s.len] = '\0';
    return SETTINGS_OK;
}

settings_err_t settings_get_str(const char *key, char *buf, size_t buf_len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, buf_len, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, err);
    return err;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    settings_err_t err = get_int(key, value);
    report(key, err);
    return err;
}

settings_err_t settings_get_float(const char *key, float *value) {
    settings_err_t err = get_float(key, value);
    report(key, err);
    return err;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    return get_bool(key, value);
}

// An unquoted value is scanned again by each typed attempt, into a stack buffer, so the vstr is
// dropped first. The order decides the type: `3` becomes an int, while `3.0` fails get_int at the
// dot and becomes a float. The public int and float readers would print an error for each failed
// attempt, hence the get_ helpers.
settings_err_t settings_get_obj(const char *key, kel_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&vstr);
        return err;
    }
    if (quoted) {
        *value = kel_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    vstr_clear(&vstr);
    bool b;
    int32_t i;
    float f;
    if (get_bool(key, &b) == SETTINGS_OK) {
        *value = KEL_OBJ_NEW_BOOL(b);
    } else if (get_int(key, &i) == SETTINGS_OK) {
        *value = kel_obj_new_int(i);
    } else if (get_float(key, &f) == SETTINGS_OK) {
        *value = kel_obj_new_float(f);
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Quoting makes no difference here: `KEY = 5` and `KEY = "5"` both give the str `5`. A malformed
// value yields default_value just as a missing one does, with nothing printed.
kel_obj_t common_hal_os_getenv(const char *key, kel_obj_t default_value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted;
    if (settings_get_vstr(key, &vstr, &quoted) != SETTINGS_OK) {
        vstr_clear(&vstr);
        return default_value;
    }
    return kel_obj_new_str_from_vstr(&vstr);
}
