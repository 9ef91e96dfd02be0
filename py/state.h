// The interpreter state record: every interpreter-wide variable lives in the
// one static record kel_state_ctx (thread, vm and memory sub-records).
#ifndef KEL_PY_STATE_H
#define KEL_PY_STATE_H

#include "py/gc.h"
#include "py/kelconfig.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/qstr.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct kel_vfs_mount_t;
struct kel_tracked_node_t;

// Values of warnings_action.
enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

// The collector marks every word from thread.dict_locals up to vm.qstr_last_chunk
// (the rest of the thread record and the vm record, which follows it
// directly), then the four words from vm.vfs_mount_table. Fields after
// qstr_last_used hold no heap pointers.
typedef struct _kel_state_thread_t {
    char *stack_top; // top of the machine stack at interpreter start
    size_t stack_limit; // usable bytes of machine stack
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth; // non-zero forbids allocation

    // Roots from here on.
    kel_obj_dict_t *dict_locals;
    kel_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile kel_obj_t kel_pending_exception; // raised at the next safe point
    kel_obj_t stop_iteration_arg;
    kel_int_t warnings_action;
} kel_state_thread_t;

typedef struct _kel_state_vm_t {
    qstr_pool_t *last_pool; // newest interned-string pool
    uint8_t *qstr_filter; // membership filter of the run-time pools (plain data) or null
    kel_tracked_node_t *m_tracked_head;
    kel_obj_traceback_t kel_emergency_traceback_obj;
    kel_obj_exception_t kel_emergency_exception_obj;
    kel_obj_exception_t kel_kbd_exception;
    kel_obj_exception_t kel_reload_exception;
    kel_obj_dict_t kel_loaded_modules_dict; // sys.modules
    kel_obj_dict_t dict_main; // globals of __main__
    kel_obj_dict_t *kel_module_builtins_override_dict;
    kel_obj_t cwd_path;
    kel_obj_t asyncio_context; // the asyncio package's globals (see extmod/asyncio), or null
    kel_obj_t readline_hist[KEL_READLINE_HISTORY_SIZE];
    kel_obj_list_t kel_sys_argv_obj;
    kel_obj_t sys_mutable[1]; // sys.path
    kel_vfs_mount_t *vfs_cur;
    kel_vfs_mount_t *vfs_mount_table;
    char *qstr_last_chunk; // current string chunk (plain data) or null
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    // No heap pointers from here on.
    kel_uint_t kel_optimise_value;
    size_t qstr_filter_bits; // size of qstr_filter; 0 while there is none
    // The run-time pool that held the last string looked up, or null; it is
    // also reachable from last_pool, so this is no root.
    const qstr_pool_t *qstr_pool_hint;
    uint8_t map_lookup_cache[KEL_MAP_LOOKUP_CACHE_SIZE];
    // Interned string -> text hash, direct mapped by the string's number; an
    // entry with hash 0 is empty (a text hash is never 0). Cleared with the
    // pools, since a number names another string once they are reset.
    struct {
        uint32_t q;
        uint32_t hash;
    } qstr_hash_cache[KEL_INTERNED_HASH_CACHE_SIZE];
} kel_state_vm_t;

typedef struct _kel_state_ctx_t {
    kel_state_thread_t thread;
    kel_state_vm_t vm;
    kel_state_mem_t mem;
} kel_state_ctx_t;

// The root range is contiguous and word aligned, and the string-chunk fields
// follow the mount table directly.
static_assert(offsetof(kel_state_ctx_t, vm) == sizeof(kel_state_thread_t));
static_assert(offsetof(kel_state_thread_t, dict_locals) % sizeof(void *) == 0);
static_assert(sizeof(kel_state_thread_t) % sizeof(void *) == 0);
static_assert(
    offsetof(kel_state_vm_t, qstr_last_chunk) == offsetof(kel_state_vm_t, vfs_mount_table) + sizeof(void *));
static_assert(offsetof(kel_state_vm_t, qstr_last_alloc) ==
    offsetof(kel_state_vm_t, vfs_mount_table) + 2 * sizeof(void *));
static_assert(offsetof(kel_state_vm_t, qstr_last_used) ==
    offsetof(kel_state_vm_t, vfs_mount_table) + 3 * sizeof(void *));

extern kel_state_ctx_t kel_state_ctx;

#define KEL_STATE_THREAD(x) (kel_state_ctx.thread.x)
#define KEL_STATE_VM(x) (kel_state_ctx.vm.x)
#define KEL_STATE_MEM(x) (kel_state_ctx.mem.x)

#endif // KEL_PY_STATE_H
