// A fresh interpreter on a caller's static heap for unit tests, benchmarks and
// fuzz targets, plus the helpers they share: small values, print sinks that
// collect text, running code under a handler point, compiling and running a
// source, and the text of objects and exceptions.
// Host code; needs no GoogleTest (kel_test_fixture.h adds the fixture base).
#ifndef ORRERY_TESTS_SUPPORT_KEL_TEST_VM_H
#define ORRERY_TESTS_SUPPORT_KEL_TEST_VM_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace kel_test {

// The top of this thread's stack: everything the caller keeps in locals is
// then inside the range the collector scans.
inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// What a fresh interpreter is started with.
struct vm_options {
    uint8_t *heap = nullptr;
    size_t heap_bytes = 0;
    uint8_t *pystack = nullptr; // frame stack; none when null
    size_t pystack_bytes = 0;
    size_t stack_limit = 0; // machine-stack bytes code may use; 0: no depth check
    bool start_runtime = false; // kel_init (module dicts, sys lists) rather than only
        // the interned strings and the prebuilt exceptions
    gc_collect_root_hook_t collect_root_hook = nullptr;
};

// Forgets all state, then starts the heap, the stack guards and the interpreter.
inline void vm_start(const vm_options &o) {
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    gc_init(o.heap, o.heap + o.heap_bytes);
    kel_stack_set_top(thread_stack_top());
    kel_stack_set_limit(o.stack_limit);
    gc_collect_root_hook = o.collect_root_hook;
    if (o.pystack != nullptr) {
        kel_pystack_init(o.pystack, o.pystack + o.pystack_bytes);
    }
    if (o.start_runtime) {
        kel_init();
    } else {
        qstr_init();
        kel_exception_init();
    }
}

// Drops every root into the heap, then frees the heap (running finalisers), so
// that nothing of this run is scanned or reused by the next one. A heap whose
// tables are inconsistent is a fault of the code that ran: the process stops
// here with the check's text, before freeing walks the damaged tables.
inline void vm_stop() {
    if (const char *fault = gc_verify()) {
        fprintf(stderr, "heap inconsistent at the end of a run: %s\n", fault);
        abort();
    }
    kel_state_thread_t &t = kel_state_ctx.thread;
    t.dict_globals = nullptr;
    t.dict_locals = nullptr;
    t.pystack_start = t.pystack_cur = t.pystack_end = nullptr;
    kel_state_ctx.vm.vfs_mount_table = nullptr;
    kel_state_ctx.vm.cwd_path = 0;
    qstr_reset();
    gc_collect_root_hook = nullptr;
    gc_deinit();
}

// A print sink appending to a fixed buffer: no heap and no destructor, so it
// may live in frames a raise passes over. Text beyond the buffer is dropped.
struct capture_t {
    char text[4096];
    size_t len = 0;
    kel_print_t print{this, &capture_t::strn};

    static void strn(void *data, const char *str, size_t n) {
        capture_t *c = static_cast<capture_t *>(data);
        size_t room = sizeof(c->text) - 1 - c->len;
        n = n < room ? n : room;
        memcpy(c->text + c->len, str, n);
        c->len += n;
        c->text[c->len] = '\0';
    }
    std::string str() const { return std::string(text, len); }
    void clear() {
        len = 0;
        text[0] = '\0';
    }
};

// A print sink appending to *out. The string must live outside any region a
// raise may jump over.
inline kel_print_t string_print(std::string *out) {
    return kel_print_t{out,
        [](void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }};
}

// A print sink writing to a C stream (stdout, stderr).
inline kel_print_t file_print(FILE *f) {
    return kel_print_t{
        f, [](void *data, const char *str, size_t len) { fwrite(str, 1, len, static_cast<FILE *>(data)); }};
}

// Small values built the same way in every area.
inline kel_obj_t small(kel_int_t v) {
    return KEL_OBJ_NEW_SMALL_INT(v);
}
inline kel_obj_t str(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}
inline kel_obj_t tuple(std::initializer_list<kel_obj_t> items) {
    return kel_obj_new_tuple(items.size(), items.begin());
}
inline kel_obj_t list(std::initializer_list<kel_obj_t> items) {
    return kel_obj_new_list(items.size(), items.begin());
}
// A str object made by copying s (never interned).
inline kel_obj_t heap_str(const char *s) {
    return kel_obj_new_str_copy(&kel_type_str, (const byte *)s, strlen(s));
}
// A new exception of type with args.
inline kel_obj_t exception(const kel_obj_type_t *type, std::initializer_list<kel_obj_t> args) {
    return kel_obj_exception_make_new(type, args.size(), 0, args.begin());
}

// Runs f under a handler point; returns the raised object or KEL_OBJ_NULL.
// f must not hold objects with destructors across a raise.
template <typename F>
kel_obj_t catch_raise(F &&f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return KEL_OBJ_NULL;
    }
    return KEL_OBJ_FROM_PTR(nlr.ret_val);
}

// True if f raised an exception of exactly this type.
template <typename F>
bool raises(const kel_obj_type_t *type, F &&f) {
    kel_obj_t exc = catch_raise(f);
    return exc != KEL_OBJ_NULL && kel_obj_get_type(exc) == type;
}

// The type of what f raised, or null when it returned.
template <typename F>
const kel_obj_type_t *raised_type(F &&f) {
    kel_obj_t exc = catch_raise(f);
    return exc == KEL_OBJ_NULL ? nullptr : kel_obj_get_type(exc);
}

// Compiles len bytes of src as input of the given kind, named "<test>", in
// the current globals and calls the module function; its result. Raises what
// compiling or running raises.
inline kel_obj_t run_source(const char *src, size_t len, kel_parse_input_kind_t kind) {
    qstr name = qstr_from_str("<test>");
    kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src, len, 0);
    kel_parse_tree_t tree = kel_parse(lex, kind);
    kel_obj_t fun = kel_compile(&tree, name, false);
    return kel_call_function_0(fun);
}

// Bytes in use on the heap.
inline size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// The text o prints as with kind, or "<raised T>" if printing raised.
inline std::string print_as(kel_obj_t o, kel_print_kind_t kind = PRINT_REPR) {
    std::string out; // lives in this frame, which the raise does not pass
    // JSON printing reads the separators of an extended sink.
    kel_print_ext_t pr = {string_print(&out), ", ", ": "};
    kel_obj_t exc = catch_raise([&] { kel_obj_print_helper(&pr.base, o, kind); });
    if (exc != KEL_OBJ_NULL) {
        return std::string("<raised ") + kel_obj_get_type_str(exc) + ">";
    }
    return out;
}

// What an exception prints as: "Type: message".
inline std::string exc_text(kel_obj_t exc) {
    return print_as(exc, PRINT_EXC);
}

// The name of an exception's type.
inline std::string exc_type_name(kel_obj_t exc) {
    return qstr_str(kel_obj_get_type(exc)->name);
}

// The text of what f raised ("Type: message"), or "" when it did not raise.
template <typename F>
std::string raised_text(F &&f) {
    kel_obj_t exc = catch_raise(f);
    return exc == KEL_OBJ_NULL ? std::string() : exc_text(exc);
}

// What escaped from a body: empty type when nothing was raised.
struct Raised {
    std::string type;
    std::string message;
    long line = -1; // line of the first traceback entry, -1 without one
};

inline Raised describe(kel_obj_t exc) {
    Raised r;
    r.type = exc_type_name(exc);
    r.message = print_as(exc, PRINT_STR);
    size_t n = 0;
    size_t *values = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        r.line = (long)values[1];
    }
    return r;
}

// Runs body under a handler and describes what it raised. The body must not
// hold C++ objects with destructors across a raise.
template <typename F>
Raised run_protected(F &&body) {
    kel_obj_t exc = catch_raise(body);
    return exc == KEL_OBJ_NULL ? Raised{} : describe(exc);
}

// The object bound to name in the builtins table, or null.
inline kel_obj_t builtin(const char *name) {
    kel_map_t *map = const_cast<kel_map_t *>(&kel_module_builtins_globals.map);
    kel_map_elem_t *e = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
    return e == nullptr ? KEL_OBJ_NULL : e->value;
}

} // namespace kel_test

#endif // ORRERY_TESTS_SUPPORT_KEL_TEST_VM_H
