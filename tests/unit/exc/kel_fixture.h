// Shared fixture of the exception, non-local return and print tests: a fresh
// heap over a static buffer, a frame stack, the machine-stack top of the test
// thread, a print sink that collects text, and a helper that runs code under a
// handler point and returns what it raised.
#ifndef ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H
#define ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "py/exception.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace keltest {

constexpr size_t HEAP_BYTES = 32 * 1024;
constexpr size_t PYSTACK_BYTES = 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];
alignas(8) inline uint8_t pystack_mem[PYSTACK_BYTES];

inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// A print sink appending to a fixed character buffer (no heap, no destructor
// in the frames a raise may pass over).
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
    std::string str() const {
        return std::string(text, len);
    }
    void clear() {
        len = 0;
        text[0] = '\0';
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

// What an exception prints as "Type: message".
inline std::string exc_text(kel_obj_t exc) {
    capture_t cap;
    kel_obj_print_helper(&cap.print, exc, PRINT_EXC);
    return cap.str();
}

inline std::string print_kind(kel_obj_t o, kel_print_kind_t kind) {
    capture_t cap;
    kel_obj_print_helper(&cap.print, o, kind);
    return cap.str();
}

class KelTest : public ::testing::Test {
protected:
    void SetUp() override {
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        qstr_init();
        kel_pystack_init(pystack_mem, pystack_mem + PYSTACK_BYTES);
        kel_state_ctx.thread.stack_top = thread_stack_top();
        kel_stack_set_limit(0);
        kel_state_ctx.thread.nlr_top = nullptr;
        kel_state_ctx.thread.nlr_jump_callback_top = nullptr;
        kel_exception_init();
    }
    void TearDown() override {
        EXPECT_EQ(kel_state_ctx.thread.nlr_top, nullptr) << "a handler point was left pushed";
        kel_state_thread_t &t = kel_state_ctx.thread;
        t.pystack_start = t.pystack_cur = t.pystack_end = nullptr;
        kel_state_ctx.vm.qstr_last_chunk = nullptr;
        gc_deinit();
    }
};

} // namespace keltest

#endif // ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H
