// One interpreter session outside the supervisor, and the run and disassembly
// tools built on it.
#include "port/vm_session.h"

#include "extmod/vfs.h"
#include "py/objlist.h"

#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/persistentcode.h"
#include "py/lexer.h"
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
        // A run imports from the current directory, "/" and "/lib".
        kel_obj_t path[3] = {KEL_OBJ_NEW_QSTR(KEL_QSTR_), KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_),
            KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_lib)};
        KEL_STATE_VM(sys_mutable)[0] = kel_obj_new_list(3, path);
        if (config->on_start != nullptr) {
            config->on_start(config->on_start_arg);
        }
        kel_vfs_vm_start();
        *result = body(arg);
        nlr_pop();
    } else {
        kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
        *result = 1;
    }

    kel_vfs_vm_end();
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

namespace {

struct compile_job_t {
    const char *src;
    size_t len;
    const char *filename;
    void (*write)(void *ctx, const uint8_t *data, size_t len);
    void *ctx;
};

int compile_body(void *arg) {
    const compile_job_t *job = (const compile_job_t *)arg;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
        return 1;
    }
    qstr source_name = qstr_from_str(job->filename);
    kel_lexer_t *lex = kel_lexer_new_from_str_len(source_name, job->src, job->len, 0);
    kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
    kel_module_context_t *context = m_new0(kel_module_context_t, 1);
    context->module.base.type = &kel_type_module;
    context->module.globals = KEL_STATE_THREAD(dict_globals);
    kel_raw_code_t *rc = kel_compile_to_raw_code(&tree, source_name, false, context);
    vstr_t out;
    vstr_init(&out, 256);
    kel_raw_code_save(rc, context, &out);
    nlr_pop();
    job->write(job->ctx, (const uint8_t *)out.buf, out.len);
    vstr_clear(&out);
    return 0;
}

} // namespace

bool orrery_compile_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, void (*write)(void *ctx, const uint8_t *data, size_t len), void *ctx,
    int *result) {
    compile_job_t job = {src, len, filename, write, ctx};
    return orrery_vm_session(config, compile_body, &job, result);
}
