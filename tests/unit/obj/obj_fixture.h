// Shared fixture of the object-model, interned-string and map tests: a fresh
// heap over a static buffer and a started interpreter per test, a print sink
// collecting text, and a helper running code under a handler point.
#ifndef ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H
#define ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace objtest {

constexpr size_t HEAP_BYTES = 64 * 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];

// The top of this thread's stack: everything the test body keeps in locals
// is then inside the range the collector scans.
inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Heap words a test keeps outside the scanned stack (for instance the table
// of a map record held in the fixture); the collector marks them as roots.
inline void *extra_roots[8];
inline void mark_extra_roots() {
    gc_collect_root(extra_roots, KEL_ARRAY_SIZE(extra_roots));
}

// A print sink writing into a fixed buffer: no destructor in frames a raise passes.
struct capture_t {
    char text[2048];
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
};

// Runs f under a handler point; returns the raised object or KEL_OBJ_NULL.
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

// The text o prints as with kind, or "<raised T>" if printing raised.
inline std::string print_as(kel_obj_t o, kel_print_kind_t kind = PRINT_REPR) {
    capture_t cap;
    kel_obj_t exc = catch_raise([&] { kel_obj_print_helper(&cap.print, o, kind); });
    if (exc != KEL_OBJ_NULL) {
        return std::string("<raised ") + kel_obj_get_type_str(exc) + ">";
    }
    return std::string(cap.text, cap.len);
}

inline kel_obj_t heap_str(const char *s) {
    return kel_obj_new_str_copy(&kel_type_str, (const byte *)s, strlen(s));
}

inline kel_obj_t small(kel_int_t v) {
    return KEL_OBJ_NEW_SMALL_INT(v);
}

// Bytes in use on the heap.
inline size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

class ObjTest : public ::testing::Test {
protected:
    void SetUp() override {
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        kel_stack_set_top(thread_stack_top());
        kel_stack_set_limit(0);
        memset(extra_roots, 0, sizeof(extra_roots));
        gc_collect_root_hook = mark_extra_roots;
        kel_state_ctx.thread.nlr_top = nullptr;
        kel_state_ctx.thread.nlr_jump_callback_top = nullptr;
        kel_init();
    }
    void TearDown() override {
        EXPECT_EQ(kel_state_ctx.thread.nlr_top, nullptr) << "a handler point was left pushed";
        qstr_reset();
        gc_collect_root_hook = nullptr;
        gc_deinit();
    }
};

} // namespace objtest

#endif // ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H
