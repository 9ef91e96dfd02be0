// The list sort: a stable natural merge sort (runs found in the data, short
// runs extended by binary insertion, merges balanced as timsort balances
// them) that calls the key function once per item when memory for the keys
// can be had. Without memory it sorts in place: keys recomputed at each
// comparison and merges done by rotation, still O(n log n) comparisons.
//
// The sort is compiled once per kind of order: keys that are all small ints,
// all plain str or all floats other than NaN compare without any dispatch;
// any other keys take the general `<`, which makes exactly the comparisons it
// always made (user code may see them, and the first to raise decides the
// error). The other orders run no code and are total orders, so they may
// compare differently (merges gallop, a reversed sort runs as reverse, sort,
// reverse) with the same stable result.
#include <stdint.h>
#include <string.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

constexpr size_t MIN_RUN = 32;
constexpr size_t MAX_RUNS = 85; // run lengths grow like Fibonacci numbers

struct sorter_t {
    kel_obj_t *keys; // compared words; the items themselves without cached keys
    kel_obj_t *items; // moved along with keys; null when keys are the items
    kel_obj_t key_fn; // applied at each comparison when keys are not cached
    bool reverse;
    size_t n;
    // Merge buffer of half the items, for keys and (with cached keys) items;
    // taken at the first merge that needs it.
    bool tmp_tried;
    kel_obj_t *tmp_keys;
    kel_obj_t *tmp_items;
    size_t min_gallop; // merges of pure orders: see adapt_gallop
    // A running buffered merge: tmp[tmp_lo, tmp_hi) still belongs at gap.
    bool merging;
    size_t gap;
    size_t tmp_lo;
    size_t tmp_hi;
    size_t run_base[MAX_RUNS];
    size_t run_len[MAX_RUNS];
    size_t n_runs;
};

// The text of a str key: an interned one through its pool, a heap one from
// its record.
inline const byte *str_text(kel_obj_t o, size_t *len) {
    if (KEL_OBJ_IS_QSTR(o)) {
        return qstr_data(KEL_OBJ_QSTR_VALUE(o), len);
    }
    const kel_obj_str_t *s = KEL_OBJ_TO_PTR<kel_obj_str_t>(o);
    *len = s->len;
    return s->data;
}

// a < b for two str: UTF-8 bytes order as their code points do. One copy
// out of line: it is long, and called from every step of the sort.
[[gnu::noinline]] bool str_less(kel_obj_t a, kel_obj_t b) {
    if (a == b) {
        return false;
    }
    size_t la;
    size_t lb;
    const byte *da = str_text(a, &la);
    const byte *db = str_text(b, &lb);
    size_t n = la < lb ? la : lb;
    // Four bytes at a time, read as big-endian words so that they compare
    // as the bytes do.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t x;
        uint32_t y;
        memcpy(&x, da + i, 4);
        memcpy(&y, db + i, 4);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            x = __builtin_bswap32(x);
            y = __builtin_bswap32(y);
#endif
            return x < y;
        }
    }
    for (; i < n; ++i) {
        if (da[i] != db[i]) {
            return da[i] < db[i];
        }
    }
    return la < lb;
}

// Two small ints compare as their words: the tag bit is the same in both.
inline bool small_int_less(kel_obj_t a, kel_obj_t b) {
    return (kel_int_t)a < (kel_int_t)b;
}

// a < b as the < operator gives it. Small integers and two plain str skip the
// operator dispatch.
bool less_than_item(kel_obj_t a, kel_obj_t b) {
    if (KEL_OBJ_IS_SMALL_INT(a) && KEL_OBJ_IS_SMALL_INT(b)) {
        return small_int_less(a, b);
    }
    if (kel_obj_is_str(a) && kel_obj_is_str(b)) {
        return str_less(a, b);
    }
    return kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_LESS, a, b));
}

// a < b, also without the dispatch for two plain tuples: the first unequal
// items decide (as less_than_item), else the shorter is less.
inline bool less_than(kel_obj_t a, kel_obj_t b) {
    if (KEL_OBJ_IS_SMALL_INT(a) && KEL_OBJ_IS_SMALL_INT(b)) {
        return small_int_less(a, b);
    }
    if (kel_obj_is_type(a, &kel_type_tuple) && kel_obj_is_type(b, &kel_type_tuple)) {
        const kel_obj_tuple_t *ta = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(a);
        const kel_obj_tuple_t *tb = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(b);
        size_t n = ta->len < tb->len ? ta->len : tb->len;
        for (size_t i = 0; i < n; ++i) {
            kel_obj_t x = ta->items[i];
            kel_obj_t y = tb->items[i];
            if (x == y) {
                continue;
            }
            if ((KEL_OBJ_IS_SMALL_INT(x) && KEL_OBJ_IS_SMALL_INT(y)) || !kel_obj_equal(x, y)) {
                return less_than_item(x, y);
            }
        }
        return ta->len < tb->len;
    }
    return less_than_item(a, b);
}

// The kinds of order. before(s, a, b): a must come before b, that is a < b,
// or b < a for a reversed sort. Only `<` is used; equal items keep their
// order either way.
struct any_order {
    static constexpr bool pure = false; // may call Python code, may raise
    static bool before(const sorter_t *s, kel_obj_t a, kel_obj_t b) {
        if (s->key_fn != KEL_OBJ_NULL) {
            a = kel_call_function_1(s->key_fn, a);
            b = kel_call_function_1(s->key_fn, b);
        }
        return s->reverse ? less_than(b, a) : less_than(a, b);
    }
};

// A pure order cannot raise or run other code, so nothing sees the
// comparisons made; it is a total order, so a reversed sort can run as
// reverse, sort, reverse (stable as well), and before() is a < b.
struct small_int_order {
    static constexpr bool pure = true;
    static constexpr bool radix = true;
    static bool before(const sorter_t *, kel_obj_t a, kel_obj_t b) { return small_int_less(a, b); }
    // A word whose unsigned order is the keys' order: the word with its sign
    // bit flipped; its digits start above the tag bit, the same in every key.
    static uint32_t radix_code(kel_obj_t k) { return k ^ 0x80000000u; }
    static constexpr unsigned radix_first_bit = 1;
};

struct str_order {
    static constexpr bool pure = true;
    static constexpr bool radix = false;
    static bool before(const sorter_t *, kel_obj_t a, kel_obj_t b) { return str_less(a, b); }
    static uint32_t radix_code(kel_obj_t) { return 0; } // unused
    static constexpr unsigned radix_first_bit = 0;
};

// Floats without a NaN among them (with one, `<` is no order at all).
struct float_order {
    static constexpr bool pure = true;
    static constexpr bool radix = true;
    static bool before(const sorter_t *, kel_obj_t a, kel_obj_t b) {
        return kel_obj_float_get(a) < kel_obj_float_get(b);
    }
    // The bits of the value, both zeros as +0 (they are equal), the sign bit
    // set for positives and every bit flipped for negatives.
    static uint32_t radix_code(kel_obj_t k) {
        uint32_t u = __builtin_bit_cast(uint32_t, kel_obj_float_get(k));
        if ((u << 1) == 0) {
            u = 0;
        }
        return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
    }
    static constexpr unsigned radix_first_bit = 0;
};

inline void move(sorter_t *s, size_t to, size_t from) {
    s->keys[to] = s->keys[from];
    if (s->items != nullptr) {
        s->items[to] = s->items[from];
    }
}

void swap(sorter_t *s, size_t i, size_t j) {
    kel_obj_t t = s->keys[i];
    s->keys[i] = s->keys[j];
    s->keys[j] = t;
    if (s->items != nullptr) {
        t = s->items[i];
        s->items[i] = s->items[j];
        s->items[j] = t;
    }
}

void reverse_range(sorter_t *s, size_t lo, size_t hi) {
    while (hi > lo + 1) {
        swap(s, lo++, --hi);
    }
}

// Extends the sorted prefix [lo, start) to [lo, hi): each item's place is
// found by binary search first (the comparisons that may raise), then the
// larger ones shift up, so a raise never loses an item.
template <class Order>
void insertion_sort(sorter_t *s, size_t lo, size_t start, size_t hi) {
    kel_obj_t *keys = s->keys;
    for (size_t i = start; i < hi; ++i) {
        kel_obj_t k = keys[i];
        size_t l = lo, r = i;
        while (l < r) {
            size_t m = l + (r - l) / 2;
            if (Order::before(s, k, keys[m])) {
                r = m;
            } else {
                l = m + 1;
            }
        }
        // Short shifts: a plain loop is cheaper than a library call.
        for (size_t j = i; j > l; --j) {
            keys[j] = keys[j - 1];
        }
        keys[l] = k;
        if (s->items != nullptr) {
            kel_obj_t item = s->items[i];
            for (size_t j = i; j > l; --j) {
                s->items[j] = s->items[j - 1];
            }
            s->items[l] = item;
        }
    }
}

// Length of the run starting at lo: non-descending, or strictly descending
// (then reversed, which keeps equal items in order since there are none).
template <class Order>
size_t count_run(sorter_t *s, size_t lo, size_t hi) {
    const kel_obj_t *keys = s->keys;
    size_t i = lo + 1;
    if (i == hi) {
        return 1;
    }
    if (Order::before(s, keys[i], keys[lo])) {
        while (i + 1 < hi && Order::before(s, keys[i + 1], keys[i])) {
            ++i;
        }
        reverse_range(s, lo, i + 1);
    } else {
        while (i + 1 < hi && !Order::before(s, keys[i + 1], keys[i])) {
            ++i;
        }
    }
    return i + 1 - lo;
}

// First index in [lo, hi) whose key k must not precede (k goes before it),
// or, with after_equal, the first one that k must precede.
template <class Order>
size_t search(sorter_t *s, kel_obj_t k, size_t lo, size_t hi, bool after_equal) {
    while (lo < hi) {
        size_t m = lo + (hi - lo) / 2;
        bool go_right = after_equal ? !Order::before(s, k, s->keys[m]) : Order::before(s, s->keys[m], k);
        if (go_right) {
            lo = m + 1;
        } else {
            hi = m;
        }
    }
    return lo;
}

void rotate(sorter_t *s, size_t lo, size_t mid, size_t hi) {
    reverse_range(s, lo, mid);
    reverse_range(s, mid, hi);
    reverse_range(s, lo, hi);
}

// Merges [lo, mid) and [mid, hi) without a buffer (rotations).
template <class Order>
void merge_in_place(sorter_t *s, size_t lo, size_t mid, size_t hi) {
    kel_cstack_check();
    while (lo < mid && mid < hi) {
        if (hi - lo == 2) {
            if (Order::before(s, s->keys[mid], s->keys[lo])) {
                swap(s, lo, mid);
            }
            return;
        }
        size_t cut1, cut2;
        if (mid - lo > hi - mid) {
            cut1 = lo + (mid - lo) / 2;
            cut2 = search<Order>(s, s->keys[cut1], mid, hi, false);
        } else {
            cut2 = mid + (hi - mid) / 2;
            cut1 = search<Order>(s, s->keys[cut2], lo, mid, true);
        }
        rotate(s, cut1, mid, cut2);
        size_t new_mid = cut1 + (cut2 - mid);
        // The smaller side recursively, the larger in the loop.
        if (new_mid - lo < hi - new_mid) {
            merge_in_place<Order>(s, lo, cut1, new_mid);
            lo = new_mid;
            mid = cut2;
        } else {
            merge_in_place<Order>(s, new_mid, cut2, hi);
            hi = new_mid;
            mid = cut1;
        }
    }
}

void to_tmp(sorter_t *s, size_t at, size_t from, size_t n) {
    memcpy(s->tmp_keys + at, s->keys + from, n * sizeof(kel_obj_t));
    if (s->items != nullptr) {
        memcpy(s->tmp_items + at, s->items + from, n * sizeof(kel_obj_t));
    }
}

void from_tmp(sorter_t *s, size_t to, size_t at, size_t n) {
    memcpy(s->keys + to, s->tmp_keys + at, n * sizeof(kel_obj_t));
    if (s->items != nullptr) {
        memcpy(s->items + to, s->tmp_items + at, n * sizeof(kel_obj_t));
    }
}

inline void from_tmp1(sorter_t *s, size_t to, size_t at) {
    s->keys[to] = s->tmp_keys[at];
    if (s->items != nullptr) {
        s->items[to] = s->tmp_items[at];
    }
}

// Moves the keys (and items) [from, from + n) to [to, to + n); the two may overlap.
void shift(sorter_t *s, size_t to, size_t from, size_t n) {
    memmove(s->keys + to, s->keys + from, n * sizeof(kel_obj_t));
    if (s->items != nullptr) {
        memmove(s->items + to, s->items + from, n * sizeof(kel_obj_t));
    }
}

// After min_gallop items in a row from one run, a merge looks for the end of
// the stretch by galloping instead of item by item. The threshold adapts:
// it falls while gallops find long stretches and rises while they do not.
constexpr size_t GALLOP_AFTER = 7;
constexpr size_t GALLOP_MIN = 2;
constexpr size_t GALLOP_MAX = 64;

inline size_t adapt_gallop(size_t min_gallop, size_t found) {
    if (found >= GALLOP_AFTER) {
        return min_gallop > GALLOP_MIN ? min_gallop - 1 : min_gallop;
    }
    return min_gallop < GALLOP_MAX ? min_gallop + 1 : min_gallop;
}

// The first index x in the sorted arr[lo, hi) whose key comes after k:
// arr[x] > k when upper, else arr[x] >= k (hi when there is none). Probes 1,
// 2, 4, ... items from one end (where the answer is expected), then halves.
template <class Order>
[[gnu::noinline]] size_t gallop_bound(
    const sorter_t *s, const kel_obj_t *arr, size_t lo, size_t hi, kel_obj_t k, bool upper, bool from_right) {
    auto after = [&](size_t x) { return upper ? Order::before(s, k, arr[x]) : !Order::before(s, arr[x], k); };
    // The answer stays within [lo, hi].
    size_t step = 1;
    if (from_right) {
        while (hi - lo >= step && after(hi - step)) {
            hi -= step;
            step *= 2;
        }
        if (hi - lo >= step) {
            lo = hi - step + 1;
        }
    } else {
        while (hi - lo >= step && !after(lo + step - 1)) {
            lo += step;
            step *= 2;
        }
        if (hi - lo >= step) {
            hi = lo + step - 1;
        }
    }
    while (lo < hi) {
        size_t m = lo + (hi - lo) / 2;
        if (after(m)) {
            hi = m;
        } else {
            lo = m + 1;
        }
    }
    return lo;
}

// Buffered merge for orders that cannot raise or run other code, so nothing
// can see the comparisons made: long stretches from one run move at once.
// Equal keys take the left run's first, as in merge_buffered.
template <class Order>
void merge_pure(sorter_t *s, size_t lo, size_t mid, size_t hi) {
    kel_obj_t *keys = s->keys;
    kel_obj_t *items = s->items;
    const kel_obj_t *tk = s->tmp_keys;
    const kel_obj_t *ti = s->tmp_items;
    size_t left_wins = 0, right_wins = 0;
    size_t min_gallop = s->min_gallop;
    if (mid - lo <= hi - mid) {
        // Left run buffered as tk[t, n); fill upwards at d.
        size_t n = mid - lo;
        to_tmp(s, 0, lo, n);
        size_t t = 0, j = mid, d = lo;
        while (t < n && j < hi) {
            if (Order::before(s, keys[j], tk[t])) {
                keys[d] = keys[j];
                if (items != nullptr) {
                    items[d] = items[j];
                }
                ++d;
                ++j;
                left_wins = 0;
                if (++right_wins >= min_gallop) {
                    kel_obj_t k = tk[t];
                    size_t e = gallop_bound<Order>(s, keys, j, hi, k, false, false);
                    shift(s, d, j, e - j);
                    min_gallop = adapt_gallop(min_gallop, e - j);
                    d += e - j;
                    j = e;
                    right_wins = 0;
                }
            } else {
                keys[d] = tk[t];
                if (items != nullptr) {
                    items[d] = ti[t];
                }
                ++d;
                ++t;
                right_wins = 0;
                if (++left_wins >= min_gallop && j < hi) {
                    kel_obj_t k = keys[j];
                    size_t e = gallop_bound<Order>(s, tk, t, n, k, true, false);
                    from_tmp(s, d, t, e - t);
                    min_gallop = adapt_gallop(min_gallop, e - t);
                    d += e - t;
                    t = e;
                    left_wins = 0;
                }
            }
        }
        from_tmp(s, d, t, n - t);
    } else {
        // Right run buffered as tk[0, t); left run pending in [lo, g); fill
        // downwards below d (always d == g + t).
        size_t n = hi - mid;
        to_tmp(s, 0, mid, n);
        size_t t = n, g = mid, d = hi;
        while (t > 0 && g > lo) {
            if (Order::before(s, tk[t - 1], keys[g - 1])) {
                --d;
                --g;
                keys[d] = keys[g];
                if (items != nullptr) {
                    items[d] = items[g];
                }
                right_wins = 0;
                if (++left_wins >= min_gallop) {
                    kel_obj_t k = tk[t - 1];
                    size_t x = gallop_bound<Order>(s, keys, lo, g, k, true, true);
                    d -= g - x;
                    shift(s, d, x, g - x);
                    min_gallop = adapt_gallop(min_gallop, g - x);
                    g = x;
                    left_wins = 0;
                }
            } else {
                --d;
                --t;
                keys[d] = tk[t];
                if (items != nullptr) {
                    items[d] = ti[t];
                }
                left_wins = 0;
                if (++right_wins >= min_gallop && g > lo) {
                    kel_obj_t k = keys[g - 1];
                    size_t y = gallop_bound<Order>(s, tk, 0, t, k, false, true);
                    d -= t - y;
                    from_tmp(s, d, y, t - y);
                    min_gallop = adapt_gallop(min_gallop, t - y);
                    t = y;
                    right_wins = 0;
                }
            }
        }
        from_tmp(s, g, 0, t);
    }
    s->min_gallop = min_gallop;
}

// Buffered merge of [lo, mid) and [mid, hi), the shorter run in the buffer.
// The gap left by the buffered items is recorded at every step, so a raise
// can put them back (restore_after_raise).
template <class Order>
void merge_buffered(sorter_t *s, size_t lo, size_t mid, size_t hi) {
    if constexpr (Order::pure) {
        merge_pure<Order>(s, lo, mid, hi);
        return;
    }
    s->merging = true;
    kel_obj_t *keys = s->keys;
    const kel_obj_t *tmp_keys = s->tmp_keys;
    if (mid - lo <= hi - mid) {
        // Left run buffered; fill upwards.
        size_t n = mid - lo;
        to_tmp(s, 0, lo, n);
        s->tmp_lo = 0;
        s->tmp_hi = n;
        s->gap = lo;
        size_t j = mid;
        while (s->tmp_lo < n && j < hi) {
            if (Order::before(s, keys[j], tmp_keys[s->tmp_lo])) {
                move(s, s->gap++, j++);
            } else {
                from_tmp1(s, s->gap++, s->tmp_lo++);
            }
        }
        from_tmp(s, s->gap, s->tmp_lo, n - s->tmp_lo);
    } else {
        // Right run buffered; fill downwards from hi.
        size_t n = hi - mid;
        to_tmp(s, 0, mid, n);
        s->tmp_lo = 0;
        s->tmp_hi = n;
        s->gap = mid; // the buffered items belong at [gap, gap + tmp_hi)
        size_t d = hi;
        while (s->tmp_hi > 0 && s->gap > lo) {
            if (Order::before(s, tmp_keys[s->tmp_hi - 1], keys[s->gap - 1])) {
                move(s, --d, --s->gap);
            } else {
                from_tmp1(s, --d, --s->tmp_hi);
            }
        }
        from_tmp(s, s->gap, 0, s->tmp_hi);
    }
    s->merging = false;
}

void restore_after_raise(sorter_t *s) {
    if (s->merging) {
        from_tmp(s, s->gap, s->tmp_lo, s->tmp_hi - s->tmp_lo);
        s->merging = false;
    }
}

// The merge buffer, when memory for it can be had (else merges rotate).
bool have_tmp(sorter_t *s) {
    if (!s->tmp_tried) {
        s->tmp_tried = true;
        size_t half = s->n / 2 + 1;
        kel_obj_t *tmp = m_new_maybe(kel_obj_t, s->items != nullptr ? 2 * half : half);
        if (tmp != nullptr) {
            s->tmp_keys = tmp;
            s->tmp_items = s->items != nullptr ? tmp + half : nullptr;
        }
    }
    return s->tmp_keys != nullptr;
}

template <class Order>
void merge_at(sorter_t *s, size_t i) {
    size_t lo = s->run_base[i];
    size_t mid = lo + s->run_len[i];
    size_t hi = mid + s->run_len[i + 1];
    s->run_len[i] += s->run_len[i + 1];
    for (size_t r = i + 1; r + 1 < s->n_runs; ++r) {
        s->run_base[r] = s->run_base[r + 1];
        s->run_len[r] = s->run_len[r + 1];
    }
    s->n_runs--;
    // Already in order: one comparison.
    if (!Order::before(s, s->keys[mid], s->keys[mid - 1])) {
        return;
    }
    if (have_tmp(s)) {
        merge_buffered<Order>(s, lo, mid, hi);
    } else {
        // Rare (memory is short): one general copy serves every kind.
        merge_in_place<any_order>(s, lo, mid, hi);
    }
}

// Keeps the pending runs' lengths decreasing faster than Fibonacci numbers,
// which bounds the stack and balances the merges.
template <class Order>
void merge_collapse(sorter_t *s) {
    while (s->n_runs > 1) {
        size_t n = s->n_runs - 2;
        size_t *len = s->run_len;
        if ((n > 0 && len[n - 1] <= len[n] + len[n + 1]) || (n > 1 && len[n - 2] <= len[n - 1] + len[n])) {
            if (len[n - 1] < len[n + 1]) {
                --n;
            }
            merge_at<Order>(s, n);
        } else if (len[n] <= len[n + 1]) {
            merge_at<Order>(s, n);
        } else {
            break;
        }
    }
}

template <class Order>
void sort_all(sorter_t *s) {
    size_t n = s->n;
    // The minimum run: n divided by 2 until below MIN_RUN, rounded up, so the
    // runs merge in nearly equal halves.
    size_t min_run = n, extra = 0;
    while (min_run >= MIN_RUN) {
        extra |= min_run & 1;
        min_run >>= 1;
    }
    min_run += extra;
    size_t lo = 0;
    while (lo < n) {
        size_t len = count_run<Order>(s, lo, n);
        if (len < min_run) {
            size_t forced = n - lo < min_run ? n - lo : min_run;
            insertion_sort<Order>(s, lo, lo + len, lo + forced);
            len = forced;
        }
        s->run_base[s->n_runs] = lo;
        s->run_len[s->n_runs] = len;
        s->n_runs++;
        merge_collapse<Order>(s);
        lo += len;
    }
    while (s->n_runs > 1) {
        size_t i = s->n_runs - 2;
        if (i > 0 && s->run_len[i - 1] < s->run_len[i + 1]) {
            --i;
        }
        merge_at<Order>(s, i);
    }
}

// Small-int or float keys of this many items or more sort by radix, unless
// their first run is half of them or more (the merge sort makes use of runs).
constexpr size_t RADIX_MIN = 128;
constexpr unsigned RADIX_BITS = 8;
constexpr size_t RADIX_BUCKETS = 1u << RADIX_BITS;
static_assert(sizeof(kel_obj_t) == 4, "radix passes cover a 32-bit word");

// Stable LSD radix sort by the keys' radix codes (items moved alongside), 8
// bits a pass; a pass whose digit is the same in every key is skipped. False
// when memory for it cannot be had.
template <class Order>
bool radix_sort(sorter_t *s) {
    size_t n = s->n;
    bool with_items = s->items != nullptr;
    size_t *count = m_new_maybe(size_t, RADIX_BUCKETS + (with_items ? 2 * n : n));
    if (count == nullptr) {
        return false;
    }
    kel_obj_t *src_k = s->keys, *src_i = s->items;
    kel_obj_t *dst_k = reinterpret_cast<kel_obj_t *>(count + RADIX_BUCKETS);
    kel_obj_t *dst_i = with_items ? dst_k + n : nullptr;
    for (unsigned shift = Order::radix_first_bit; shift < 32; shift += RADIX_BITS) {
        auto digit = [shift](kel_obj_t k) { return (Order::radix_code(k) >> shift) & (RADIX_BUCKETS - 1); };
        memset(count, 0, RADIX_BUCKETS * sizeof(size_t));
        for (size_t i = 0; i < n; ++i) {
            count[digit(src_k[i])]++;
        }
        if (count[digit(src_k[0])] == n) {
            continue;
        }
        size_t sum = 0;
        for (size_t d = 0; d < RADIX_BUCKETS; ++d) {
            size_t c = count[d];
            count[d] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i) {
            size_t at = count[digit(src_k[i])]++;
            dst_k[at] = src_k[i];
            if (with_items) {
                dst_i[at] = src_i[i];
            }
        }
        kel_obj_t *t = src_k;
        src_k = dst_k;
        dst_k = t;
        t = src_i;
        src_i = dst_i;
        dst_i = t;
    }
    if (src_k != s->keys) {
        memcpy(s->keys, src_k, n * sizeof(kel_obj_t));
        if (with_items) {
            memcpy(s->items, src_i, n * sizeof(kel_obj_t));
        }
    }
    m_free(count);
    return true;
}

template <class Order>
void sort_ascending(sorter_t *s) {
    if constexpr (Order::radix) {
        if (s->n >= RADIX_MIN && count_run<Order>(s, 0, s->n) < s->n / 2 && radix_sort<Order>(s)) {
            return;
        }
    }
    sort_all<Order>(s);
}

template <class Order>
void sort_pure(sorter_t *s) {
    if (!s->reverse) {
        sort_ascending<Order>(s);
        return;
    }
    // Descending and stable: equal items, reversed here, come back in order.
    s->reverse = false;
    reverse_range(s, 0, s->n);
    sort_ascending<Order>(s);
    reverse_range(s, 0, s->n);
}

// Sorts with the cheapest order that is exact for every key: one pass over
// the keys finds whether they are all small ints, all plain str or all floats
// other than NaN.
void sort_by_kind(sorter_t *s) {
    if (s->key_fn == KEL_OBJ_NULL) {
        const kel_obj_t *keys = s->keys;
        size_t n = s->n, i = 1;
        kel_obj_t k = keys[0];
        if (KEL_OBJ_IS_SMALL_INT(k)) {
            while (i < n && KEL_OBJ_IS_SMALL_INT(keys[i])) {
                ++i;
            }
            if (i == n) {
                sort_pure<small_int_order>(s);
                return;
            }
        } else if (kel_obj_is_str(k)) {
            while (i < n && kel_obj_is_str(keys[i])) {
                ++i;
            }
            if (i == n) {
                sort_pure<str_order>(s);
                return;
            }
        } else if (kel_obj_is_float(k) && k != KEL_OBJ_FLOAT_NAN_WORD) {
            while (i < n && kel_obj_is_float(keys[i]) && keys[i] != KEL_OBJ_FLOAT_NAN_WORD) {
                ++i;
            }
            if (i == n) {
                sort_pure<float_order>(s);
                return;
            }
        }
    }
    sort_all<any_order>(s);
}

} // namespace

void kel_sort_items(kel_obj_t *items, size_t n, kel_obj_t key_fn, bool reverse) {
    if (n < 2) {
        return;
    }
    sorter_t s = {};
    s.reverse = reverse;
    s.n = n;
    s.min_gallop = GALLOP_AFTER;
    s.keys = items;
    s.key_fn = key_fn;
    // Keys once per item, when there is memory for them.
    kel_obj_t *keys = nullptr;
    if (key_fn != KEL_OBJ_NULL) {
        keys = m_new_maybe(kel_obj_t, n);
        if (keys != nullptr) {
            for (size_t i = 0; i < n; ++i) {
                keys[i] = kel_call_function_1(key_fn, items[i]);
            }
            s.keys = keys;
            s.items = items;
            s.key_fn = KEL_OBJ_NULL;
        }
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        sort_by_kind(&s);
        nlr_pop();
    } else {
        // Every item is back in the list (partly sorted) before the error goes on.
        restore_after_raise(&s);
        m_free(s.tmp_keys);
        m_free(keys);
        nlr_jump(nlr.ret_val);
    }
    m_free(s.tmp_keys);
    m_free(keys);
}
