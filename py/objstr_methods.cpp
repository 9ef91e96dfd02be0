// The methods of str and bytes: searching, splitting, stripping, joining,
// replacing, case and class tests, encoding and hex conversion. One table
// holds them all; each type's attribute dict sees a contiguous part of it.
#include <string.h>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers.
// ---------------------------------------------------------------------------

inline bool is_cont(byte b) {
    // Tests for the UTF-8 continuation pattern 10xxxxxx.
    return (b & 0xc0) == 0x80;
}

// An interned string is known to be a str from its reference alone, so it is answered before the
// type is asked for.
const kel_obj_type_t *self_type(kel_obj_t o) {
    return KEL_OBJ_IS_QSTR(o) ? &kel_type_str : kel_obj_get_type(o);
}

inline bool type_is_str(const kel_obj_type_t *t) {
    return t == &kel_type_str;
}

// Does not check the type: o has to be a str, bytes or bytearray. The pointer refers to the
// object's own storage, which for a bytearray can change later.
const byte *self_data(kel_obj_t o, size_t *len) {
    return (const byte *)kel_obj_str_get_data_no_check(o, len);
}

// The message names the type of arg and the type that was wanted, which the callers take from the
// receiver.
[[noreturn]] void raise_wrong_kind(kel_obj_t arg, const kel_obj_type_t *want) {
    kel_raise_TypeError_varg(
        KEL_ERROR_TEXT("can't convert '%q' object to %q implicitly"), kel_obj_get_type_qstr(arg), want->name);
}

// The bytes of an argument that must be of the receiver's kind: str with str,
// bytes (or any other read-only buffer that is not str) with bytes.
const byte *arg_data(const kel_obj_type_t *want, kel_obj_t arg, size_t *len) {
    // The two kinds never mix: a str receiver accepts str alone, and the other receivers refuse
    // str even if its data could be read as a buffer.
    if (type_is_str(want)) {
        if (!kel_obj_is_str(arg)) {
            raise_wrong_kind(arg, want);
        }
        return self_data(arg, len);
    }
    kel_buffer_info_t info;
    if (kel_obj_is_str(arg) || !kel_get_buffer(arg, &info, KEL_BUFFER_READ)) {
        raise_wrong_kind(arg, want);
    }
    *len = info.len;
    // The pointer is borrowed from the argument, not copied, so it must not be used after the
    // argument may have changed.
    return (const byte *)info.buf;
}

// A result of the receiver's type over bytes taken from valid text.
kel_obj_t new_of_type(const kel_obj_type_t *type, const byte *data, size_t len) {
    // Only str results go through the function that may return an interned string. Bytes and
    // bytearray get an object of their own type.
    if (type_is_str(type)) {
        return kel_obj_new_str_interned_or_copy(type, data, len);
    }
    return kel_obj_new_str_of_type(type, data, len);
}

// The receiver when a method leaves it as it is: a mutable bytearray is
// copied, so that the result never aliases it.
kel_obj_t unchanged(kel_obj_t self_in) {
    if (!KEL_OBJ_IS_QSTR(self_in) && kel_obj_is_type(self_in, &kel_type_bytearray)) {
        size_t len;
        const byte *data = self_data(self_in, &len);
        return kel_obj_new_bytearray(len, data);
    }
    // The other receivers are immutable, so handing back the same object is not visible to the
    // caller and saves a copy.
    return self_in;
}

kel_obj_t empty_of_type(const kel_obj_type_t *type) {
    return new_of_type(type, (const byte *)"", 0);
}

// The pointer for a slice bound: a character index for str, a byte index
// otherwise; negative counts from the end; clamped to the text.
const byte *bound_to_ptr(bool is_str, const byte *data, size_t len, kel_obj_t bound, const byte *dflt) {
    if (bound == KEL_OBJ_NULL || bound == kel_const_none) {
        return dflt;
    }
    kel_int_t i = kel_obj_get_int(bound);
    const byte *top = data + len;
    if (!is_str) {
        if (i < 0) {
            // One addition turns a negative index into one from the front, and what is still
            // negative is clamped: with 5 bytes, -2 becomes 3 and -9 becomes 0.
            i += (kel_int_t)len;
            if (i < 0) {
                i = 0;
            }
        }
        return (size_t)i >= len ? top : data + i;
    }
    // Characters differ in length, so a str bound is found by walking: from the front for positive
    // indexes and from the end for negative ones. The cost grows with the index.
    if (i >= 0) {
        const byte *s = data;
        for (; i > 0 && s < top; --i) {
            s = utf8_next_char(s);
        }
        // The clamp also covers a step that carries s beyond top.
        return s < top ? s : top;
    }
    const byte *s = top;
    // Each round steps back over continuation bytes to a lead byte. For "aé" (61 c3 a9) and -1, s
    // passes a9 and stops on c3, at offset 1. Counting stops at data, which clamps large negative
    // values.
    for (; i < 0 && s > data; ++i) {
        do {
            --s;
        } while (s > data && is_cont(*s));
    }
    return s;
}

// Whether positions in self count UTF-8 characters: for str, unless the text
// is ASCII (its characters are its bytes).
bool walks_utf8(const kel_obj_type_t *type, kel_obj_t self, const byte *data, size_t len) {
    // ASCII text gives the same positions either way, so it can use the direct byte arithmetic of
    // bound_to_ptr and index_result instead of walking.
    return type_is_str(type) && !kel_obj_str_is_ascii(self, data, len);
}

// The [start, end) range of a search method's optional arguments 2 and 3.
struct range_t {
    // start and end both lie within the text, but start can be after end, for example with bounds
    // 3 and 1. Users of the range must test for that before subtracting.
    const byte *start;
    const byte *end;
};

range_t arg_range(bool is_str, const byte *data, size_t len, size_t n_args, const kel_obj_t *args) {
    range_t r{data, data + len};
    // args[0] is the receiver and args[1] the text searched for, so the bounds begin at index 2. A
    // missing one, like None, leaves the default in place.
    if (n_args > 2) {
        r.start = bound_to_ptr(is_str, data, len, args[2], data);
    }
    if (n_args > 3) {
        r.end = bound_to_ptr(is_str, data, len, args[3], data + len);
    }
    return r;
}

kel_obj_t index_result(bool is_str, const byte *data, const byte *p) {
    size_t off = (size_t)(p - data);
    // Turns a byte offset back into what the caller counts in: "a" in "éa" is found at offset 2,
    // which is character 1.
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(is_str ? utf8_charlen(data, off) : off));
}

// ---------------------------------------------------------------------------
// Searching.
// ---------------------------------------------------------------------------

kel_obj_t str_finder(size_t n_args, const kel_obj_t *args, int direction, bool is_index) {
    // Shared by find, rfind, index and rindex. direction is 1 to search from the front and -1 from
    // the back, and is_index chooses between raising and returning -1 when nothing is found.
    const kel_obj_type_t *type = self_type(args[0]);
    size_t len, nlen;
    const byte *data = self_data(args[0], &len);
    // is_str here means that positions have to be walked as UTF-8, so it is false for an ASCII
    // str. The kind of the argument is checked through type instead.
    bool is_str = walks_utf8(type, args[0], data, len);
    const byte *needle = arg_data(type, args[1], &nlen);
    range_t r = arg_range(is_str, data, len, n_args, args);
    const byte *p = nullptr;
    // A reversed range finds nothing, not even an empty needle; subtracting its ends would give a
    // huge length.
    if (r.end >= r.start) {
        p = kel_str_find_subbytes(r.start, (size_t)(r.end - r.start), needle, nlen, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            kel_raise_ValueError(KEL_ERROR_TEXT("substring not found"));
        }
        return KEL_OBJ_NEW_SMALL_INT(-1);
    }
    return index_result(is_str, data, p);
}

kel_obj_t str_find(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}

kel_obj_t str_rfind(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}

kel_obj_t str_index(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}

kel_obj_t str_rindex(size_t n_args, const kel_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

kel_obj_t str_count(size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = self_type(args[0]);
    size_t len, nlen;
    const byte *data = self_data(args[0], &len);
    bool is_str = walks_utf8(type, args[0], data, len);
    const byte *needle = arg_data(type, args[1], &nlen);
    range_t r = arg_range(is_str, data, len, n_args, args);
    if (r.end < r.start) {
        return KEL_OBJ_NEW_SMALL_INT(0);
    }
    size_t span = (size_t)(r.end - r.start);
    if (nlen == 0) {
        // An empty needle matches before each character and once at the end, so "abc" gives 4. It
        // must be answered here, because the loop below would not advance on a match of length 0.
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)((is_str ? utf8_charlen(r.start, span) : span) + 1));
    }
    kel_int_t n = 0;
    // Matches do not overlap, since a hit moves on by the whole needle: "aaaa".count("aa") is 2.
    // After a miss a str moves on by a character, so comparisons start at character boundaries
    // only.
    for (const byte *p = r.start; p + nlen <= r.end;) {
        if (memcmp(p, needle, nlen) == 0) {
            ++n;
            p += nlen;
        } else {
            p = is_str ? utf8_next_char(p) : p + 1;
        }
    }
    return KEL_OBJ_NEW_SMALL_INT(n);
}

// Shared by startswith and endswith; at_end selects which end of the range the candidate is laid
// against.
kel_obj_t str_starts_ends(size_t n_args, const kel_obj_t *args, bool at_end) {
    const kel_obj_type_t *type = self_type(args[0]);
    size_t len;
    const byte *data = self_data(args[0], &len);
    bool is_str = walks_utf8(type, args[0], data, len);
    range_t r = arg_range(is_str, data, len, n_args, args);
    size_t n_cand = 1;
    const kel_obj_t *cands = &args[1];
    // A tuple offers several candidates and the first match wins, so candidates behind it are not
    // looked at. An empty tuple gives False.
    if (kel_obj_is_type(args[1], &kel_type_tuple)) {
        kel_obj_t *items;
        kel_obj_tuple_get(args[1], &n_cand, &items);
        cands = items;
    }
    for (size_t i = 0; i < n_cand; ++i) {
        // This is stricter than arg_data, which would also take other readable buffers for a bytes
        // receiver.
        if (!kel_obj_is_str_or_bytes(cands[i])) {
            raise_wrong_kind(cands[i], type);
        }
        size_t plen;
        const byte *prefix = arg_data(type, cands[i], &plen);
        // The length test guards the subtraction and the memcmp below: a candidate longer than the
        // range cannot match.
        if (r.end < r.start || (size_t)(r.end - r.start) < plen) {
            continue;
        }
        const byte *at = at_end ? r.end - plen : r.start;
        if (memcmp(at, prefix, plen) == 0) {
            return kel_const_true;
        }
    }
    return kel_const_false;
}

kel_obj_t str_startswith(size_t n_args, const kel_obj_t *args) {
    return str_starts_ends(n_args, args, false);
}

kel_obj_t str_endswith(size_t n_args, const kel_obj_t *args) {
    return str_starts_ends(n_args, args, true);
}

// ---------------------------------------------------------------------------
// Splitting.
// ---------------------------------------------------------------------------

inline bool is_ws(byte c) {
    return unichar_isspace(c);
}

// Splits at runs of whitespace, so it yields no empty pieces, and text of whitespace alone gives
// an empty list. A negative maxsplit sets no limit, as it is never counted down to 0.
kel_obj_t split_whitespace(const kel_obj_type_t *type, const byte *s, const byte *top, kel_int_t maxsplit) {
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    while (s < top && is_ws(*s)) {
        ++s;
    }
    while (s < top) {
        // Once the splits are used up the rest is kept as it is, including whitespace at its end:
        // " a  b c " with maxsplit 1 gives "a" and "b c ".
        if (maxsplit == 0) {
            kel_obj_list_append(res, new_of_type(type, s, (size_t)(top - s)));
            break;
        }
        const byte *w = s;
        while (s < top && !is_ws(*s)) {
            ++s;
        }
        kel_obj_list_append(res, new_of_type(type, w, (size_t)(s - w)));
        while (s < top && is_ws(*s)) {
            ++s;
        }
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
    return res;
}

kel_obj_t str_split(size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = self_type(args[0]);
    size_t len;
    const byte *data = self_data(args[0], &len);
    const byte *top = data + len;
    kel_int_t maxsplit = n_args > 2 ? kel_obj_get_int(args[2]) : -1;
    // No separator and None both mean whitespace splitting, which follows different rules from the
    // separator loop below.
    if (n_args < 2 || args[1] == kel_const_none) {
        return split_whitespace(type, data, top, maxsplit);
    }
    size_t slen;
    const byte *sep = arg_data(type, args[1], &slen);
    // An empty separator would match without moving s forward.
    if (slen == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("empty separator"));
    }
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    const byte *s = data;
    while (maxsplit != 0) {
        const byte *p = kel_str_find_subbytes(s, (size_t)(top - s), sep, slen, 1);
        if (p == nullptr) {
            break;
        }
        kel_obj_list_append(res, new_of_type(type, s, (size_t)(p - s)));
        s = p + slen;
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
    // The piece after the last separator is added even when empty, so the list has one more piece
    // than separators used: "a,b," gives "a", "b" and "", and empty text gives one empty piece.
    kel_obj_list_append(res, new_of_type(type, s, (size_t)(top - s)));
    return res;
}

kel_obj_t str_rsplit(size_t n_args, const kel_obj_t *args) {
    // Without a limit the direction makes no difference for a separator, so the simpler forward
    // split does the work. The code below can then rely on maxsplit being 0 or more.
    if (n_args < 3 || kel_obj_get_int(args[2]) < 0) {
        return str_split(n_args, args);
    }
    kel_int_t maxsplit = kel_obj_get_int(args[2]);
    if (args[1] == kel_const_none) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("rsplit(None,n)"));
    }
    const kel_obj_type_t *type = self_type(args[0]);
    size_t len, slen;
    const byte *data = self_data(args[0], &len);
    const byte *sep = arg_data(type, args[1], &slen);
    if (slen == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("empty separator"));
    }
    // Fill maxsplit + 1 slots from the end; unused leading slots are dropped.
    size_t n_slots = (size_t)maxsplit + 1;
    // k separators take k * slen bytes, so there are at most len / slen of them. The cap keeps a
    // huge maxsplit from reserving a huge list.
    size_t cap = len / slen + 1; // never more pieces than this
    if (n_slots > cap) {
        n_slots = cap;
    }
    kel_obj_t res = kel_obj_new_list(n_slots, nullptr);
    kel_obj_list_t *lst = KEL_OBJ_TO_PTR<kel_obj_list_t>(res);
    const byte *top = data + len;
    size_t idx = n_slots;
    // Slot 0 is kept for the rest of the text, so at most n_slots - 1 separators are used. For
    // "a,b,c" with maxsplit 1 there are two slots: "c" goes into slot 1 and the loop ends.
    while (idx > 1) {
        const byte *p = kel_str_find_subbytes(data, (size_t)(top - data), sep, slen, -1);
        if (p == nullptr) {
            break;
        }
        lst->items[--idx] = new_of_type(type, p + slen, (size_t)(top - p - slen));
        top = p;
    }
    // Whatever lies before the last separator used goes into the next free slot: "a,b" in slot 0
    // for the case above.
    lst->items[--idx] = new_of_type(type, data, (size_t)(top - data));
    // With fewer separators than allowed the front slots stay empty. For "a,b,c" with maxsplit 5
    // there are six slots, the pieces fill 3 to 5, and they move down to 0 to 2 before the length
    // becomes 3. memmove is needed as the ranges can overlap.
    if (idx > 0) {
        memmove(lst->items, lst->items + idx, (n_slots - idx) * sizeof(kel_obj_t));
        lst->len = n_slots - idx;
    }
    return res;
}

kel_obj_t str_splitlines(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_keepends, KEL_ARG_BOOL, {.u_bool = false}},
    };
    kel_arg_val_t vals[1];
    // The receiver is skipped, so that keepends is the first argument parsed.
    kel_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed, vals);
    const kel_obj_type_t *type = self_type(pos_args[0]);
    size_t len;
    const byte *s = self_data(pos_args[0], &len);
    const byte *top = s + len;
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    while (s < top) {
        const byte *e = s;
        // The line ends recognised are '\n', '\r' and the pair '\r\n'.
        while (e < top && *e != '\n' && *e != '\r') {
            ++e;
        }
        const byte *next = e;
        if (next < top) {
            // The pair counts as one line end, so "a\r\nb" gives two lines and not an empty one in
            // between. The bound is checked before next[1] is read.
            next += (*next == '\r' && next + 1 < top && next[1] == '\n') ? 2 : 1;
        }
        const byte *stop = vals[0].u_bool ? next : e;
        kel_obj_list_append(res, new_of_type(type, s, (size_t)(stop - s)));
        // The loop ends when next reaches top, so a final line end adds no empty line: "a\nb\n"
        // gives "a" and "b".
        s = next;
    }
    return res;
}

kel_obj_t str_partitioner(kel_obj_t self_in, kel_obj_t arg, int direction) {
    const kel_obj_type_t *type = self_type(self_in);
    size_t len, slen;
    const byte *data = self_data(self_in, &len);
    const byte *sep = arg_data(type, arg, &slen);
    if (slen == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("empty separator"));
    }
    kel_obj_t empty = empty_of_type(type);
    // These are the results when the separator is absent: partition keeps the whole text in front,
    // as (text, empty, empty), and rpartition keeps it at the back.
    kel_obj_t items[3] = {self_in, empty, empty};
    if (direction < 0) {
        items[0] = empty;
        items[2] = self_in;
    }
    const byte *p = kel_str_find_subbytes(data, len, sep, slen, direction);
    if (p != nullptr) {
        items[0] = new_of_type(type, data, (size_t)(p - data));
        // A separator of the receiver's own type is reused as the middle item. Another buffer
        // type, allowed for a bytes receiver, is copied into the receiver's type, so the three
        // items agree.
        items[1] = kel_obj_get_type(arg) == type ? arg : new_of_type(type, sep, slen);
        items[2] = new_of_type(type, p + slen, (size_t)(data + len - p - slen));
    }
    return kel_obj_new_tuple(3, items);
}

kel_obj_t str_partition(kel_obj_t self_in, kel_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}

kel_obj_t str_rpartition(kel_obj_t self_in, kel_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}

// ---------------------------------------------------------------------------
// Stripping, joining, replacing, centring.
// ---------------------------------------------------------------------------

enum { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// str strips whole characters (so the result stays valid UTF-8); bytes strip bytes.
kel_obj_t str_uni_strip(int which, size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = self_type(args[0]);
    bool is_str = type_is_str(type);
    // clen starts at 6, the number of whitespace characters in the default set below, and is
    // overwritten when the caller passes a set.
    size_t len, clen = 6;
    const byte *data = self_data(args[0], &len);
    const byte *chars = (const byte *)" \t\n\r\v\f";
    if (n_args > 1 && args[1] != kel_const_none) {
        chars = arg_data(type, args[1], &clen);
    }
    const byte *s = data;
    const byte *top = data + len;
    auto char_end = [&](const byte *p) {
        // The end of a character is clamped to top, so that the left scan cannot run past the
        // text.
        const byte *n = is_str ? utf8_next_char(p) : p + 1;
        return n > top ? top : n;
    };
    auto in_set = [&](const byte *p, const byte *e) {
        // A character is in the set if its bytes occur in chars. For str this cannot match across
        // two characters, because lead and continuation bytes are distinct in UTF-8.
        return kel_str_find_subbytes(chars, clen, p, (size_t)(e - p), 1) != nullptr;
    };
    if (which & STRIP_LEFT) {
        while (s < top && in_set(s, char_end(s))) {
            s = char_end(s);
        }
    }
    // This runs after the left side and is bounded by s, so a text made up of set characters alone
    // ends with s == top and gives an empty result.
    if (which & STRIP_RIGHT) {
        while (top > s) {
            // Starts at the last byte and, for str, moves back over continuation bytes to the lead
            // byte, so that the set is searched for the whole character from p to top.
            const byte *p = top - 1;
            while (is_str && p > s && is_cont(*p)) {
                --p;
            }
            if (!in_set(p, top)) {
                break;
            }
            top = p;
        }
    }
    // Nothing was removed, so no new text is built.
    if (s == data && top == data + len) {
        return unchanged(args[0]);
    }
    return new_of_type(type, s, (size_t)(top - s));
}

kel_obj_t str_strip(size_t n_args, const kel_obj_t *args) {
    return str_uni_strip(STRIP_BOTH, n_args, args);
}

kel_obj_t str_lstrip(size_t n_args, const kel_obj_t *args) {
    return str_uni_strip(STRIP_LEFT, n_args, args);
}

kel_obj_t str_rstrip(size_t n_args, const kel_obj_t *args) {
    return str_uni_strip(STRIP_RIGHT, n_args, args);
}

kel_obj_t str_join(kel_obj_t self_in, kel_obj_t arg) {
    const kel_obj_type_t *type = self_type(self_in);
    size_t sep_len;
    const byte *sep = self_data(self_in, &sep_len);
    size_t n;
    kel_obj_t *items;
    if (!kel_obj_is_type(arg, &kel_type_list) && !kel_obj_is_type(arg, &kel_type_tuple)) {
        // The items are walked twice, once to measure and once to copy, so any other iterable is
        // first collected into a list; an iterator would be used up by the first walk.
        arg = kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_list), arg);
    }
    kel_obj_get_array(arg, &n, &items);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t l;
        // Called for its type check and the length. A wrong item therefore raises before the
        // result buffer is allocated.
        arg_data(type, items[i], &l);
        // The separator is counted for each item but the first, giving n - 1 of them and none for
        // zero or one item. The copying loop uses the same condition and has to keep in step with
        // this one, as the buffer holds exactly total bytes.
        if (i > 0) {
            total += sep_len;
        }
        total += l;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *p = (byte *)vstr.buf;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            memcpy(p, sep, sep_len);
            p += sep_len;
        }
        size_t l;
        const byte *d = arg_data(type, items[i], &l);
        memcpy(p, d, l);
        p += l;
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

kel_obj_t str_replace(size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = self_type(args[0]);
    bool is_str = type_is_str(type);
    // A negative count, which is also the default, sets no limit.
    kel_int_t max_rep = n_args > 3 ? kel_obj_get_int(args[3]) : -1;
    size_t len, olen, nlen;
    const byte *data = self_data(args[0], &len);
    const byte *old = arg_data(type, args[1], &olen);
    const byte *rep = arg_data(type, args[2], &nlen);
    // With len < olen no match is possible. An empty old text never takes this exit unless max_rep
    // is 0, so replacing in an empty string still works.
    if (max_rep == 0 || len < olen) {
        return unchanged(args[0]);
    }
    const byte *top = data + len;
    // Pass 0 counts the replacements and sizes the result; pass 1 builds it.
    byte *out = nullptr;
    vstr_t vstr;
    size_t n_rep = 0;
    // Both passes run the same matching code and must make the same decisions, since the buffer is
    // sized by the first and filled by the second. n_rep and out_len therefore start again from 0
    // each time.
    for (int pass = 0; pass < 2; ++pass) {
        size_t out_len = 0;
        n_rep = 0;
        auto emit = [&](const byte *src, size_t n) {
            // out is null during pass 0, so emit only adds up lengths then; in pass 1 it also
            // copies.
            if (out != nullptr) {
                memcpy(out + out_len, src, n);
            }
            out_len += n;
        };
        const byte *s = data;
        bool limited = max_rep >= 0;
        while (true) {
            // The limit is tested before each replacement, and the text from s onward is then
            // emitted unchanged after the loop.
            if (limited && n_rep >= (size_t)max_rep) {
                break;
            }
            if (olen == 0) {
                // Insert before each character and once at the end.
                emit(rep, nlen);
                ++n_rep;
                // The insertion at the end has just been made when s is at top, so the loop stops
                // after it: "ab" with "-" becomes "-a-b-", with three replacements. With a limit
                // of 1 the result is "-ab".
                if (s >= top) {
                    break;
                }
                // A str moves on by a whole character, so that the new text is not inserted
                // between the bytes of one.
                const byte *e = is_str ? utf8_next_char(s) : s + 1;
                if (e > top) {
                    e = top;
                }
                emit(s, (size_t)(e - s));
                s = e;
                continue;
            }
            const byte *p = kel_str_find_subbytes(s, (size_t)(top - s), old, olen, 1);
            if (p == nullptr) {
                break;
            }
            emit(s, (size_t)(p - s));
            emit(rep, nlen);
            ++n_rep;
            s = p + olen;
        }
        // Emits what follows the last replacement. This may be nothing, for example when the match
        // was at the very end.
        emit(s, (size_t)(top - s));
        // This can only be true in pass 0, as both passes find the same matches, so no buffer has
        // been allocated yet when it returns.
        if (n_rep == 0) {
            return unchanged(args[0]);
        }
        if (pass == 0) {
            vstr_init_len(&vstr, out_len);
            out = (byte *)vstr.buf;
        }
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

kel_obj_t str_center(kel_obj_t self_in, kel_obj_t width_in) {
    const kel_obj_type_t *type = self_type(self_in);
    size_t len;
    const byte *data = self_data(self_in, &len);
    kel_int_t width = kel_obj_get_int(width_in);
    if (width <= 0 || (size_t)width <= len) {
        return unchanged(self_in);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)width);
    memset(vstr.buf, ' ', (size_t)width);
    // The halving rounds down, so an odd pad byte goes to the right: "ab" centred in 5 gets 1
    // space on the left and 2 on the right.
    size_t left = ((size_t)width - len) / 2;
    memcpy(vstr.buf + left, data, len);
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

// ---------------------------------------------------------------------------
// Case and classes.
// ---------------------------------------------------------------------------

kel_obj_t str_caseconv(kel_obj_t self_in, unichar (*op)(unichar)) {
    // Applies op to one byte at a time and writes one byte for each, so the result has the length
    // of the input and the buffer can be sized in advance.
    const kel_obj_type_t *type = self_type(self_in);
    size_t len;
    const byte *data = self_data(self_in, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; ++i) {
        vstr.buf[i] = (char)op(data[i]);
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

kel_obj_t str_lower(kel_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}

kel_obj_t str_upper(kel_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}

kel_obj_t str_all_in_class(kel_obj_t self_in, bool (*test)(unichar)) {
    size_t len;
    const byte *data = self_data(self_in, &len);
    // Empty text belongs to no class; without this test the loop would run zero times and give
    // True.
    if (len == 0) {
        return kel_const_false;
    }
    // The test sees single bytes, and the first one to fail it decides the answer.
    for (size_t i = 0; i < len; ++i) {
        if (!test(data[i])) {
            return kel_const_false;
        }
    }
    return kel_const_true;
}

kel_obj_t str_isspace(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}

kel_obj_t str_isalpha(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}

kel_obj_t str_isdigit(kel_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}

// True when there is a letter and every letter passes test.
kel_obj_t str_letters_are(kel_obj_t self_in, bool (*test)(unichar)) {
    size_t len;
    const byte *data = self_data(self_in, &len);
    bool any = false;
    for (size_t i = 0; i < len; ++i) {
        // Characters that are not letters are passed over, so "AB1" counts as upper case, while
        // "123" has no letter and gives False.
        if (unichar_isalpha(data[i])) {
            if (!test(data[i])) {
                return kel_const_false;
            }
            any = true;
        }
    }
    return KEL_OBJ_NEW_BOOL(any);
}

kel_obj_t str_isupper(kel_obj_t self_in) {
    return str_letters_are(self_in, unichar_isupper);
}

kel_obj_t str_islower(kel_obj_t self_in) {
    return str_letters_are(self_in, unichar_islower);
}

// ---------------------------------------------------------------------------
// Conversions between str and bytes; hex.
// ---------------------------------------------------------------------------

// A new object of type sharing src's data (both are immutable).
kel_obj_t share_data(const kel_obj_type_t *type, kel_obj_t src) {
    size_t len;
    const byte *data = self_data(src, &len);
    // An empty source has no data worth sharing, so the result is the type's empty object.
    if (len == 0) {
        return empty_of_type(type);
    }
    // The view points into the storage of src and copies nothing, which is why src itself is
    // passed along with the pointer.
    kel_obj_t o = kel_obj_new_str_view(type, src, data, len);
    // The hash is taken over from src instead of being worked out again for the same bytes, and is
    // masked before it is stored.
    KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash = kel_obj_str_get_hash(src) & KEL_STR_HASH_MASK;
    return o;
}

kel_obj_t str_encode(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    // A str already holds its text as UTF-8, so its encoded form is the same bytes under another
    // type.
    return share_data(&kel_type_bytes, args[0]);
}

kel_obj_t bytes_decode(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    size_t len;
    const byte *data = self_data(args[0], &len);
    // The check must come before either way of building a str, since the functions that walk
    // characters rely on valid UTF-8.
    if (!utf8_check(data, len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    // If the text is already interned, that string is returned and no object is created.
    qstr q = qstr_find_strn((const char *)data, len);
    if (q != KEL_QSTRnull) {
        return KEL_OBJ_NEW_QSTR(q);
    }
    if (kel_obj_is_type(args[0], &kel_type_bytearray)) {
        return kel_obj_new_str((const char *)data, len); // a copy: bytearray is mutable
    }
    return share_data(&kel_type_str, args[0]);
}

kel_obj_t bytes_hex(size_t n_args, const kel_obj_t *args) {
    size_t len;
    const byte *data = self_data(args[0], &len);
    char sep = 0;
    if (n_args > 1) {
        size_t sl;
        const char *s = kel_obj_str_get_data(args[1], &sl);
        // Only the first byte of the separator is used; an empty one leaves sep at 0, which means
        // none.
        if (sl > 0) {
            sep = s[0];
        }
    }
    return kel_obj_hex_of(data, len, sep, &kel_type_str);
}

kel_obj_t bytes_fromhex(kel_obj_t type_in, kel_obj_t text) {
    size_t len;
    const byte *s = (const byte *)kel_obj_str_get_data(text, &len);
    // type_in is the class the method was called on, so the result is of that class.
    return kel_obj_fromhex_of(s, len, KEL_OBJ_TO_PTR<kel_obj_type_t>(type_in));
}

} // namespace

kel_obj_t kel_obj_hex_of(const byte *data, size_t len, char sep, const kel_obj_type_t *type) {
    // Empty data is answered first because len - 1 in the size below would wrap around for a
    // length of 0.
    if (len == 0) {
        return type == &kel_type_str ? KEL_OBJ_NEW_QSTR(KEL_QSTR_) : kel_obj_new_bytes(nullptr, 0);
    }
    // Two digits for each byte and a separator between neighbours: 3 bytes with a separator take 6
    // + 2 = 8 characters. The loop fills the buffer exactly, writing the high half of each byte
    // first, so 0x1f becomes "1f".
    size_t out_len = 2 * len + (sep != 0 ? len - 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    char *p = vstr.buf;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; ++i) {
        if (i > 0 && sep != 0) {
            *p++ = sep;
        }
        *p++ = digits[data[i] >> 4];
        *p++ = digits[data[i] & 15];
    }
    return type == &kel_type_str ? kel_obj_new_str_from_vstr(&vstr) : kel_obj_new_bytes_from_vstr(&vstr);
}

kel_obj_t kel_obj_fromhex_of(const byte *s, size_t len, const kel_obj_type_t *type) {
    const byte *top = s + len;
    vstr_t vstr;
    // Each result byte needs two characters of input, so len / 2 is the most that can be written;
    // adding one keeps the size above zero for empty input.
    vstr_init(&vstr, len / 2 + 1);
    while (s < top) {
        if (unichar_isspace(*s)) {
            ++s;
            continue;
        }
        // Whitespace is skipped between pairs but not inside one: "0a 1F" gives the bytes 0a and
        // 1f, while "0 a" fails. The bound comes first, so an odd digit at the end raises without
        // reading past top.
        if (s + 1 >= top || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            kel_raise_ValueError(KEL_ERROR_TEXT("non-hexadecimal number found"));
        }
        vstr_add_byte(&vstr, (byte)(unichar_xdigit_value(s[0]) << 4 | unichar_xdigit_value(s[1])));
        s += 2;
    }
    // Empty input, or input of whitespace alone, leaves nothing in the buffer. For bytes the
    // buffer is released and an empty object is made without it.
    if (vstr.len == 0 && type == &kel_type_bytes) {
        vstr_clear(&vstr);
        return kel_obj_new_bytes(nullptr, 0);
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}

// The two numbers are the fewest and the most arguments, counting the receiver: here the receiver
// and the needle, plus optional start and end. The functions rely on them when they read args[1]
// without testing n_args.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_find_obj, 2, 4, str_find);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_rfind_obj, 2, 4, str_rfind);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_index_obj, 2, 4, str_index);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_rindex_obj, 2, 4, str_rindex);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_count_obj, 2, 4, str_count);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_startswith_obj, 2, 4, str_startswith);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_endswith_obj, 2, 4, str_endswith);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_split_obj, 1, 3, str_split);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_rsplit_obj, 1, 3, str_rsplit);
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_str_splitlines_obj, 1, str_splitlines);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_str_partition_obj, str_partition);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_str_rpartition_obj, str_rpartition);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_strip_obj, 1, 2, str_strip);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_lstrip_obj, 1, 2, str_lstrip);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_rstrip_obj, 1, 2, str_rstrip);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_str_join_obj, str_join);
// The receiver, the old text and the new text are required; the fourth argument is the optional
// replacement count.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_replace_obj, 3, 4, str_replace);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_str_center_obj, str_center);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_lower_obj, str_lower);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_upper_obj, str_upper);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_isspace_obj, str_isspace);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_isalpha_obj, str_isalpha);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_isdigit_obj, str_isdigit);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_isupper_obj, str_isupper);
KEL_DEFINE_CONST_FUN_OBJ_1(kel_str_islower_obj, str_islower);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_str_encode_obj, 1, 3, str_encode);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_bytes_decode_obj, 1, 3, bytes_decode);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_bytes_hex_obj, 1, 2, bytes_hex);
namespace {
KEL_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
} // namespace
// The classmethod wrapper is what makes bytes_fromhex receive a type as its first argument, even
// when it is looked up on an instance.
const kel_obj_static_class_method_t kel_bytes_fromhex_obj = {
    {&kel_type_classmethod}, KEL_ROM_PTR(&bytes_fromhex_fun_obj)};

// bytearray: [append, extend,] hex ... islower; bytes: hex ... islower;
// str: find ... encode.
constexpr kel_rom_map_elem_t kel_str_bytes_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&kel_array_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&kel_array_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hex), KEL_ROM_PTR(&kel_bytes_hex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fromhex), KEL_ROM_PTR(&kel_bytes_fromhex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_decode), KEL_ROM_PTR(&kel_bytes_decode_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_find), KEL_ROM_PTR(&kel_str_find_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rfind), KEL_ROM_PTR(&kel_str_rfind_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&kel_str_index_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rindex), KEL_ROM_PTR(&kel_str_rindex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_join), KEL_ROM_PTR(&kel_str_join_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_split), KEL_ROM_PTR(&kel_str_split_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_splitlines), KEL_ROM_PTR(&kel_str_splitlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rsplit), KEL_ROM_PTR(&kel_str_rsplit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_startswith), KEL_ROM_PTR(&kel_str_startswith_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_endswith), KEL_ROM_PTR(&kel_str_endswith_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_strip), KEL_ROM_PTR(&kel_str_strip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_lstrip), KEL_ROM_PTR(&kel_str_lstrip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rstrip), KEL_ROM_PTR(&kel_str_rstrip_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_format), KEL_ROM_PTR(&kel_str_format_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_replace), KEL_ROM_PTR(&kel_str_replace_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&kel_str_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_partition), KEL_ROM_PTR(&kel_str_partition_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rpartition), KEL_ROM_PTR(&kel_str_rpartition_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_center), KEL_ROM_PTR(&kel_str_center_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_lower), KEL_ROM_PTR(&kel_str_lower_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_upper), KEL_ROM_PTR(&kel_str_upper_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isspace), KEL_ROM_PTR(&kel_str_isspace_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isalpha), KEL_ROM_PTR(&kel_str_isalpha_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdigit), KEL_ROM_PTR(&kel_str_isdigit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isupper), KEL_ROM_PTR(&kel_str_isupper_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_islower), KEL_ROM_PTR(&kel_str_islower_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_encode), KEL_ROM_PTR(&kel_str_encode_obj)},
};

namespace {

// The constants below are positions in the table and have to change along with it. An entry added
// before hex or find shifts them, and a method meant for str alone has to go at the end, where
// BYTES_END leaves out just one entry.
constexpr size_t N_TABLE = KEL_ARRAY_SIZE(kel_str_bytes_locals_table);
constexpr size_t BYTES_FIRST = 2; // hex
constexpr size_t STR_FIRST = 5; // find
constexpr size_t BYTES_END = N_TABLE - 1; // before encode

} // namespace

// Ordered fixed maps over parts of the shared table.
const kel_obj_dict_t kel_str_locals_dict = {{&kel_type_dict},
    {1, 1, 1, 0, N_TABLE - STR_FIRST, N_TABLE - STR_FIRST,
        (kel_map_elem_t *)(kel_rom_map_elem_t *)(kel_str_bytes_locals_table + STR_FIRST)}};
// With the 32 entries of the table, bytes sees positions 2 to 30, which is 29 methods, and str
// sees 5 to 31, which is 27. The searching and case methods in between are shared without being
// listed twice.
const kel_obj_dict_t kel_bytes_locals_dict = {{&kel_type_dict},
    {1, 1, 1, 0, BYTES_END - BYTES_FIRST, BYTES_END - BYTES_FIRST,
        (kel_map_elem_t *)(kel_rom_map_elem_t *)(kel_str_bytes_locals_table + BYTES_FIRST)}};
// Starts at the front of the table, since append and extend are for the mutable type only, and
// stops before encode as bytes does: 31 entries.
const kel_obj_dict_t kel_bytearray_locals_dict = {{&kel_type_dict},
    {1, 1, 1, 0, BYTES_END, BYTES_END, (kel_map_elem_t *)(kel_rom_map_elem_t *)kel_str_bytes_locals_table}};
