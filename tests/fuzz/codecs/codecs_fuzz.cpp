// Fuzz target for the byte decoders of the library modules: msgpack.unpack
// over an in-memory stream, struct.unpack_from with a format taken from the
// input, binascii's Base64 and hex decoders and zlib.decompress with each
// wrapper. Any exception is an acceptable outcome; a crash, a hang, a
// sanitizer report or a heap left inconsistent is a fault.
//
// The first input byte picks the decoder (low three bits); for struct the
// second byte is the format's length. `make fuzz` runs it under libFuzzer;
// `make test` replays corpus/.
#include <cstddef>
#include <cstdint>

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "tests/support/kel_test_vm.h"

namespace {

constexpr size_t kHeapBytes = 96 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];

kel_obj_t module_fun(const char *module, const char *name) {
    kel_obj_t m = kel_module_get_builtin(qstr_from_str(module), false);
    if (m == KEL_OBJ_NULL) {
        m = kel_module_get_builtin(qstr_from_str(module), true);
    }
    return kel_load_attr(m, qstr_from_str(name));
}

__attribute__((noinline)) void run_one(uint8_t selector, const uint8_t *data, size_t size) {
    kel_test::catch_raise([&] {
        kel_obj_t bytes = kel_obj_new_bytes(data, size);
        switch (selector & 7) {
            case 0:
            case 1: {
                kel_obj_t stream = kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_bytesio), bytes);
                kel_call_function_1(module_fun("msgpack", "unpack"), stream);
                break;
            }
            case 2: {
                size_t fmt_len = size > 0 ? data[0] % (size + 1) : 0;
                fmt_len = fmt_len > size - (size > 0) ? size - (size > 0) : fmt_len;
                kel_obj_t fmt = kel_obj_new_bytes(data + 1, fmt_len);
                kel_obj_t buf = kel_obj_new_bytes(data + 1 + fmt_len, size - (size > 0) - fmt_len);
                kel_call_function_2(module_fun("struct", "unpack_from"), fmt, buf);
                break;
            }
            case 3:
                kel_call_function_1(module_fun("binascii", "a2b_base64"), bytes);
                break;
            case 4:
                kel_call_function_1(module_fun("binascii", "unhexlify"), bytes);
                break;
            default: {
                static const kel_int_t wbits[3] = {0, 31, -15};
                kel_call_function_2(module_fun("zlib", "decompress"), bytes,
                    KEL_OBJ_NEW_SMALL_INT(wbits[(selector & 7) - 5]));
                break;
            }
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 16384) {
        return 0;
    }
    kel_test::vm_start(
        {.heap = heap_mem, .heap_bytes = kHeapBytes, .stack_limit = 256 * 1024, .start_runtime = true});
    run_one(data[0], data + 1, size - 1);
    kel_test::vm_stop(); // also fails on a heap left inconsistent
    return 0;
}
