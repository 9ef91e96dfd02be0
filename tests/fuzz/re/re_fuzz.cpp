// Fuzz target for the re engine: the first byte splits the input into a
// pattern and a subject; the pattern is sized and compiled (both passes must
// agree), then matched anchored and searched with a step limit, and run
// through the module's search and sub. Exceptions are acceptable; a crash, a
// hang, a sanitizer report or a heap left inconsistent is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extmod/re/re_engine.h"
#include "py/gc.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/support/kel_test_vm.h"

extern const kel_obj_module_t kel_module_re;

namespace {

constexpr size_t kHeapBytes = 512 * 1024;
alignas(16) uint8_t heap_mem[kHeapBytes];
constexpr uint32_t kMaxSteps = 1u << 20;

kel_obj_t re_fun(const char *name) {
    kel_map_elem_t *e =
        kel_map_lookup(&kel_module_re.globals->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
    return e->value;
}

__attribute__((noinline)) void run_engine(const char *pat, size_t plen, const char *subj, size_t slen) {
    kel_test::catch_raise([&] {
        int size = kel_re_sizecode(pat, pat + plen);
        if (size < 0) {
            return;
        }
        kel_re_prog_t *prog = (kel_re_prog_t *)m_malloc(sizeof(kel_re_prog_t) + (size_t)size);
        if (!kel_re_compile(prog, pat, pat + plen) || prog->bytelen != size) {
            abort(); // the sizing pass and the emitting pass disagree
        }
        const char *caps[KEL_RE_MAX_SLOTS];
        kel_re_subject_t s = {subj, subj + slen};
        int n_caps = 2 * (prog->sub + 1);
        for (int anchored = 0; anchored < 2; ++anchored) {
            if (kel_re_exec(prog, &s, subj, anchored != 0, caps, n_caps, kMaxSteps) == KEL_RE_MATCHED) {
                for (int i = 0; i < n_caps; i += 2) {
                    if ((caps[i] == nullptr) != (caps[i + 1] == nullptr) ||
                        (caps[i] != nullptr &&
                            (caps[i] < subj || caps[i + 1] > subj + slen || caps[i] > caps[i + 1]))) {
                        abort(); // captures must be inside the subject, start before end
                    }
                }
            }
        }
    });
}

// The module over the same bytes, where matching is cheap enough to finish.
__attribute__((noinline)) void run_module(const char *pat, size_t plen, const char *subj, size_t slen) {
    if (slen > 64) {
        return; // without a step limit, keep exponential cases small
    }
    kel_test::catch_raise([&] {
        kel_obj_t p = kel_obj_new_bytes((const byte *)pat, plen);
        kel_obj_t s = kel_obj_new_bytes((const byte *)subj, slen);
        kel_call_function_2(re_fun("search"), p, s);
        kel_obj_t args[3] = {p, kel_obj_new_bytes((const byte *)"<\\0>", 4), s};
        kel_call_function_n_kw(re_fun("sub"), 3, 0, args);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096) {
        return 0;
    }
    size_t plen = data[0] % size;
    const char *pat = (const char *)data + 1;
    if (plen > size - 1) {
        plen = size - 1;
    }
    const char *subj = pat + plen;
    size_t slen = size - 1 - plen;
    kel_test::vm_start(
        {.heap = heap_mem, .heap_bytes = kHeapBytes, .stack_limit = 256 * 1024, .start_runtime = true});
    run_engine(pat, plen, subj, slen);
    run_module(pat, plen, subj, slen);
    kel_test::vm_stop(); // also fails on a heap left inconsistent
    return 0;
}
