// Interned strings: lookup over the pool chain (newest first), interning into
// heap pools of 20, 40, 80 ... entries whose text is packed into string chunks.
#include <string.h>

#include "py/exception.h"
#include "py/fault.h"
#include "py/gc.h"
#include "py/qstr.h"
#include "py/state.h"

namespace {

// The run-time pool holding q (>= KEL_QSTRnumber_of), walking from the
// newest; a number never issued is a fatal internal error.
KEL_NOINLINE const qstr_pool_t *walk_to_pool(qstr q) {
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    while (pool != nullptr && q < pool->total_prev_len) {
        pool = pool->prev;
    }
    KEL_ASSERT(pool != nullptr && q - pool->total_prev_len < pool->len && "qstr: number never issued");
    KEL_STATE_VM(qstr_pool_hint) = pool;
    return pool;
}

// The run-time pool holding q: the one found last time first, as strings are
// mostly looked at again soon and the program's own names sit in the oldest
// pools.
inline const qstr_pool_t *find_run_time_pool(qstr q) {
    const qstr_pool_t *pool = KEL_STATE_VM(qstr_pool_hint);
    if (pool != nullptr && q - pool->total_prev_len < pool->len) {
        return pool;
    }
    return walk_to_pool(q);
}

// The pool holding q.
const qstr_pool_t *find_pool(qstr q) {
    // Built-in strings (most lookups) are in the two read-only pools, whose
    // numbers are known: no walk over the run-time pools.
    if (q < kel_qstr_const_pool.total_prev_len) {
        return &kel_qstr_const_pool_static;
    }
    if (q - kel_qstr_const_pool.total_prev_len < kel_qstr_const_pool.len) {
        return &kel_qstr_const_pool;
    }
    return find_run_time_pool(q);
}

// Entry index of str in pool, or -1.
long find_in_pool(const qstr_pool_t *pool, const char *str, size_t str_len, qstr_hash_t hash) {
    if (pool->len == 0) {
        return -1;
    }
    size_t low = 0;
    size_t high = pool->len - 1;
    if (pool->is_sorted) {
        // Narrow by bytes only; the scan below also checks the lengths.
        while (high - low > 1) {
            size_t mid = (low + high) / 2;
            if (strncmp(str, pool->qstrs[mid], str_len) > 0) {
                low = mid;
            } else {
                high = mid;
            }
        }
    }
    // Candidates are the entries with the same hash byte; memchr finds them
    // many bytes at a time.
    for (size_t i = low; i <= high; ++i) {
        const void *at = memchr(pool->hashes + i, hash, high - i + 1);
        if (at == nullptr) {
            break;
        }
        i = (size_t)(static_cast<const qstr_hash_t *>(at) - pool->hashes);
        if (pool->lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
            return (long)i;
        }
    }
    return -1;
}

// False when the string is surely in neither read-only pool: one of its two
// filter bits (positions from its FNV-1a hash, as tools/makeqstrdata.py
// computes them) is clear.
bool might_be_built_in(uint32_t fnv) {
    constexpr uint32_t mask = KEL_QSTR_CONST_FILTER_BITS - 1;
    static_assert((KEL_QSTR_CONST_FILTER_BITS & mask) == 0, "filter size is a power of two");
    uint32_t a = fnv & mask, b = (fnv >> 13) & mask;
    return ((kel_qstr_const_filter[a >> 3] >> (a & 7)) & (kel_qstr_const_filter[b >> 3] >> (b & 7)) & 1) != 0;
}

// The built-in string with this text (hash fnv), or 0: a probe of the
// build-time hash index, as tools/makeqstrdata.py fills it.
qstr find_built_in(const char *str, size_t str_len, uint32_t fnv) {
    constexpr uint32_t mask = KEL_QSTR_CONST_INDEX_SLOTS - 1;
    static_assert((KEL_QSTR_CONST_INDEX_SLOTS & mask) == 0, "index size is a power of two");
    static_assert(KEL_QSTR_CONST_INDEX_SLOTS > KEL_QSTRnumber_of, "the index has empty slots");
    for (uint32_t i = (fnv ^ (fnv >> 11) ^ (fnv >> 22)) & mask;; i = (i + 1) & mask) {
        qstr q = kel_qstr_const_index[i];
        if (q == KEL_QSTRnull) {
            return KEL_QSTRnull;
        }
        size_t len;
        const byte *data = qstr_data_inline(q, &len);
        if (len == str_len && memcmp(data, str, str_len) == 0) {
            return q;
        }
    }
}

// The run-time pools have a filter of the same kind on the heap: two bits per
// string in a table of 2^k bits, k chosen so that it holds 8 to 16 bits per
// string (about 2-5% of the strings not there pass it). Positions come from
// two multiplicative mixes of the hash, independent of the built-in filter's.
constexpr size_t RUN_TIME_FILTER_MIN_BITS = 1024;

struct filter_pos_t {
    uint32_t a, b;
};

filter_pos_t run_time_filter_positions(uint32_t fnv, size_t bits) {
    unsigned shift = 32 - (unsigned)__builtin_ctz(bits);
    return {(fnv * 0x9e3779b1u) >> shift, ((fnv ^ (fnv >> 15)) * 0x85ebca77u) >> shift};
}

void run_time_filter_set(uint8_t *filter, size_t bits, uint32_t fnv) {
    filter_pos_t p = run_time_filter_positions(fnv, bits);
    filter[p.a >> 3] |= (uint8_t)(1u << (p.a & 7));
    filter[p.b >> 3] |= (uint8_t)(1u << (p.b & 7));
}

// False when the string is surely in no run-time pool. Without a filter (its
// table could not be had) every string may be there.
bool might_be_run_time(uint32_t fnv) {
    const uint8_t *filter = KEL_STATE_VM(qstr_filter);
    if (filter == nullptr) {
        return KEL_STATE_VM(last_pool) != &kel_qstr_const_pool;
    }
    filter_pos_t p = run_time_filter_positions(fnv, KEL_STATE_VM(qstr_filter_bits));
    return ((filter[p.a >> 3] >> (p.a & 7)) & (filter[p.b >> 3] >> (p.b & 7)) & 1) != 0;
}

// Adds the newest run-time string (hash fnv) to the filter, first making a
// larger table from all run-time strings when the filter is past 1 string
// per 8 bits. A table that cannot be had is no error: the old one stays (it
// only lets more strings through), or the pools go unfiltered.
void run_time_filter_add(uint32_t fnv) {
    const qstr_pool_t *last = KEL_STATE_VM(last_pool);
    size_t n = last->total_prev_len + last->len - KEL_QSTRnumber_of;
    size_t bits = KEL_STATE_VM(qstr_filter_bits);
    if (n > bits / 8) {
        size_t want = RUN_TIME_FILTER_MIN_BITS;
        while (want < 16 * n) {
            want *= 2;
        }
        uint8_t *fresh = (uint8_t *)m_malloc_maybe_without_collect(want / 8);
        if (fresh == nullptr && KEL_STATE_VM(qstr_filter) == nullptr) {
            return; // unfiltered: every string is searched for in the pools
        }
        if (fresh != nullptr) {
            // The newest string is included here.
            for (const qstr_pool_t *pool = last; pool != &kel_qstr_const_pool; pool = pool->prev) {
                for (size_t i = 0; i < pool->len; ++i) {
                    run_time_filter_set(
                        fresh, want, qstr_fnv1a((const byte *)pool->qstrs[i], pool->lengths[i]));
                }
            }
            m_free(KEL_STATE_VM(qstr_filter));
            KEL_STATE_VM(qstr_filter) = fresh;
            KEL_STATE_VM(qstr_filter_bits) = want;
            return;
        }
    }
    run_time_filter_set(KEL_STATE_VM(qstr_filter), KEL_STATE_VM(qstr_filter_bits), fnv);
}

// Room for n bytes in the current chunk, allocating a new chunk if needed.
char *chunk_room(size_t n) {
    char *chunk = KEL_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KEL_STATE_VM(qstr_last_used) + n > KEL_STATE_VM(qstr_last_alloc)) {
        size_t grown = KEL_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            KEL_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back and start a new chunk.
            m_realloc_maybe(chunk, KEL_STATE_VM(qstr_last_used), false);
            KEL_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (KEL_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t size = n > KEL_CONFIG_QSTR_CHUNK_MIN ? n : KEL_CONFIG_QSTR_CHUNK_MIN;
        chunk = (char *)m_malloc_maybe_without_collect(size);
        if (chunk == nullptr) {
            size = n;
            chunk = (char *)m_malloc_maybe_without_collect(size);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KEL_STATE_VM(qstr_last_chunk) = chunk;
        KEL_STATE_VM(qstr_last_alloc) = size;
        KEL_STATE_VM(qstr_last_used) = 0;
    }
    char *room = KEL_STATE_VM(qstr_last_chunk) + KEL_STATE_VM(qstr_last_used);
    KEL_STATE_VM(qstr_last_used) += n;
    return room;
}

// Bytes of a run-time pool of alloc entries: record, pointers, hashes, lengths.
size_t pool_bytes(size_t alloc) {
    return sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}

// Makes sure last_pool has a free entry; returns it.
qstr_pool_t *pool_with_room(void) {
    qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    if (pool->len < pool->alloc) {
        return pool;
    }
    size_t new_alloc = pool->alloc * 2;
    qstr_pool_t *fresh = (qstr_pool_t *)m_malloc_maybe(pool_bytes(new_alloc));
    if (fresh == nullptr) {
        // The text just stored stays in its chunk but belongs to no pool; drop
        // the chunk so that the next string does not keep it alive by accident.
        KEL_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(pool_bytes(new_alloc));
    }
    fresh->prev = pool;
    fresh->total_prev_len = pool->total_prev_len + pool->len;
    fresh->is_sorted = 0;
    fresh->alloc = new_alloc;
    fresh->len = 0;
    fresh->hashes = (qstr_hash_t *)(fresh->qstrs + new_alloc);
    fresh->lengths = (qstr_len_t *)(fresh->hashes + new_alloc);
    KEL_STATE_VM(last_pool) = fresh;
    return fresh;
}

} // namespace

void qstr_init(void) {
    KEL_STATE_VM(last_pool) = const_cast<qstr_pool_t *>(&kel_qstr_const_pool);
    KEL_STATE_VM(qstr_last_chunk) = nullptr;
    KEL_STATE_VM(qstr_last_alloc) = 0;
    KEL_STATE_VM(qstr_last_used) = 0;
    KEL_STATE_VM(qstr_filter) = nullptr;
    KEL_STATE_VM(qstr_filter_bits) = 0;
    KEL_STATE_VM(qstr_pool_hint) = nullptr;
    memset(KEL_STATE_VM(qstr_hash_cache), 0, sizeof(KEL_STATE_VM(qstr_hash_cache)));
}

void qstr_reset(void) {
    qstr_init();
}

qstr_hash_t qstr_compute_hash(const byte *data, size_t len) {
    uint32_t h = 5381;
    for (const byte *end = data + len; data < end; ++data) {
        h = (h * 33) ^ *data;
    }
    h &= 0xff;
    return h == 0 ? 1 : (qstr_hash_t)h;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0 || str_len > QSTR_MAX_LEN) {
        return str_len == 0 ? KEL_QSTR_ : KEL_QSTRnull;
    }
    return qstr_find_strn_fnv(str, str_len, qstr_fnv1a((const byte *)str, str_len));
}

qstr qstr_find_strn_fnv(const char *str, size_t str_len, uint32_t fnv) {
    if (str_len == 0) {
        return KEL_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        return KEL_QSTRnull;
    }
    // Most strings made at run time are in no pool: the two filters rule
    // nearly all of them out without a search. A string is in at most one
    // pool (interning looks for it first).
    if (might_be_built_in(fnv)) {
        qstr q = find_built_in(str, str_len, fnv);
        if (q != KEL_QSTRnull) {
            return q;
        }
    }
    if (!might_be_run_time(fnv)) {
        return KEL_QSTRnull;
    }
    qstr_hash_t hash = qstr_compute_hash((const byte *)str, str_len);
    for (const qstr_pool_t *pool = KEL_STATE_VM(last_pool); pool != &kel_qstr_const_pool; pool = pool->prev) {
        long i = find_in_pool(pool, str, str_len, hash);
        if (i >= 0) {
            return pool->total_prev_len + (size_t)i;
        }
    }
    return KEL_QSTRnull;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len > QSTR_MAX_LEN) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("name too long"));
    }
    uint32_t fnv = qstr_fnv1a((const byte *)str, len);
    qstr q = qstr_find_strn_fnv(str, len, fnv);
    if (q != KEL_QSTRnull) {
        return q;
    }
    size_t n = len + 1;
    char *text = chunk_room(n);
    memcpy(text, str, len);
    text[len] = '\0';
    qstr_hash_t hash = qstr_compute_hash((const byte *)text, len);
    qstr_pool_t *pool = pool_with_room();
    size_t i = pool->len;
    pool->hashes[i] = hash;
    pool->lengths[i] = (qstr_len_t)len;
    pool->qstrs[i] = text;
    pool->len = i + 1;
    run_time_filter_add(fnv);
    return pool->total_prev_len + i;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

qstr_hash_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

uint32_t qstr_fnv1a(const byte *data, size_t len) {
    uint32_t h = 2166136261u;
    const byte *end = data + len;
    for (; end - data >= 4; data += 4) {
        h = (h ^ data[0]) * 16777619u;
        h = (h ^ data[1]) * 16777619u;
        h = (h ^ data[2]) * 16777619u;
        h = (h ^ data[3]) * 16777619u;
    }
    for (; data < end; ++data) {
        h = (h ^ *data) * 16777619u;
    }
    return h;
}

const byte *qstr_data(qstr q, size_t *len) {
    if (q < KEL_QSTR_STATIC_POOL_LEN) {
        *len = kel_qstr_const_lengths_static[q];
        return (const byte *)kel_qstr_const_pool_static.qstrs[q];
    }
    if (q < KEL_QSTRnumber_of) {
        *len = kel_qstr_const_lengths[q - KEL_QSTR_STATIC_POOL_LEN];
        return (const byte *)kel_qstr_const_pool.qstrs[q - KEL_QSTR_STATIC_POOL_LEN];
    }
    const qstr_pool_t *pool = find_run_time_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return (const byte *)pool->qstrs[i];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = *n_qstr = *n_str_data_bytes = *n_total_bytes = 0;
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    for (; pool != nullptr && pool != &kel_qstr_const_pool; pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; ++i) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += pool_bytes(pool->alloc);
    }
    *n_total_bytes += *n_str_data_bytes;
}
