// Fuzz target of the .kel loader: arbitrary bytes loaded as a precompiled
// module inside a handler on a fresh small heap per input (loaded only, not
// run: the bytecode in a module file is trusted like its source). Any
// exception is an acceptable outcome; a crash, a hang, a sanitizer report or a
// heap left inconsistent is a fault. `make test` replays corpus/.
#include <cstddef>
#include <cstdint>

#include "py/persistentcode.h"
#include "tests/support/kel_test_vm.h"

namespace {

constexpr size_t kHeapBytes = 96 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];

__attribute__((noinline)) void load_one(const uint8_t *data, size_t size) {
    kel_test::catch_raise([&] {
        kel_compiled_module_t cm;
        cm.context = m_new0(kel_module_context_t, 1);
        cm.context->module.base.type = &kel_type_module;
        cm.context->module.globals = KEL_STATE_THREAD(dict_globals);
        kel_raw_code_load_mem(data, size, &cm);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) {
        return 0;
    }
    kel_test::vm_start(
        {.heap = heap_mem, .heap_bytes = kHeapBytes, .stack_limit = 256 * 1024, .start_runtime = true});
    load_one(data, size);
    kel_test::vm_stop();
    return 0;
}
