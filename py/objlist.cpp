// The list type: a header and a separately allocated item array that starts
// at 4 slots and doubles; printing, comparison, indexing, appending and
// iteration that reads the list live.
#include <string.h>

#include "py/gc.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

inline constexpr size_t LIST_MIN_ALLOC = 4;

kel_obj_list_t *list_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_list_t>(o);
}

} // namespace

void kel_obj_list_init(kel_obj_list_t *o, size_t n) {
    o->base.type = &kel_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(kel_obj_t, o->alloc);
}

kel_obj_t kel_obj_new_list(size_t n, const kel_obj_t *items) {
    kel_obj_list_t *o = kel_obj_malloc(kel_obj_list_t, &kel_type_list);
    kel_obj_list_init(o, n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_list_t *self = list_of(self_in);
    if (self->len >= self->alloc) {
        size_t new_alloc = self->alloc * 2;
        self->items = m_renew(kel_obj_t, self->items, self->alloc, new_alloc);
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(kel_obj_t));
        self->alloc = new_alloc;
    }
    self->items[self->len++] = arg;
    return kel_const_none;
}

void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_obj_list_t *self = list_of(self_in);
    *len = self->len;
    *items = self->items;
}

void kel_obj_list_set_len(kel_obj_t self_in, size_t len) {
    // Only shortens: the slots given up are zeroed so nothing dead stays reachable.
    kel_obj_list_t *self = list_of(self_in);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(kel_obj_t));
        self->len = len;
    }
}

void kel_obj_list_store(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

namespace {

void list_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_list_t *o = list_of(o_in);
    kel_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
    kel_print_str(print, "[");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_obj_print_helper(print, o->items[i], item_kind);
    }
    kel_print_str(print, "]");
}

kel_obj_t list_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_list_t *self = list_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->len);
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t list_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_list_t *o = list_of(lhs);
    switch (op) {
        case KEL_BINARY_OP_ADD: {
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_list_t *p = list_of(rhs);
            kel_obj_t res = kel_obj_new_list(o->len + p->len, nullptr);
            memcpy(list_of(res)->items, o->items, o->len * sizeof(kel_obj_t));
            memcpy(list_of(res)->items + o->len, p->items, p->len * sizeof(kel_obj_t));
            return res;
        }
        case KEL_BINARY_OP_INPLACE_ADD: {
            // Extends by any iterable.
            kel_obj_iter_buf_t iter_buf;
            kel_obj_t iterable = kel_getiter(rhs, &iter_buf);
            kel_obj_t item;
            while ((item = kel_iternext(iterable)) != KEL_OBJ_STOP_ITERATION) {
                kel_obj_list_append(lhs, item);
            }
            return lhs;
        }
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY: {
            kel_int_t n;
            if (!kel_obj_get_int_maybe(rhs, &n)) {
                return KEL_OBJ_NULL;
            }
            if (n < 0) {
                n = 0;
            }
            size_t total;
            if (__builtin_mul_overflow(o->len, (size_t)n, &total)) {
                kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("repeat count too large"));
            }
            kel_obj_t res = kel_obj_new_list(total, nullptr);
            for (kel_int_t i = 0; i < n; ++i) {
                memcpy(list_of(res)->items + i * o->len, o->items, o->len * sizeof(kel_obj_t));
            }
            return res;
        }
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_MORE_EQUAL: {
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                return op == KEL_BINARY_OP_EQUAL ? kel_const_false : KEL_OBJ_NULL;
            }
            kel_obj_list_t *p = list_of(rhs);
            return KEL_OBJ_NEW_BOOL(kel_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t list_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    if (value == KEL_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == KEL_OBJ_NULL) {
        // Delete: close the gap, zero the freed slot, halve a mostly empty array.
        memmove(self->items + i, self->items + i + 1, (self->len - i - 1) * sizeof(kel_obj_t));
        self->items[--self->len] = KEL_OBJ_NULL;
        if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
            self->items = m_renew(kel_obj_t, self->items, self->alloc, self->alloc / 2);
            self->alloc /= 2;
        }
        return kel_const_none;
    }
    self->items[i] = value;
    return kel_const_none;
}

kel_obj_t list_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_list_t *l = list_of(it->obj);
    if (it->cur >= l->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return l->items[it->cur++];
}

kel_obj_t list_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    kel_obj_polymorph_iter_t *it = (kel_obj_polymorph_iter_t *)(void *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = list_iternext;
    it->obj = o_in;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

kel_obj_t list_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
    const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("list() takes at most 1 argument"));
    }
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_binary_op(KEL_BINARY_OP_INPLACE_ADD, list, args[0]);
    }
    return list;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_list, KEL_QSTR_list, KEL_TYPE_FLAG_PRINT_JSON,
    make_new, list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    iter, list_getiter);
