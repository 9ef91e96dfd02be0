// The str and bytes types: heap string records, construction and access,
// UTF-8 checks, quoting for repr and JSON, comparison, concatenation,
// containment, indexing, iteration and the read-only buffer.
#include <string.h>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objinstance.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

const kel_obj_str_t kel_const_empty_bytes_obj = {{&kel_type_bytes}, 0, 0, (const byte *)""};

// ---------------------------------------------------------------------------
// UTF-8.
// ---------------------------------------------------------------------------

namespace {

inline bool utf8_is_cont(byte b) {
    return (b & 0xc0) == 0x80;
}

} // namespace

bool utf8_check(const byte *p, size_t len) {
    size_t need = 0; // continuation bytes still expected
    for (const byte *end = p + len; p < end; ++p) {
        if (need == 0) {
            // ASCII four bytes at a time.
            while (end - p >= 4) {
                uint32_t w;
                memcpy(&w, p, sizeof(w));
                if (w & 0x80808080u) {
                    break;
                }
                p += 4;
            }
            if (p == end) {
                break;
            }
        }
        byte c = *p;
        if (need > 0) {
            if (!utf8_is_cont(c)) {
                return false;
            }
            --need;
        } else if (c < 0x80) {
            continue;
        } else if (c < 0xc0) {
            return false; // continuation byte outside a sequence
        } else if (c < 0xe0) {
            need = 1;
        } else if (c < 0xf0) {
            need = 2;
        } else if (c < 0xf8) {
            need = 3;
        } else {
            return false;
        }
    }
    return need == 0;
}

size_t utf8_charlen(const byte *str, size_t len) {
    size_t n = 0;
    for (const byte *end = str + len; str < end; ++str) {
        n += !utf8_is_cont(*str);
    }
    return n;
}

uint32_t utf8_get_char(const byte *s) {
    uint32_t c = *s++;
    if (c < 0x80) {
        return c;
    }
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    c &= 0x3f >> extra;
    for (; extra > 0 && utf8_is_cont(*s); --extra) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Classification and access.
// ---------------------------------------------------------------------------

bool kel_obj_is_str_or_bytes(kel_obj_t o) {
    if (KEL_OBJ_IS_QSTR(o)) {
        return true;
    }
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type;
    return KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
        KEL_OBJ_TYPE_GET_SLOT(type, binary_op) == kel_obj_str_binary_op;
}

namespace {

[[noreturn]] void raise_not_str(kel_obj_t o) {
    kel_raise_TypeError_varg(
        KEL_ERROR_TEXT("can't convert '%q' object to str implicitly"), kel_obj_get_type_qstr(o));
}

} // namespace

const char *kel_obj_str_get_data(kel_obj_t self_in, size_t *len) {
    if (!kel_obj_is_str_or_bytes(self_in)) {
        raise_not_str(self_in);
    }
    return kel_obj_str_get_data_no_check(self_in, len);
}

const char *kel_obj_str_get_str(kel_obj_t self_in) {
    size_t len;
    return kel_obj_str_get_data(self_in, &len);
}

qstr kel_obj_str_get_qstr(kel_obj_t self_in) {
    if (KEL_OBJ_IS_QSTR(self_in)) {
        return KEL_OBJ_QSTR_VALUE(self_in);
    }
    if (!kel_obj_is_type(self_in, &kel_type_str)) {
        raise_not_str(self_in);
    }
    const kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in);
    return qstr_from_strn((const char *)s->data, s->len);
}

kel_obj_t kel_obj_str_intern_checked(kel_obj_t obj) {
    return KEL_OBJ_NEW_QSTR(kel_obj_str_get_qstr(obj));
}

size_t kel_str_hash_of_fnv(uint32_t h) {
    // A final mix of FNV-1a so that the low bits (the probe start is hash
    // mod table size) depend on every byte.
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h &= KEL_STR_HASH_MASK;
    return h != 0 ? h : 1;
}

size_t kel_str_hash(const byte *data, size_t len) {
    return kel_str_hash_of_fnv(qstr_fnv1a(data, len));
}

namespace {

// qstr_fnv1a of the text and, in the same pass, the hash word of a new plain
// str record over it: the mixed hash and whether the text is all ASCII.
uint32_t fnv1a_and_hash_word(const byte *data, size_t len, size_t *hash_word) {
    uint32_t h = 2166136261u;
    uint32_t any = 0; // the bits of every byte, or-ed (in any lane)
    const byte *end = data + len;
    for (; end - data >= 4; data += 4) {
        uint32_t w;
        memcpy(&w, data, sizeof(w));
        any |= w;
        h = (h ^ data[0]) * 16777619u;
        h = (h ^ data[1]) * 16777619u;
        h = (h ^ data[2]) * 16777619u;
        h = (h ^ data[3]) * 16777619u;
    }
    for (; data < end; ++data) {
        any |= *data;
        h = (h ^ *data) * 16777619u;
    }
    *hash_word =
        kel_str_hash_of_fnv(h) | ((any & 0x80808080u) != 0 ? KEL_STR_FLAG_NOT_ASCII : KEL_STR_FLAG_ASCII);
    return h;
}

} // namespace

kel_obj_t kel_obj_new_str_interned_or_copy(const kel_obj_type_t *type, const byte *data, size_t len) {
    if (len > QSTR_MAX_LEN) {
        return kel_obj_new_str_copy(type, data, len); // never interned; hashed when asked
    }
    size_t hash_word;
    uint32_t fnv = fnv1a_and_hash_word(data, len, &hash_word);
    qstr q = qstr_find_strn_fnv((const char *)data, len, fnv);
    if (q != KEL_QSTRnull) {
        return KEL_OBJ_NEW_QSTR(q);
    }
    kel_obj_t o = kel_obj_new_str_copy(type, data, len);
    // The ASCII flags are kept only in plain str records.
    KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash =
        type == &kel_type_str ? hash_word : hash_word & KEL_STR_HASH_MASK;
    return o;
}

size_t kel_obj_str_get_hash_slow(kel_obj_t self_in) {
    if (KEL_OBJ_IS_QSTR(self_in)) {
        qstr q = KEL_OBJ_QSTR_VALUE(self_in);
        auto &entry = KEL_STATE_VM(qstr_hash_cache)[q % KEL_INTERNED_HASH_CACHE_SIZE];
        if (entry.q == q && entry.hash != 0) {
            return entry.hash;
        }
        size_t len;
        const byte *data = qstr_data(q, &len);
        size_t h = kel_str_hash(data, len);
        entry.q = (uint32_t)q;
        entry.hash = (uint32_t)h;
        return h;
    }
    kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in);
    if ((s->hash & KEL_STR_HASH_MASK) != 0) {
        return s->hash & KEL_STR_HASH_MASK;
    }
    size_t h = kel_str_hash(s->data, s->len);
    // Records in flash stay as they are; heap records remember the hash.
    if (gc_ptr_on_heap(s)) {
        s->hash = (s->hash & ~(size_t)KEL_STR_HASH_MASK) | h;
    }
    return h;
}

namespace {

bool bytes_are_ascii(const byte *data, size_t len) {
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, data + i, sizeof(w));
        if (w & 0x80808080u) {
            return false;
        }
    }
    for (; i < len; ++i) {
        if (data[i] & 0x80) {
            return false;
        }
    }
    return true;
}

// The string of a NUL character: the only one-character ASCII text that is
// not among the built-in interned strings.
constexpr byte nul_text[2] = {0, 0};
const kel_obj_str_t nul_char = {{&kel_type_str}, 0, 1, nul_text};

} // namespace

kel_obj_t kel_obj_str_ascii_char(byte c) {
    c &= 0x7f;
    return c != 0 ? KEL_OBJ_NEW_QSTR(kel_qstr_ascii_chars[c]) : KEL_OBJ_FROM_PTR(&nul_char);
}

bool kel_obj_str_is_ascii(kel_obj_t self_in, const byte *data, size_t len) {
    if (KEL_OBJ_IS_QSTR(self_in)) {
        return bytes_are_ascii(data, len);
    }
    if (kel_obj_get_type(self_in) != &kel_type_str) {
        return bytes_are_ascii(data, len); // remembered only in plain str records
    }
    kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in);
    if (s->hash & KEL_STR_FLAG_ASCII) {
        return true;
    }
    if (s->hash & KEL_STR_FLAG_NOT_ASCII) {
        return false;
    }
    bool ascii = bytes_are_ascii(data, len);
    if (gc_ptr_on_heap(s)) {
        s->hash |= ascii ? KEL_STR_FLAG_ASCII : KEL_STR_FLAG_NOT_ASCII;
    }
    return ascii;
}

bool kel_obj_str_equal(kel_obj_t s1, kel_obj_t s2) {
    if (KEL_OBJ_IS_QSTR(s1) && KEL_OBJ_IS_QSTR(s2)) {
        return s1 == s2;
    }
    // Interned strings keep no full hash; only two remembered ones can differ.
    size_t h1 = KEL_OBJ_IS_QSTR(s1) ? 0 : KEL_OBJ_TO_PTR<kel_obj_str_t>(s1)->hash & KEL_STR_HASH_MASK;
    size_t h2 = KEL_OBJ_IS_QSTR(s2) ? 0 : KEL_OBJ_TO_PTR<kel_obj_str_t>(s2)->hash & KEL_STR_HASH_MASK;
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = kel_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = kel_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------------------
// Construction.
// ---------------------------------------------------------------------------

namespace {

// Copies n bytes between two separate places; texts of up to 16 bytes (most
// keys, words and numerals) by two overlapping word moves, without a call.
inline void copy_text(byte *to, const byte *from, size_t n) {
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        byte a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

} // namespace

kel_obj_t kel_obj_new_str_copy(const kel_obj_type_t *type, const byte *data, size_t len) {
    // One block: the record, the text and its NUL. The record of a built-in
    // type then holds no heap pointer, so the collector need not scan it.
    bool scanned = type != &kel_type_str && type != &kel_type_bytes;
    kel_obj_str_t *o = (kel_obj_str_t *)m_malloc_helper(m_array_bytes_plus(sizeof(kel_obj_str_t) + 1, 1, len),
        M_MALLOC_RAISE_ERROR | (scanned ? M_MALLOC_COLLECT : 0));
    o->base.type = type;
    o->len = len;
    byte *p = reinterpret_cast<byte *>(o + 1);
    if (data != nullptr) {
        copy_text(p, data, len);
    }
    p[len] = '\0';
    o->data = p;
    return KEL_OBJ_FROM_PTR(o);
}

void *kel_obj_str_text_block(kel_obj_t o, size_t *offset) {
    if (KEL_OBJ_IS_QSTR(o) || !kel_obj_is_str_or_bytes(o)) {
        return nullptr;
    }
    kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(o);
    if (!gc_ptr_on_heap(s)) {
        return nullptr; // a read-only record over flash
    }
    if (kel_obj_str_is_inline(s)) {
        *offset = sizeof(kel_obj_str_t);
        return s;
    }
    if (gc_nbytes(s) >= sizeof(kel_obj_str_view_t)) {
        // A view: its text is its owner's.
        return kel_obj_str_text_block(reinterpret_cast<kel_obj_str_view_t *>(s)->owner, offset);
    }
    return nullptr; // text in a block of its own, which a pointer to it keeps
}

kel_obj_t kel_obj_new_str_view(const kel_obj_type_t *type, kel_obj_t owner, const byte *data, size_t len) {
    kel_obj_str_view_t *o = kel_obj_malloc(kel_obj_str_view_t, type);
    o->str.len = len;
    o->str.data = data;
    o->owner = owner;
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    return kel_obj_new_str_interned_or_copy(&kel_type_str, (const byte *)data, len);
}

kel_obj_t kel_obj_new_str_via_qstr(const char *data, size_t len) {
    return KEL_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

kel_obj_t kel_obj_new_str_from_cstr(const char *str) {
    return kel_obj_new_str(str, strlen(str));
}

kel_obj_t kel_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
    }
    return kel_obj_new_str_copy(&kel_type_bytes, data, len);
}

kel_obj_t kel_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
    }
    return kel_obj_new_str_copy(&kel_type_bytes, nullptr, len); // the block is already zeroed
}

kel_obj_t kel_obj_new_str_of_type(const kel_obj_type_t *type, const byte *data, size_t len) {
    if (type == &kel_type_str) {
        return kel_obj_new_str((const char *)data, len);
    }
    if (type == &kel_type_bytes) {
        return kel_obj_new_bytes(data, len);
    }
    if (type == &kel_type_bytearray) {
        return kel_obj_new_bytearray(len, data);
    }
    return kel_obj_new_str_copy(type, data, len);
}

namespace {

// Text up to this length made from a buffer is copied into an inline record.
constexpr size_t KEL_STR_INLINE_FROM_VSTR_MAX = 256;

} // namespace

kel_obj_t kel_obj_new_str_type_from_vstr(const kel_obj_type_t *type, vstr_t *vstr) {
    size_t hash = 0; // hash word of a str's text, set in the new record
    if (type == &kel_type_str && vstr->len <= QSTR_MAX_LEN) {
        uint32_t fnv = fnv1a_and_hash_word((const byte *)vstr->buf, vstr->len, &hash);
        qstr q = qstr_find_strn_fnv(vstr->buf, vstr->len, fnv);
        if (q != KEL_QSTRnull) {
            vstr_clear(vstr);
            vstr->alloc = 0;
            vstr->len = 0;
            vstr->buf = nullptr;
            return KEL_OBJ_NEW_QSTR(q);
        }
    }
    if (type == &kel_type_bytearray) {
        // The buffer's storage is taken over, unless it is the caller's own.
        kel_obj_t o = vstr->fixed_buf || vstr->buf == nullptr
            ? kel_obj_new_bytearray(vstr->len, vstr->buf)
            : kel_obj_new_bytearray_by_ref(vstr->len, vstr->buf);
        vstr->alloc = 0;
        vstr->len = 0;
        vstr->buf = nullptr;
        return o;
    }
    if (vstr->fixed_buf) {
        // A caller's buffer cannot be handed over: copy it.
        kel_obj_t o = kel_obj_new_str_copy(type, (const byte *)vstr->buf, vstr->len);
        KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = hash;
        vstr->len = 0;
        return o;
    }
    if (vstr->len <= KEL_STR_INLINE_FROM_VSTR_MAX) {
        // Short text is copied into one inline block and the buffer freed at
        // once: one allocation per string instead of two.
        kel_obj_t o = kel_obj_new_str_copy(type, (const byte *)vstr->buf, vstr->len);
        KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = hash;
        vstr_clear(vstr);
        return o;
    }
    // Long text keeps its buffer (no copy, no second buffer's worth of RAM).
    kel_obj_str_t *o = kel_obj_malloc(kel_obj_str_t, type);
    byte *data = (byte *)m_realloc(vstr->buf, vstr->len + 1);
    data[vstr->len] = '\0';
    o->hash = hash;
    o->len = vstr->len;
    o->data = data;
    vstr->alloc = 0;
    vstr->len = 0;
    vstr->buf = nullptr;
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    return kel_obj_new_str_type_from_vstr(&kel_type_str, vstr);
}

kel_obj_t kel_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return kel_obj_new_str_type_from_vstr(&kel_type_str, vstr);
}

kel_obj_t kel_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return kel_obj_new_str_type_from_vstr(&kel_type_bytes, vstr);
}

// ---------------------------------------------------------------------------
// Printing.
// ---------------------------------------------------------------------------

void kel_str_print_quoted(const kel_print_t *print, const byte *str_data, size_t str_len, bool is_bytes) {
    // Double quotes only when the text has a single quote and no double quote.
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    char quote = has_single && !has_double ? '"' : '\'';
    kel_printf(print, "%c", quote);
    const byte *s = str_data;
    const byte *top = str_data + str_len;
    while (s < top) {
        // A run of printable ASCII that needs no escape goes out at once.
        const byte *run = s;
        while (s < top && *s >= 0x20 && *s < 0x7f && *s != (byte)quote && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(s - run));
            continue;
        }
        uint32_t c;
        const byte *next;
        if (is_bytes) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = utf8_next_char(s);
            if (next > top) {
                next = top;
            }
        }
        if (c == (uint32_t)quote) {
            kel_printf(print, "\\%c", quote);
        } else if (c == '\\') {
            kel_print_str(print, "\\\\");
        } else if (c >= 0x20 && c < 0x7f) {
            print->print_strn(print->data, (const char *)s, 1);
        } else if (c == '\n') {
            kel_print_str(print, "\\n");
        } else if (c == '\r') {
            kel_print_str(print, "\\r");
        } else if (c == '\t') {
            kel_print_str(print, "\\t");
        } else if (c < 0x20 || is_bytes || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
            kel_printf(print, "\\x%02x", (unsigned)c);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            kel_printf(print, "\\u%04x", (unsigned)c);
        } else if (c == 0x1ffff) {
            kel_printf(print, "\\U%08x", (unsigned)c);
        } else {
            print->print_strn(print->data, (const char *)s, next - s);
        }
        s = next;
    }
    kel_printf(print, "%c", quote);
}

void kel_str_print_json(const kel_print_t *print, const byte *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    for (const byte *s = str_data, *top = str_data + str_len; s < top; ++s) {
        // A run of bytes that need no escape goes out at once.
        const byte *run = s;
        while (s < top && *s >= 0x20 && *s != '"' && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(s - run));
        }
        if (s == top) {
            break;
        }
        byte c = *s;
        if (c == '"' || c == '\\') {
            kel_printf(print, "\\%c", c);
        } else if (c == '\n') {
            kel_print_str(print, "\\n");
        } else if (c == '\r') {
            kel_print_str(print, "\\r");
        } else if (c == '\t') {
            kel_print_str(print, "\\t");
        } else if (c < 0x20) {
            kel_printf(print, "\\u%04x", (unsigned)c);
        } else {
            print->print_strn(print->data, (const char *)s, 1);
        }
    }
    print->print_strn(print->data, "\"", 1);
}

void kel_obj_str_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    size_t len;
    const byte *data = (const byte *)kel_obj_str_get_data_no_check(self_in, &len);
    bool is_bytes = !KEL_OBJ_IS_QSTR(self_in) && kel_obj_is_type(self_in, &kel_type_bytes);
    if (kind == PRINT_JSON && !is_bytes) {
        kel_str_print_json(print, data, len);
    } else if (kind == PRINT_STR && !is_bytes) {
        print->print_strn(print->data, (const char *)data, len);
    } else if (kind == PRINT_RAW && is_bytes) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        if (is_bytes) {
            kel_print_str(print, "b");
        }
        kel_str_print_quoted(print, data, len, is_bytes);
    }
    // Printing may allocate (a growing buffer) and collect; the text of an
    // inline record is only kept by the record, so keep that to the end.
    KEL_KEEP_ALIVE(self_in);
}

// ---------------------------------------------------------------------------
// Operators, subscripts, iteration and buffer.
// ---------------------------------------------------------------------------

namespace {

bool is_bytes_obj(kel_obj_t o) {
    return !KEL_OBJ_IS_QSTR(o) && kel_obj_get_type(o) == &kel_type_bytes;
}

} // namespace

const byte *kel_str_find_subbytes(const byte *h, size_t hlen, const byte *n, size_t nlen, int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? h : h + hlen;
    }
    // Candidates are the places of the needle's first byte (memchr finds them
    // a word or more at a time going forward); only there are the rest compared.
    byte first = n[0];
    size_t rest = nlen - 1;
    const byte *last = h + (hlen - nlen);
    if (direction > 0) {
        for (const byte *p = h; p <= last; ++p) {
            p = static_cast<const byte *>(memchr(p, first, (size_t)(last - p) + 1));
            if (p == nullptr) {
                return nullptr;
            }
            if (memcmp(p + 1, n + 1, rest) == 0) {
                return p;
            }
        }
    } else {
        for (const byte *p = last + 1; p-- > h;) {
            if (*p == first && memcmp(p + 1, n + 1, rest) == 0) {
                return p;
            }
        }
    }
    return nullptr;
}

kel_obj_t kel_obj_str_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    size_t len;
    const byte *data = (const byte *)kel_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT(
                (kel_int_t)(is_bytes_obj(self_in) || kel_obj_str_is_ascii(self_in, data, len)
                        ? len
                        : utf8_charlen(data, len)));
        case KEL_UNARY_OP_HASH:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)kel_obj_str_get_hash(self_in));
        default:
            return KEL_OBJ_NULL;
    }
}

namespace {

// The text of a str or bytes, built-in interned strings read inline.
KEL_ALWAYSINLINE const byte *text_inline(kel_obj_t o, size_t *len) {
    if (KEL_OBJ_IS_QSTR(o)) {
        return qstr_data_inline(KEL_OBJ_QSTR_VALUE(o), len);
    }
    const kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(o);
    *len = s->len;
    return s->data;
}

// Whether c occurs in data: short texts (character classes such as "aeiou")
// by a plain loop, which beats the library call's set-up.
inline bool has_byte(const byte *data, size_t len, byte c) {
    if (len > 16) {
        return memchr(data, c, len) != nullptr;
    }
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == c) {
            return true;
        }
    }
    return false;
}

// lhs + rhs, of type (lhs's): an operand itself when the other is empty and
// it has that type.
kel_obj_t concat(const kel_obj_type_t *type, kel_obj_t lhs_in, const byte *ldata, size_t llen,
    kel_obj_t rhs_in, const byte *rdata, size_t rlen) {
    if (rlen == 0) {
        return lhs_in;
    }
    if (llen == 0 && kel_obj_get_type(rhs_in) == type) {
        return rhs_in;
    }
    size_t total;
    if (__builtin_add_overflow(llen, rlen, &total)) {
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("result too large"));
    }
    kel_obj_t o = kel_obj_new_str_copy(type, nullptr, total);
    kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(o);
    byte *p = const_cast<byte *>(s->data);
    copy_text(p, ldata, llen);
    copy_text(p + llen, rdata, rlen);
    KEL_KEEP_ALIVE(lhs_in); // their records hold the texts across the allocation
    KEL_KEEP_ALIVE(rhs_in);
    return o;
}

} // namespace

kel_obj_t kel_obj_str_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if ((op == KEL_BINARY_OP_ADD || op == KEL_BINARY_OP_INPLACE_ADD) && kel_obj_is_str(lhs_in) &&
        kel_obj_is_str(rhs_in)) {
        // Two plain strs (building keys and text): no operand dispatch.
        size_t llen, rlen;
        const byte *ldata = (const byte *)kel_obj_str_get_data_no_check(lhs_in, &llen);
        const byte *rdata = (const byte *)kel_obj_str_get_data_no_check(rhs_in, &rlen);
        return concat(&kel_type_str, lhs_in, ldata, llen, rhs_in, rdata, rlen);
    }
    if (op == KEL_BINARY_OP_CONTAINS && kel_obj_is_str(lhs_in) && kel_obj_is_str(rhs_in)) {
        // `c in text`, the most frequent use: a character is one byte search.
        size_t llen, rlen;
        const byte *ldata = text_inline(lhs_in, &llen);
        const byte *rdata = text_inline(rhs_in, &rlen);
        if (rlen == 1) {
            return KEL_OBJ_NEW_BOOL(has_byte(ldata, llen, rdata[0]));
        }
        return KEL_OBJ_NEW_BOOL(kel_str_find_subbytes(ldata, llen, rdata, rlen, 1) != nullptr);
    }
    const kel_obj_type_t *lhs_type = kel_obj_get_type(lhs_in);
    if (op == KEL_BINARY_OP_MULTIPLY || op == KEL_BINARY_OP_INPLACE_MULTIPLY) {
        kel_int_t n;
        if (!kel_obj_get_int_maybe(rhs_in, &n)) {
            return KEL_OBJ_NULL;
        }
        size_t len;
        const byte *data = (const byte *)kel_obj_str_get_data_no_check(lhs_in, &len);
        if (n <= 0 || len == 0) {
            return lhs_type == &kel_type_bytes ? KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj)
                                               : KEL_OBJ_NEW_QSTR(KEL_QSTR_);
        }
        size_t total;
        if (__builtin_mul_overflow(len, (size_t)n, &total)) {
            kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("repeat count too large"));
        }
        kel_obj_t o = kel_obj_new_str_copy(lhs_type, nullptr, total);
        kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(o);
        byte *p = const_cast<byte *>(s->data);
        for (kel_int_t i = 0; i < n; ++i) {
            memcpy(p + i * len, data, len);
        }
        KEL_KEEP_ALIVE(lhs_in); // its record holds data across the allocation
        return o;
    }

    if (op == KEL_BINARY_OP_MODULO || op == KEL_BINARY_OP_INPLACE_MODULO) {
        return kel_str_modulo_format(lhs_in, rhs_in);
    }

    // Every other operator needs an operand of the same kind; a bytes left
    // operand also takes any readable buffer, and `in` of a str needs a str.
    size_t llen, rlen;
    const byte *ldata = (const byte *)kel_obj_str_get_data_no_check(lhs_in, &llen);
    const byte *rdata;
    if (kel_obj_is_str_or_bytes(rhs_in) && kel_obj_get_type(rhs_in) == lhs_type) {
        rdata = (const byte *)kel_obj_str_get_data_no_check(rhs_in, &rlen);
    } else if (lhs_type == &kel_type_str) {
        if (op == KEL_BINARY_OP_CONTAINS) {
            // An instance of a str subclass is looked for by its text.
            kel_obj_t text = kel_obj_cast_to_native_base(rhs_in, KEL_OBJ_FROM_PTR(&kel_type_str));
            if (text == KEL_OBJ_NULL || text == rhs_in) {
                raise_not_str(rhs_in);
            }
            return kel_obj_str_binary_op(op, lhs_in, text);
        }
        return KEL_OBJ_NULL;
    } else {
        // Text is no buffer for bytes, also when it is a str subclass's.
        kel_buffer_info_t info;
        if (kel_obj_is_str(rhs_in) ||
            kel_obj_cast_to_native_base(rhs_in, KEL_OBJ_FROM_PTR(&kel_type_str)) != KEL_OBJ_NULL ||
            !kel_get_buffer(rhs_in, &info, KEL_BUFFER_READ)) {
            return KEL_OBJ_NULL;
        }
        rdata = (const byte *)info.buf;
        rlen = info.len;
        if (op == KEL_BINARY_OP_EQUAL) {
            return KEL_OBJ_NEW_BOOL(llen == rlen && memcmp(ldata, rdata, llen) == 0);
        }
    }
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(kel_obj_str_equal(lhs_in, rhs_in));
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL: {
            int c = memcmp(ldata, rdata, llen < rlen ? llen : rlen);
            if (c == 0) {
                c = (llen > rlen) - (llen < rlen);
            }
            bool r = op == KEL_BINARY_OP_LESS    ? c < 0
                : op == KEL_BINARY_OP_MORE       ? c > 0
                : op == KEL_BINARY_OP_LESS_EQUAL ? c <= 0
                                                 : c >= 0;
            return KEL_OBJ_NEW_BOOL(r);
        }
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            return concat(lhs_type, lhs_in, ldata, llen, rhs_in, rdata, rlen);
        case KEL_BINARY_OP_CONTAINS:
            return KEL_OBJ_NEW_BOOL(kel_str_find_subbytes(ldata, llen, rdata, rlen, 1) != nullptr);
        default:
            return KEL_OBJ_NULL;
    }
}

namespace {

// A slice of bytes, or of a str counted in characters. Text that is all
// ASCII is sliced by bytes; otherwise the characters are walked.
kel_obj_t str_slice(
    kel_obj_t self_in, const kel_obj_type_t *type, const byte *data, size_t len, kel_obj_t slice) {
    bool is_bytes = type == &kel_type_bytes;
    size_t n_chars = is_bytes || kel_obj_str_is_ascii(self_in, data, len) ? len : utf8_charlen(data, len);
    kel_bound_slice_t b;
    kel_obj_slice_indices(slice, (kel_int_t)n_chars, &b);
    size_t count = kel_bound_slice_count(&b);
    if (n_chars == len && b.step == 1) {
        return is_bytes ? kel_obj_new_bytes(data + b.start, count)
                        : kel_obj_new_str((const char *)data + b.start, count);
    }
    vstr_t vstr;
    vstr_init(&vstr, count);
    if (n_chars == len) {
        for (size_t k = 0; k < count; ++k) {
            vstr_add_byte(&vstr, data[b.start + (kel_int_t)k * b.step]);
        }
    } else {
        // Character pointer for position pos, walking from the nearer
        // known point: forward for a positive step, backward otherwise.
        const byte *top = data + len;
        const byte *s = data;
        kel_int_t pos = 0;
        if (b.step < 0) {
            s = top;
            pos = (kel_int_t)n_chars;
        }
        for (size_t k = 0; k < count; ++k) {
            kel_int_t want = b.start + (kel_int_t)k * b.step;
            while (pos < want) {
                s = utf8_next_char(s);
                ++pos;
            }
            while (pos > want) {
                do {
                    --s;
                } while (s > data && utf8_is_cont(*s));
                --pos;
            }
            const byte *next = utf8_next_char(s);
            vstr_add_strn(&vstr, (const char *)s, (size_t)((next > top ? top : next) - s));
        }
    }
    return is_bytes ? kel_obj_new_bytes_from_vstr(&vstr) : kel_obj_new_str_from_utf8_vstr(&vstr);
}

kel_obj_t str_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // immutable
    }
    // The common case first: a small-integer index into a heap str already
    // known to be ASCII.
    if (KEL_OBJ_IS_SMALL_INT(index) && KEL_OBJ_IS_OBJ(self_in)) {
        const kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in);
        if (s->base.type == &kel_type_str && (s->hash & KEL_STR_FLAG_ASCII)) {
            kel_int_t i = KEL_OBJ_SMALL_INT_VALUE(index);
            if (i < 0) {
                i += (kel_int_t)s->len;
            }
            if (i < 0 || (size_t)i >= s->len) {
                kel_raise_IndexError(KEL_ERROR_TEXT("string index out of range"));
            }
            return kel_obj_str_ascii_char(s->data[i]);
        }
    }
    size_t len;
    const byte *data = (const byte *)kel_obj_str_get_data_no_check(self_in, &len);
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    if (kel_obj_is_slice(index)) {
        return str_slice(self_in, type, data, len, index);
    }
    if (type == &kel_type_bytes) {
        size_t i = kel_get_index(type, len, index, false);
        return KEL_OBJ_NEW_SMALL_INT(data[i]);
    }
    // A character index: walk forward, or backward from the end when negative.
    kel_int_t i;
    if (!kel_obj_get_int_maybe(index, &i)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("string indices must be integers, not %q"), kel_obj_get_type_qstr(index));
    }
    if (kel_obj_str_is_ascii(self_in, data, len)) {
        if (i < 0) {
            i += (kel_int_t)len;
        }
        if (i < 0 || (size_t)i >= len) {
            kel_raise_IndexError(KEL_ERROR_TEXT("string index out of range"));
        }
        return kel_obj_str_ascii_char(data[i]);
    }
    const byte *top = data + len;
    const byte *s;
    if (i >= 0) {
        s = data;
        for (; i > 0 && s < top; --i) {
            s = utf8_next_char(s);
        }
        if (s >= top) {
            kel_raise_IndexError(KEL_ERROR_TEXT("string index out of range"));
        }
    } else {
        s = top;
        for (; i < 0; ++i) {
            if (s <= data) {
                kel_raise_IndexError(KEL_ERROR_TEXT("string index out of range"));
            }
            do {
                --s;
            } while (s > data && utf8_is_cont(*s));
        }
    }
    const byte *next = utf8_next_char(s);
    return kel_obj_new_str_via_qstr((const char *)s, (next > top ? top : next) - s);
}

kel_obj_t str_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    size_t len;
    const byte *data = (const byte *)kel_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    const byte *s = data + it->cur;
    if (*s < 0x80) {
        it->cur++;
        return kel_obj_str_ascii_char(*s);
    }
    const byte *next = utf8_next_char(s);
    if (next > data + len) {
        next = data + len;
    }
    it->cur = next - data;
    return kel_obj_new_str_via_qstr((const char *)s, next - s);
}

kel_obj_t bytes_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    size_t len;
    const byte *data = (const byte *)kel_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return KEL_OBJ_NEW_SMALL_INT(data[it->cur++]);
}

kel_obj_t make_iter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf, kel_iternext_fun_t next) {
    return kel_obj_polymorph_iter_init(iter_buf, next, self_in);
}

kel_obj_t str_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    return make_iter(self_in, iter_buf, str_iternext);
}

kel_obj_t bytes_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    return make_iter(self_in, iter_buf, bytes_iternext);
}

kel_int_t str_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, kel_uint_t flags) {
    if (flags & KEL_BUFFER_WRITE) {
        return 1; // read-only
    }
    size_t len;
    bufinfo->buf = const_cast<char *>(kel_obj_str_get_data_no_check(self_in, &len));
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// str() of a small int, the most frequent conversion (keys, sort keys):
// written on the machine stack. A single digit is its built-in one-character
// string; longer numerals are new records without a search of the interned
// strings (a numeral is hardly ever one, and equal strings compare and hash
// alike in either form).
kel_obj_t small_int_str(kel_int_t v) {
    if (v >= 0 && v < 10) {
        return kel_obj_str_ascii_char((byte)('0' + v));
    }
    char buf[12];
    char *end = buf + sizeof(buf);
    char *p = kel_int_to_decimal(v, end);
    kel_obj_t o = kel_obj_new_str_copy(&kel_type_str, (const byte *)p, (size_t)(end - p));
    KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = KEL_STR_FLAG_ASCII; // hash not yet computed
    return o;
}

kel_obj_t str_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("keyword argument(s) not implemented"));
    }
    if (n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("str() takes at most 3 arguments"));
    }
    if (n_args == 0) {
        return KEL_OBJ_NEW_QSTR(KEL_QSTR_);
    }
    if (n_args == 1) {
        if (kel_obj_is_str(args[0])) {
            return args[0];
        }
        if (KEL_OBJ_IS_SMALL_INT(args[0])) {
            return small_int_str(KEL_OBJ_SMALL_INT_VALUE(args[0]));
        }
        vstr_stack_t out;
        vstr_stack_init(&out);
        kel_obj_print_helper(&out.print, args[0], PRINT_STR);
        return kel_obj_new_str_from_utf8_vstr(&out.vstr);
    }
    // str(b, encoding[, errors]): the text of a byte buffer.
    if (kel_obj_is_type(args[0], &kel_type_bytes)) {
        const kel_obj_str_t *b = KEL_OBJ_TO_PTR<kel_obj_str_t>(args[0]);
        if (!utf8_check(b->data, b->len)) {
            kel_raise_msg(&kel_type_UnicodeError, nullptr);
        }
        qstr q = qstr_find_strn((const char *)b->data, b->len);
        if (q != KEL_QSTRnull) {
            return KEL_OBJ_NEW_QSTR(q);
        }
        kel_obj_t o = kel_obj_new_str_view(&kel_type_str, args[0], b->data, b->len);
        KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = kel_obj_str_get_hash(args[0]) & KEL_STR_HASH_MASK;
        return o;
    }
    kel_buffer_info_t info;
    if (kel_obj_is_str(args[0]) || !kel_get_buffer(args[0], &info, KEL_BUFFER_READ)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("decoding to str: need a bytes-like object, %q found"),
            kel_obj_get_type_qstr(args[0]));
    }
    return kel_obj_new_str((const char *)info.buf, info.len);
}

kel_obj_t bytes_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("keyword argument(s) not implemented"));
    }
    if (n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("bytes() takes at most 3 arguments"));
    }
    if (n_args == 0) {
        return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
    }
    kel_obj_t arg = args[0];
    if (kel_obj_is_type(arg, &kel_type_bytes)) {
        return arg;
    }
    if (kel_obj_is_str(arg)) {
        if (n_args < 2) {
            kel_raise_TypeError(KEL_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = kel_obj_str_get_data_no_check(arg, &len);
        if (len == 0) {
            return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
        }
        kel_obj_t o = kel_obj_new_str_view(&kel_type_bytes, arg, (const byte *)data, len);
        KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = kel_obj_str_get_hash(arg) & KEL_STR_HASH_MASK;
        return o;
    }
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("encoding or errors without a string argument"));
    }
    if (KEL_OBJ_IS_SMALL_INT(arg)) {
        kel_int_t n = KEL_OBJ_SMALL_INT_VALUE(arg);
        if (n < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("negative count"));
        }
        return kel_obj_new_bytes_of_zeros((size_t)n);
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(arg, KEL_QSTR___bytes__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        return kel_call_method_n_kw(0, 0, dest);
    }
    kel_buffer_info_t info;
    if (kel_get_buffer(arg, &info, KEL_BUFFER_READ)) {
        return kel_obj_new_bytes((const byte *)info.buf, info.len);
    }
    // Any other iterable: each item an integer 0-255.
    vstr_t vstr;
    kel_obj_t len_in = kel_obj_len_maybe(arg);
    vstr_init(&vstr, KEL_OBJ_IS_SMALL_INT(len_in) ? (size_t)KEL_OBJ_SMALL_INT_VALUE(len_in) + 1 : 16);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        kel_int_t v = kel_obj_get_int(item);
        if (v < 0 || v > 255) {
            kel_raise_ValueError(KEL_ERROR_TEXT("bytes must be in range(0, 256)"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    if (vstr.len == 0) {
        vstr_clear(&vstr);
        return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
    }
    return kel_obj_new_bytes_from_vstr(&vstr);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_str, KEL_QSTR_str, KEL_TYPE_FLAG_PRINT_JSON, make_new, str_make_new, print,
    kel_obj_str_print, unary_op, kel_obj_str_unary_op, binary_op, kel_obj_str_binary_op, subscr, str_subscr,
    iter, str_getiter, buffer, str_get_buffer, locals_dict, &kel_str_locals_dict);

// bytes has no unary slot: length and truth come from the stored length.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytes, KEL_QSTR_bytes, KEL_TYPE_FLAG_NONE, make_new, bytes_make_new, print,
    kel_obj_str_print, binary_op, kel_obj_str_binary_op, subscr, str_subscr, iter, bytes_getiter, buffer,
    str_get_buffer, locals_dict, &kel_bytes_locals_dict);
