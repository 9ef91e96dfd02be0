// Starting and ending VM runs, and the host's tools that run one body in one.
#include "port/vm_session.h"

#include <string.h>

#include "extmod/vfs.h"
#include "port/board_hooks.h"
#include "port/run_files.h"
#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/run_state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/collect_roots.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"

namespace {

// Brings one interpreter run up and down, and wraps single jobs (run, disassemble, compile) in
// such a run. start_kel takes two blocks from the port allocator, one for the frame stack and one
// for the collected heap, and cleanup_after_vm gives both back, so the calls must come in pairs.
// Each tool entry packs its arguments in a job struct on the native stack and passes it with a
// body function to orrery_vm_session, which starts the run, catches what escapes and ends the run.
// Block pointers, running flag and size overrides are file-wide, so only one run can exist at a
// time.
constexpr size_t kDefaultHeapBytes = 8192;
constexpr size_t kDefaultPystackBytes = 2048;
// Native stack kept free below the depth limit for the handlers themselves.
constexpr size_t kStackHeadroom = 1024;

bool _vm_is_running = false;
void *_heap = nullptr;
void *_pystack = nullptr;
// Sizes a tool run asks for instead of the settings keys (0: none).
size_t heap_override = 0;
size_t pystack_override = 0;

// A block for the heap or the frame stack: the configured size when it can be
// had, else the default size, else a restart into safe mode.
void *allocate_memory(
    safe_mode_t safe_mode, const char *key, size_t override_size, size_t default_size, size_t *size_out) {
    // With no override, no safe mode and a setting of 16384, size becomes 16384, and a failed
    // request is retried with default_size. In safe mode the setting is not read; a zero or
    // negative setting is ignored.
    size_t size = default_size;
    int32_t configured = 0;
    if (override_size != 0) {
        size = override_size;
    } else if (safe_mode == SAFE_MODE_NONE && settings_get_int(key, &configured) == SETTINGS_OK &&
        configured > 0) {
        size = (size_t)configured;
    }
    void *block = port_malloc(size, false);
    // A request that already used the default size is not repeated, since the same size would fail
    // again.
    if (block == nullptr && size != default_size) {
        size = default_size;
        block = port_malloc(size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *size_out = size;
    return block;
}

void set_search_path() {
    // sys.path is the first of sys's mutable attributes.
    kel_obj_t entries[] = {KEL_OBJ_NEW_QSTR(KEL_QSTR_), KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_),
        KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_lib)};
    // The list is built anew in each run, so this has to follow gc_init and kel_init.
    KEL_STATE_VM(sys_mutable)[0] = kel_obj_new_list(3, entries);
    // The argv list object sits inside the interpreter state, so it is emptied in place rather
    // than replaced.
    kel_obj_list_set_len(KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_sys_argv_obj)), 0);
}

// First pass of keep_traceback: data points to a plain size_t that adds up the output length.
void count_bytes(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

// Write position for the second pass. It carries no capacity, so buf must already be large enough
// for the whole output.
struct text_sink_t {
    char *buf;
    size_t len;
};

void append_bytes(void *data, const char *str, size_t len) {
    text_sink_t *sink = (text_sink_t *)data;
    memcpy(sink->buf + sink->len, str, len);
    sink->len += len;
}

// Keeps the traceback text of exc outside the heap for the next run.
void keep_traceback(kel_obj_t exc) {
    // The old text goes first, so a normal end, a reload or a failed allocation leaves no text
    // rather than that of an earlier run.
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exc == KEL_OBJ_NULL || !kel_obj_is_exception_instance(exc) ||
        exc == KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception))) {
        return;
    }
    // The exception is printed twice, first to measure and then to write. A text of 120 bytes gets
    // a block of 121 and its terminator at index 120; both passes must produce the same bytes.
    size_t n = 0;
    kel_print_t counter = {&n, count_bytes};
    kel_obj_print_exception(&counter, exc);
    char *text = (char *)port_malloc(n + 1, false);
    if (text == nullptr) {
        return;
    }
    text_sink_t sink = {text, 0};
    kel_print_t writer = {&sink, append_bytes};
    kel_obj_print_exception(&writer, exc);
    text[sink.len] = '\0';
    prev_traceback_string = text;
}

} // namespace

bool vm_is_running(void) {
    return _vm_is_running;
}

void start_kel(safe_mode_t safe_mode) {
    kel_stack_ctrl_init();
    uintptr_t top = port_stack_get_top();
    kel_stack_set_top((void *)top);
    // The limit is a size, not an address: with 8192 bytes between top and limit, the interpreter
    // may use 8192 - 1024 = 7168.
    kel_stack_set_limit((top - port_stack_get_limit()) - kStackHeadroom);

    run_files_flush();
    readline_init0();

    size_t pystack_size;
    _pystack = allocate_memory(
        safe_mode, "ORRERY_PYSTACK_SIZE", pystack_override, kDefaultPystackBytes, &pystack_size);
    kel_pystack_init(_pystack, (uint8_t *)_pystack + pystack_size);
    size_t heap_size;
    _heap =
        allocate_memory(safe_mode, "ORRERY_HEAP_START_SIZE", heap_override, kDefaultHeapBytes, &heap_size);
    gc_init(_heap, (uint8_t *)_heap + heap_size);
    // Set before kel_init, so the hook is in place for any collection from then on.
    gc_collect_root_hook = supervisor_collect_roots;

    kel_init();
    set_search_path();
    kel_vfs_vm_start(); // the current directory is "/" of the last mount
    _vm_is_running = true;
}

// Order matters: the traceback is printed while the exception object and the interned strings
// still exist, heap mounts are released before gc_deinit, and the two blocks are freed last.
void cleanup_after_vm(kel_obj_t exception) {
    if (exception != KEL_OBJ_SENTINEL) {
        keep_traceback(exception);
    }
    reset_displays();
    run_files_flush();
    _vm_is_running = false;
    run_files_release_heap_mounts();
    usb_cleanup_after_vm();
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    reset_all_pins();
}

void orrery_tool_services_start(void) {
    // The reported safe mode is only recorded here; orrery_vm_session starts its run with
    // SAFE_MODE_NONE regardless.
    set_safe_mode(port_init());
    port_heap_init();
    serial_early_init();
    serial_init();
}

bool orrery_vm_session(const orrery_vm_config_t *config, int (*body)(void *arg), void *arg, int *result) {
    heap_override = config->heap_bytes;
    pystack_override = config->pystack_bytes;
    start_kel(SAFE_MODE_NONE);
    // Cleared as soon as the blocks are allocated, so a later start_kel outside a tool run goes by
    // the settings again.
    heap_override = 0;
    pystack_override = 0;
    // Stays null when body returns normally, which makes cleanup_after_vm drop any kept traceback.
    kel_obj_t exc = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    // nlr_push gives 0 when the handler is set and comes back nonzero when something raises. That
    // path has no nlr_pop, because the raise has already removed the handler.
    if (nlr_push(&nlr) == 0) {
        if (config->on_start != nullptr) {
            config->on_start(config->on_start_arg);
            // on_start may have mounted a file system, so the current directory is set again to
            // the root of the last mount.
            kel_vfs_vm_start();
        }
        *result = body(arg);
        nlr_pop();
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        // Printed before the cleanup, since the exception object does not outlive the heap.
        kel_obj_print_exception(&kel_plat_print, exc);
        *result = 1;
    }
    cleanup_after_vm(exc);
    return true;
}

namespace {

// Borrows the caller's pointers; it stays valid because the session finishes before the entry
// function returns.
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

bool orrery_run_source(
    const orrery_vm_config_t *config, const char *src, size_t len, const char *filename, int *result) {
    source_job_t job = {src, len, filename};
    return orrery_vm_session(config, run_body, &job, result);
}

bool orrery_dis_source(
    const orrery_vm_config_t *config, const char *src, size_t len, const char *filename, int *result) {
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
    // With its own handler, a compile error becomes result 1 instead of escaping. The session then
    // sees no exception, so no traceback text is kept for it.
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
    // The handler ends before write is called, so an exception raised by write reaches the
    // session's handler instead.
    nlr_pop();
    job->write(job->ctx, (const uint8_t *)out.buf, out.len);
    // The buffer is released right after write returns, so the callback must copy whatever it
    // wants to keep.
    vstr_clear(&out);
    return 0;
}

} // namespace

bool orrery_compile_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, void (*write)(void *ctx, const uint8_t *data, size_t len), void *ctx, int *result) {
    compile_job_t job = {src, len, filename, write, ctx};
    return orrery_vm_session(config, compile_body, &job, result);
}
