// Interned strings: each distinct byte string is stored once and named by a
// small number, the qstr. Built-in strings live in two read-only pools made at
// build time (tools/makeqstrdata.py); run-time ones in heap pools.
#ifndef KEL_PY_QSTR_H
#define KEL_PY_QSTR_H

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t; // where a qstr is stored in 16 bits (below 65,536)
typedef uint8_t qstr_hash_t; // one-byte hash; 0 means "not computed" in string objects
typedef uint8_t qstr_len_t; // one-byte length: no interned string exceeds 255 bytes

inline constexpr size_t QSTR_MAX_LEN = 255;

// KEL_QSTRnull (0), KEL_QSTR_ (1, the empty string) and KEL_QSTR_<name> for
// every built-in string; numbers 0-216 are the fixed static pool.
#include "genhdr/qstrdefs.generated.h"

// A pool of interned strings. Run-time pools are one heap block holding this
// record, the qstrs array, then the hash bytes and the length bytes.
// Invariant: entry i of a pool is qstr total_prev_len + i, and i < len <= alloc.
typedef struct _qstr_pool_t {
    const struct _qstr_pool_t *prev; // the older pool; null for the first
    size_t total_prev_len : 31; // strings in all older pools
    size_t is_sorted : 1; // ascending byte order: binary search allowed
    size_t alloc; // capacity in entries
    size_t len; // entries used
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[]; // each points at the bytes, followed by a NUL
} qstr_pool_t;
static_assert(sizeof(qstr_pool_t) == 6 * sizeof(void *));

// The two read-only pools (generated): qstr 0-216 in fixed order, then the
// other built-in names sorted.
extern const qstr_pool_t kel_qstr_const_pool_static;
extern const qstr_pool_t kel_qstr_const_pool;
extern const qstr_hash_t kel_qstr_const_hashes_static[];
extern const qstr_len_t kel_qstr_const_lengths_static[];
extern const qstr_hash_t kel_qstr_const_hashes[];
extern const qstr_len_t kel_qstr_const_lengths[];
// Two bits per built-in string (see qstr_find_strn): a string whose bits are
// not both set is in neither read-only pool.
extern const uint8_t kel_qstr_const_filter[KEL_QSTR_CONST_FILTER_BITS / 8];
// Hash index of the built-in strings (see qstr_find_strn): their numbers by
// the FNV-1a hash of their text, linear probing, 0 for an empty slot.
extern const qstr_short_t kel_qstr_const_index[KEL_QSTR_CONST_INDEX_SLOTS];
// The built-in qstr of each one-character ASCII string; 0 for NUL (not built in).
extern const qstr_short_t kel_qstr_ascii_chars[128];

// qstr_init and qstr_reset are the same: forget every run-time string.
void qstr_init(void);
void qstr_reset(void);

// Bernstein's XOR hash truncated to one byte; a result of 0 becomes 1.
qstr_hash_t qstr_compute_hash(const byte *data, size_t len);

// FNV-1a (32 bits) of the bytes: the membership filters of the pools are
// indexed by it, and kel_str_hash is a mix of it, so one pass over a new
// string serves both.
uint32_t qstr_fnv1a(const byte *data, size_t len);

// The qstr of the string, or 0 (KEL_QSTRnull) when it is not interned.
qstr qstr_find_strn(const char *str, size_t str_len);
// The same for a string whose qstr_fnv1a is fnv.
qstr qstr_find_strn_fnv(const char *str, size_t str_len, uint32_t fnv);
// Finds or interns; RuntimeError above 255 bytes, MemoryError without memory.
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);

qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
// Text and length of q (built-in strings found by number, without a walk).
const byte *qstr_data(qstr q, size_t *len);
// The same for hot paths: a built-in string's text is read inline.
KEL_ALWAYSINLINE const byte *qstr_data_inline(qstr q, size_t *len) {
    if (q < KEL_QSTR_STATIC_POOL_LEN) {
        *len = kel_qstr_const_lengths_static[q];
        return (const byte *)kel_qstr_const_pool_static.qstrs[q];
    }
    if (q < KEL_QSTRnumber_of) {
        *len = kel_qstr_const_lengths[q - KEL_QSTR_STATIC_POOL_LEN];
        return (const byte *)kel_qstr_const_pool.qstrs[q - KEL_QSTR_STATIC_POOL_LEN];
    }
    return qstr_data(q, len);
}

// Totals over the run-time pools: strings, bytes of text and of pools.
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);

#endif // KEL_PY_QSTR_H
