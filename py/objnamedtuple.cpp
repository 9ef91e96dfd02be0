// Named tuples: collections.namedtuple makes a tuple type at run time whose
// fields are found by name; attribute tuples give built-in modules the same
// read-only field access over a constant table of names.
#include "py/objnamedtuple.h"

#include <string.h>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/unicode.h"
#include "py/runtime.h"

namespace {

// Builds tuple types whose items can also be reached by name, and a lighter attribute tuple for
// built-in modules. Calling namedtuple collects the field names, rejects duplicates and allocates
// one type record with the names stored behind it; instances are tuple records that find their
// names through their type. Attribute tuples share one type, so each instance carries the address
// of its names in an extra slot after its items. Both kinds use the same printing and attribute
// code, which matches names to items by position, and keep tuple's own operators, subscripts and
// iteration.
void print_fields(const kel_print_t *print, const qstr *fields, const kel_obj_tuple_t *t) {
    kel_print_str(print, "(");
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_printf(print, "%q=", fields[i]);
        kel_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    kel_print_str(print, ")");
}

void namedtuple_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o_in);
    kel_print_str(print, qstr_str(t->base.type->name));
    print_fields(print, kel_obj_namedtuple_fields(t->base.type)->fields, t);
}

// The tuple of field names (the _fields attribute).
kel_obj_t field_names(const qstr *fields, size_t n) {
    kel_obj_t names = kel_obj_new_tuple(n, nullptr);
    kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(names);
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = KEL_OBJ_NEW_QSTR(fields[i]);
    }
    return names;
}

// Loads a field (or _fields); every store and delete is refused.
void fields_attr(const qstr *fields, size_t n, const kel_obj_tuple_t *t, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        kel_raise_msg(&kel_type_AttributeError, KEL_ERROR_TEXT("can't set attribute"));
    }
    for (size_t i = 0; i < n; ++i) {
        if (fields[i] == attr) {
            dest[0] = t->items[i];
            return;
        }
    }
    // Checked after the fields, so a field of this name would win. A new tuple is built on each
    // access.
    if (attr == KEL_QSTR__fields) {
        dest[0] = field_names(fields, n);
        return;
    }
    dest[1] = KEL_OBJ_SENTINEL; // go on to tuple's methods
}

void namedtuple_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    const kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    const kel_namedtuple_fields_t *f = kel_obj_namedtuple_fields(t->base.type);
    fields_attr(f->fields, f->n_fields, t, attr, dest);
}

// Positional values fill the first fields and keywords the rest. The count check is enough to
// ensure that no field stays empty: with exactly n values, an omitted field means that another is
// given twice or is unknown, and both raise. For fields x and y, P(1, x=2) passes the count but
// fails because x already holds 1.
kel_obj_t namedtuple_make_new(
    const kel_obj_type_t *type_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    size_t n = kel_obj_namedtuple_fields(type_in)->n_fields;
    if (n_args + n_kw != n) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q() takes %d arguments but %d were given"),
            (qstr)type_in->name, (int)n, (int)(n_args + n_kw));
    }
    kel_obj_t tuple = kel_obj_new_tuple(n, nullptr);
    kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(tuple);
    // Setting the type on the shared object would change every other empty tuple too, so the
    // result here is a plain tuple.
    if (n == 0) {
        return tuple; // the shared empty tuple has no type of its own
    }
    t->base.type = type_in;
    memcpy(t->items, args, n_args * sizeof(kel_obj_t));
    for (size_t k = 0; k < n_kw; ++k) {
        // Keywords follow the positional values as name, value pairs: with n_args = 1, the second
        // pair (k = 1) is at args[3] and args[4].
        qstr name = kel_obj_str_get_qstr(args[n_args + 2 * k]);
        size_t i = kel_obj_namedtuple_find_field(type_in, name);
        if (i == (size_t)-1) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (t->items[i] != KEL_OBJ_NULL) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("got multiple values for argument '%q'"), name);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return tuple;
}

// The names of a fields argument: a str split on white space and commas, or
// a list or tuple of str.
size_t collect_fields(kel_obj_t fields_in, qstr **out) {
    if (kel_obj_is_str(fields_in)) {
        size_t len;
        const char *s = kel_obj_str_get_data(fields_in, &len);
        size_t n = 0;
        // Names need a separator between them, so this is enough room: 'a,b,c' has 5 characters
        // and 3 names, and 5 / 2 + 1 is 3. The added one also keeps the block from having no
        // entries for an empty string.
        qstr *names = m_new(qstr, len / 2 + 1);
        for (size_t i = 0; i < len;) {
            // Skips a whole run of separators, so 'x, y' gives two names; after a trailing run, i
            // equals start below and nothing is added.
            while (i < len && (unichar_isspace((byte)s[i]) || s[i] == ',')) {
                ++i;
            }
            size_t start = i;
            while (i < len && !unichar_isspace((byte)s[i]) && s[i] != ',') {
                ++i;
            }
            if (i > start) {
                names[n++] = qstr_from_strn(s + start, i - start);
            }
        }
        *out = names;
        return n;
    }
    size_t n;
    kel_obj_t *items;
    kel_obj_get_array(fields_in, &n, &items);
    qstr *names = m_new(qstr, n + 1);
    for (size_t i = 0; i < n; ++i) {
        names[i] = kel_obj_str_get_qstr(items[i]);
    }
    *out = names;
    return n;
}

kel_obj_t namedtuple_fun(kel_obj_t name_in, kel_obj_t fields_in) {
    qstr name = kel_obj_str_get_qstr(name_in);
    qstr *fields;
    size_t n = collect_fields(fields_in, &fields);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (fields[i] == fields[j]) {
                kel_raise_ValueError_varg(KEL_ERROR_TEXT("duplicate field name '%q'"), fields[i]);
            }
        }
    }
    kel_obj_t type = kel_obj_new_namedtuple_type(name, n, fields);
    // The type record holds its own copy of the names, so the collected array can go.
    m_free(fields);
    return type;
}

kel_obj_tuple_t *as_tuple(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o);
}

// p._asdict(): a dict of field name to value.
kel_obj_t namedtuple_asdict(kel_obj_t self_in) {
    kel_obj_tuple_t *t = as_tuple(self_in);
    const kel_namedtuple_fields_t *f = kel_obj_namedtuple_fields(t->base.type);
    kel_obj_t d = kel_obj_new_dict(f->n_fields);
    for (size_t i = 0; i < f->n_fields; ++i) {
        kel_obj_dict_store(d, KEL_OBJ_NEW_QSTR(f->fields[i]), t->items[i]);
    }
    return d;
}

// p._replace(**changes): a new instance with some fields replaced.
kel_obj_t namedtuple_replace(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    if (n_args != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("_replace() takes keyword arguments only"));
    }
    kel_obj_tuple_t *t = as_tuple(args[0]);
    kel_obj_t copy = kel_obj_new_tuple(t->len, t->items);
    if (t->len == 0) {
        return copy;
    }
    kel_obj_tuple_t *c = as_tuple(copy);
    // The copy starts out as a plain tuple; taking over the type makes it the same kind of named
    // tuple. The original's items are not touched.
    c->base.type = t->base.type;
    // The keyword map can have gaps, so all alloc slots are walked and unfilled ones passed over.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (!kel_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        qstr name = kel_obj_str_get_qstr(kw_args->table[i].key);
        size_t k = kel_obj_namedtuple_find_field(t->base.type, name);
        if (k == (size_t)-1) {
            kel_raise_ValueError_varg(KEL_ERROR_TEXT("got unexpected field name '%q'"), name);
        }
        c->items[k] = kw_args->table[i].value;
    }
    return copy;
}

// P._make(iterable): an instance from any iterable of the right length.
kel_obj_t namedtuple_make(kel_obj_t type_in, kel_obj_t iterable) {
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(type_in);
    // The tuple constructor accepts any iterable and gives an array to pass on;
    // namedtuple_make_new then checks the length.
    kel_obj_t items = kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_tuple), iterable);
    size_t n;
    kel_obj_t *vals;
    kel_obj_tuple_get(items, &n, &vals);
    return namedtuple_make_new(type, n, 0, vals);
}

KEL_DEFINE_CONST_FUN_OBJ_1(namedtuple_asdict_obj, namedtuple_asdict);
KEL_DEFINE_CONST_FUN_OBJ_KW(namedtuple_replace_obj, 1, namedtuple_replace);
KEL_DEFINE_CONST_FUN_OBJ_2(namedtuple_make_fun_obj, namedtuple_make);
// As a class method it receives the type that _make was called on, which selects the fields.
const kel_obj_static_class_method_t namedtuple_make_obj = {
    {&kel_type_classmethod}, KEL_OBJ_FROM_PTR(&namedtuple_make_fun_obj)};

} // namespace

KEL_DEFINE_CONST_FUN_OBJ_2(kel_namedtuple_obj, namedtuple_fun);

// A result of (size_t)-1 means no such field, so callers must test for it before indexing.
size_t kel_obj_namedtuple_find_field(const kel_obj_type_t *type, qstr name) {
    const kel_namedtuple_fields_t *f = kel_obj_namedtuple_fields(type);
    for (size_t i = 0; i < f->n_fields; ++i) {
        if (f->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

// One block holds the type header, its slots, the field count and the names, so they share one
// lifetime. head is the size of the type part, with the field record allowed for behind it.
kel_obj_t kel_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields) {
    size_t head = kel_obj_type_record_size(KEL_NAMEDTUPLE_TYPE_SLOTS);
    kel_obj_type_t *t = static_cast<kel_obj_type_t *>(kel_obj_malloc_helper(
        head + sizeof(kel_namedtuple_fields_t) + n_fields * sizeof(qstr), &kel_type_type));
    t->flags = KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    t->name = (uint16_t)name;
    uint8_t pos = 0;
    // Slot numbers start at 1, and number p is stored in slots[p - 1]: make_new gets number 1 in
    // slots[0], and locals_dict ends with number 9 in slots[8].
    t->slot_index_make_new = ++pos;
    t->slots[pos - 1].make_new = namedtuple_make_new;
    t->slot_index_print = ++pos;
    t->slots[pos - 1].print = namedtuple_print;
    t->slot_index_unary_op = ++pos;
    t->slots[pos - 1].unary_op = kel_obj_tuple_unary_op;
    t->slot_index_binary_op = ++pos;
    t->slots[pos - 1].binary_op = kel_obj_tuple_binary_op;
    t->slot_index_attr = ++pos;
    t->slots[pos - 1].attr = namedtuple_attr;
    t->slot_index_subscr = ++pos;
    t->slots[pos - 1].subscr = kel_obj_tuple_subscr;
    t->slot_index_iter = ++pos;
    t->slots[pos - 1].iter = kel_obj_tuple_getiter;
    t->slot_index_parent = ++pos;
    t->slots[pos - 1].parent = &kel_type_tuple;
    kel_namedtuple_fields_t *f = const_cast<kel_namedtuple_fields_t *>(kel_obj_namedtuple_fields(t));
    f->n_fields = n_fields;
    memcpy(f->fields, fields, n_fields * sizeof(qstr));
    // The class attributes: _fields and the helper methods.
    kel_obj_t locals = kel_obj_new_dict(4);
    // Access through the class, P._fields, uses this entry; an instance gets its _fields from
    // fields_attr.
    kel_obj_dict_store(locals, KEL_OBJ_NEW_QSTR(KEL_QSTR__fields), field_names(fields, n_fields));
    kel_obj_dict_store(locals, KEL_OBJ_NEW_QSTR(KEL_QSTR__asdict), KEL_OBJ_FROM_PTR(&namedtuple_asdict_obj));
    kel_obj_dict_store(
        locals, KEL_OBJ_NEW_QSTR(KEL_QSTR__replace), KEL_OBJ_FROM_PTR(&namedtuple_replace_obj));
    kel_obj_dict_store(locals, KEL_OBJ_NEW_QSTR(KEL_QSTR__make), KEL_OBJ_FROM_PTR(&namedtuple_make_obj));
    t->slot_index_locals_dict = ++pos;
    t->slots[pos - 1].locals_dict = KEL_OBJ_TO_PTR<const kel_obj_dict_t>(locals);
    // head was sized for this many slots; an entry added above without raising the constant would
    // run into the field record behind them.
    static_assert(KEL_NAMEDTUPLE_TYPE_SLOTS == 9);
    return KEL_OBJ_FROM_PTR(t);
}

// ---------------------------------------------------------------------------
// Attribute tuples.
// ---------------------------------------------------------------------------

namespace {

const qstr *attrtuple_fields(const kel_obj_tuple_t *t) {
    // The names' address sits one past the last item, where len does not count it, so code that
    // keeps to len does not take it for an item.
    kel_obj_t names = t->items[t->len];
    return KEL_OBJ_TO_PTR<const qstr>(names);
}

void attrtuple_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o_in);
    print_fields(print, attrtuple_fields(t), t);
}

void attrtuple_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    const kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    fields_attr(attrtuple_fields(t), t->len, t, attr, dest);
}

} // namespace

// There is no make_new entry; instances are built by kel_obj_new_attrtuple. The type goes by the
// name tuple.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_attrtuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, print,
    attrtuple_print, unary_op, kel_obj_tuple_unary_op, binary_op, kel_obj_tuple_binary_op, attr,
    attrtuple_attr, subscr, kel_obj_tuple_subscr, iter, kel_obj_tuple_getiter, parent, &kel_type_tuple);

// Only the address of fields is kept, so the table must outlive the tuple and hold at least n
// names; the items are copied. With n = 3, four slots are allocated, len is 3 and items[3] points
// to the names.
kel_obj_t kel_obj_new_attrtuple(const qstr *fields, size_t n, const kel_obj_t *items) {
    // One more slot after the items holds the address of the names.
    kel_obj_tuple_t *t = static_cast<kel_obj_tuple_t *>(
        kel_obj_malloc_helper(sizeof(kel_obj_tuple_t) + (n + 1) * sizeof(kel_obj_t), &kel_type_attrtuple));
    t->len = n;
    memcpy(t->items, items, n * sizeof(kel_obj_t));
    t->items[n] = KEL_OBJ_FROM_PTR(fields);
    return KEL_OBJ_FROM_PTR(t);
}
