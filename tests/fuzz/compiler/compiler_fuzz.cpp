// libFuzzer target for the compiler front end: arbitrary bytes lexed, parsed
// and (with FRONT_END_FUZZ_COMPILE) compiled inside a handler on a fresh small
// heap per input. Any exception is an acceptable outcome; a crash, a hang or a
// sanitizer report is a fault.
//
// The first input byte picks the input kind (low two bits: file, file, single,
// eval); the rest is the source. Build and run with tests/fuzz/compiler/run.sh.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#ifdef FRONT_END_FUZZ_COMPILE
#include "py/compile.h"
#endif

namespace {

constexpr size_t kHeapBytes = 96 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];

char *stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

__attribute__((noinline)) void run_one(const char *src, size_t len, kel_parse_input_kind_t kind) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_lexer_t *lex = kel_lexer_new_from_str_len(qstr_from_str("<fuzz>"), src, len, 0);
        kel_parse_tree_t tree = kel_parse(lex, kind);
#ifdef FRONT_END_FUZZ_COMPILE
        kel_compile(&tree, qstr_from_str("<fuzz>"), kind == KEL_PARSE_SINGLE_INPUT);
#else
        kel_parse_tree_clear(&tree);
#endif
        nlr_pop();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 16384) {
        return 0;
    }
    static const kel_parse_input_kind_t kinds[4] = {
        KEL_PARSE_FILE_INPUT, KEL_PARSE_FILE_INPUT, KEL_PARSE_SINGLE_INPUT, KEL_PARSE_EVAL_INPUT};
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    gc_init(heap_mem, heap_mem + kHeapBytes);
    kel_state_ctx.thread.stack_top = stack_top();
    kel_state_ctx.thread.stack_limit = 256 * 1024;
    kel_init();
    run_one(reinterpret_cast<const char *>(data) + 1, size - 1, kinds[data[0] & 3]);
    gc_deinit();
    return 0;
}
