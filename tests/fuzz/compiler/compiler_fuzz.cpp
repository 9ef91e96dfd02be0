// Fuzz target for the compiler front end: arbitrary bytes lexed, parsed and
// compiled inside a handler on a fresh small heap per input. Any exception is
// an acceptable outcome; a crash, a hang, a sanitizer report or a heap left
// inconsistent is a fault.
//
// The first input byte picks the input kind (low two bits: file, file, single,
// eval) and whether the parse tree is compiled (bit 2); the rest is the
// source. `make fuzz` runs it under libFuzzer; `make test` replays corpus/.
#include <cstddef>
#include <cstdint>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/support/kel_test_vm.h"

namespace {

constexpr size_t kHeapBytes = 96 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];

__attribute__((noinline)) void run_one(
    const char *src, size_t len, kel_parse_input_kind_t kind, bool compile) {
    kel_test::catch_raise([&] {
        kel_lexer_t *lex = kel_lexer_new_from_str_len(qstr_from_str("<fuzz>"), src, len, 0);
        kel_parse_tree_t tree = kel_parse(lex, kind);
        if (compile) {
            kel_compile(&tree, qstr_from_str("<fuzz>"), kind == KEL_PARSE_SINGLE_INPUT);
        } else {
            kel_parse_tree_clear(&tree);
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 16384) {
        return 0;
    }
    static const kel_parse_input_kind_t kinds[4] = {
        KEL_PARSE_FILE_INPUT, KEL_PARSE_FILE_INPUT, KEL_PARSE_SINGLE_INPUT, KEL_PARSE_EVAL_INPUT};
    kel_test::vm_start(
        {.heap = heap_mem, .heap_bytes = kHeapBytes, .stack_limit = 256 * 1024, .start_runtime = true});
    run_one(reinterpret_cast<const char *>(data) + 1, size - 1, kinds[data[0] & 3], (data[0] & 4) != 0);
    kel_test::vm_stop(); // also fails on a heap left inconsistent
    return 0;
}
