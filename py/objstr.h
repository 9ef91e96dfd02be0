// str and bytes objects: the heap record shared by both (hash, length, data)
// and the constructors and accessors other code uses on text and bytes.
#ifndef KEL_PY_OBJSTR_H
#define KEL_PY_OBJSTR_H

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// A heap str or bytes. data is followed by a NUL not counted in len; the low
// bits of hash are kel_str_hash of the data, 0 while not yet computed; the
// top two bits say whether the text is known to be ASCII (see below).
typedef struct _kel_obj_str_t {
    kel_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
} kel_obj_str_t;
static_assert(sizeof(kel_obj_str_t) == 4 * sizeof(void *));

struct _vstr_t;

// Heap records come in three forms, all read through data:
// - inline: the text follows the record in the same block (data points just
//   past the record); made by kel_obj_new_str_copy and for short results of a
//   buffer. Records of str and bytes hold no heap pointer then and are not
//   scanned by the collector.
// - over a separate text block: long results handed over from a vstr.
// - a view (kel_obj_str_view_t): over another object's data, which it keeps
//   alive through owner (str(b, enc), bytes(s, enc), encode, decode).
// A pointer to the text of an inline record is not a block head, so anything
// that keeps such a pointer must also keep the object (memoryview keeps the
// record and an offset).
typedef struct _kel_obj_str_view_t {
    kel_obj_str_t str;
    kel_obj_t owner;
} kel_obj_str_view_t;

// True when the record's text is in its own block, right after the record.
static inline bool kel_obj_str_is_inline(const kel_obj_str_t *s) {
    return s->data == reinterpret_cast<const byte *>(s + 1);
}

// The heap block that holds the text of str/bytes o, with the text's offset
// in it, when a pointer to the text would not keep that block (inline text,
// or a view of such text); null when the text needs no keeping (its own
// block, flash, an interned string).
void *kel_obj_str_text_block(kel_obj_t o, size_t *offset);
static_assert(sizeof(kel_obj_str_view_t) > 16, "a view takes two blocks; a plain record one");

// A new record of type over len bytes at data, which belong to owner.
kel_obj_t kel_obj_new_str_view(const kel_obj_type_t *type, kel_obj_t owner, const byte *data, size_t len);

// A read-only str or bytes record over a string literal.
#define KEL_DEFINE_STR_OBJ(obj_name, str) \
    const kel_obj_str_t obj_name = {{&kel_type_str}, 0, sizeof(str) - 1, (const byte *)(str)}
#define KEL_DEFINE_BYTES_OBJ(obj_name, str) \
    const kel_obj_str_t obj_name = {{&kel_type_bytes}, 0, sizeof(str) - 1, (const byte *)(str)}

// True for interned strings and objects whose type uses the string binary
// operation (str, bytes and their subclasses).
bool kel_obj_is_str_or_bytes(kel_obj_t o);
// An interned string or a heap str (not a subclass's instance).
inline bool kel_obj_is_str(kel_obj_t o) {
    return KEL_OBJ_IS_QSTR(o) || kel_obj_is_type(o, &kel_type_str);
}

// Checks UTF-8 (UnicodeError); the interned object when already interned, else a copy.
kel_obj_t kel_obj_new_str(const char *data, size_t len);
// Always a new heap object of type; null data leaves the bytes for the caller to fill.
kel_obj_t kel_obj_new_str_copy(const kel_obj_type_t *type, const byte *data, size_t len);
kel_obj_t kel_obj_new_str_via_qstr(const char *data, size_t len);
kel_obj_t kel_obj_new_str_from_cstr(const char *str);
kel_obj_t kel_obj_new_bytes(const byte *data, size_t len);
kel_obj_t kel_obj_new_bytes_of_zeros(size_t len);
kel_obj_t kel_obj_new_str_of_type(const kel_obj_type_t *type, const byte *data, size_t len);
// From a buffer, which is handed over and left empty.
kel_obj_t kel_obj_new_str_from_vstr(struct _vstr_t *vstr); // checks UTF-8
kel_obj_t kel_obj_new_str_from_utf8_vstr(struct _vstr_t *vstr); // no check
kel_obj_t kel_obj_new_bytes_from_vstr(struct _vstr_t *vstr);
kel_obj_t kel_obj_new_str_type_from_vstr(const kel_obj_type_t *type, struct _vstr_t *vstr);

// Two lower-case hex digits per byte of data, sep (0: none) between bytes, as
// a str or (type bytes) a bytes object.
kel_obj_t kel_obj_hex_of(const byte *data, size_t len, char sep, const kel_obj_type_t *type);
// The bytes that hex text spells (whitespace between digit pairs skipped), as
// an object of type (bytes or bytearray); ValueError for a lone or non-hex digit.
kel_obj_t kel_obj_fromhex_of(const byte *text, size_t len, const kel_obj_type_t *type);

// TypeError unless o is str or bytes (interned or heap).
const char *kel_obj_str_get_data(kel_obj_t self_in, size_t *len);
const char *kel_obj_str_get_str(kel_obj_t self_in);
qstr kel_obj_str_get_qstr(kel_obj_t self_in);
// The text of a str or bytes (interned or heap), unchecked: a heap record's
// is read inline, as comparisons, hashing and sorting ask for every item.
inline const char *kel_obj_str_get_data_no_check(kel_obj_t self_in, size_t *len) {
    if (!KEL_OBJ_IS_QSTR(self_in)) {
        const kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in);
        *len = s->len;
        return (const char *)s->data;
    }
    return (const char *)qstr_data(KEL_OBJ_QSTR_VALUE(self_in), len);
}
kel_obj_t kel_obj_str_intern_checked(kel_obj_t obj);
bool kel_obj_str_equal(kel_obj_t s1, kel_obj_t s2);
// The first place of needle n in haystack h searching left to right
// (direction 1), or the last searching right to left (-1); null when absent.
const byte *kel_str_find_subbytes(const byte *h, size_t hlen, const byte *n, size_t nlen, int direction);
// The hash of str and bytes text: the whole word's worth of bits that a small
// integer holds (non-negative), never 0. Equal texts hash alike whether
// interned or not; the interned-string pools keep their own one-byte hash.
#define KEL_STR_HASH_MASK (0x3fffffffu)
// The two bits of a heap record's hash word above the hash: whether its text
// is known to be all ASCII (so characters are bytes), or known not to be.
#define KEL_STR_FLAG_ASCII (0x40000000u)
#define KEL_STR_FLAG_NOT_ASCII (0x80000000u)
size_t kel_str_hash(const byte *data, size_t len);
// kel_str_hash of text whose qstr_fnv1a is fnv.
size_t kel_str_hash_of_fnv(uint32_t fnv);
// The interned string of text data (valid UTF-8) when there is one, else a
// new record of type (str or a subclass) with its hash already set.
kel_obj_t kel_obj_new_str_interned_or_copy(const kel_obj_type_t *type, const byte *data, size_t len);
// The stored hash (computed on demand) of a str/bytes object, or of an
// interned string's text. The slow form is the one that computes it.
size_t kel_obj_str_get_hash_slow(kel_obj_t self_in);
inline size_t kel_obj_str_get_hash(kel_obj_t self_in) {
    // A heap record's remembered hash is read inline (map probes ask for it
    // on every lookup); the rest is computed (and remembered) out of line.
    if (!KEL_OBJ_IS_QSTR(self_in)) {
        size_t h = KEL_OBJ_TO_PTR<kel_obj_str_t>(self_in)->hash & KEL_STR_HASH_MASK;
        if (h != 0) {
            return h;
        }
    }
    return kel_obj_str_get_hash_slow(self_in);
}
// True when a str's text is all ASCII, remembered in heap records; then its
// characters are its bytes and indexing needs no walk over UTF-8.
bool kel_obj_str_is_ascii(kel_obj_t self_in, const byte *data, size_t len);
// The one-character str of byte c (< 128): its built-in interned string (a
// read-only record for NUL), found without a lookup.
kel_obj_t kel_obj_str_ascii_char(byte c);

void kel_str_print_quoted(const kel_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
void kel_str_print_json(const kel_print_t *print, const byte *str_data, size_t str_len);

bool utf8_check(const byte *p, size_t len);
size_t utf8_charlen(const byte *str, size_t len);
uint32_t utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);

// The slots shared by str and bytes.
void kel_obj_str_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
kel_obj_t kel_obj_str_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
kel_obj_t kel_obj_str_unary_op(kel_unary_op_t op, kel_obj_t self_in);

// Methods and attribute tables (py/objstr_methods.cpp, py/objstr_format.cpp).
extern const kel_obj_dict_t kel_str_locals_dict;
extern const kel_obj_dict_t kel_bytes_locals_dict;
// The shared method table, for types that see a part of it (bytearray).
extern const kel_rom_map_elem_t kel_str_bytes_locals_table[];
KEL_DECLARE_CONST_FUN_OBJ_KW(kel_str_format_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_bytes_hex_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_format_obj);

// `pattern % rhs` for a str or bytes pattern; the result has the pattern's type.
kel_obj_t kel_str_modulo_format(kel_obj_t pattern, kel_obj_t rhs);
// str.format's engine: formats [str, top) into print. *arg_i is the automatic
// field counter (0 at the start, -1 once an explicit index was used).
void kel_obj_str_format_helper(const kel_print_t *print, const char *str, const char *top, int *arg_i,
    size_t n_args, const kel_obj_t *args, kel_map_t *kwargs);

#endif // KEL_PY_OBJSTR_H
