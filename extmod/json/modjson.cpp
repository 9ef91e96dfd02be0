// The json module: dumps/dump print a value with the JSON print kind through a
// sink that carries the separators; loads/load run one iterative parser (an
// explicit stack of open containers, no recursion) over a character source.
#include <string.h>

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/port_hooks.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "py/vstr.h"

namespace {

// ---------------------------------------------------------------------------
// Serialising.
// ---------------------------------------------------------------------------

// Fills the separators from the `separators` argument: None gives ", " and ": ",
// otherwise a sequence of exactly two str (item separator, key separator).
void json_set_separators(kel_print_ext_t *ext, kel_obj_t separators) {
    ext->item_separator = ", ";
    ext->key_separator = ": ";
    if (separators == kel_const_none) {
        return;
    }
    kel_obj_t *items;
    kel_obj_get_array_fixed_n(separators, 2, &items);
    if (!kel_obj_is_str(items[0]) || !kel_obj_is_str(items[1])) {
        kel_raise_TypeError(KEL_ERROR_TEXT("separators must be two strings"));
    }
    ext->item_separator = kel_obj_str_get_str(items[0]);
    ext->key_separator = kel_obj_str_get_str(items[1]);
}

enum { ARG_separators };
const kel_arg_t json_dump_args[] = {
    {KEL_QSTR_separators, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_obj = kel_const_none}},
};

// dumps writes the text into one buffer: the common exact types (None, bool,
// small int, str, list, tuple, dict) here, any other object through its own
// JSON print into the same buffer.
struct json_writer_t {
    kel_print_ext_t ext; // its sink appends to buf
    vstr_t buf;
    size_t item_sep_len;
    size_t key_sep_len;
};

inline void json_put(json_writer_t *w, const void *data, size_t n) {
    vstr_t *v = &w->buf;
    if (v->alloc - v->len < n) {
        vstr_ensure_extra(v, n);
    }
    memcpy(v->buf + v->len, data, n);
    v->len += n;
}

inline void json_put_byte(json_writer_t *w, char c) {
    json_put(w, &c, 1);
}

// A str quoted: runs without escapes at once; '"', '\\', \n, \r, \t by a
// backslash, other control characters as \u00xx; the rest as it is.
void json_write_str(json_writer_t *w, const byte *s, size_t len) {
    json_put_byte(w, '"');
    for (const byte *top = s + len; s < top;) {
        const byte *run = s;
        while (s < top && *s >= 0x20 && *s != '"' && *s != '\\') {
            ++s;
        }
        json_put(w, run, (size_t)(s - run));
        if (s == top) {
            break;
        }
        byte c = *s++;
        char esc[6] = {'\\', (char)c, 0, 0, 0, 0};
        size_t n = 2;
        if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hex[c >> 4];
            esc[5] = hex[c & 15];
            n = 6;
        }
        json_put(w, esc, n);
    }
    json_put_byte(w, '"');
}

void json_write_small_int(json_writer_t *w, kel_int_t v) {
    char digits[12];
    char *p = digits + sizeof(digits);
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) {
        *--p = '-';
    }
    json_put(w, p, (size_t)(digits + sizeof(digits) - p));
}

// The checks a print makes before each container: depth, background work,
// and a pending interrupt (false: write nothing more of it).
bool json_enter(void) {
    kel_cstack_check();
    background_callback_run_all();
    return KEL_STATE_THREAD(kel_pending_exception) == KEL_OBJ_NULL;
}

void json_write(json_writer_t *w, kel_obj_t o) {
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        json_write_small_int(w, KEL_OBJ_SMALL_INT_VALUE(o));
    } else if (kel_obj_is_str(o)) {
        size_t len;
        const byte *data = (const byte *)kel_obj_str_get_data_no_check(o, &len);
        json_write_str(w, data, len);
        KEL_KEEP_ALIVE(o); // growing the buffer may collect; data may lie in o's block
    } else if (o == kel_const_none) {
        json_put(w, "null", 4);
    } else if (o == kel_const_true) {
        json_put(w, "true", 4);
    } else if (o == kel_const_false) {
        json_put(w, "false", 5);
    } else if (kel_obj_is_type(o, &kel_type_list) || kel_obj_is_type(o, &kel_type_tuple)) {
        if (!json_enter()) {
            return;
        }
        bool is_list = kel_obj_is_type(o, &kel_type_list);
        json_put_byte(w, '[');
        for (size_t i = 0;; ++i) {
            // Length and items read afresh: the list record is the owner.
            size_t len =
                is_list ? KEL_OBJ_TO_PTR<kel_obj_list_t>(o)->len : KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o)->len;
            if (i >= len) {
                break;
            }
            if (i > 0) {
                json_put(w, w->ext.item_separator, w->item_sep_len);
            }
            json_write(w,
                is_list ? KEL_OBJ_TO_PTR<kel_obj_list_t>(o)->items[i]
                        : KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o)->items[i]);
        }
        json_put_byte(w, ']');
    } else if (kel_obj_is_type(o, &kel_type_dict)) {
        if (!json_enter()) {
            return;
        }
        json_put_byte(w, '{');
        size_t cur = 0;
        bool first = true;
        for (kel_map_elem_t *e; (e = kel_dict_iter_next(KEL_OBJ_TO_PTR<kel_obj_dict_t>(o), &cur)) != nullptr;
             first = false) {
            if (!first) {
                json_put(w, w->ext.item_separator, w->item_sep_len);
            }
            if (kel_obj_is_str(e->key)) {
                json_write(w, e->key);
            } else {
                // JSON keys are strings: any other key is its JSON text quoted.
                json_put_byte(w, '"');
                json_write(w, e->key);
                json_put_byte(w, '"');
            }
            json_put(w, w->ext.key_separator, w->key_sep_len);
            json_write(w, e->value);
        }
        json_put_byte(w, '}');
    } else {
        kel_obj_print_helper(&w->ext.base, o, PRINT_JSON);
    }
}

kel_obj_t json_dumps(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_arg_val_t vals[1];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 1, json_dump_args, vals);
    json_writer_t w;
    json_set_separators(&w.ext, vals[ARG_separators].u_obj);
    w.item_sep_len = strlen(w.ext.item_separator);
    w.key_sep_len = strlen(w.ext.key_separator);
    vstr_init_print(&w.buf, 64, &w.ext.base);
    json_write(&w, args[0]);
    KEL_KEEP_ALIVE(vals[ARG_separators].u_obj); // the separators' texts
    return kel_obj_new_str_from_utf8_vstr(&w.buf);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

kel_obj_t json_dump(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    if (n_args != 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("dump() takes 2 positional arguments"));
    }
    kel_arg_val_t vals[1];
    kel_arg_parse_all(0, args + 2, kw_args, 1, json_dump_args, vals);
    kel_get_stream_raise(args[1], KEL_STREAM_OP_WRITE);
    kel_print_ext_t ext;
    json_set_separators(&ext, vals[ARG_separators].u_obj);
    ext.base.data = KEL_OBJ_TO_PTR(args[1]);
    ext.base.print_strn = kel_stream_write_adaptor;
    kel_obj_print_helper(&ext.base, args[0], PRINT_JSON);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---------------------------------------------------------------------------
// The character source of the parser: a memory buffer, a stream's read
// operation (one byte at a time, so nothing past the value is consumed), or a
// `readinto` method filling a 64-byte bytearray.
// ---------------------------------------------------------------------------

constexpr int JSON_END = -1; // end of input
constexpr int JSON_UNREAD = -2; // the next character has not been fetched yet
constexpr size_t JSON_READINTO_SIZE = 64;

struct json_source_t {
    const byte *pos; // unread bytes of the buffer (memory or readinto chunk)
    const byte *end;
    kel_obj_t stream; // stream object, or null
    const kel_stream_p_t *proto; // its protocol when read through read()
    kel_obj_t readinto[3]; // method, self, buffer argument
    int cur; // look-ahead character, JSON_END or JSON_UNREAD
};

NORETURN void json_syntax_error(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("syntax error in JSON"));
}

int json_fetch(json_source_t *s) {
    if (s->pos < s->end) {
        return *s->pos++;
    }
    if (s->proto != nullptr) {
        byte c;
        int err;
        uintptr_t n = s->proto->read(s->stream, &c, 1, &err);
        if (n == KEL_STREAM_ERROR) {
            kel_raise_OSError(err);
        }
        return n == 0 ? JSON_END : c;
    }
    if (s->readinto[0] != KEL_OBJ_NULL) {
        kel_obj_t res = kel_call_method_n_kw(1, 0, s->readinto);
        if (res == kel_const_none) {
            kel_raise_OSError(KEL_EAGAIN);
        }
        kel_int_t n = kel_obj_get_int(res);
        kel_buffer_info_t info;
        kel_get_buffer_raise(s->readinto[2], &info, KEL_BUFFER_READ);
        if (n <= 0 || (size_t)n > info.len) {
            return JSON_END;
        }
        s->pos = (const byte *)info.buf;
        s->end = s->pos + n;
        return *s->pos++;
    }
    return JSON_END;
}

// The look-ahead character, fetched on demand.
int json_peek(json_source_t *s) {
    if (s->cur == JSON_UNREAD) {
        s->cur = json_fetch(s);
    }
    return s->cur;
}

// Takes the current character; the end of input is an error.
int json_next(json_source_t *s) {
    if (s->cur == JSON_UNREAD && s->pos < s->end) {
        return *s->pos++; // straight from the buffer
    }
    int c = json_peek(s);
    if (c == JSON_END) {
        json_syntax_error();
    }
    s->cur = JSON_UNREAD;
    return c;
}

void json_expect(json_source_t *s, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (json_next(s) != (byte)*rest) {
            json_syntax_error();
        }
    }
}

bool json_is_number_char(int c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// True when text is -?digits(.digits*)?([eE][+-]?digits)?, so that the number
// parsers accept it; is_float tells whether it has a fraction or exponent.
bool json_check_number(const char *p, const char *end, bool *is_float) {
    *is_float = false;
    if (p < end && *p == '-') {
        ++p;
    }
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
        ++p;
    }
    if (p == digits) {
        return false;
    }
    if (p < end && *p == '.') {
        *is_float = true;
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        *is_float = true;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
        }
        if (p == digits) {
            return false;
        }
    }
    return p == end;
}

// The text of one number or string: short ones stay in the frame, longer ones
// move to a heap buffer, so most values cost one allocation (the result).
constexpr size_t JSON_TOKEN_SMALL = 48;
struct json_token_t {
    char small[JSON_TOKEN_SMALL];
    size_t len;
    vstr_t big; // in use once spilled
    bool spilled;
};

void json_token_init(json_token_t *t) {
    t->len = 0;
    t->spilled = false;
}

void json_token_add(json_token_t *t, const char *data, size_t n) {
    if (!t->spilled) {
        if (t->len + n <= JSON_TOKEN_SMALL) {
            memcpy(t->small + t->len, data, n);
            t->len += n;
            return;
        }
        vstr_init(&t->big, 2 * JSON_TOKEN_SMALL);
        vstr_add_strn(&t->big, t->small, t->len);
        t->spilled = true;
    }
    vstr_add_strn(&t->big, data, n);
}

void json_token_add_byte(json_token_t *t, int c) {
    char b = (char)c;
    json_token_add(t, &b, 1);
}

// Adds code point cp encoded as UTF-8.
void json_token_add_char(json_token_t *t, uint32_t cp) {
    char buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = (char)(0xc0 | (cp >> 6));
        buf[1] = (char)(0x80 | (cp & 0x3f));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = (char)(0xe0 | (cp >> 12));
        buf[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
        buf[2] = (char)(0x80 | (cp & 0x3f));
        n = 3;
    } else {
        buf[0] = (char)(0xf0 | (cp >> 18));
        buf[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
        buf[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
        buf[3] = (char)(0x80 | (cp & 0x3f));
        n = 4;
    }
    json_token_add(t, buf, n);
}

const char *json_token_data(json_token_t *t) {
    return t->spilled ? t->big.buf : t->small;
}

size_t json_token_len(json_token_t *t) {
    return t->spilled ? t->big.len : t->len;
}

void json_token_clear(json_token_t *t) {
    if (t->spilled) {
        vstr_clear(&t->big);
    }
}

// True when the source is one buffer holding the whole input.
bool json_source_is_memory(const json_source_t *s) {
    return s->proto == nullptr && s->readinto[0] == KEL_OBJ_NULL;
}

// The value of number text (first is its first character).
kel_obj_t json_number_from_text(json_source_t *s, int first, const char *text, size_t len) {
    // Python's spelling of an infinite float, which dumps writes too.
    if (len == 1 && first == '-' && json_peek(s) == 'I') {
        json_next(s);
        json_expect(s, "nfinity");
        return kel_obj_new_float(-__builtin_inff());
    }
    bool is_float;
    if (!json_check_number(text, text + len, &is_float)) {
        json_syntax_error();
    }
    if (is_float) {
        return kel_parse_num_decimal(text, len, false, false, nullptr);
    }
    // Up to nine digits always fit a small int.
    const char *p = text + (*text == '-');
    if (text + len - p <= 9) {
        kel_int_t v = 0;
        for (; p < text + len; ++p) {
            v = v * 10 + (*p - '0');
        }
        return KEL_OBJ_NEW_SMALL_INT(*text == '-' ? -v : v);
    }
    return kel_parse_num_integer(text, len, 10, nullptr);
}

kel_obj_t json_parse_number(json_source_t *s, int first) {
    if (s->cur == JSON_UNREAD && s->pos != nullptr) {
        // first was the byte before pos: take the text from the buffer when
        // it ends inside it (or the buffer is the whole input).
        const byte *q = s->pos;
        while (q < s->end && json_is_number_char(*q)) {
            ++q;
        }
        if (q < s->end || json_source_is_memory(s)) {
            const char *text = (const char *)s->pos - 1;
            s->pos = q;
            return json_number_from_text(s, first, text, (size_t)((const char *)q - text));
        }
    }
    json_token_t tok;
    json_token_init(&tok);
    json_token_add_byte(&tok, first);
    while (json_is_number_char(json_peek(s))) {
        json_token_add_byte(&tok, json_next(s));
    }
    kel_obj_t value = json_number_from_text(s, first, json_token_data(&tok), json_token_len(&tok));
    json_token_clear(&tok);
    return value;
}

int json_hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    json_syntax_error();
}

uint32_t json_parse_hex4(json_source_t *s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 4) | (uint32_t)json_hex_digit(json_next(s));
    }
    return v;
}

// The string after its opening quote. A \u escape of a high surrogate followed
// by one of a low surrogate is one code point; a lone surrogate is kept as the
// three-byte form of its own value.
// Dict keys recently made by one parse, by a hash of their text: the keys of
// a list of records repeat, and a key found here is the same str again
// without the interning lookup and allocation a new one costs.
constexpr size_t JSON_KEYS = 16;
constexpr size_t JSON_KEY_MAX = 32; // longer keys are made afresh
struct json_keys_t {
    kel_obj_t str[JSON_KEYS]; // null: empty; kept alive by this frame
    const char *data[JSON_KEYS];
    size_t len[JSON_KEYS];
};

void json_keys_init(json_keys_t *k) {
    for (size_t i = 0; i < JSON_KEYS; ++i) {
        k->str[i] = KEL_OBJ_NULL;
    }
}

// The str of [data, data + n): from the key cache when keys is given.
kel_obj_t json_new_str(json_keys_t *keys, const char *data, size_t n) {
    if (keys == nullptr || n > JSON_KEY_MAX) {
        return kel_obj_new_str(data, n);
    }
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ (byte)data[i]) * 16777619u;
    }
    size_t slot = (h ^ (h >> 16)) % JSON_KEYS;
    if (keys->str[slot] != KEL_OBJ_NULL && keys->len[slot] == n && memcmp(keys->data[slot], data, n) == 0) {
        return keys->str[slot];
    }
    kel_obj_t str = kel_obj_new_str(data, n);
    size_t len;
    keys->data[slot] = kel_obj_str_get_data_no_check(str, &len);
    keys->len[slot] = len;
    keys->str[slot] = str;
    return str;
}

kel_obj_t json_parse_string(json_source_t *s, json_keys_t *keys) {
    json_token_t tok;
    json_token_init(&tok);
    uint32_t high = 0; // a high surrogate waiting for its partner
    for (;;) {
        if (s->cur == JSON_UNREAD && high == 0 && s->pos != nullptr) {
            // A run of plain characters goes from the buffer at once; a string
            // without escapes inside the buffer becomes the str directly.
            const byte *p = s->pos;
            while (p < s->end && *p != '"' && *p != '\\') {
                ++p;
            }
            size_t n = (size_t)(p - s->pos);
            if (p < s->end && *p == '"' && json_token_len(&tok) == 0) {
                kel_obj_t str = json_new_str(keys, (const char *)s->pos, n);
                s->pos = p + 1;
                return str;
            }
            json_token_add(&tok, (const char *)s->pos, n);
            s->pos = p;
        }
        int c = json_next(s);
        if (c == '\\') {
            c = json_next(s);
            if (c == 'u') {
                uint32_t cp = json_parse_hex4(s);
                if (high != 0 && cp >= 0xdc00 && cp <= 0xdfff) {
                    json_token_add_char(&tok, 0x10000 + ((high - 0xd800) << 10) + (cp - 0xdc00));
                    high = 0;
                    continue;
                }
                if (high != 0) {
                    json_token_add_char(&tok, high);
                    high = 0;
                }
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    high = cp;
                } else {
                    json_token_add_char(&tok, cp);
                }
                continue;
            }
            switch (c) {
                case 'b':
                    c = 8;
                    break;
                case 'f':
                    c = 12;
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    break; // any other character stands for itself
            }
        } else if (c == '"') {
            break;
        }
        if (high != 0) {
            json_token_add_char(&tok, high);
            high = 0;
        }
        json_token_add_byte(&tok, c);
    }
    if (high != 0) {
        json_token_add_char(&tok, high);
    }
    kel_obj_t str = kel_obj_new_str(json_token_data(&tok), json_token_len(&tok));
    json_token_clear(&tok);
    return str;
}

// Parses one value. With `whole` the input must hold nothing else but trailing
// whitespace (loads); otherwise parsing stops right after the value (load).
kel_obj_t json_parse(json_source_t *s, bool whole) {
    kel_obj_t stack = KEL_OBJ_NULL; // list of the enclosing open containers
    kel_obj_t cur = KEL_OBJ_NULL; // the innermost open container
    kel_obj_t key = KEL_OBJ_NULL; // pending key when cur is a dict
    kel_obj_t value;
    json_keys_t keys;
    json_keys_init(&keys);
    for (;;) {
        int c = json_next(s);
        bool opens = false;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':':
                continue;
            case '"':
                // A string where a dict waits for a key is a key.
                value = json_parse_string(s,
                    cur != KEL_OBJ_NULL && key == KEL_OBJ_NULL && !kel_obj_is_type(cur, &kel_type_list)
                        ? &keys
                        : nullptr);
                break;
            case 't':
                json_expect(s, "rue");
                value = kel_const_true;
                break;
            case 'f':
                json_expect(s, "alse");
                value = kel_const_false;
                break;
            case 'n':
                json_expect(s, "ull");
                value = kel_const_none;
                break;
            case 'N':
                json_expect(s, "aN");
                value = kel_obj_new_float(__builtin_nanf(""));
                break;
            case 'I':
                json_expect(s, "nfinity");
                value = kel_obj_new_float(__builtin_inff());
                break;
            case '[':
                value = kel_obj_new_list(0, nullptr);
                opens = true;
                break;
            case '{':
                value = kel_obj_new_dict(0);
                opens = true;
                break;
            case ']':
            case '}': {
                // Closes the innermost container, whichever bracket it opened
                // with; a key left without its value is an error.
                if (cur == KEL_OBJ_NULL || key != KEL_OBJ_NULL) {
                    json_syntax_error();
                }
                size_t depth = 0;
                kel_obj_t *items = nullptr;
                if (stack != KEL_OBJ_NULL) {
                    kel_obj_list_get(stack, &depth, &items);
                }
                if (depth == 0) {
                    value = cur;
                    if (!whole) {
                        return value;
                    }
                    goto done;
                }
                cur = items[depth - 1];
                kel_obj_list_set_len(stack, depth - 1);
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = json_parse_number(s, c);
                    break;
                }
                json_syntax_error();
        }
        if (cur == KEL_OBJ_NULL) {
            if (!opens) {
                goto done; // a value outside any container is the whole document
            }
            cur = value;
            continue;
        }
        if (kel_obj_is_type(cur, &kel_type_list)) {
            kel_obj_list_append(cur, value);
        } else if (key == KEL_OBJ_NULL) {
            if (opens) {
                json_syntax_error(); // a list or dict cannot be a key
            }
            key = value;
        } else {
            kel_obj_dict_store(cur, key, value);
            key = KEL_OBJ_NULL;
        }
        if (opens) {
            if (stack == KEL_OBJ_NULL) {
                stack = kel_obj_new_list(0, nullptr);
            }
            kel_obj_list_append(stack, cur);
            cur = value;
        }
    }
done:
    if (whole) {
        for (int c; (c = json_peek(s)) != JSON_END; s->cur = JSON_UNREAD) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                json_syntax_error();
            }
        }
    }
    return value;
}

kel_obj_t json_loads(kel_obj_t text) {
    kel_buffer_info_t info;
    kel_get_buffer_raise(text, &info, KEL_BUFFER_READ);
    json_source_t s = {};
    s.pos = (const byte *)info.buf;
    s.end = s.pos + info.len;
    s.cur = JSON_UNREAD;
    kel_obj_t value = json_parse(&s, true);
    KEL_KEEP_ALIVE(text); // the source pointers are into its text
    return value;
}
KEL_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

// The bytearray type, looked up among the built-ins (it may be absent).
kel_obj_t json_new_read_buffer(void) {
    kel_map_elem_t *e = kel_map_lookup(const_cast<kel_map_t *>(&kel_module_builtins_globals.map),
        KEL_OBJ_NEW_QSTR(KEL_QSTR_bytearray), KEL_MAP_LOOKUP);
    if (e == nullptr) {
        kel_raise_TypeError(KEL_ERROR_TEXT("object is not a stream"));
    }
    return kel_call_function_1(e->value, KEL_OBJ_NEW_SMALL_INT(JSON_READINTO_SIZE));
}

kel_obj_t json_load(kel_obj_t stream) {
    json_source_t s = {};
    s.cur = JSON_UNREAD;
    s.stream = stream;
    const kel_stream_p_t *proto = kel_get_stream(stream);
    if (proto != nullptr && proto->read != nullptr) {
        s.proto = proto;
    } else {
        kel_load_method_maybe(stream, KEL_QSTR_readinto, s.readinto);
        if (s.readinto[0] == KEL_OBJ_NULL) {
            kel_get_stream_raise(stream, KEL_STREAM_OP_READ); // raises the stream error
        }
        s.readinto[2] = json_new_read_buffer();
    }
    return json_parse(&s, false);
}
KEL_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

constexpr kel_rom_map_elem_t json_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_json)},
    {KEL_ROM_QSTR(KEL_QSTR_dump), KEL_ROM_PTR(&json_dump_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_dumps), KEL_ROM_PTR(&json_dumps_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_load), KEL_ROM_PTR(&json_load_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_loads), KEL_ROM_PTR(&json_loads_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_json, json_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_json, kel_module_json, KEL_MODULE_EXTENSIBLE);
