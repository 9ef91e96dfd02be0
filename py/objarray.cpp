// bytearray, array.array and memoryview over one record: construction,
// printing, operators, subscripts and slices, iteration, the buffer protocol,
// growth by append and extend, and the array module.
#include "py/objarray.h"

#include <string.h>

#include "py/gc.h"
#include "py/objinstance.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Unchecked cast: the caller must already know that the object is a bytearray, array or
// memoryview.
kel_obj_array_t *arr(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_array_t>(o);
}

// This test decides how a record is read. In a view, free is the start offset in elements and
// typecode may carry the write flag; in a bytearray or array, free counts the spare slots after
// len.
bool is_view(const kel_obj_array_t *a) {
    return a->base.type == &kel_type_memoryview;
}

char code_of(const kel_obj_array_t *a) {
    // Masking drops a view's write flag, so the result can be passed to the kel_binary helpers.
    return (char)(is_view(a) ? (a->typecode & 0x7f) : a->typecode);
}

size_t esize(const kel_obj_array_t *a) {
    // Uses native sizes ('@'), so an element's width follows the platform's C types.
    return kel_binary_get_size('@', code_of(a), nullptr);
}

// The first element (a view's offset applied).
byte *first(const kel_obj_array_t *a) {
    // The offset is counted in elements, so it is scaled here. For an owning array, free must not
    // be added, since there it means spare room.
    return (byte *)a->items + (is_view(a) ? a->free * esize(a) : 0);
}

// The storage holds exactly n elements with no spare slots, so the first append has to grow it.
// Elements are not filled in here; callers copy or append their data.
kel_obj_array_t *array_new(const kel_obj_type_t *type, char typecode, size_t n) {
    // m_array_bytes gives SIZE_MAX when the product overflows, a size that m_malloc cannot
    // satisfy.
    size_t bytes = m_array_bytes(kel_binary_get_size('@', typecode, nullptr), n);
    kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, type);
    o->typecode = (byte)typecode;
    o->free = 0;
    // len stays 0 until the storage exists, so the record does not claim n elements while the
    // second allocation runs.
    o->len = 0;
    // An empty array still gets a one-byte block, so items points to a real block that can later
    // be grown or compared against.
    o->items = m_malloc(bytes == 0 ? 1 : bytes);
    o->len = n;
    return o;
}

[[noreturn]] void raise_byte_range() {
    kel_raise_ValueError(KEL_ERROR_TEXT("byte must be in range(0, 256)"));
}

// Boxes element i after applying a view's offset. There is no bounds check: i must be below len.
kel_obj_t get_elem(const kel_obj_array_t *a, size_t i) {
    return kel_binary_get_val_array(code_of(a), first(a), i);
}

// Element i of a's storage (items from dest) becomes obj, with the range
// check of the element code (bytearray: ValueError outside 0..255).
void set_elem_at(char code, void *items, size_t i, kel_obj_t obj) {
    // Only the bytearray code is range-checked here: 255 is stored, while 256 and -1 raise
    // ValueError. The other codes leave the conversion to kel_binary_set_val_array.
    if (code == KEL_BINARY_BYTEARRAY) {
        kel_int_t v = kel_obj_get_int(obj);
        if (v < 0 || v > 255) {
            raise_byte_range();
        }
        ((byte *)items)[i] = (byte)v;
        return;
    }
    kel_binary_set_val_array(code, items, i, obj);
}

// i may equal len when a spare slot exists; append_one relies on this to write before it raises
// len.
void set_elem(kel_obj_array_t *a, size_t i, kel_obj_t obj) {
    set_elem_at(code_of(a), first(a), i, obj);
}

// Gives a's storage room for n_elems elements, keeping the first `keep`.
// The old block is never freed or cut here: a memoryview may still point
// into it (the collector frees it once nothing does), so storage only grows
// in place or moves to a new block.
void resize_storage(kel_obj_array_t *a, size_t n_elems, size_t keep) {
    size_t sz = esize(a);
    size_t bytes = m_array_bytes(sz, n_elems);
    // The byte count overflowed, so fail before any field of a changes.
    if (bytes == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    // Capacity is the used plus the spare elements, so len and free must still describe the old
    // block when this is called.
    size_t have = (a->len + a->free) * sz;
    // The false argument asks for growth in place only. A request no larger than the present block
    // skips this and always gets a fresh block, which is how replace_range sheds excess spare
    // room.
    void *p = bytes > have ? m_realloc_maybe(a->items, bytes, false) : nullptr;
    if (p == nullptr) {
        p = m_malloc(bytes == 0 ? 1 : bytes);
        // Only the first keep elements are carried over; the caller updates len and free to match
        // the new block.
        memcpy(p, a->items, keep * sz);
    }
    a->items = p;
}

// Makes room for at least n more elements after len.
void reserve(kel_obj_array_t *a, size_t n) {
    // Enough spare room already, so the storage stays where it is and pointers into it remain
    // good.
    if (a->free >= n) {
        return;
    }
    size_t sz = esize(a);
    size_t total = a->len + n;
    // The first test catches wraparound of the sum. The second keeps free within
    // KEL_OBJ_ARRAY_MAX_OFFSET, because the same field also holds a view's offset.
    if (total < a->len || n > KEL_OBJ_ARRAY_MAX_OFFSET) {
        m_malloc_fail(SIZE_MAX);
    }
    resize_storage(a, total, a->len);
    // Clears the whole spare area. With len 10, free 3 and n 5, slots 10 to 14 are zeroed and free
    // becomes 5, not 8.
    memset((byte *)a->items + a->len * sz, 0, n * sz);
    a->free = n;
}

void append_one(kel_obj_array_t *a, kel_obj_t item) {
    if (a->free == 0) {
        // Grow by 8 elements; the slots after the new one stay zero.
        reserve(a, 8);
    }
    // The element is stored before len and free change, so a value that raises here leaves the
    // array's visible contents as they were.
    set_elem(a, a->len, item);
    a->len += 1;
    a->free -= 1;
}

// Appends n elements of raw bytes (n * element size of them).
void append_bytes(kel_obj_array_t *a, const void *src, size_t n_bytes) {
    size_t sz = esize(a);
    // Whole elements only: 3 bytes appended to an array of 2-byte elements raise ValueError before
    // anything is changed.
    if (n_bytes % sz != 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    size_t n = n_bytes / sz;
    const byte *from = (const byte *)src;
    // The source may be this array's own data, as in a.extend(a) or through a view of it. Its
    // offset is noted before reserve, which can replace items.
    bool self_source = from >= (const byte *)a->items && from < (const byte *)a->items + a->len * sz;
    size_t self_off = self_source ? (size_t)(from - (const byte *)a->items) : 0;
    reserve(a, n);
    if (self_source) {
        from = (const byte *)a->items + self_off; // the storage may have moved
    }
    // Writes into the spare slots that reserve guaranteed; len and free then move by the same n,
    // so the capacity they add up to is unchanged.
    memmove((byte *)a->items + a->len * sz, from, n_bytes);
    a->len += n;
    a->free -= n;
}

void extend_from(kel_obj_array_t *a, kel_obj_t src) {
    kel_buffer_info_t info;
    // Buffers are copied as raw bytes in one step, so extending an array by itself ends after one
    // copy instead of chasing its own growing tail. A str is kept out of this path and iterated
    // instead.
    if (kel_get_buffer(src, &info, KEL_BUFFER_READ) && !kel_obj_is_str(src)) {
        append_bytes(a, info.buf, info.len);
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t it = kel_getiter(src, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        // Items go in one at a time, so if a later item fails, those before it stay appended.
        append_one(a, item);
    }
}

// Replaces elements [start, stop) by n_new elements of raw bytes at src.
void replace_range(kel_obj_array_t *a, size_t start, size_t stop, const void *src, size_t n_new) {
    size_t sz = esize(a);
    size_t n_old = stop - start;
    byte *copy = nullptr;
    const byte *from = (const byte *)src;
    // The test covers the spare slots too. The tail move below could overwrite a source inside
    // this block, so such a source is copied out first; this handles cases like a[1:1] = a.
    if (from >= (const byte *)a->items && from < (const byte *)a->items + (a->len + a->free) * sz) {
        // The extra byte keeps the request above zero when n_new is 0.
        copy = (byte *)m_malloc(n_new * sz + 1); // the source is this array itself
        memcpy(copy, from, n_new * sz);
        from = copy;
    }
    // Growing: room is made first, then the tail moves right. With len 5, replacing [1, 3) by 4
    // elements moves the 2 tail elements from index 3 to 5, and len ends at 7.
    if (n_new > n_old) {
        reserve(a, n_new - n_old);
        // items is read only after reserve, which may have moved the storage.
        byte *base = (byte *)a->items;
        memmove(base + (start + n_new) * sz, base + stop * sz, (a->len - stop) * sz);
        // reserve ensured free is at least this difference, so the subtraction cannot wrap.
        a->free -= n_new - n_old;
    } else {
        byte *base = (byte *)a->items;
        // The tail moves left, or stays put when the sizes match. With len 5, replacing [1, 4) by
        // 1 element moves index 4 to 2.
        memmove(base + (start + n_new) * sz, base + stop * sz, (a->len - stop) * sz);
        size_t gone = n_old - n_new;
        // The vacated slots are zeroed before they count as spare: in that example indexes 3 and
        // 4, with len ending at 3.
        memset(base + (a->len - gone) * sz, 0, gone * sz);
        // free cannot hold this many spare slots, so the kept elements move to a smaller block
        // with a single spare one.
        if (a->free + gone > KEL_OBJ_ARRAY_MAX_OFFSET) {
            resize_storage(a, a->len - gone + 1, a->len - gone);
            a->free = 1;
        } else {
            a->free += gone;
        }
    }
    // A plain memcpy is enough, as a source inside the storage was replaced by the private copy
    // above.
    memcpy((byte *)a->items + start * sz, from, n_new * sz);
    // len changes last because the steps above need the old length to find the tail.
    a->len = a->len - n_old + n_new;
    if (copy != nullptr) {
        m_free(copy);
    }
}

// A new object of a's type and code holding elements [start, stop) stepping by step.
kel_obj_t copy_slice(const kel_obj_array_t *a, const kel_bound_slice_t *b, bool fast) {
    size_t sz = esize(a);
    // Views are sliced without copying in slice_subscr, so only a bytearray or an array reaches
    // this choice.
    const kel_obj_type_t *type = a->base.type == &kel_type_bytearray ? &kel_type_bytearray : &kel_type_array;
    size_t n;
    // A contiguous slice is copied as one block.
    if (fast) {
        n = (size_t)(b->stop - b->start);
        kel_obj_array_t *o = array_new(type, code_of(a), n);
        memcpy(o->items, first(a) + (size_t)b->start * sz, n * sz);
        return KEL_OBJ_FROM_PTR(o);
    }
    kel_bound_slice_t nb;
    nb.start = b->start;
    nb.stop = b->stop;
    nb.step = b->step;
    // Count the elements the (fast-slice) bounds select.
    n = 0;
    // For a positive step, stop is excluded: start 0, stop 5, step 2 selects 0, 2 and 4.
    if (nb.step > 0) {
        for (kel_int_t i = nb.start; i < nb.stop; i += nb.step) {
            ++n;
        }
    } else {
        // For a negative step, these bounds include stop: start 4, stop 0, step -2 selects 4, 2
        // and 0. Testing with > would lose the last element.
        for (kel_int_t i = nb.start; i >= nb.stop; i += nb.step) {
            ++n;
        }
    }
    kel_obj_array_t *o = array_new(type, code_of(a), n);
    kel_int_t i = nb.start;
    // Repeats the same walk as the count, so exactly n elements are written.
    for (size_t k = 0; k < n; ++k, i += nb.step) {
        memcpy((byte *)o->items + k * sz, first(a) + (size_t)i * sz, sz);
    }
    return KEL_OBJ_FROM_PTR(o);
}

// The value of a slice store as raw bytes of a's element code: a buffer of
// the same element size, or (bytearray and array only) any iterable, which is
// converted first. *tmp receives a temporary object to keep alive.
const byte *slice_source(kel_obj_array_t *a, kel_obj_t value, size_t *n_elems) {
    size_t sz = esize(a);
    kel_buffer_info_t info;
    // A str never counts as raw bytes here; it falls through to the iterable path, or to the
    // TypeError for a view.
    if (!kel_obj_is_str(value) && kel_get_buffer(value, &info, KEL_BUFFER_READ)) {
        size_t vsz = kel_binary_get_size('@', (char)(info.typecode & 0x7f), nullptr);
        // Only the element size has to match, not the code: elements of another code with the same
        // width are taken bit for bit.
        if (vsz != sz || info.len % sz != 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("slice value has a different element size"));
        }
        *n_elems = info.len / sz;
        return (const byte *)info.buf;
    }
    if (is_view(a)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("memoryview slice needs an object with a buffer"));
    }
    // The temporary has the target's type and code, so extend_from applies the same conversion and
    // range checks as an append. The target is untouched if an item is refused.
    kel_obj_array_t *tmp = array_new(a->base.type, code_of(a), 0);
    extend_from(tmp, value);
    *n_elems = tmp->len;
    return (const byte *)tmp->items;
}

// ---------------------------------------------------------------------------
// Construction.
// ---------------------------------------------------------------------------

kel_obj_t bytearray_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 3, false));
    if (n_args == 0) {
        return kel_obj_new_bytearray(0, nullptr);
    }
    kel_obj_t src = args[0];
    // Strings are handled before the buffer test, so that text without an encoding is refused
    // instead of being copied as bytes.
    if (kel_obj_is_str(src)) {
        if (n_args == 1) {
            kel_raise_TypeError(KEL_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = kel_obj_str_get_data(src, &len);
        return kel_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("encoding without a string argument"));
    }
    // An integer is a length, not contents: bytearray(3) is three zero bytes. True and False are
    // compared separately and count as 1 and 0.
    if (KEL_OBJ_IS_SMALL_INT(src) || kel_obj_is_type(src, &kel_type_int) || src == kel_const_true ||
        src == kel_const_false) {
        kel_int_t n = kel_obj_get_int(src);
        if (n < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("negative count"));
        }
        return kel_obj_new_bytearray_of_zeros((size_t)n);
    }
    kel_buffer_info_t info;
    // Any other buffer is copied byte for byte whatever its element size, so the length is in
    // bytes, not in source elements.
    if (kel_get_buffer(src, &info, KEL_BUFFER_READ)) {
        return kel_obj_new_bytearray(info.len, info.buf);
    }
    // What remains is treated as an iterable of byte values, each range-checked by append_one.
    kel_obj_array_t *o = array_new(&kel_type_bytearray, KEL_BINARY_BYTEARRAY, 0);
    extend_from(o, src);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t array_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 2, false));
    size_t clen;
    const char *code = kel_obj_str_get_data(args[0], &clen);
    if (clen != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("array() argument 1 must be a single character"));
    }
    char c = code[0];
    // strchr also finds the terminating zero of the list, so a NUL character needs its own test.
    if (strchr("bBhHiIlLqQfd", c) == nullptr || c == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode (must be b, B, h, H, i, I, l, L, q, Q, f or d)"));
    }
    kel_obj_array_t *o = array_new(&kel_type_array, c, 0);
    if (n_args == 2) {
        kel_obj_t init = args[1];
        // bytes and bytearray are raw element data: four bytes given to a 2-byte code make two
        // elements, and a length that does not divide evenly raises ValueError.
        if (kel_obj_is_type(init, &kel_type_bytes) || kel_obj_is_type(init, &kel_type_bytearray)) {
            kel_buffer_info_t info;
            kel_get_buffer_raise(init, &info, KEL_BUFFER_READ);
            append_bytes(o, info.buf, info.len);
        } else {
            // The length only sizes the storage ahead of time. An initializer without one still
            // works, since append_one grows the array as needed.
            kel_obj_t n = kel_obj_len_maybe(init);
            if (n != KEL_OBJ_NULL) {
                kel_int_t k = kel_obj_get_int(n);
                if (k > 0) {
                    reserve(o, (size_t)k); // pre-sized, then filled in order
                }
            }
            extend_from(o, init);
        }
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t memoryview_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    kel_obj_t src = args[0];
    kel_buffer_info_t info;
    // Asks for write access first; falling back to a read-only request is what makes the view
    // read-only. If that fails too, kel_get_buffer_raise reports the error.
    bool writable = kel_get_buffer(src, &info, KEL_BUFFER_RW);
    if (!writable) {
        kel_get_buffer_raise(src, &info, KEL_BUFFER_READ);
    }
    byte code = (byte)(info.typecode & 0x7f);
    if (kel_obj_is_type(src, &kel_type_memoryview)) {
        // A view of a view keeps the source's storage and offset.
        kel_obj_array_t *s = arr(src);
        kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, &kel_type_memoryview);
        *o = *s;
        return KEL_OBJ_FROM_PTR(o);
    }
    size_t sz = kel_binary_get_size('@', (char)code, nullptr);
    kel_obj_t view = kel_obj_new_memoryview(
        (byte)(code | (writable ? KEL_OBJ_ARRAY_TYPECODE_FLAG_RW : 0)), info.len / sz, info.buf);
    // The str or bytes behind src, also for an instance of a subclass.
    kel_obj_t text = kel_obj_cast_to_native_base(src, KEL_OBJ_FROM_PTR(&kel_type_bytes));
    if (text == KEL_OBJ_NULL) {
        text = kel_obj_cast_to_native_base(src, KEL_OBJ_FROM_PTR(&kel_type_str));
    }
    size_t offset;
    void *block = text != KEL_OBJ_NULL && kel_obj_is_str_or_bytes(text)
        ? kel_obj_str_text_block(text, &offset)
        : nullptr;
    if (block != nullptr) {
        // A pointer into a str/bytes record's inline text is not a block head:
        // keep the block itself (so the collector sees it) and the offset.
        kel_obj_array_t *o = arr(view);
        o->items = block;
        // first() adds this offset back, so the view still starts at the text although items holds
        // the block's head.
        o->free = offset / sz;
    }
    return view;
}

// ---------------------------------------------------------------------------
// Printing, unary and binary operations.
// ---------------------------------------------------------------------------

void array_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_array_t *a = arr(self_in);
    // Only bytearray and array install this printer. A bytearray is shown as a quoted byte string,
    // an array as its code and a list of values.
    if (a->base.type == &kel_type_bytearray) {
        kel_print_str(print, "bytearray(b");
        kel_str_print_quoted(print, (const byte *)a->items, a->len, true);
        kel_print_str(print, ")");
        return;
    }
    kel_printf(print, "array('%c'", code_of(a));
    // An empty array prints its code alone, such as array('h').
    if (a->len != 0) {
        kel_print_str(print, ", [");
        for (size_t i = 0; i < a->len; ++i) {
            if (i != 0) {
                kel_print_str(print, ", ");
            }
            kel_obj_print_helper(print, get_elem(a, i), PRINT_REPR);
        }
        kel_print_str(print, "]");
    }
    kel_print_str(print, ")");
}

kel_obj_t array_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_array_t *a = arr(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(a->len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)a->len);
        // KEL_OBJ_NULL tells the caller that the operation is not supported.
        default:
            return KEL_OBJ_NULL;
    }
}

// Turns a three-way result (negative, zero, positive) into the answer for op. Equality is the
// default case.
bool compare_result(kel_binary_op_t op, int cmp) {
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return cmp < 0;
        case KEL_BINARY_OP_MORE:
            return cmp > 0;
        case KEL_BINARY_OP_LESS_EQUAL:
            return cmp <= 0;
        case KEL_BINARY_OP_MORE_EQUAL:
            return cmp >= 0;
        default:
            return cmp == 0;
    }
}

// Compares two buffers: as raw bytes when `raw` (either side is a byte
// string), else by element values, so that multi-byte and signed elements
// order by value.
kel_obj_t compare_buffers(
    kel_binary_op_t op, const kel_buffer_info_t *l, const kel_buffer_info_t *r, bool raw) {
    if (raw) {
        size_t n = l->len < r->len ? l->len : r->len;
        int cmp = memcmp(l->buf, r->buf, n);
        if (cmp == 0) {
            // With a common prefix the shorter buffer orders first, so b"ab" is less than b"abc".
            cmp = l->len < r->len ? -1 : l->len > r->len ? 1 : 0;
        }
        return KEL_OBJ_NEW_BOOL(compare_result(op, cmp));
    }
    // The codes may differ between the sides, so each side's element count comes from its own
    // size. Two arrays of different codes are equal when their values are.
    char lcode = (char)(l->typecode & 0x7f), rcode = (char)(r->typecode & 0x7f);
    size_t ln = l->len / kel_binary_get_size('@', lcode, nullptr);
    size_t rn = r->len / kel_binary_get_size('@', rcode, nullptr);
    size_t n = ln < rn ? ln : rn;
    for (size_t i = 0; i < n; ++i) {
        kel_obj_t x = kel_binary_get_val_array(lcode, l->buf, i);
        kel_obj_t y = kel_binary_get_val_array(rcode, r->buf, i);
        // The first differing pair settles the result. By value -1 orders before 1, whereas their
        // raw bytes, 0xff and 0x01, would order the other way.
        if (!kel_obj_equal(x, y)) {
            if (op == KEL_BINARY_OP_EQUAL) {
                return kel_const_false;
            }
            return kel_binary_op(op, x, y);
        }
    }
    // All shared elements are equal, so the lengths decide, also for equality.
    return KEL_OBJ_NEW_BOOL(compare_result(op, ln < rn ? -1 : ln > rn ? 1 : 0));
}

// Linear search by value equality with no range check, so looking for 300 in a bytearray gives
// False and does not raise.
bool contains_element(const kel_obj_array_t *a, kel_obj_t value) {
    for (size_t i = 0; i < a->len; ++i) {
        if (kel_obj_equal(get_elem(a, i), value)) {
            return true;
        }
    }
    return false;
}

kel_obj_t repeat(const kel_obj_array_t *a, kel_obj_t count_in) {
    kel_int_t count;
    // A count that is not an integer makes the operation unsupported; the caller gets
    // KEL_OBJ_NULL.
    if (!kel_obj_get_int_maybe(count_in, &count)) {
        return KEL_OBJ_NULL;
    }
    size_t sz = esize(a);
    // Zero and negative counts both give an empty result.
    size_t n = count > 0 ? (size_t)count : 0;
    size_t total;
    // Both products are checked, count times length and then times the element size, because the
    // copy loop writes that many bytes.
    if (__builtin_mul_overflow(n, a->len, &total) || m_array_bytes(sz, total) == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    kel_obj_array_t *o = array_new(a->base.type, code_of(a), total);
    for (size_t k = 0; k < n; ++k) {
        memcpy((byte *)o->items + k * a->len * sz, first(a), a->len * sz);
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t array_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    kel_obj_array_t *a = arr(lhs_in);
    kel_buffer_info_t rinfo;
    switch (op) {
        case KEL_BINARY_OP_ADD: {
            // Views do not support concatenation, and the right side must offer a buffer that is
            // not a str; a plain list is not accepted here, though += takes one.
            if (is_view(a) || kel_obj_is_str(rhs_in) || !kel_get_buffer(rhs_in, &rinfo, KEL_BUFFER_READ)) {
                return KEL_OBJ_NULL;
            }
            // The result takes the left side's type and code, and the right side is added as raw
            // bytes, so its byte length must fit the left element size.
            kel_obj_array_t *o = array_new(a->base.type, code_of(a), a->len);
            memcpy(o->items, first(a), a->len * esize(a));
            append_bytes(o, rinfo.buf, rinfo.len);
            return KEL_OBJ_FROM_PTR(o);
        }
        case KEL_BINARY_OP_INPLACE_ADD:
            if (is_view(a)) {
                return KEL_OBJ_NULL;
            }
            extend_from(a, rhs_in);
            // The same object is returned, so every other reference to it sees the change.
            return lhs_in;
        case KEL_BINARY_OP_MULTIPLY:
        // In both orders the array is expected in lhs_in and the count in rhs_in.
        case KEL_BINARY_OP_REVERSE_MULTIPLY:
            return is_view(a) ? KEL_OBJ_NULL : repeat(a, rhs_in);
        case KEL_BINARY_OP_INPLACE_MULTIPLY: {
            if (is_view(a)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_t r = repeat(a, rhs_in);
            if (r == KEL_OBJ_NULL) {
                return r;
            }
            kel_obj_array_t *ro = arr(r);
            // Only the fields of a change, so the object keeps its identity. Its old block is not
            // freed, and a view made earlier still refers to it.
            a->items = ro->items; // take over the repeated storage
            a->len = ro->len;
            // The new block was sized for exactly len elements.
            a->free = 0;
            return lhs_in;
        }
        case KEL_BINARY_OP_CONTAINS: {
            // Numbers are looked up as single elements, before the substring search below.
            if (KEL_OBJ_IS_SMALL_INT(rhs_in) || kel_obj_is_float(rhs_in) ||
                kel_obj_is_type(rhs_in, &kel_type_int) || rhs_in == kel_const_true ||
                rhs_in == kel_const_false) {
                return KEL_OBJ_NEW_BOOL(contains_element(a, rhs_in));
            }
            if (a->base.type == &kel_type_bytearray && !kel_obj_is_str(rhs_in) &&
                kel_get_buffer(rhs_in, &rinfo, KEL_BUFFER_READ)) {
                // An empty byte string is contained in every bytearray, even an empty one.
                if (rinfo.len == 0) {
                    return kel_const_true;
                }
                // Writing the bound as a sum avoids the unsigned wrap that a subtraction would
                // give when the searched bytes are longer than the array.
                for (size_t i = 0; i + rinfo.len <= a->len; ++i) {
                    if (memcmp((byte *)a->items + i, rinfo.buf, rinfo.len) == 0) {
                        return kel_const_true;
                    }
                }
                return kel_const_false;
            }
            if (a->base.type == &kel_type_bytearray) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("a bytes-like object is required, not '%q'"),
                    kel_obj_get_type_qstr(rhs_in));
            }
            // For arrays and views, any other value is simply compared with each element.
            return KEL_OBJ_NEW_BOOL(contains_element(a, rhs_in));
        }
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL: {
            if (kel_obj_is_str(rhs_in) || !kel_get_buffer(rhs_in, &rinfo, KEL_BUFFER_READ)) {
                // Against something without a usable buffer, equality is plainly false, while
                // ordering is reported as unsupported.
                return op == KEL_BINARY_OP_EQUAL ? kel_const_false : KEL_OBJ_NULL;
            }
            kel_buffer_info_t linfo = {first(a), a->len * esize(a), a->typecode & 0x7f};
            // Raw comparison needs a bytearray on the left, or bytes or a bytearray on the right.
            // All other pairs compare by element value.
            bool raw = a->base.type == &kel_type_bytearray || kel_obj_is_type(rhs_in, &kel_type_bytes) ||
                kel_obj_is_type(rhs_in, &kel_type_bytearray);
            return compare_buffers(op, &linfo, &rinfo, raw);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Subscripts.
// ---------------------------------------------------------------------------

kel_obj_t slice_subscr(kel_obj_array_t *a, kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // value selects the action: KEL_OBJ_SENTINEL loads the slice, KEL_OBJ_NULL deletes it and
    // anything else is stored.
    kel_bound_slice_t b;
    bool fast = kel_seq_get_fast_slice_indexes(a->len, index, &b);
    if (value == KEL_OBJ_SENTINEL) {
        if (!is_view(a)) {
            return copy_slice(a, &b, fast);
        }
        if (!fast) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("memoryview slices need step 1"));
        }
        // Offsets add up when views are nested: a view at offset 2 sliced with [3:5] gives offset
        // 5 and length 2. items keeps pointing at the head of the block.
        size_t offset = a->free + (size_t)b.start;
        // The sum has to fit in free, so a start too far into the storage is an error instead of a
        // wrong position.
        if (offset > KEL_OBJ_ARRAY_MAX_OFFSET) {
            kel_raise_OverflowError_varg(KEL_ERROR_TEXT("memoryview offset %u too large"), (unsigned)offset);
        }
        kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, &kel_type_memoryview);
        *o = *a;
        o->free = offset;
        o->len = (size_t)(b.stop - b.start);
        return KEL_OBJ_FROM_PTR(o);
    }
    (void)self_in;
    if (is_view(a)) {
        // A read-only view refuses stores, and no view can delete elements, since it does not own
        // the storage's length.
        if (!(a->typecode & KEL_OBJ_ARRAY_TYPECODE_FLAG_RW) || value == KEL_OBJ_NULL) {
            return KEL_OBJ_NULL;
        }
        if (!fast) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("memoryview slices need step 1"));
        }
        size_t n;
        const byte *src = slice_source(a, value, &n);
        // A view cannot resize what it looks at, so the element counts must match exactly.
        if (n != (size_t)(b.stop - b.start)) {
            kel_raise_ValueError(KEL_ERROR_TEXT("memoryview slice assignment changes the length"));
        }
        // Source and target may be overlapping views of one storage, which memmove handles.
        memmove(first(a) + (size_t)b.start * esize(a), src, n * esize(a));
        return kel_const_none;
    }
    // Deletion is treated as a replacement by zero elements; these defaults make that work.
    size_t n = 0;
    const byte *src = (const byte *)"";
    if (value != KEL_OBJ_NULL) {
        src = slice_source(a, value, &n);
    }
    if (fast) {
        // For a step of 1 the new value may have any length, and the array grows or shrinks to
        // fit.
        replace_range(a, (size_t)b.start, (size_t)b.stop, src, n);
        return kel_const_none;
    }
    // An extended slice: as many values as the slice selects.
    kel_bound_slice_t nb;
    kel_obj_slice_indices(index, (kel_int_t)a->len, &nb);
    // The count is needed for two things: to tell selected indexes from others when deleting, and
    // to check the number of stored values.
    size_t count = kel_bound_slice_count(&nb);
    size_t sz = esize(a);
    if (value == KEL_OBJ_NULL || n == 0) {
        // Delete the selected elements, keeping the others in order (as
        // Python does, assigning an empty sequence to an extended slice
        // deletes it too).
        byte *base = (byte *)a->items;
        size_t w = 0;
        for (size_t i = 0; i < a->len; ++i) {
            bool chosen = false;
            kel_int_t d = (kel_int_t)i - nb.start;
            // Index i is selected if it lies a whole number of steps from start and that number is
            // within count. With start 4, step -2 and count 3, index 0 gives d -4 and k 2, so it
            // is chosen. This also works for negative steps.
            if (count != 0 && d % nb.step == 0) {
                kel_int_t k = d / nb.step;
                chosen = k >= 0 && (size_t)k < count;
            }
            if (!chosen) {
                // Kept elements slide down to the write position w, which never passes i, so
                // nothing unread is overwritten.
                memmove(base + w * sz, base + i * sz, sz);
                ++w;
            }
        }
        // Drops the leftover tail through replace_range, which zeroes it and adds it to the spare
        // slots.
        replace_range(a, w, a->len, src, 0);
        return kel_const_none;
    }
    if (n != count) {
        kel_raise_ValueError_varg(
            KEL_ERROR_TEXT("attempt to assign sequence of size %d to extended slice of size %d"), (int)n,
            (int)count);
    }
    // The values are copied first because they may come from this array. For b"abc", a[::-1] = a
    // stored directly would write index 2 and then read it back, giving b"aba" instead of b"cba".
    byte *tmp = (byte *)m_malloc(n * sz + 1);
    memcpy(tmp, src, n * sz);
    for (size_t k = 0; k < count; ++k) {
        memcpy((byte *)a->items + (size_t)(nb.start + (kel_int_t)k * nb.step) * sz, tmp + k * sz, sz);
    }
    m_free(tmp);
    return kel_const_none;
}

// Follows the same value convention as slice_subscr: load, delete or store.
kel_obj_t array_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_array_t *a = arr(self_in);
    if (kel_obj_is_slice(index)) {
        return slice_subscr(a, self_in, index, value);
    }
    size_t i = kel_get_index(a->base.type, a->len, index, false);
    if (value == KEL_OBJ_SENTINEL) {
        return get_elem(a, i);
    }
    if (value == KEL_OBJ_NULL) {
        if (is_view(a)) {
            return KEL_OBJ_NULL;
        }
        // Deleting one element is replacing the range [i, i + 1) by nothing.
        replace_range(a, i, i + 1, "", 0);
        return kel_const_none;
    }
    if (is_view(a) && !(a->typecode & KEL_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return KEL_OBJ_NULL;
    }
    set_elem(a, i, value);
    return kel_const_none;
}

kel_obj_t bytearray_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // A byte value is checked before its index, as in Python.
    if (value != KEL_OBJ_SENTINEL && value != KEL_OBJ_NULL && !kel_obj_is_slice(index)) {
        // A throwaway target: the store only triggers the conversion and range check, and
        // array_subscr does the real one.
        byte b;
        set_elem_at(KEL_BINARY_BYTEARRAY, &b, 0, value);
    }
    return array_subscr(self_in, index, value);
}

// ---------------------------------------------------------------------------
// Iteration and the buffer protocol.
// ---------------------------------------------------------------------------

kel_obj_t array_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_array_t *a = arr(it->obj);
    // len is read again on each step, so elements appended during the loop are visited and a
    // shortened array ends it early.
    if (it->cur >= a->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return get_elem(a, it->cur++);
}

kel_obj_t array_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    // The iterator state goes into the caller's iter_buf and holds the object and a position.
    return kel_obj_polymorph_iter_init(iter_buf, array_iternext, o_in);
}

kel_int_t array_get_buffer(kel_obj_t o_in, kel_buffer_info_t *bufinfo, kel_uint_t flags) {
    kel_obj_array_t *a = arr(o_in);
    // Only a view can refuse write access. Returning 1 signals failure and leaves bufinfo unset;
    // memoryview_make_new uses this to detect read-only sources.
    if ((flags & KEL_BUFFER_WRITE) && is_view(a) && !(a->typecode & KEL_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = first(a);
    bufinfo->len = a->len * esize(a);
    // The view's write flag is left out of the reported code.
    bufinfo->typecode = code_of(a);
    return 0;
}

// ---------------------------------------------------------------------------
// Methods.
// ---------------------------------------------------------------------------

kel_obj_t array_append(kel_obj_t self_in, kel_obj_t item) {
    append_one(arr(self_in), item);
    return kel_const_none;
}

kel_obj_t array_extend(kel_obj_t self_in, kel_obj_t src) {
    extend_from(arr(self_in), src);
    return kel_const_none;
}

// Reinterprets the same storage without copying. The byte range stays fixed, while offset and
// length are recounted in the new element size.
kel_obj_t memoryview_cast(kel_obj_t self_in, kel_obj_t code_in) {
    kel_obj_array_t *a = arr(self_in);
    size_t clen;
    const char *code = kel_obj_str_get_data(code_in, &clen);
    // A string of any other length becomes 0 and is refused below with the same error as an
    // unknown code.
    char c = clen == 1 ? code[0] : 0;
    if (c == 0 || strchr("bBhHiIlLqQfd", c) == nullptr) {
        kel_raise_ValueError(KEL_ERROR_TEXT("memoryview: unsupported format"));
    }
    size_t old_sz = esize(a);
    size_t new_sz = kel_binary_get_size('@', c, nullptr);
    size_t bytes = a->len * old_sz;
    size_t offset_bytes = a->free * old_sz;
    if (bytes % new_sz != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // free counts whole elements, so the start must fall on a multiple of the new size, even if
    // the length divides evenly.
    if (offset_bytes % new_sz != 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, &kel_type_memoryview);
    o->typecode = (byte)(c | (a->typecode & KEL_OBJ_ARRAY_TYPECODE_FLAG_RW));
    // A view of 1-byte elements at offset 4 with length 8, cast to 'h', gets offset 2 and length
    // 4.
    o->free = offset_bytes / new_sz;
    o->len = bytes / new_sz;
    o->items = a->items;
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t memoryview_tobytes(kel_obj_t self_in) {
    kel_obj_array_t *a = arr(self_in);
    // Copies only the bytes the view covers, so later writes to the storage do not show in the
    // result.
    return kel_obj_new_bytes(first(a), a->len * esize(a));
}

kel_obj_t memoryview_tolist(kel_obj_t self_in) {
    kel_obj_array_t *a = arr(self_in);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    for (size_t i = 0; i < a->len; ++i) {
        kel_obj_list_append(list, get_elem(a, i));
    }
    return list;
}

// Copies the view's bytes into a bytes object and lets the bytes method do the formatting. The
// separator slot is passed on only when it was given, because n_args is forwarded unchanged.
kel_obj_t memoryview_hex(size_t n_args, const kel_obj_t *args) {
    kel_obj_array_t *a = arr(args[0]);
    kel_obj_t call_args[2] = {
        kel_obj_new_bytes(first(a), a->len * esize(a)), n_args > 1 ? args[1] : KEL_OBJ_NULL};
    return kel_call_function_n_kw(KEL_OBJ_FROM_PTR(&kel_bytes_hex_obj), n_args, 0, call_args);
}

KEL_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);
KEL_DEFINE_CONST_FUN_OBJ_1(memoryview_tobytes_obj, memoryview_tobytes);
KEL_DEFINE_CONST_FUN_OBJ_1(memoryview_tolist_obj, memoryview_tolist);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

constexpr kel_rom_map_elem_t memoryview_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_cast), KEL_ROM_PTR(&memoryview_cast_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hex), KEL_ROM_PTR(&memoryview_hex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tobytes), KEL_ROM_PTR(&memoryview_tobytes_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tolist), KEL_ROM_PTR(&memoryview_tolist_obj)},
};
KEL_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

} // namespace

KEL_DEFINE_CONST_FUN_OBJ_2(kel_array_append_obj, array_append);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_array_extend_obj, array_extend);

// array sees only append and extend: the first two entries of the shared table.
const kel_obj_dict_t kel_array_locals_dict = {
    {&kel_type_dict}, {1, 1, 1, 0, 2, 2, (kel_map_elem_t *)(kel_rom_map_elem_t *)kel_str_bytes_locals_table}};

// Copies n bytes from data, which may be null only when n is 0.
kel_obj_t kel_obj_new_bytearray(size_t n, const void *data) {
    kel_obj_array_t *o = array_new(&kel_type_bytearray, KEL_BINARY_BYTEARRAY, n);
    if (n != 0) {
        memcpy(o->items, data, n);
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_bytearray_of_zeros(size_t n) {
    return KEL_OBJ_FROM_PTR(array_new(&kel_type_bytearray, KEL_BINARY_BYTEARRAY, n));
}

// Takes data as the storage without copying, so the memory must stay valid while the object uses
// it, and writes go straight to it. With free at 0, the first append looks for new room.
kel_obj_t kel_obj_new_bytearray_by_ref(size_t n, void *data) {
    kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, &kel_type_bytearray);
    o->typecode = KEL_BINARY_BYTEARRAY;
    o->free = 0;
    o->len = n;
    o->items = data;
    return KEL_OBJ_FROM_PTR(o);
}

// n counts elements of typecode, not bytes. A caller that wants a writable view must put
// KEL_OBJ_ARRAY_TYPECODE_FLAG_RW into typecode itself, as it is stored unchanged.
kel_obj_t kel_obj_new_memoryview(byte typecode, size_t n, void *data) {
    kel_obj_array_t *o = kel_obj_malloc(kel_obj_array_t, &kel_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = n;
    o->items = data;
    return KEL_OBJ_FROM_PTR(o);
}

// Differs from array in its subscript handler, which checks the value before the index, and in its
// method table.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytearray, KEL_QSTR_bytearray, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, bytearray_make_new, print, array_print, unary_op, array_unary_op, binary_op, array_binary_op,
    subscr, bytearray_subscr, iter, array_getiter, buffer, array_get_buffer, locals_dict,
    &kel_bytearray_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_array, KEL_QSTR_array, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, make_new,
    array_make_new, print, array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr,
    array_subscr, iter, array_getiter, buffer, array_get_buffer, locals_dict, &kel_array_locals_dict);

// Shares the array handlers, which branch on is_view where views behave differently. It installs
// no printer of its own, so array_print is not written for views.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_memoryview, KEL_QSTR_memoryview, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, memoryview_make_new, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr,
    iter, array_getiter, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);

namespace {

// The module offers a single public name, the array type itself.
constexpr kel_rom_map_elem_t array_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_array)},
    {KEL_ROM_QSTR(KEL_QSTR_array), KEL_ROM_PTR(&kel_type_array)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_array_globals, array_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_array, kel_module_array_globals);
KEL_REGISTER_MODULE(KEL_QSTR_array, kel_module_array, KEL_MODULE_NON_EXTENSIBLE);
