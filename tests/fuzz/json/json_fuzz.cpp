// Fuzz target for the json module: arbitrary bytes parsed by loads (as bytes,
// and as str when they are UTF-8), and whatever parses is dumped and parsed
// again, which must succeed. Exceptions are acceptable outcomes; a crash, a
// hang, a sanitizer report or a heap left inconsistent is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/support/kel_test_vm.h"

extern const kel_obj_module_t kel_module_json;

namespace {

constexpr size_t kHeapBytes = 256 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];

kel_obj_t json_fun(const char *name) {
    kel_map_elem_t *e =
        kel_map_lookup(&kel_module_json.globals->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
    return e->value;
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kel_obj_t loads = json_fun("loads");
    kel_obj_t dumps = json_fun("dumps");
    for (int as_str = 0; as_str < 2; ++as_str) {
        if (as_str && !utf8_check(data, size)) {
            break;
        }
        kel_obj_t text = as_str ? kel_obj_new_str((const char *)data, size) : kel_obj_new_bytes(data, size);
        kel_obj_t value = KEL_OBJ_NULL;
        kel_test::catch_raise([&] { value = kel_call_function_1(loads, text); });
        if (value == KEL_OBJ_NULL) {
            continue;
        }
        // What loads gives, dumps writes and loads reads back.
        kel_obj_t again =
            kel_test::catch_raise([&] { kel_call_function_1(loads, kel_call_function_1(dumps, value)); });
        if (again != KEL_OBJ_NULL && !kel_obj_exception_match(again, &kel_type_MemoryError) &&
            !kel_obj_exception_match(again, &kel_type_RuntimeError)) {
            abort(); // a round trip of parsed data must not fail
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) {
        return 0;
    }
    kel_test::vm_start(
        {.heap = heap_mem, .heap_bytes = kHeapBytes, .stack_limit = 256 * 1024, .start_runtime = true});
    run_one(data, size);
    kel_test::vm_stop(); // also fails on a heap left inconsistent
    return 0;
}
