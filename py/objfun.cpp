// Callable objects: built-in function call slots and the argument-count check,
// bytecode functions and their call slot, argument binding into a frame,
// closures, cells and bound methods.
#include "py/objfun.h"

#include <string.h>

#include "py/fault.h"
#include "py/gc.h"
#include "py/objgenerator.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vm.h"

// Implements what a call to a Python-level callable does: it checks argument counts, builds a
// frame for bytecode, runs it and hands back the result or raises. Built-in slots unpack the
// argument array into a C++ call, while bytecode calls take memory from the thread's frame stack,
// bind arguments and enter the interpreter. Closures and bound methods put their own words in
// front of the arguments and call the wrapped function. A call's arguments are one array of
// positional values followed by key and value pairs. In a frame, locals run down from the top of
// the state and the value stack runs up from its bottom.
void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // A signature word holds the minimum count from bit 17 up, the maximum in bits 1 to 16 and the
    // keyword permission in bit 0. For example, 0x40006 gives a minimum of 2, a maximum of 3 and
    // no keywords.
    size_t n_min = sig >> 17;
    size_t n_max = (sig >> 1) & 0xffff;
    // Keywords are refused before the counts are looked at. When they are permitted, their number
    // plays no part in the positional checks below.
    if (n_kw != 0 && (sig & 1) == 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_min == n_max) {
        if (n_args != n_min) {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)n_min,
                (int)n_args);
        }
    } else if (n_args < n_min) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("function missing %d required positional arguments"), (int)(n_min - n_args));
    } else if (n_args > n_max) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_max, (int)n_args);
    }
}

namespace {

// Plain cast without a type check: the fixed-arity slots reach it with the object whose type
// selected them.
const kel_obj_fun_builtin_fixed_t *fixed(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<const kel_obj_fun_builtin_fixed_t>(self);
}

// The count check raises on a mismatch, so in all four fixed-arity slots it has to come before the
// args array is indexed.
kel_obj_t fun_builtin_0_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 0, false));
    return fixed(self)->fun._0();
}

kel_obj_t fun_builtin_1_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    return fixed(self)->fun._1(args[0]);
}

kel_obj_t fun_builtin_2_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(2, 2, false));
    return fixed(self)->fun._2(args[0], args[1]);
}

kel_obj_t fun_builtin_3_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(3, 3, false));
    return fixed(self)->fun._3(args[0], args[1], args[2]);
}

// The function object carries its own signature here, and bit 0 of it selects both the keyword
// permission and which member of the fun union is called.
kel_obj_t fun_builtin_var_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_fun_builtin_var_t *self = KEL_OBJ_TO_PTR<const kel_obj_fun_builtin_var_t>(self_in);
    kel_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs follow the positional values; view them in place.
        kel_map_t kw_args;
        // The map wraps the caller's n_kw pairs without copying them and lives on this stack
        // frame, so it is valid just for the duration of the call. With no keywords the callee
        // still receives a map, an empty one.
        kel_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

void fun_builtin_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_print_str(print, "<function>");
}

} // namespace

#define FUN_BUILTIN_FLAGS (KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_BUILTIN_FUN)

// The five built-in types differ only in their call slot, which fixes how many values are taken
// out of args. An object has to be created with the type that matches the arity of its function
// pointer.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_0, KEL_QSTR_function, FUN_BUILTIN_FLAGS, call,
    fun_builtin_0_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_1, KEL_QSTR_function, FUN_BUILTIN_FLAGS, call,
    fun_builtin_1_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_2, KEL_QSTR_function, FUN_BUILTIN_FLAGS, call,
    fun_builtin_2_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_3, KEL_QSTR_function, FUN_BUILTIN_FLAGS, call,
    fun_builtin_3_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_var, KEL_QSTR_function, FUN_BUILTIN_FLAGS, call,
    fun_builtin_var_call, print, fun_builtin_print);

// ---------------------------------------------------------------------------
// Bytecode functions.
// ---------------------------------------------------------------------------

namespace {

// Binds the arguments of a call into a fresh frame, from the already decoded
// prelude of the frame's function.
void setup_code_state_prelude(kel_code_state_t *code_state, const kel_bytecode_prelude_t &prelude,
    size_t n_args, size_t n_kw, const kel_obj_t *args);

// memcpy of n object words; src may be null when n is 0.
void copy_words(kel_obj_t *dst, const kel_obj_t *src, size_t n) {
    // memcpy must not be given a null pointer even for zero bytes, hence the test.
    if (n != 0) {
        memcpy(dst, src, n * sizeof(kel_obj_t));
    }
}

kel_obj_fun_bc_t *fun_bc(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(o);
}

// The three types share one object layout, so a true result means that fun_bc may be applied to
// the object. Values that are not object pointers are ruled out first.
bool is_fun_bc(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o)) {
        return false;
    }
    const kel_obj_type_t *t = kel_obj_get_type(o);
    return t == &kel_type_fun_bc || t == &kel_type_gen_wrap || t == &kel_type_coro_wrap;
}

// The name is not stored in the function object: the prelude is decoded again on every request,
// and its name index is looked up in the module's qstr table.
qstr fun_bc_name(const kel_obj_fun_bc_t *self) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(self->bytecode, &prelude);
    return self->context->constants.qstr_table[prelude.qstr_block_name_idx];
}

kel_obj_t new_dict(size_t n) {
    kel_obj_dict_t *d = kel_obj_malloc(kel_obj_dict_t, &kel_type_dict);
    kel_map_init(&d->map, n);
    return KEL_OBJ_FROM_PTR(d);
}

} // namespace

void kel_obj_fun_bc_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_printf(print, "<function %q at %p>", fun_bc_name(fun_bc(o)), KEL_OBJ_TO_PTR<void>(o));
}

// A null dest[0] marks a load. An attribute that is not recognised leaves dest untouched, which is
// how the caller learns that nothing was found.
void kel_obj_fun_bc_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // attributes are read-only
    }
    if (attr == KEL_QSTR___name__) {
        dest[0] = KEL_OBJ_NEW_QSTR(fun_bc_name(fun_bc(self_in)));
    } else if (attr == KEL_QSTR___globals__) {
        dest[0] = KEL_OBJ_FROM_PTR(kel_obj_fun_get_globals(self_in));
    }
}

namespace {

// The frame of fun does not fit the frame stack: the error names the
// function's own file, first line and name, since no frame of it exists
// to record where it happened (the module's code has no caller at all).
[[noreturn]] __attribute__((noinline, cold)) void raise_frame_too_big(const kel_obj_fun_bc_t *fun) {
    kel_obj_t exc = kel_obj_new_exception_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("pystack exhausted"));
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(fun->bytecode, &prelude);
    // Offset 0 into the code maps to the function's first line. Entry 0 of the qstr table supplies
    // the file name for the traceback.
    size_t line = kel_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, 0);
    const qstr_short_t *qt = fun->context->constants.qstr_table;
    kel_obj_exception_add_traceback(exc, qt[0], line, qt[prelude.qstr_block_name_idx]);
    nlr_raise(exc);
}

// The signature and the prelude sizes, with the one-byte forms (small
// functions without flags, defaults or keyword-only parameters; at most 63
// bytes of code information and no cell) decoded here.
inline const uint8_t *decode_sig_and_sizes(
    const uint8_t *p, kel_bytecode_sig_t *sig, size_t *n_info, size_t *n_cell) {
    // One-byte signature: bit 7 clear, state size minus one in bits 3 to 6, handler count in bit
    // 2, parameter count in bits 0 and 1. For example, 0x1a means 4 state slots, no handler and 2
    // parameters.
    uint8_t z = *p;
    if ((z & 0x80) == 0) {
        sig->n_state = ((z >> 3) & 0xf) + 1;
        sig->n_exc_stack = (z >> 2) & 1;
        sig->scope_flags = 0;
        sig->n_pos_args = z & 3;
        sig->n_kwonly_args = 0;
        sig->n_def_pos_args = 0;
        p++;
    } else {
        kel_bytecode_sig_decode(&p, sig);
    }
    // The sizes follow the signature directly. In the one-byte form, bits 1 to 6 hold the size of
    // the code information and bit 0 the cell count, so 0x0a means 5 bytes and no cell. Either way
    // the returned pointer is at the start of the code information.
    z = *p;
    if ((z & 0x80) == 0) {
        *n_info = (z >> 1) & 0x3f;
        *n_cell = z & 1;
        return p + 1;
    }
    kel_bytecode_prelude_size_decode(&p, n_info, n_cell);
    return p;
}

} // namespace

namespace {

// The frame for every call but the commonest (see new_frame_short).
// The loops of both move a few words each: kept as plain loops rather than
// turned into library memset calls or vector code with its set-up.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns", "no-tree-vectorize")))
#endif
KEL_NOINLINE kel_code_state_t *
new_frame_general(kel_obj_fun_bc_t *self, const kel_obj_t *prefix, size_t n_prefix, size_t n_args,
    size_t n_kw, const kel_obj_t *args) {
    // Builds a frame for any signature. It returns null in a single case, a non-empty prefix on a
    // call that needs real binding, and it raises when the frame does not fit.
    kel_bytecode_sig_t sig;
    size_t n_info, n_cell;
    const uint8_t *info = decode_sig_and_sizes(self->bytecode, &sig, &n_info, &n_cell);

    // The frame-stack allocation, done here: the frame size is a multiple
    // of the alignment already.
    size_t frame_bytes = kel_code_state_size(sig.n_state, sig.n_exc_stack);
    static_assert(KEL_PYSTACK_ALIGN == 8, "frame sizes are rounded to 8 bytes");
    uint8_t *top = KEL_STATE_THREAD(pystack_cur);
    // Comparing against the remaining room, rather than adding to top first, avoids forming a
    // pointer past the end of the frame stack.
    if (frame_bytes > (size_t)(KEL_STATE_THREAD(pystack_end) - top)) {
        raise_frame_too_big(self);
    }
    constexpr size_t SPECIAL_ARGS =
        KEL_SCOPE_FLAG_VARARGS | KEL_SCOPE_FLAG_VARKEYWORDS | KEL_SCOPE_FLAG_DEFKWARGS;
    // The call is plain when the prefix and arguments together fill the positional parameters
    // exactly and there are no keywords, keyword-only parameters, cells, star parameters or
    // keyword defaults. Unused positional defaults do not matter.
    bool plain = n_kw == 0 && n_prefix + n_args == sig.n_pos_args && sig.n_kwonly_args == 0 && n_cell == 0 &&
        (sig.scope_flags & SPECIAL_ARGS) == 0;
    // Binding reads its positional values from one contiguous array, so it cannot take a separate
    // prefix. Null tells the caller to join the two arrays itself; the frame stack has not been
    // moved yet, so there is nothing to undo.
    if (!plain && n_prefix != 0) {
        return nullptr;
    }
    KEL_STATE_THREAD(pystack_cur) = top + frame_bytes;
    kel_code_state_t *code_state = reinterpret_cast<kel_code_state_t *>(top);
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)sig.n_state;
    // The frame stack keeps whatever earlier frames left there, and the whole
    // frame is a root: clear the exception entries and the padding, so that a
    // stale handled exception cannot keep garbage alive (the state slots are
    // cleared by the set-up below).
    kel_obj_t *state = code_state->state;
    // The words from after up to end lie behind the state: the exception entries, if there are
    // any, and the padding that rounds the frame to 8 bytes. Without handlers that is one word at
    // most.
    size_t n_state = sig.n_state;
    kel_obj_t *after = state + n_state, *end = reinterpret_cast<kel_obj_t *>(top + frame_bytes);
    if (sig.n_exc_stack == 0) {
        if (after < end) {
            *after = KEL_OBJ_NULL; // the padding word
        }
    } else {
        memset(after, 0, (size_t)(end - after) * sizeof(kel_obj_t));
    }
    // With 4 state slots and 2 parameters, state[0] and state[1] are cleared, parameter 0 goes to
    // state[3] and parameter 1 to state[2].
    if (plain) {
        // The common call: exactly the positional parameters, nothing else to
        // bind. Locals are stored from the top of the state down; the rest of
        // the state (temporaries, value stack) is cleared.
        for (size_t i = 0, n_free = n_state - sig.n_pos_args; i < n_free; ++i) {
            state[i] = KEL_OBJ_NULL;
        }
        kel_obj_t *local = &state[n_state - 1];
        // The prefix goes first, so that captured values become the lowest-numbered locals and the
        // caller's arguments follow them.
        for (size_t i = 0; i < n_prefix; ++i) {
            *local-- = prefix[i];
        }
        for (size_t i = 0; i < n_args; ++i) {
            *local-- = args[i];
        }
        // An empty value stack is represented by sp pointing one word below state[0]; the first
        // push lands in state[0].
        code_state->sp = &state[0] - 1;
        code_state->exc_sp_idx = 0;
        // Execution starts behind the code information and the cell table. The cell count is zero
        // on this path, so the second term adds nothing here.
        code_state->ip = info + n_info + n_cell;
    } else {
        // Here the prefix is known to be empty. The full prelude is needed for the parameter names
        // and the cell table, which the short decoding above skips.
        kel_bytecode_prelude_t prelude;
        kel_bytecode_prelude_decode(self->bytecode, &prelude);
        setup_code_state_prelude(code_state, prelude, n_args, n_kw, args);
    }
    return code_state;
}

// The commonest call's set-up, or null when the call is not one: a signature
// of one or two bytes without flags, keyword-only parameters or defaults (at
// most 7 parameters, 64 state slots, 3 handlers), one-byte prelude sizes
// without a cell, exactly the parameters given (the n_prefix words of prefix,
// then the n_args arguments). The callers take the general set-up otherwise.
__attribute__((always_inline)) inline kel_code_state_t *new_frame_short(
    kel_obj_fun_bc_t *self, const kel_obj_t *prefix, size_t n_prefix, size_t n_args, const kel_obj_t *args) {
    // Every null return below happens before the frame stack is touched, so the caller can go on
    // to the general set-up with the same arguments.
    const uint8_t *p = self->bytecode;
    uint32_t z = *p++;
    size_t n_state = ((z >> 3) & 0xf) + 1, n_exc = (z >> 2) & 1, n_pos = z & 3;
    if (KEL_UNLIKELY(z & 0x80)) {
        uint32_t z2 = *p++;
        // The mask 0xc9 covers the bits of the second byte that this path does not handle; bits 1,
        // 2, 4 and 5 remain and extend the three counts.
        if ((z2 & 0xc9) != 0) { // another byte, flags, keyword-only parameters, defaults
            return nullptr;
        }
        // This has to be an addition, since n_state already includes its plus one and may be 16.
        // For example, the bytes 0x9a 0x14 start with 4 slots and 2 parameters, then gain 16 slots
        // and 4 parameters, giving 20 slots and 6 parameters.
        n_state += (size_t)((z2 >> 4) & 3) << 4;
        n_exc |= (size_t)((z2 >> 1) & 1) << 1;
        n_pos |= (size_t)((z2 >> 2) & 1) << 2;
    }
    uint32_t y = *p;
    // Bit 7 of the size byte means a longer encoding and bit 0 means a cell. A wrong argument
    // count also leaves here, and the general path then applies defaults or raises the error.
    if ((y & 0x81) != 0 || n_pos != n_prefix + n_args) {
        return nullptr;
    }
    size_t frame_bytes = kel_code_state_size(n_state, n_exc);
    uint8_t *top = KEL_STATE_THREAD(pystack_cur);
    // Lack of room raises here instead of returning null, since the general path would need the
    // same space.
    if (frame_bytes > (size_t)(KEL_STATE_THREAD(pystack_end) - top)) {
        raise_frame_too_big(self);
    }
    KEL_STATE_THREAD(pystack_cur) = top + frame_bytes;
    kel_code_state_t *code_state = reinterpret_cast<kel_code_state_t *>(top);
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)n_state;
    code_state->exc_sp_idx = 0;
    kel_obj_t *state = code_state->state;
    code_state->sp = state - 1;
    // p is still at the size byte: step over it and then over the code information. A size byte of
    // 0x0a skips 5 further bytes.
    code_state->ip = p + 1 + ((y >> 1) & 0x3f);
    // The whole state, padding and exception entry cleared (the frame stack
    // keeps what earlier frames left there, and the whole frame is a root),
    // then the parameters stored from the top of the state down. The
    // clearing goes by pairs of words from the header's last word (the
    // caller's link, which every caller sets afterwards): frames are whole
    // multiples of 8 bytes.
    typedef uint64_t __attribute__((may_alias)) word_pair_t;
    // The loop below starts at byte 16 and clears 8 bytes at a time, so the state must begin at
    // byte 20 for its first word to share a pair with the link. The header fields already filled
    // in have to lie below byte 16, or the loop would wipe them.
    static_assert(offsetof(kel_code_state_t, state) == 20 && KEL_PYSTACK_ALIGN == 8);
    for (word_pair_t *w = reinterpret_cast<word_pair_t *>(top + 16),
                     *end = reinterpret_cast<word_pair_t *>(top + frame_bytes);
         w != end; ++w) {
        *w = 0;
    }
    // Storing has to follow the clearing. Starting one past the state and decrementing first puts
    // parameter 0 into state[n_state - 1].
    kel_obj_t *local = state + n_state;
    for (size_t i = 0; i != n_prefix; ++i) {
        *--local = prefix[i];
    }
    for (size_t i = 0; i != n_args; ++i) {
        *--local = args[i];
    }
    return code_state;
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__)
// new_frame_short is inlined into its callers, so its loops are compiled under their options; the
// attribute is therefore repeated on each of them.
__attribute__((optimize("no-tree-loop-distribute-patterns", "no-tree-vectorize")))
#endif
kel_code_state_t *
kel_obj_fun_bc_new_frame(kel_obj_fun_bc_t *self, const kel_obj_t *prefix, size_t n_prefix, size_t n_args,
    size_t n_kw, const kel_obj_t *args) {
    // The short path has no notion of keywords, so a call with some goes straight to the general
    // one. The result can be null when a prefix was passed and the call is not plain.
    if (n_kw == 0) {
        if (kel_code_state_t *code_state = new_frame_short(self, prefix, n_prefix, n_args, args)) {
            return code_state;
        }
    }
    return new_frame_general(self, prefix, n_prefix, n_args, n_kw, args);
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns", "no-tree-vectorize")))
#endif
KEL_FRAME_REGPARM kel_code_state_t *
kel_obj_fun_bc_new_frame_pos(kel_obj_fun_bc_t *self, size_t n_args, const kel_obj_t *args) {
    // Without a prefix the general set-up has no null case, so callers may use the result
    // unchecked: it is a frame, or an exception was raised.
    kel_code_state_t *code_state = new_frame_short(self, nullptr, 0, n_args, args);
    return code_state != nullptr ? code_state : new_frame_general(self, nullptr, 0, n_args, 0, args);
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns", "no-tree-vectorize")))
#endif
KEL_FRAME_REGPARM kel_code_state_t *
kel_obj_fun_bc_new_frame_closed(const kel_obj_closure_t *closure, size_t n_args, const kel_obj_t *args) {
    // The captured values act as the prefix. Null means that the call needs real binding, and the
    // caller then has to pass captured values and arguments as one array. closure->fun is cast
    // unchecked and must be a bytecode function.
    kel_obj_fun_bc_t *self = KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(closure->fun);
    kel_code_state_t *code_state = new_frame_short(self, closure->closed, closure->n_closed, n_args, args);
    return code_state != nullptr
        ? code_state
        : new_frame_general(self, closure->closed, closure->n_closed, n_args, 0, args);
}

namespace {

// Runs a plain function: frame from the frame stack, arguments bound, the
// module's globals current while the code runs.
kel_obj_t fun_bc_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // Python calls nest on the machine stack through this slot, so deep recursion is checked
    // before a frame is taken.
    kel_cstack_check();
    kel_obj_fun_bc_t *self = fun_bc(self_in);
    kel_code_state_t *code_state = n_kw == 0 ? kel_obj_fun_bc_new_frame_pos(self, n_args, args)
                                             : kel_obj_fun_bc_new_frame(self, nullptr, 0, n_args, n_kw, args);
    // The caller's globals are parked in the frame, and the switch comes after binding, so an
    // argument error raised there leaves the current globals alone.
    code_state->old_globals = KEL_STATE_THREAD(dict_globals);
    KEL_STATE_THREAD(dict_globals) = self->context->module.globals;
    // An exception that ends the function comes back as a return kind rather than as a jump, which
    // lets the clean-up below run on both outcomes.
    kel_vm_return_kind_t kind = kel_execute_bytecode(code_state, KEL_OBJ_NULL);
    KEL_STATE_THREAD(dict_globals) = code_state->old_globals;

    kel_obj_t result;
    if (kind == KEL_VM_RETURN_NORMAL) {
        // A returned value is on top of the value stack, while an exception is left in state[0].
        // Both are inside the frame, so they have to be read out before it is freed.
        result = *code_state->sp;
    } else if (kind == KEL_VM_RETURN_EXCEPTION) {
        result = code_state->state[0];
    } else {
        KEL_ASSERT(!"objfun: a plain function never yields");
    }
    kel_pystack_free(code_state);
    // The jump abandons this C++ frame, so it has to wait until the globals are restored and the
    // frame stack is released.
    if (kind == KEL_VM_RETURN_EXCEPTION) {
        nlr_jump(KEL_OBJ_TO_PTR<void>(result));
    }
    return result;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_bc, KEL_QSTR_function, KEL_TYPE_FLAG_BINDS_SELF, call, fun_bc_call,
    print, kel_obj_fun_bc_print, attr, kel_obj_fun_bc_attr);

kel_obj_t kel_obj_new_fun_bc(const kel_obj_t *def_args, const uint8_t *code,
    const kel_module_context_t *context, kel_raw_code_t *const *child_table) {
    // The signature is at the very start of the code. It is decoded through a copy of the pointer
    // because the object stores the start itself.
    const uint8_t *ip = code;
    kel_bytecode_sig_t sig;
    kel_bytecode_sig_decode(&ip, &sig);
    // Room for exactly the defaults the signature reads: a shorter tuple
    // leaves null words, which binding treats as "not given".
    size_t n_def = sig.n_def_pos_args;
    bool has_kw_defaults = (sig.scope_flags & KEL_SCOPE_FLAG_DEFKWARGS) != 0;
    // extra_args holds the positional defaults, then the dict of keyword defaults if the flag is
    // set. With 2 defaults and a dict that makes 3 words, the dict being extra_args[2].
    size_t n_extra = n_def + (has_kw_defaults ? 1 : 0);

    const kel_obj_type_t *type = &kel_type_fun_bc;
    // Async is tested first, so code carrying both flags becomes a coroutine function and not a
    // generator function.
    if (sig.scope_flags & KEL_SCOPE_FLAG_ASYNC) {
        type = &kel_type_coro_wrap;
    } else if (sig.scope_flags & KEL_SCOPE_FLAG_GENERATOR) {
        type = &kel_type_gen_wrap;
    }
    kel_obj_fun_bc_t *o = kel_obj_malloc_var(kel_obj_fun_bc_t, kel_obj_t, n_extra, type);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    // def_args, when given, has the positional defaults in word 0 and the keyword-defaults dict in
    // word 1; either may be null.
    if (def_args != nullptr) {
        if (def_args[0] != KEL_OBJ_NULL) {
            size_t len;
            kel_obj_t *items;
            kel_obj_get_array(def_args[0], &len, &items);
            // Surplus defaults are dropped, so the copy cannot run past the words allocated above.
            copy_words(o->extra_args, items, (len < n_def ? len : n_def));
        }
        if (has_kw_defaults && def_args[1] != KEL_OBJ_NULL) {
            o->extra_args[n_def] = def_args[1];
        }
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_make_function_from_proto_fun(
    const void *proto_fun, const kel_module_context_t *context, const kel_obj_t *def_args) {
    const kel_raw_code_t *rc = static_cast<const kel_raw_code_t *>(proto_fun);
    KEL_ASSERT(rc->kind == KEL_CODE_BYTECODE && "objfun: only bytecode is ever produced");
    kel_obj_t f = kel_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    kel_obj_fun_bc_t *o = fun_bc(f);
    // The raw code's own flags override the type picked from the signature. Changing the type in
    // place is possible because the three types share one layout. When neither flag is set, the
    // type stays as it was.
    if (rc->is_async) {
        o->base.type = &kel_type_coro_wrap;
    } else if (rc->is_generator) {
        o->base.type = &kel_type_gen_wrap;
    }
    return f;
}

kel_obj_t kel_make_closure_from_proto_fun(const void *proto_fun, const kel_module_context_t *context,
    kel_uint_t n_closed_over, const kel_obj_t *args) {
    // The low 8 bits count the captured words, and bit 8 says that two default words come before
    // them in args. For example, 0x103 means defaults in args[0] and args[1] and 3 captured words
    // from args[2] on.
    size_t n_cells = n_closed_over & 0xff;
    kel_obj_t f;
    if (n_closed_over & 0x100) {
        f = kel_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        f = kel_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return kel_obj_new_closure(f, n_cells, args);
}

// Wrappers are peeled off recursively, so a bound method around a closure yields the name of the
// inner function. Other objects, built-in functions among them, get KEL_QSTR_.
qstr kel_obj_fun_get_name(kel_obj_t fun) {
    if (is_fun_bc(fun)) {
        return fun_bc_name(fun_bc(fun));
    }
    if (kel_obj_is_type(fun, &kel_type_closure)) {
        return kel_obj_fun_get_name(KEL_OBJ_TO_PTR<kel_obj_closure_t>(fun)->fun);
    }
    if (kel_obj_is_type(fun, &kel_type_bound_meth)) {
        return kel_obj_fun_get_name(KEL_OBJ_TO_PTR<kel_obj_bound_meth_t>(fun)->meth);
    }
    return KEL_QSTR_;
}

// There is no type check: the argument must be a bytecode, generator or coroutine function, and a
// closure has to be unwrapped first.
kel_obj_dict_t *kel_obj_fun_get_globals(kel_obj_t fun) {
    return fun_bc(fun)->context->module.globals;
}

// ---------------------------------------------------------------------------
// Argument binding.
// ---------------------------------------------------------------------------

namespace {

// The parameter names of a function, read from its code information.
struct param_names_t {
    // Indices into qstr_table in parameter order, stored one after another in a variable-length
    // encoding.
    const uint8_t *arg_names;
    const qstr_short_t *qstr_table;

    // Entries differ in length, so name i is reached by skipping the i entries before it. The cost
    // grows with i, which is why the keyword loop walks its own pointer instead.
    qstr get(size_t i) const {
        const uint8_t *p = arg_names;
        for (size_t j = 0; j < i; ++j) {
            p = kel_decode_uint_skip(p);
        }
        return qstr_table[kel_decode_uint(&p)];
    }
};

// Interned keys are compared by number. A key built at run time may not be interned, so it falls
// back to comparing contents.
bool key_matches(kel_obj_t key, qstr name) {
    if (KEL_OBJ_IS_QSTR(key)) {
        return KEL_OBJ_QSTR_VALUE(key) == name;
    }
    return kel_obj_equal(key, KEL_OBJ_NEW_QSTR(name));
}

// The caller chooses what counts as expected: all positional parameters when too many values came,
// just the ones without defaults when too few did.
NORETURN void raise_positional_count(size_t expected, size_t given) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
        (int)expected, (int)given);
}

NORETURN void raise_multiple_values(kel_obj_t key) {
    kel_raise_TypeError_varg(
        KEL_ERROR_TEXT("function got multiple values for argument '%s'"), kel_obj_str_get_str(key));
}

} // namespace

// For frames set up elsewhere: fun_bc must already be set and the state must have room for the
// function's slots. Words behind the state are not touched.
void kel_setup_code_state(kel_code_state_t *code_state, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(code_state->fun_bc->bytecode, &prelude);
    setup_code_state_prelude(code_state, prelude, n_args, n_kw, args);
}

namespace {

// A counts positional parameters, K keyword-only ones and D positional defaults; F holds the scope
// flags. Positional values are placed first, then keywords, then defaults fill what is still null,
// and cells are made last.
void setup_code_state_prelude(kel_code_state_t *code_state, const kel_bytecode_prelude_t &prelude,
    size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_fun_bc_t *self = code_state->fun_bc;
    const size_t n_state = prelude.sig.n_state;
    const size_t A = prelude.sig.n_pos_args;
    const size_t K = prelude.sig.n_kwonly_args;
    const size_t D = prelude.sig.n_def_pos_args;
    const size_t F = prelude.sig.scope_flags;

    // 1. Fresh frame: ip at the code information, empty value stack, no handlers.
    code_state->ip = prelude.bytecode - prelude.n_cell - prelude.n_info;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Clearing the state does more than remove stale values: the later steps take a null local to
    // mean that no value was given.
    memset(code_state->state, 0, n_state * sizeof(kel_obj_t));
    // Local i lives in state[S - 1 - i].
    kel_obj_t *local0 = &code_state->state[n_state - 1];
    auto local = [local0](size_t i) -> kel_obj_t & { return *(local0 - i); };

    // 2. Where *args (then **kwargs) goes.
    size_t star = A + K;
    size_t n_bound;
    if (n_args > A) {
        // 3. Extra positional values go to *args.
        if (!(F & KEL_SCOPE_FLAG_VARARGS)) {
            raise_positional_count(A, n_args);
        }
        // With A = 2 and 5 values, the tuple receives args[2] to args[4]. The increment leaves
        // star at the slot for **kwargs.
        local(star++) = kel_obj_new_tuple(n_args - A, args + A);
        n_bound = A;
    } else {
        // 4.
        if (F & KEL_SCOPE_FLAG_VARARGS) {
            local(star++) = KEL_CONST_EMPTY_TUPLE;
        }
        n_bound = n_args;
        // Without keywords or keyword defaults, the missing positionals can be settled here.
        // Otherwise a keyword may still supply them, so the decision waits for step 9.
        if (n_kw == 0 && !(F & KEL_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args < A - D) {
                raise_positional_count(A - D, n_args);
            }
            for (size_t i = n_args; i < A; ++i) {
                // Defaults belong to the last D parameters. With A = 3, D = 2 and 2 values given,
                // local 2 takes extra_args[1], the second default.
                local(i) = self->extra_args[i - (A - D)];
            }
        }
    }
    // 5.
    for (size_t i = 0; i < n_bound; ++i) {
        local(i) = args[i];
    }

    if (n_kw == 0 && !(F & KEL_SCOPE_FLAG_DEFKWARGS)) {
        // 6. No keywords and no keyword defaults to consult.
        if (K > 0) {
            kel_raise_TypeError(KEL_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (F & KEL_SCOPE_FLAG_VARKEYWORDS) {
            local(star) = new_dict(0);
        }
    } else {
        // 7.
        kel_obj_dict_t *kwargs = nullptr;
        if (F & KEL_SCOPE_FLAG_VARKEYWORDS) {
            // n_kw is an upper bound on the entries. The dict goes into the frame at once, which
            // is a root, so it stays reachable during later allocations.
            local(star) = new_dict(n_kw);
            kwargs = KEL_OBJ_TO_PTR<kel_obj_dict_t>(local(star));
        }
        // 8. Keywords to named parameters, the rest to **kwargs.
        param_names_t names{prelude.arg_names, self->context->constants.qstr_table};
        for (size_t j = 0; j < n_kw; ++j) {
            // Pairs start right behind the positional values: with n_args = 1, the pair j = 1 is
            // args[3] and args[4].
            kel_obj_t key = args[n_args + 2 * j];
            kel_obj_t value = args[n_args + 2 * j + 1];
            const uint8_t *p = prelude.arg_names;
            bool matched = false;
            // p advances by one name per iteration and so keeps step with i. The range covers
            // positional and keyword-only parameters but not the star slots.
            for (size_t i = 0; i < A + K; ++i) {
                qstr name = names.qstr_table[kel_decode_uint(&p)];
                if (key_matches(key, name)) {
                    // A non-null local was filled by a positional value or by an earlier keyword;
                    // passing 1 and also a=2 to a function whose first parameter is a ends here.
                    if (local(i) != KEL_OBJ_NULL) {
                        raise_multiple_values(key);
                    }
                    local(i) = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (kwargs == nullptr) {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("unexpected keyword argument '%s'"), kel_obj_str_get_str(key));
            }
            // A newly added entry has a null value, so a non-null one shows that the same key was
            // already passed in this call.
            kel_map_elem_t *elem = kel_map_lookup(&kwargs->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != KEL_OBJ_NULL) {
                raise_multiple_values(key);
            }
            elem->value = value;
        }
        // 9. Positional defaults, then every required positional must be set.
        for (size_t j = 0; j < D; ++j) {
            // Default j belongs to parameter A - D + j and is used just where neither a position
            // nor a keyword supplied a value.
            if (local(A - D + j) == KEL_OBJ_NULL) {
                local(A - D + j) = self->extra_args[j];
            }
        }
        // The scan runs downwards, so the error names the highest missing position, counted from
        // zero. Testing before decrementing also ends the loop correctly when A is 0, as i is
        // unsigned.
        for (size_t i = A; i-- > 0;) {
            if (local(i) == KEL_OBJ_NULL) {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("function missing required positional argument at position %d"), (int)i);
            }
        }
        // 10. Keyword-only parameters from the keyword-defaults dict.
        for (size_t i = A; i < A + K; ++i) {
            if (local(i) != KEL_OBJ_NULL) {
                continue;
            }
            qstr name = names.get(i);
            kel_map_elem_t *elem = nullptr;
            // The flag has to be tested first: extra_args[D] is allocated just for functions that
            // carry it.
            if ((F & KEL_SCOPE_FLAG_DEFKWARGS) && self->extra_args[D] != KEL_OBJ_NULL) {
                kel_obj_dict_t *kw_defaults = KEL_OBJ_TO_PTR<kel_obj_dict_t>(self->extra_args[D]);
                elem = kel_map_lookup(&kw_defaults->map, KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
            }
            if (elem == nullptr) {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("function missing required keyword argument '%q'"), name);
            }
            local(i) = elem->value;
        }
    }

    // 11. Captured variables become cells holding their current value.
    for (size_t k = 0; k < prelude.n_cell; ++k) {
        size_t c = prelude.cells[k];
        local(c) = kel_obj_new_cell(local(c));
    }
    code_state->ip = prelude.bytecode;
}

} // namespace

// ---------------------------------------------------------------------------
// Cells.
// ---------------------------------------------------------------------------

namespace {

void cell_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_printf(print, "<cell %p>", KEL_OBJ_TO_PTR<void>(o));
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_cell, KEL_QSTR_cell, KEL_TYPE_FLAG_NONE, print, cell_print);

// obj may be null, which stands for a variable that has not been assigned yet.
kel_obj_t kel_obj_new_cell(kel_obj_t obj) {
    kel_obj_cell_t *o = kel_obj_malloc(kel_obj_cell_t, &kel_type_cell);
    o->obj = obj;
    return KEL_OBJ_FROM_PTR(o);
}

// Returns the content as it is, including null for an unassigned variable, so callers have to
// handle that case.
kel_obj_t kel_obj_cell_get(kel_obj_t self_in) {
    return KEL_OBJ_TO_PTR<kel_obj_cell_t>(self_in)->obj;
}

// Functions that captured the same variable hold the same cell, so a store here is visible to all
// of them.
void kel_obj_cell_set(kel_obj_t self_in, kel_obj_t obj) {
    KEL_OBJ_TO_PTR<kel_obj_cell_t>(self_in)->obj = obj;
}

// ---------------------------------------------------------------------------
// Closures.
// ---------------------------------------------------------------------------

namespace {

// Words of the combined argument array kept on the machine stack.
constexpr size_t CLOSURE_STACK_ARGS = 5;

kel_obj_t closure_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_closure_t *self = KEL_OBJ_TO_PTR<kel_obj_closure_t>(self_in);
    // Each keyword argument takes two words, its key and its value.
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    // Short calls avoid a heap allocation: 2 captured words, 1 positional value and 1 keyword pair
    // make 5 and still fit, while a sixth word moves the array to the heap.
    if (n_total <= CLOSURE_STACK_ARGS) {
        kel_obj_t buf[CLOSURE_STACK_ARGS];
        copy_words(buf, self->closed, self->n_closed);
        copy_words(buf + self->n_closed, args, (n_args + 2 * n_kw));
        // Captured words count as leading positional arguments, so the wrapped function has to
        // declare matching parameters first. The keyword pairs keep their place behind the
        // positional values.
        return kel_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, buf);
    }
    kel_obj_t *buf = m_new(kel_obj_t, n_total);
    copy_words(buf, self->closed, self->n_closed);
    copy_words(buf + self->n_closed, args, (n_args + 2 * n_kw));
    kel_obj_t res = kel_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, buf);
    m_del(kel_obj_t, buf, n_total);
    return res;
}

void closure_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_obj_closure_t *self = KEL_OBJ_TO_PTR<kel_obj_closure_t>(o);
    kel_printf(print, "<closure %q at %p>", kel_obj_fun_get_name(self->fun), KEL_OBJ_TO_PTR<void>(o));
}

// Attribute loads (__name__, __globals__) come from the function.
void closure_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_closure_t *self = KEL_OBJ_TO_PTR<kel_obj_closure_t>(self_in);
    // Stores are ignored. The type test is needed because kel_obj_fun_bc_attr casts its argument
    // unchecked.
    if (dest[0] == KEL_OBJ_NULL && is_fun_bc(self->fun)) {
        kel_obj_fun_bc_attr(self->fun, attr, dest);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_closure, KEL_QSTR_closure, KEL_TYPE_FLAG_BINDS_SELF, call, closure_call,
    print, closure_print, attr, closure_attr);

// The captured words are copied into the object, so the caller's array may be reused afterwards.
// closed may be null when n_closed is 0.
kel_obj_t kel_obj_new_closure(kel_obj_t fun, size_t n_closed, const kel_obj_t *closed) {
    kel_obj_closure_t *o = kel_obj_malloc_var(kel_obj_closure_t, kel_obj_t, n_closed, &kel_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    copy_words(o->closed, closed, n_closed);
    return KEL_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Bound methods.
// ---------------------------------------------------------------------------

kel_obj_t kel_call_method_self_n_kw(
    kel_obj_t meth, kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // With 2 positional values and 1 keyword pair this is 4 words, and the buffer takes 5; the
    // callee then sees 3 positional arguments and the same pair.
    size_t n_rest = n_args + 2 * n_kw;
    // The buffer comes from the frame stack, which is released in reverse order: frames the call
    // places above it have to be gone before it is freed below.
    kel_obj_t *buf = static_cast<kel_obj_t *>(kel_pystack_alloc((1 + n_rest) * sizeof(kel_obj_t)));
    buf[0] = self;
    copy_words(buf + 1, args, n_rest);
    kel_obj_t res = kel_call_function_n_kw(meth, n_args + 1, n_kw, buf);
    kel_pystack_free(buf);
    return res;
}

namespace {

kel_obj_bound_meth_t *bound_meth(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_bound_meth_t>(o);
}

kel_obj_t bound_meth_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_bound_meth_t *self = bound_meth(self_in);
    return kel_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

void bound_meth_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_obj_bound_meth_t *self = bound_meth(o);
    kel_printf(print, "<bound_method %p ", KEL_OBJ_TO_PTR<void>(o));
    kel_obj_print_helper(print, self->self, PRINT_REPR);
    kel_print_str(print, ".");
    kel_obj_print_helper(print, self->meth, PRINT_REPR);
    kel_print_str(print, ">");
}

kel_obj_t bound_meth_unary_op(kel_unary_op_t op, kel_obj_t o) {
    if (op == KEL_UNARY_OP_HASH) {
        kel_obj_bound_meth_t *self = bound_meth(o);
        // Both words enter the hash by identity, as they do in the equality test, so bound methods
        // that compare equal also hash equal.
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(self->meth ^ self->self));
    }
    // Null reports that the operation is not supported by this type.
    return KEL_OBJ_NULL;
}

kel_obj_t bound_meth_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (op != KEL_BINARY_OP_EQUAL) {
        return KEL_OBJ_NULL;
    }
    // Comparing with another kind of object is a definite false rather than an unsupported
    // operation.
    if (!kel_obj_is_type(rhs, &kel_type_bound_meth)) {
        return kel_const_false;
    }
    kel_obj_bound_meth_t *a = bound_meth(lhs);
    kel_obj_bound_meth_t *b = bound_meth(rhs);
    // Two separately created bound methods are equal when they hold the same function and the same
    // object. The object is compared by identity, and its own equality is not consulted.
    return KEL_OBJ_NEW_BOOL(a->meth == b->meth && a->self == b->self);
}

void bound_meth_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // no stores
    }
    // Loads are passed on to the wrapped function, so its __name__ is also that of the bound
    // method.
    kel_load_method_maybe(bound_meth(self_in)->meth, attr, dest);
}

} // namespace

// Unlike functions and closures, this type does not carry the flag for binding self: its object is
// already fixed.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bound_meth, KEL_QSTR_bound_method, KEL_TYPE_FLAG_NONE, call,
    bound_meth_call, print, bound_meth_print, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op,
    attr, bound_meth_attr);

kel_obj_t kel_obj_new_bound_meth(kel_obj_t meth, kel_obj_t self) {
    kel_obj_bound_meth_t *o = kel_obj_malloc(kel_obj_bound_meth_t, &kel_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KEL_OBJ_FROM_PTR(o);
}
