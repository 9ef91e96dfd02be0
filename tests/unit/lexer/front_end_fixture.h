// Shared fixture of the lexer and parser tests: a fresh heap and interned-string
// pool per test, and helpers that run a body under a handler and describe the
// exception it raised (type, message and the line of its first traceback entry).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/state.h"
#include "py/vstr.h"

namespace fetest {

constexpr size_t HEAP_BYTES = 512 * 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];

inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// What escaped from a body: empty type when nothing was raised.
struct Raised {
    std::string type;
    std::string message;
    long line = -1;  // line of the first traceback entry, -1 without one
};

inline void append_print(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

inline std::string print_obj(kel_obj_t o, kel_print_kind_t kind) {
    std::string out;
    kel_print_t pr = {&out, append_print};
    kel_obj_print_helper(&pr, o, kind);
    return out;
}

inline Raised describe(kel_obj_t exc) {
    Raised r;
    r.type = qstr_str(kel_obj_get_type(exc)->name);
    r.message = print_obj(exc, PRINT_STR);
    size_t n = 0;
    size_t *values = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        r.line = (long)values[1];
    }
    return r;
}

// Runs body under a handler. The body must not hold C++ objects with
// destructors across a raise.
inline Raised run_protected(const std::function<void()> &body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return Raised{};
    }
    return describe(KEL_OBJ_FROM_PTR(nlr.ret_val));
}

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        qstr_init();
        kel_state_ctx.thread.stack_top = thread_stack_top();
        kel_state_ctx.thread.stack_limit = 1024 * 1024;
    }
    void TearDown() override {
        gc_deinit();
    }

    kel_lexer_t *lexer(const std::string &src) {
        // The lexer reads from the caller's buffer, which outlives it.
        source_ = src;
        return kel_lexer_new_from_str_len(qstr_from_str("<test>"), source_.data(), source_.size(), 0);
    }

    std::string source_;
};

}  // namespace fetest
