// One interpreter session outside the supervisor, and the disassembler tool
// built on it.
#include "port/vm_session.h"

#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/shared/port_heap.h"

namespace {

constexpr size_t kDefaultHeapBytes = 8192;
constexpr size_t kDefaultPystackBytes = 2048;
// The board's main-thread stack less the margin the handler needs.
constexpr size_t kStackBytes = 24288;
constexpr size_t kStackMargin = 1024;

// What an exception that ended a run means for its result code; prints the
// traceback (or a SystemExit's non-integer value) on the platform console.
int orrery_classify_exception(kel_obj_t exc) {
    if (kel_obj_exception_match(exc, &kel_type_SystemExit)) {
        kel_obj_t value = kel_obj_exception_get_value(exc);
        kel_int_t status;
        if (value == kel_const_none) {
            status = 0;
        } else if (KEL_OBJ_IS_SMALL_INT(value) || kel_obj_get_type(value) == &kel_type_int ||
                   kel_obj_get_type(value) == &kel_type_bool) {
            status = kel_obj_get_int_truncated(value);
        } else {
            kel_obj_print_helper(&kel_plat_print, value, PRINT_STR);
            kel_print_str(&kel_plat_print, "\n");
            status = 1;
        }
        return ORRERY_RESULT_SYSTEM_EXIT | status;
    }
    if (exc == KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_reload_exception)) {
        return ORRERY_RESULT_RELOAD;
    }
    kel_obj_print_exception(&kel_plat_print, exc);
    if (kel_obj_exception_match(exc, &kel_type_KeyboardInterrupt)) {
        return ORRERY_RESULT_KEYBOARD_INTERRUPT;
    }
    return ORRERY_RESULT_EXCEPTION;
}

} // namespace

__attribute__((noinline)) int orrery_vm_session(const orrery_vm_config_t *config,
    int (*body)(void *arg), void *arg) {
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
        return -1;
    }
    kel_pystack_init(pystack, pystack + pystack_bytes);
    gc_init(heap, heap + heap_bytes);
    kel_init();

    int result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result = body(arg);
        nlr_pop();
    } else {
        result = orrery_classify_exception((kel_obj_t)(uintptr_t)nlr.ret_val);
    }

    kel_deinit();
    gc_deinit();
    port_free(pystack);
    port_free(heap);
    return result;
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
    qstr source_name = qstr_from_str(job->filename);
    kel_lexer_t *lex = kel_lexer_new_from_str_len(source_name, job->src, job->len, 0);
    kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
    kel_obj_t module_fun = kel_compile(&tree, source_name, false);
    gc_collect();
    kel_call_function_0(module_fun);
    return ORRERY_RESULT_OK;
}

} // namespace

int orrery_run_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename) {
    source_job_t job = {src, len, filename};
    return orrery_vm_session(config, run_body, &job);
}

int orrery_dis_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename) {
    source_job_t job = {src, len, filename};
    return orrery_vm_session(config, dis_body, &job);
}
