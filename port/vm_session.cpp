// One interpreter session outside the supervisor, and the run and disassembly
// tools built on it.
#include "port/vm_session.h"

#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/port_heap.h"

#include <zephyr/board_rpi_pico2.h>

namespace {

constexpr size_t kDefaultHeapBytes = 8192;
constexpr size_t kDefaultPystackBytes = 2048;
// The board's main-thread stack less the margin the handler needs.
constexpr size_t kStackBytes = ORRERY_BOARD_MAIN_STACK_BYTES;
constexpr size_t kStackMargin = 1024;

} // namespace

__attribute__((noinline)) bool orrery_vm_session(const orrery_vm_config_t *config,
    int (*body)(void *arg), void *arg, int *result) {
    size_t heap_bytes = config->heap_bytes ? config->heap_bytes : kDefaultHeapBytes;
    size_t pystack_bytes = config->pystack_bytes ? config->pystack_bytes : kDefaultPystackBytes;
    int stack_top;
    kel_stack_ctrl_init();
    kel_stack_set_top(&stack_top);
    kel_stack_set_limit(kStackBytes - kStackMargin);

    char *heap = (char *)port_malloc(heap_bytes, false);
    char *pystack = (char *)port_malloc(pystack_bytes, false);
    if (heap == nullptr || pystack == nullptr) {
        port_free(heap);
        port_free(pystack);
        return false;
    }
    kel_pystack_init(pystack, pystack + pystack_bytes);
    gc_init(heap, heap + heap_bytes);
    kel_init();

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = body(arg);
        nlr_pop();
    } else {
        kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
        *result = 1;
    }

    kel_deinit();
    gc_deinit();
    port_free(pystack);
    port_free(heap);
    return true;
}

namespace {

struct source_job_t {
    const char *src;
    size_t len;
    const char *filename;
};

int dis_body(void *arg) {
    const source_job_t *job = (const source_job_t *)arg;
    return kel_dis_source(&kel_plat_print, job->src, job->len, job->filename);
}

int run_body(void *arg) {
    const source_job_t *job = (const source_job_t *)arg;
    return pyexec_memory(job->src, job->len, job->filename, nullptr);
}

} // namespace

bool orrery_run_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, int *result) {
    source_job_t job = {src, len, filename};
    return orrery_vm_session(config, run_body, &job, result);
}

bool orrery_dis_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, int *result) {
    source_job_t job = {src, len, filename};
    return orrery_vm_session(config, dis_body, &job, result);
}
