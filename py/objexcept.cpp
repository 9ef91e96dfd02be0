// Exception objects: the 33 built-in exception types with their shared
// constructor, printer and attributes; tracebacks; chained printing; the raise
// helpers; the emergency objects used when memory runs out.
#include "py/objexcept.h"

#include "py/builtin.h"

#include <stdint.h>
#include <string.h>

#include "py/bc.h"
#include "py/exception.h"
#include "py/fault.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

// ---------------------------------------------------------------------------
// Error numbers: descriptive texts for the common ones, names for the rest.
// ---------------------------------------------------------------------------

// Standard text of an error number (or its name), expanded into buf; null
// when the errno table has no entry for it.
static const char *errno_text(int errno_, char *buf, size_t len) {
    // The returned text may lie in buf, so it is good only as long as the caller's buffer is.
    return kel_common_errno_to_str(errno_, buf, len);
}

// ---------------------------------------------------------------------------
// Tracebacks.
// ---------------------------------------------------------------------------

void kel_obj_traceback_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    (void)kind;
    // Only the address is printed; the entries themselves are printed by kel_print_traceback.
    kel_printf(print, "<%q object at %p>", (qstr)KEL_QSTR_traceback, KEL_OBJ_TO_PTR(o));
}

KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_traceback, KEL_QSTR_traceback, KEL_TYPE_FLAG_NONE, print, kel_obj_traceback_print);

// Stands for "no entries" in every exception that has recorded none. Code that wants to add an
// entry compares against this address first and makes a record of its own.
const kel_obj_traceback_t kel_const_empty_traceback_obj = {{&kel_type_traceback}, 0, 0, nullptr};

// The cast only makes the pointer fit the traceback field. The object is const and shared, so
// nothing may be written through the result.
static kel_obj_traceback_t *kel_empty_traceback(void) {
    return const_cast<kel_obj_traceback_t *>(&kel_const_empty_traceback_obj);
}

// As with the empty traceback, the result is a shared constant to be read and never filled in.
static kel_obj_tuple_t *kel_empty_tuple(void) {
    return const_cast<kel_obj_tuple_t *>(&kel_const_empty_tuple_obj);
}

// ---------------------------------------------------------------------------
// Type tests.
// ---------------------------------------------------------------------------

// type is base or derives from it through its parent slots (a type or a tuple).
static bool kel_exc_type_derives(const kel_obj_type_t *type, const kel_obj_type_t *base) {
    // Follows one line of parents in the loop and recurses for the additional bases of a tuple.
    // For ZeroDivisionError against Exception the loop visits ZeroDivisionError, ArithmeticError
    // and then Exception, where it answers true. The depth limit of 64 applies to each call
    // separately and ends a walk over a very long or circular chain with false.
    for (int depth = 0; type != nullptr && depth < 64; ++depth) {
        if (type == base) {
            return true;
        }
        // A type without a parent slot is a root, so the walk ends here unsuccessfully.
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const kel_obj_base_t *parent = (const kel_obj_base_t *)KEL_OBJ_TYPE_GET_SLOT(type, parent);
        // A type and a tuple both start with an object header, so the header's type tells which of
        // the two the slot holds.
        if (parent->type == &kel_type_tuple) {
            const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)parent;
            // The last base is left to the outer loop, which saves one recursion. Writing i + 1 <
            // len instead of i < len - 1 keeps an empty tuple from wrapping around to a huge
            // bound.
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (kel_exc_type_derives(KEL_OBJ_TO_PTR<const kel_obj_type_t>(bases->items[i]), base)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(bases->items[bases->len - 1]);
        } else {
            type = (const kel_obj_type_t *)parent;
        }
    }
    return false;
}

// Recognises a type by the address of its constructor, without walking the parents. A type with a
// different constructor has to be recognised through kel_exc_type_derives.
static bool kel_type_has_exception_constructor(const kel_obj_type_t *type) {
    return KEL_OBJ_TYPE_HAS_SLOT(type, make_new) &&
        KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_exception_make_new;
}

// Answers whether o is itself an exception class; an exception instance gives false. Small
// integers and other non-pointer words are ruled out before the header is read.
bool kel_obj_is_exception_type(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *meta = KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type;
    // Only objects whose own type is exactly the type object count as classes here.
    if (meta != &kel_type_type) {
        return false;
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(o);
    // The constructor test is a single comparison and settles the built-in types; the parent walk
    // is needed for the others.
    return kel_type_has_exception_constructor(type) || kel_exc_type_derives(type, &kel_type_BaseException);
}

// type is a built-in exception type (or one made on the shared constructor).
static inline bool kel_is_native_exception_type(const kel_obj_type_t *type) {
    return type->base.type == &kel_type_type && kel_type_has_exception_constructor(type);
}

// Covers both built-in exceptions and instances of classes derived from them. The quick
// constructor test comes first, then the full class test on the object's type.
bool kel_obj_is_exception_instance(kel_obj_t o) {
    if (o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    return kel_is_native_exception_type(type) || kel_obj_is_exception_type(KEL_OBJ_FROM_PTR(type));
}

// True only when the object itself is laid out as an exception record. An instance of a class
// whose constructor is another one gives false, and its record has to be fetched through
// kel_obj_exception_get_native.
bool kel_obj_is_native_exception_instance(kel_obj_t o) {
    return o != KEL_OBJ_NULL && kel_type_has_exception_constructor(kel_obj_get_type(o));
}

// Accepts either an exception class or an exception instance as exc and tests its type against
// exc_type, including parents. Anything else, null included, is no match rather than an error.
bool kel_obj_exception_match(kel_obj_t exc, const kel_obj_type_t *exc_type) {
    const kel_obj_type_t *type;
    if (KEL_OBJ_IS_OBJ(exc) && exc != KEL_OBJ_NULL) {
        // The common case first: an instance of a built-in exception type.
        type = KEL_OBJ_TO_PTR<kel_obj_base_t>(exc)->type;
        // When exc is a class, its header type is kel_type_type; it is left to the class test
        // below, which compares the class itself and not its metatype.
        if (type != &kel_type_type && kel_is_native_exception_type(type)) {
            return kel_exc_type_derives(type, exc_type);
        }
    }
    if (kel_obj_is_exception_type(exc)) {
        type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(exc);
    } else if (kel_obj_is_exception_instance(exc)) {
        type = kel_obj_get_type(exc);
    } else {
        return false;
    }
    return kel_exc_type_derives(type, exc_type);
}

// The layout of a class-statement instance: header, instance dictionary, and
// the native sub-object word (for an exception subclass, the exception record).
struct kel_exc_instance_view_t {
    kel_obj_base_t base;
    kel_map_t members;
    // Slot 0 is the one kel_obj_exception_get_native reads, so the fields before it must keep the
    // same size and order as in the real instance.
    kel_obj_t subobj[1];
};

// Gives the record that holds args, traceback and links, whichever kind of instance is passed. The
// functions below call it before touching those fields. The caller must already know that self_in
// is an exception instance, because any other object would be read with the wrong layout.
kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in) {
    if (kel_obj_is_native_exception_instance(self_in)) {
        return KEL_OBJ_TO_PTR<kel_obj_exception_t>(self_in);
    }
    kel_exc_instance_view_t *inst = KEL_OBJ_TO_PTR<kel_exc_instance_view_t>(self_in);
    kel_obj_t sub = inst->subobj[0];
    // The sub-object must be a built-in exception record itself; it is not searched any deeper.
    KEL_ASSERT(kel_obj_is_native_exception_instance(sub));
    return KEL_OBJ_TO_PTR<kel_obj_exception_t>(sub);
}

// ---------------------------------------------------------------------------
// Construction. Nothing here raises MemoryError: the emergency object and
// empty arguments stand in.
// ---------------------------------------------------------------------------

static kel_obj_exception_t *kel_exception_alloc(const kel_obj_type_t *type) {
    // Uses the allocator that reports failure by null, since raising a MemoryError from here would
    // need another exception object.
    kel_obj_exception_t *o = (kel_obj_exception_t *)m_malloc_maybe(sizeof(kel_obj_exception_t));
    if (o == nullptr) {
        // There is one emergency record for the whole state, so a second exception made while
        // memory is short reuses and overwrites the first.
        o = &KEL_STATE_VM(kel_emergency_exception_obj);
    }
    // Every field is set explicitly because the emergency record may still hold the values of its
    // previous use.
    o->base.type = type;
    o->cause = nullptr;
    o->context = nullptr;
    o->suppress_context = false;
    o->marked = false;
    // The shared empty objects stand in for null, so code that reads args->len needs no null test.
    o->traceback = kel_empty_traceback();
    o->args = kel_empty_tuple();
    return o;
}

// A tuple of the n words, or the empty tuple when n is 0 or memory is short.
static kel_obj_tuple_t *kel_exception_args_tuple(size_t n, const kel_obj_t *items) {
    // Also keeps memcpy from being called with the null items pointer that kel_obj_new_exception
    // passes.
    if (n == 0) {
        return kel_empty_tuple();
    }
    kel_obj_tuple_t *t =
        (kel_obj_tuple_t *)m_malloc_maybe(m_array_bytes_plus(sizeof(kel_obj_tuple_t), sizeof(kel_obj_t), n));
    // The arguments are lost in this case, but the exception keeps its type and can still be
    // raised and matched.
    if (t == nullptr) {
        return kel_empty_tuple();
    }
    t->base.type = &kel_type_tuple;
    t->len = n;
    // The words are copied, so the caller's array, often a local variable, need not outlive the
    // call.
    memcpy(t->items, items, n * sizeof(kel_obj_t));
    return t;
}

// The constructor slot shared by the exception types below. Its address also serves as their mark
// in kel_type_has_exception_constructor, so a type given a wrapper around it would no longer be
// recognised as native.
kel_obj_t kel_obj_exception_make_new(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // Checked before anything is allocated; the keyword pairs would otherwise be dropped silently,
    // as only n_args words are copied.
    if (n_kw != 0) {
        kel_raise_msg_varg(
            &kel_type_TypeError, KEL_ERROR_TEXT("%q() takes no keyword arguments"), (qstr)type->name);
    }
    kel_obj_exception_t *o = kel_exception_alloc(type);
    o->args = kel_exception_args_tuple(n_args, args);
    return KEL_OBJ_FROM_PTR(o);
}

static void kel_exception_check_type(const kel_obj_type_t *exc_type) {
    // Internal callers must name a type built on the exception constructor.
    KEL_ASSERT(kel_type_has_exception_constructor(exc_type));
}

kel_obj_t kel_obj_new_exception(const kel_obj_type_t *exc_type) {
    return kel_obj_new_exception_args(exc_type, 0, nullptr);
}

// The way in for C++ code: it builds the same record as the constructor slot but asserts the type
// instead of checking keywords. The other kel_obj_new_exception functions end up here.
kel_obj_t kel_obj_new_exception_args(const kel_obj_type_t *exc_type, size_t n_args, const kel_obj_t *args) {
    kel_exception_check_type(exc_type);
    kel_obj_exception_t *o = kel_exception_alloc(exc_type);
    o->args = kel_exception_args_tuple(n_args, args);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_exception_arg1(const kel_obj_type_t *exc_type, kel_obj_t arg) {
    // The address of the parameter is enough, because the argument tuple copies the word.
    return kel_obj_new_exception_args(exc_type, 1, &arg);
}

// A str object over len bytes of heap text (already NUL-terminated), built
// without raising; null when memory is short.
static kel_obj_t kel_exception_str_maybe(char *text, size_t len) {
    // The string takes over text as its data without copying it, so the buffer must come from the
    // heap and must not be changed or freed afterwards.
    kel_obj_str_t *s = (kel_obj_str_t *)m_malloc_maybe(sizeof(kel_obj_str_t));
    if (s == nullptr) {
        return KEL_OBJ_NULL;
    }
    s->base.type = &kel_type_str;
    s->len = len;
    s->data = (const byte *)text;
    return KEL_OBJ_FROM_PTR(s);
}

// An exception with the single argument str, or none when str is null.
static kel_obj_t kel_exception_with_str(const kel_obj_type_t *exc_type, kel_obj_t str) {
    // A failed text allocation thus costs only the message, and the exception type is still
    // delivered.
    return str == KEL_OBJ_NULL ? kel_obj_new_exception(exc_type)
                               : kel_obj_new_exception_args(exc_type, 1, &str);
}

// An exception whose single argument is a copy of len bytes of text (or none
// when the heap is unavailable or the copy cannot be made).
static kel_obj_t kel_obj_new_exception_text(const kel_obj_type_t *exc_type, const char *text, size_t len) {
    kel_exception_check_type(exc_type);
    kel_obj_t str = KEL_OBJ_NULL;
    // When the heap cannot be used at all, the attempt is skipped and str stays null.
    if (gc_alloc_possible()) {
        // The extra byte is for the NUL, which is stored but not counted in the string's length.
        char *copy = (char *)m_malloc_maybe(len + 1);
        if (copy != nullptr) {
            memcpy(copy, text, len);
            copy[len] = '\0';
            // If the string header cannot be allocated, this gives null and the exception is built
            // without arguments.
            str = kel_exception_str_maybe(copy, len);
        }
    }
    return kel_exception_with_str(exc_type, str);
}

// Expands the stored message on the stack and copies it to the heap at its exact size.
kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    if (msg == nullptr) {
        return kel_obj_new_exception(exc_type);
    }
    char text[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
    decompress(msg, text);
    // The length from decompress_length includes the terminating NUL, so one is taken off for the
    // text alone.
    return kel_obj_new_exception_text(exc_type, text, decompress_length(msg) - 1);
}

namespace {

// A print sink over a heap buffer that grows by (needed + 16) bytes and, when
// growing fails, keeps what fits (one byte stays free for the NUL).
struct exc_text_sink_t {
    char *buf;
    size_t alloc;
    size_t len;
};

// The callback that kel_vcprintf calls for each piece of output. It appends the piece and keeps
// len + 1 <= alloc, so that the caller can always add the NUL at the end.
void exc_text_sink_strn(void *data, const char *str, size_t len) {
    exc_text_sink_t *sink = (exc_text_sink_t *)data;
    if (sink->buf == nullptr) {
        return;
    }
    // With alloc 10, len 6 and 8 new bytes, 15 bytes are needed, 5 more than there are. The buffer
    // grows by 5 + 16 to 31, and the spare 16 let short pieces that follow go in without another
    // reallocation.
    if (sink->len + len + 1 > sink->alloc) {
        size_t needed = sink->len + len + 1 - sink->alloc;
        char *grown = (char *)m_realloc_maybe(sink->buf, sink->alloc + needed + 16, true);
        // The old buffer is replaced only on success, so after a failure it is still there to be
        // filled.
        if (grown != nullptr) {
            sink->buf = grown;
            sink->alloc += needed + 16;
        } else {
            // In the example above, a failed growth leaves 10 - 1 - 6 = 3 bytes, so the first 3 of
            // the 8 are kept and the message is cut short.
            len = sink->alloc - 1 - sink->len;
        }
    }
    memcpy(sink->buf + sink->len, str, len);
    sink->len += len;
}

} // namespace

// Formats straight into a heap buffer, which then becomes the data of the string, so no second
// copy is made. The caller starts and ends the va_list, and it must not be read again after this
// call.
kel_obj_t kel_obj_new_exception_msg_vlist(
    const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, va_list args) {
    kel_exception_check_type(exc_type);
    kel_obj_t str = KEL_OBJ_NULL;
    if (fmt != nullptr && gc_alloc_possible()) {
        exc_text_sink_t sink;
        // The expanded format is the first guess at the size; the sink enlarges it when the
        // inserted values are longer than their placeholders.
        sink.alloc = decompress_length(fmt);
        sink.len = 0;
        sink.buf = (char *)m_malloc_maybe(sink.alloc);
        if (sink.buf != nullptr) {
            kel_print_t print = {&sink, exc_text_sink_strn};
            kel_vcprintf(&print, fmt, args);
            // Fits without a check because the sink leaves one byte free.
            sink.buf[sink.len] = '\0';
            str = kel_exception_str_maybe(sink.buf, sink.len);
        }
    }
    return kel_exception_with_str(exc_type, str);
}

kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...) {
    va_list ap;
    // The variable arguments cannot be passed on as such, so they go to the vlist form, and va_end
    // runs here once it has returned.
    va_start(ap, fmt);
    kel_obj_t o = kel_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return o;
}

// ---------------------------------------------------------------------------
// Arguments and tracebacks.
// ---------------------------------------------------------------------------

kel_obj_t kel_obj_exception_get_value(kel_obj_t exc) {
    // Only the first argument counts as the value, even when there are several.
    kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
    return self->args->len == 0 ? kel_const_none : self->args->items[0];
}

// Traceback entries are three words: file, line and block name. Entries the
// interpreter records while unwinding hold the function, the offset of the
// raising instruction in its function data and TRACEBACK_UNRESOLVED instead;
// the line table is decoded only when someone reads the traceback (a caught
// exception is never looked at). The entry keeps the function alive.
constexpr size_t TRACEBACK_UNRESOLVED = SIZE_MAX;

// Room for one more entry in the traceback of exc, or null when memory is
// short (the entry is then left out). The record grows by one entry at a time.
static size_t *kel_traceback_next_entry(kel_obj_t exc) {
    // Both recording functions use this to get their three words, so the growth rules and the
    // fallback live in one place.
    kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
    // The shared empty record is read-only, so the first entry gives the exception a record of its
    // own.
    if (self->traceback == nullptr || self->traceback == &kel_const_empty_traceback_obj) {
        kel_obj_traceback_t *tb = (kel_obj_traceback_t *)m_malloc_maybe(sizeof(kel_obj_traceback_t));
        if (tb == nullptr) {
            // The emergency record is also shared; the lines below reset it before its new use.
            tb = &KEL_STATE_VM(kel_emergency_traceback_obj);
        }
        tb->base.type = &kel_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    kel_obj_traceback_t *tb = self->traceback;
    // This holds for a fresh record and also for one whose first data allocation failed earlier,
    // so that each later entry tries again.
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            return nullptr;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 3 > tb->alloc) {
        // Capacity grows in threes: from 65532 words it may still go to 65535, which is 21845
        // entries. At 65535 this test stops it, as another step would not fit in 16 bits.
        if (tb->alloc > UINT16_MAX - 3) {
            return nullptr; // the word counts are 16 bits: keep the entries so far
        }
        size_t *grown = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        // The old data pointer is still in the record, so the entries already stored remain
        // readable.
        if (grown == nullptr) {
            return nullptr;
        }
        tb->data = grown;
        tb->alloc += 3;
    }
    size_t *entry = tb->data + tb->len;
    // The entry is counted before its words are written, so the caller must fill all three at
    // once.
    tb->len += 3;
    return entry;
}

// Records an entry whose file, line and name are already known, so readers find nothing left to
// resolve in it.
void kel_obj_exception_add_traceback(kel_obj_t exc, qstr file, size_t line, qstr block) {
    size_t *entry = kel_traceback_next_entry(exc);
    if (entry != nullptr) {
        entry[0] = file;
        entry[1] = line;
        entry[2] = block;
    }
}

void kel_obj_exception_add_traceback_code(kel_obj_t exc, const kel_obj_fun_bc_t *fun, const uint8_t *ip) {
    size_t *entry = kel_traceback_next_entry(exc);
    if (entry != nullptr) {
        // The function pointer is kept as a plain word in the same array that elsewhere holds
        // names and numbers; the third word tells which meaning applies.
        entry[0] = (size_t)fun;
        // Measured from the start of the function data, prelude included, so ip must point into
        // the same function's data.
        entry[1] = (size_t)(ip - fun->bytecode);
        entry[2] = TRACEBACK_UNRESOLVED;
    }
}

// Turns an entry recorded by kel_obj_exception_add_traceback_code into file,
// line and block name.
static void kel_traceback_resolve(size_t *entry) {
    // The function pointer and offset must be used before the entry is overwritten below, since
    // the results go into the same three words.
    const kel_obj_fun_bc_t *fun = (const kel_obj_fun_bc_t *)entry[0];
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(fun->bytecode, &prelude);
    // The stored offset counts from the start of the function data, but the line table counts from
    // the first instruction. With a stored offset of 40 and a prelude of 12 bytes, the lookup uses
    // 28.
    size_t offset = (size_t)(fun->bytecode + entry[1] - prelude.bytecode);
    const qstr_short_t *qt = fun->context->constants.qstr_table;
    // The file name is taken from slot 0 of the module's name table, and the block name from the
    // slot named in the prelude.
    entry[0] = qt[0];
    entry[1] = kel_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, offset);
    // Replaces the marker, so this entry will not be resolved a second time.
    entry[2] = qt[prelude.qstr_block_name_idx];
}

// Hands out the record's own array, not a copy. The count is in words, three for each entry, and
// the pointer may become stale when another entry is added.
void kel_obj_exception_get_traceback(kel_obj_t exc, size_t *n, size_t **values) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
    // No record and a record without data both give a count of zero and a null pointer.
    if (self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    kel_obj_traceback_t *tb = self->traceback;
    // Entries are resolved in place, so the decoding is paid for on the first reading only. The
    // bound i + 3 <= len admits complete triples only.
    for (size_t i = 0; i + 3 <= tb->len; i += 3) {
        if (tb->data[i + 2] == TRACEBACK_UNRESOLVED) {
            kel_traceback_resolve(tb->data + i);
        }
    }
    *n = tb->len;
    *values = tb->data;
}

// Drops the links to other exceptions along with the traceback but keeps the type and arguments.
// The old record is only let go, not emptied, so another holder of it still sees its entries.
void kel_obj_exception_clear_traceback(kel_obj_t exc) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
    self->traceback = kel_empty_traceback();
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
}

// ---------------------------------------------------------------------------
// The print slot.
// ---------------------------------------------------------------------------

void kel_obj_exception_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_exception_t *o = kel_obj_exception_get_native(o_in);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The subclass flag is combined with the kind, so it has to be removed before the comparisons
    // below.
    int k = kind & ~PRINT_EXC_SUBCLASS;
    // For a subclass instance o is the inner record, whose type name is that of the built-in type.
    // The flag keeps this name from being printed in place of the subclass's own.
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        kel_printf(print, "%q", (qstr)o->base.type->name);
    }
    if (k == PRINT_EXC) {
        kel_print_str(print, ": ");
    }
    // The printed argument tuple supplies the parentheses and commas after the name.
    if (k == PRINT_REPR) {
        kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(o->args), PRINT_REPR);
        return;
    }
    // Without arguments the str form is empty, and the PRINT_EXC form ends after the colon and
    // space.
    size_t n = o->args->len;
    if (n == 0) {
        return;
    }
    // The test is for exactly OSError, so types derived from it such as TimeoutError print like
    // ordinary exceptions. More than two arguments also go the ordinary way.
    if (o->base.type == &kel_type_OSError && n <= 2 && KEL_OBJ_IS_SMALL_INT(o->args->items[0])) {
        char buf[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
        const char *text = errno_text(KEL_OBJ_SMALL_INT_VALUE(o->args->items[0]), buf, sizeof(buf));
        // A number without a text falls through to the general forms: one argument is printed
        // alone, two as a tuple.
        if (text != nullptr) {
            kel_printf(print, "[Errno %d] %s", (int)KEL_OBJ_SMALL_INT_VALUE(o->args->items[0]), text);
            if (n == 2) {
                kel_print_str(print, ": ");
                kel_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A single argument is printed as plain text, without quotes or parentheses; several are shown
    // as a tuple.
    if (n == 1) {
        kel_obj_print_helper(print, o->args->items[0], PRINT_STR);
    } else {
        kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(o->args), PRINT_REPR);
    }
}

// ---------------------------------------------------------------------------
// The attribute slot.
// ---------------------------------------------------------------------------

static kel_obj_t kel_exc_link_or_none(const kel_obj_exception_t *link) {
    // A null link is an internal value and must not reach the program, which sees None instead.
    return link == nullptr ? kel_const_none : KEL_OBJ_FROM_PTR(link);
}

// The i-th argument, or None when there are not more than min_n arguments.
static kel_obj_t kel_exc_arg_if_more(const kel_obj_exception_t *self, size_t min_n, size_t i) {
    // The caller must choose i <= min_n, since the length test is what keeps the index within the
    // tuple.
    return self->args->len > min_n ? self->args->items[i] : kel_const_none;
}

// Stores a __cause__ / __context__ value: None or an exception instance.
static kel_obj_exception_t *kel_exc_link_from(qstr attr, kel_obj_t value) {
    // None is stored as null, which is what the printing code tests for and kel_exc_link_or_none
    // turns back into None.
    if (value == kel_const_none) {
        return nullptr;
    }
    if (!kel_obj_is_exception_instance(value)) {
        kel_raise_msg_varg(&kel_type_TypeError, KEL_ERROR_TEXT("%q must be set to %q or %q, not %s"), attr,
            (qstr)KEL_QSTR_BaseException, (qstr)KEL_QSTR_None, kel_obj_get_type_str(value));
    }
    // The object itself is kept (for a subclass instance, the instance), so
    // that reading the attribute gives back what was stored.
    return KEL_OBJ_TO_PTR<kel_obj_exception_t>(value);
}

// Performs a store whose value is in dest[1] and reports success by setting dest[0] to null. An
// unknown attribute leaves dest untouched, and a value of the wrong type raises before the field
// is changed.
static void kel_exc_attr_store(kel_obj_exception_t *self, qstr attr, kel_obj_t *dest) {
    kel_obj_t value = dest[1];
    switch (attr) {
        case KEL_QSTR___cause__:
            self->cause = kel_exc_link_from(attr, value);
            // Set even when the cause is None, so that "raise X from None" hides the context when
            // the exception is printed.
            self->suppress_context = true;
            break;
        case KEL_QSTR___context__:
            self->context = kel_exc_link_from(attr, value);
            break;
        case KEL_QSTR___suppress_context__:
            self->suppress_context = kel_obj_is_true(value);
            break;
        case KEL_QSTR___traceback__:
            if (value == kel_const_none) {
                self->traceback = kel_empty_traceback();
            } else if (kel_obj_get_type(value) == &kel_type_traceback) {
                // The exception then shares this record with whoever else holds it, so entries
                // added later appear for both.
                self->traceback = KEL_OBJ_TO_PTR<kel_obj_traceback_t>(value);
            } else {
                kel_raise_msg_varg(&kel_type_TypeError, KEL_ERROR_TEXT("%q must be set to %q or %q, not %s"),
                    attr, (qstr)KEL_QSTR_traceback, (qstr)KEL_QSTR_None, kel_obj_get_type_str(value));
            }
            break;
        default:
            return; // not storable: the generic layer reports it
    }
    dest[0] = KEL_OBJ_NULL;
}

// The slot serves loads and stores through dest. A null dest[0] asks for a load, and the result is
// put there; a sentinel with a value in dest[1] asks for a store. A deletion, where dest[1] is
// null, is left unhandled. On a load, dest[0] staying null means the attribute was not found here.
void kel_obj_exception_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    if (dest[0] != KEL_OBJ_NULL) {
        if (dest[0] == KEL_OBJ_SENTINEL && dest[1] != KEL_OBJ_NULL) {
            kel_exc_attr_store(self, attr, dest);
        }
        return;
    }
    // Derived types count here, unlike in the print slot, so a BrokenPipeError has errno and the
    // related attributes too.
    bool is_os_error = kel_exc_type_derives(self->base.type, &kel_type_OSError);
    switch (attr) {
        case KEL_QSTR_args:
            dest[0] = KEL_OBJ_FROM_PTR(self->args);
            break;
        case KEL_QSTR_value:
            // On other exception types dest stays null, so value counts as not found rather than
            // None.
            if (self->base.type == &kel_type_StopIteration) {
                dest[0] = kel_exc_arg_if_more(self, 0, 0);
            }
            break;
        case KEL_QSTR___cause__:
            dest[0] = kel_exc_link_or_none(self->cause);
            break;
        case KEL_QSTR___context__:
            dest[0] = kel_exc_link_or_none(self->context);
            break;
        case KEL_QSTR___suppress_context__:
            dest[0] = KEL_OBJ_NEW_BOOL(self->suppress_context);
            break;
        case KEL_QSTR___traceback__:
            // The shared empty record is internal and is shown as None, matching what a store of
            // None puts there.
            dest[0] = self->traceback == nullptr || self->traceback == &kel_const_empty_traceback_obj
                ? kel_const_none
                : KEL_OBJ_FROM_PTR(self->traceback);
            break;
        case KEL_QSTR_errno:
            if (is_os_error) {
                dest[0] = kel_exc_arg_if_more(self, 0, 0);
            }
            break;
        case KEL_QSTR_strerror:
            if (is_os_error) {
                // An explicit second argument wins over the table. OSError(n) with one small
                // integer looks the text up, and everything else gives None.
                if (self->args->len >= 2) {
                    dest[0] = self->args->items[1];
                } else if (self->args->len == 1 && KEL_OBJ_IS_SMALL_INT(self->args->items[0])) {
                    char buf[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
                    const char *text =
                        errno_text(KEL_OBJ_SMALL_INT_VALUE(self->args->items[0]), buf, sizeof(buf));
                    dest[0] = text != nullptr ? kel_obj_new_str(text, strlen(text)) : kel_const_none;
                } else {
                    dest[0] = kel_const_none;
                }
            }
            break;
        case KEL_QSTR_filename:
            if (is_os_error) {
                // The file name is the third argument, so OSError(2, "msg", "a.txt") gives "a.txt"
                // and a two-argument OSError gives None.
                dest[0] = kel_exc_arg_if_more(self, 2, 2);
            }
            break;
        case KEL_QSTR_filename2:
            if (is_os_error) {
                // Taken from the fifth argument, index 4; the fourth is not used by these
                // attributes.
                dest[0] = kel_exc_arg_if_more(self, 4, 4);
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// The exception types.
// ---------------------------------------------------------------------------

#define KEL_DEFINE_EXCEPTION_TYPE(id, name, ...)                                                         \
    KEL_DEFINE_CONST_OBJ_TYPE(id, name, KEL_TYPE_FLAG_NONE, make_new, kel_obj_exception_make_new, print, \
        kel_obj_exception_print, attr, kel_obj_exception_attr __VA_OPT__(, parent, __VA_ARGS__))

// The root of the hierarchy: with no parent argument the macro leaves the parent slot out, and
// that is what ends the walk in kel_exc_type_derives.
KEL_DEFINE_EXCEPTION_TYPE(kel_type_BaseException, KEL_QSTR_BaseException);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_Exception, KEL_QSTR_Exception, &kel_type_BaseException);
// This type and the next three derive directly from BaseException, so a handler for Exception does
// not catch them.
KEL_DEFINE_EXCEPTION_TYPE(kel_type_GeneratorExit, KEL_QSTR_GeneratorExit, &kel_type_BaseException);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_KeyboardInterrupt, KEL_QSTR_KeyboardInterrupt, &kel_type_BaseException);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ReloadException, KEL_QSTR_ReloadException, &kel_type_BaseException);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_SystemExit, KEL_QSTR_SystemExit, &kel_type_BaseException);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ArithmeticError, KEL_QSTR_ArithmeticError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_AssertionError, KEL_QSTR_AssertionError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_AttributeError, KEL_QSTR_AttributeError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_EOFError, KEL_QSTR_EOFError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ImportError, KEL_QSTR_ImportError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_LookupError, KEL_QSTR_LookupError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_MemoryError, KEL_QSTR_MemoryError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_NameError, KEL_QSTR_NameError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_OSError, KEL_QSTR_OSError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_RuntimeError, KEL_QSTR_RuntimeError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_StopAsyncIteration, KEL_QSTR_StopAsyncIteration, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_StopIteration, KEL_QSTR_StopIteration, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_SyntaxError, KEL_QSTR_SyntaxError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_TypeError, KEL_QSTR_TypeError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ValueError, KEL_QSTR_ValueError, &kel_type_Exception);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_Warning, KEL_QSTR_Warning, &kel_type_Exception);
// Deeper levels work through the same single parent pointer, so a match against ArithmeticError
// accepts both this type and ZeroDivisionError.
KEL_DEFINE_EXCEPTION_TYPE(kel_type_OverflowError, KEL_QSTR_OverflowError, &kel_type_ArithmeticError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ZeroDivisionError, KEL_QSTR_ZeroDivisionError, &kel_type_ArithmeticError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_IndexError, KEL_QSTR_IndexError, &kel_type_LookupError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_KeyError, KEL_QSTR_KeyError, &kel_type_LookupError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_ConnectionError, KEL_QSTR_ConnectionError, &kel_type_OSError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_TimeoutError, KEL_QSTR_TimeoutError, &kel_type_OSError);
// Reaches OSError by way of ConnectionError, so handlers for either one match it.
KEL_DEFINE_EXCEPTION_TYPE(kel_type_BrokenPipeError, KEL_QSTR_BrokenPipeError, &kel_type_ConnectionError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_NotImplementedError, KEL_QSTR_NotImplementedError, &kel_type_RuntimeError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_IndentationError, KEL_QSTR_IndentationError, &kel_type_SyntaxError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_UnicodeError, KEL_QSTR_UnicodeError, &kel_type_ValueError);
KEL_DEFINE_EXCEPTION_TYPE(kel_type_FutureWarning, KEL_QSTR_FutureWarning, &kel_type_Warning);

// ---------------------------------------------------------------------------
// The pre-built exceptions.
// ---------------------------------------------------------------------------

static void kel_exception_reset_prebuilt(kel_obj_exception_t *o, const kel_obj_type_t *type) {
    // Sets the same fields as kel_exception_alloc, but on a record that already exists, so it
    // needs no heap. A field added to the exception record has to be set in both places.
    o->base.type = type;
    o->args = kel_empty_tuple();
    o->traceback = kel_empty_traceback();
    o->cause = nullptr;
    o->context = nullptr;
    o->suppress_context = false;
    o->marked = false;
}

// Must run before either of these two exceptions is raised, because until then their records have
// no type set from here.
void kel_exception_init(void) {
    kel_exception_reset_prebuilt(&KEL_STATE_VM(kel_kbd_exception), &kel_type_KeyboardInterrupt);
    kel_exception_reset_prebuilt(&KEL_STATE_VM(kel_reload_exception), &kel_type_ReloadException);
}

// ---------------------------------------------------------------------------
// Printing with the traceback and the chain.
// ---------------------------------------------------------------------------

static void kel_print_traceback_entry(const kel_print_t *print, const size_t *entry) {
    // Expects a resolved triple; an unresolved one would have a function pointer printed as a file
    // name.
    kel_printf(print, "  File \"%q\", line %d", (qstr)entry[0], (int)entry[1]);
    // A zero block name means there is none, and the line then ends after the line number.
    if (entry[2] != 0) {
        kel_printf(print, ", in %q\n", (qstr)entry[2]);
    } else {
        kel_print_str(print, "\n");
    }
}

static void kel_print_traceback(const kel_print_t *print, kel_obj_t exc, kel_int_t limit) {
    size_t n, *values;
    // Fetching the entries this way also resolves them, which the entry printer relies on.
    kel_obj_exception_get_traceback(exc, &n, &values);
    size_t entries = n / 3;
    if (entries == 0) {
        return;
    }
    kel_print_str(print, "Traceback (most recent call last):\n");
    size_t count = entries;
    // A limit of 0 means no limit. With 5 entries, a limit of 2 prints entries 4 and 3, a limit of
    // -2 prints entries 0 and 1, and a limit of 9 prints all 5.
    if (limit != 0) {
        // The negation is done on the unsigned value because the most negative integer has no
        // positive counterpart.
        size_t mag = limit < 0 ? 0u - (size_t)limit : (size_t)limit;
        count = mag < entries ? mag : entries;
    }
    if (limit >= 0) {
        // Outermost first: from the last triple towards the first.
        for (size_t i = 0; i < count; ++i) {
            // Entries are recorded from the raising frame outwards, so the last triple belongs to
            // the outermost call and the most recent call is printed last.
            kel_print_traceback_entry(print, values + 3 * (entries - 1 - i));
        }
    } else {
        // The innermost entries, innermost first.
        for (size_t i = 0; i < count; ++i) {
            kel_print_traceback_entry(print, values + 3 * i);
        }
    }
}

// Prints the chained exception first by calling itself, then this one's traceback and its final
// line. The oldest exception thus comes out on top. An object that is no exception gets only the
// final line.
void kel_obj_print_exception_with_limit(const kel_print_t *print, kel_obj_t exc, kel_int_t limit) {
    if (kel_obj_is_exception_instance(exc)) {
        kel_obj_exception_t *self = kel_obj_exception_get_native(exc);
        // Marked while its chain is printed, so a chain leading back here stops.
        bool was_marked = self->marked;
        self->marked = true;
        kel_obj_exception_t *chained = nullptr;
        bool is_cause = false;
        // The context is shown unless it is suppressed, and otherwise the cause. As storing
        // __cause__ also sets the suppress flag, an explicit cause takes the place of the context.
        if (!self->suppress_context && self->context != nullptr) {
            chained = self->context;
        } else if (self->cause != nullptr) {
            chained = self->cause;
            is_cause = true;
        }
        if (chained != nullptr && kel_obj_is_exception_instance(KEL_OBJ_FROM_PTR(chained))) {
            // The link may point to a subclass instance even though its type says exception
            // record, so the native record has to be fetched before marked is read.
            kel_obj_exception_t *native = kel_obj_exception_get_native(KEL_OBJ_FROM_PTR(chained));
            if (!native->marked) {
                kel_obj_print_exception_with_limit(print, KEL_OBJ_FROM_PTR(chained), limit);
                kel_print_str(print,
                    is_cause ? "\nThe above exception was the direct cause of the following exception:\n\n"
                             : "\nDuring handling of the above exception, another exception occurred:\n\n");
            }
        }
        // The earlier value is put back instead of false, so a nested call does not clear a mark
        // that an outer call still relies on.
        self->marked = was_marked;
        kel_print_traceback(print, exc, limit);
    }
    // The object as passed is printed, not its native record, so that a subclass instance is
    // printed through its own type.
    kel_obj_print_helper(print, exc, PRINT_EXC);
    kel_print_str(print, "\n");
}

void kel_obj_print_exception(const kel_print_t *print, kel_obj_t exc) {
    kel_obj_print_exception_with_limit(print, exc, 0);
}

// Calls fun and keeps an exception from reaching the caller: it is printed to the platform output
// and null is returned. A null result therefore has to be tested for before use.
kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg) {
    nlr_buf_t nlr;
    // A zero return is the normal path; a raise inside the call comes back here with a nonzero
    // value and the exception in ret_val.
    if (nlr_push(&nlr) == 0) {
        kel_obj_t result = kel_call_function_1(fun, arg);
        // The buffer lives in this stack frame, so it must be taken off the handler chain before
        // the function returns.
        nlr_pop();
        return result;
    }
    kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
    return KEL_OBJ_NULL;
}

// Turns the operand of a raise statement into the object to raise. A class is called without
// arguments, an instance is used as it is, and for anything else a TypeError object is returned,
// not raised, so the caller raises the result in each case.
kel_obj_t kel_make_raise_obj(kel_obj_t o) {
    if (kel_obj_is_exception_type(o)) {
        return kel_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (kel_obj_is_exception_instance(o)) {
        return o;
    }
    return kel_obj_new_exception_msg(
        &kel_type_TypeError, KEL_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---------------------------------------------------------------------------
// Raise helpers.
// ---------------------------------------------------------------------------

void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    nlr_raise(kel_obj_new_exception_msg(exc_type, msg));
}

void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_obj_t exc = kel_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    // Must come before nlr_raise, which jumps away and does not return here.
    va_end(ap);
    nlr_raise(exc);
}

void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg) {
    // Takes an ordinary C string rather than a stored message, and does not interpret percent
    // signs in it.
    nlr_raise(kel_obj_new_exception_text(exc_type, msg, strlen(msg)));
}

void kel_raise_type_arg(const kel_obj_type_t *exc_type, kel_obj_t arg) {
    nlr_raise(kel_obj_new_exception_arg1(exc_type, arg));
}

// Produces two functions for a type: one for a fixed message and one for a format. The second
// repeats the steps of kel_raise_msg_varg because a function cannot forward its variable arguments
// to another variadic one.
#define KEL_DEFINE_RAISE_SHORTHANDS(name, type)                          \
    void kel_raise_##name(kel_rom_error_text_t msg) {                    \
        kel_raise_msg(&type, msg);                                       \
    }                                                                    \
    void kel_raise_##name##_varg(kel_rom_error_text_t fmt, ...) {        \
        va_list ap;                                                      \
        va_start(ap, fmt);                                               \
        kel_obj_t exc = kel_obj_new_exception_msg_vlist(&type, fmt, ap); \
        va_end(ap);                                                      \
        nlr_raise(exc);                                                  \
    }

KEL_DEFINE_RAISE_SHORTHANDS(ValueError, kel_type_ValueError)
KEL_DEFINE_RAISE_SHORTHANDS(TypeError, kel_type_TypeError)
KEL_DEFINE_RAISE_SHORTHANDS(AttributeError, kel_type_AttributeError)
KEL_DEFINE_RAISE_SHORTHANDS(RuntimeError, kel_type_RuntimeError)
KEL_DEFINE_RAISE_SHORTHANDS(IndexError, kel_type_IndexError)
KEL_DEFINE_RAISE_SHORTHANDS(NotImplementedError, kel_type_NotImplementedError)

void kel_raise_OverflowError_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_obj_t exc = kel_obj_new_exception_msg_vlist(&kel_type_OverflowError, fmt, ap);
    va_end(ap);
    nlr_raise(exc);
}

void kel_raise_OSError(int errno_) {
    // The number is the only argument, which is the form in which the print slot and strerror look
    // up its text.
    kel_raise_type_arg(&kel_type_OSError, KEL_OBJ_NEW_SMALL_INT(errno_));
}

void kel_raise_OSError_msg(kel_rom_error_text_t msg) {
    // Here the message is the only argument, so no error number is attached and printing shows the
    // message alone.
    kel_raise_msg(&kel_type_OSError, msg);
}

void kel_raise_OSError_errno_str(int errno_, kel_obj_t str) {
    // Printed as the number and its text followed by str, for example a file name, when the errno
    // table knows the number. The strerror attribute returns str itself.
    kel_obj_t args[2] = {KEL_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(kel_obj_new_exception_args(&kel_type_OSError, 2, args));
}

void kel_raise_ZeroDivisionError(void) {
    kel_raise_msg(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("division by zero"));
}

void kel_raise_StopIteration(kel_obj_t arg) {
    // Null means no value, so the arguments stay empty and the value attribute reads as None. A
    // None passed as arg would instead be stored as an argument.
    if (arg == KEL_OBJ_NULL) {
        nlr_raise(kel_obj_new_exception(&kel_type_StopIteration));
    }
    kel_raise_type_arg(&kel_type_StopIteration, arg);
}

void kel_raise_recursion_depth(void) {
    kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("maximum recursion depth exceeded"));
}

void kel_raise_TypeError_int_conversion(kel_obj_t o) {
    kel_raise_msg_varg(
        &kel_type_TypeError, KEL_ERROR_TEXT("can't convert %s to int"), kel_obj_get_type_str(o));
}

// While the heap is locked no text can be allocated, so that message is a
// read-only argument tuple.
static const kel_obj_str_t kel_heap_locked_str = {{&kel_type_str}, 0,
    sizeof("memory allocation failed, heap is locked") - 1,
    (const byte *)"memory allocation failed, heap is locked"};
// Laid out like an ordinary tuple of one element so that it can be used as args. Both objects are
// constants, so raising with them takes nothing from the heap.
static const kel_rom_obj_tuple_t<1> kel_heap_locked_args = {
    {&kel_type_tuple}, 1, {KEL_OBJ_FROM_PTR(&kel_heap_locked_str)}};

// Raises the MemoryError for a failed request of n_bytes and does not return. The two cases differ
// in whether building a message from the heap may be tried.
void m_malloc_fail(size_t n_bytes) {
    if (gc_is_locked()) {
        // If no record can be allocated either, this falls back to the emergency record, so there
        // is still an object to raise.
        kel_obj_exception_t *o = kel_exception_alloc(&kel_type_MemoryError);
        // The cast drops const to suit the args field; the tuple is only ever to be read.
        o->args = (kel_obj_tuple_t *)(void *)const_cast<kel_rom_obj_tuple_t<1> *>(&kel_heap_locked_args);
        nlr_raise(KEL_OBJ_FROM_PTR(o));
    }
    // The short message may still fit where the failed request did not. If it does not fit, the
    // MemoryError is raised without arguments.
    kel_raise_msg_varg(&kel_type_MemoryError, KEL_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
        (unsigned)n_bytes);
}
