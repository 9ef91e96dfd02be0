// Importing modules from files: the search of sys.path for .py sources and
// .kel precompiled files (source first), packages with and without
// __init__, and running the module's code in its own globals. The file
// system answers through the import status hook and the file reader.
#include <string.h>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/state.h"

// The file system's import status of a path (KEL_IMPORT_STAT_*); without a
// file system linked in, nothing exists.
KEL_WEAK int kel_vfs_import_stat(const char *path);

namespace {

// Paths are built in a fixed buffer; longer ones raise RuntimeError.
constexpr size_t PATH_MAX_BYTES = 96;

struct path_buf_t {
    char text[PATH_MAX_BYTES];
    size_t len;
};

void path_set(path_buf_t *p, const char *s, size_t n) {
    if (n >= PATH_MAX_BYTES) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("import path too long"));
    }
    memcpy(p->text, s, n);
    p->len = n;
    p->text[n] = '\0';
}

void path_add(path_buf_t *p, const char *s) {
    size_t n = strlen(s);
    if (p->len + n >= PATH_MAX_BYTES) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("import path too long"));
    }
    memcpy(p->text + p->len, s, n + 1);
    p->len += n;
}

void path_cut(path_buf_t *p, size_t len) {
    p->len = len;
    p->text[len] = '\0';
}

int stat_path(const char *path) {
    if (kel_vfs_import_stat == nullptr) {
        return KEL_IMPORT_STAT_NO_EXIST;
    }
    return kel_vfs_import_stat(path);
}

bool is_file(path_buf_t *p, const char *suffix) {
    size_t keep = p->len;
    path_add(p, suffix);
    bool found = stat_path(p->text) == KEL_IMPORT_STAT_FILE;
    if (!found) {
        path_cut(p, keep);
    }
    return found;
}

// What a candidate path p (without extension) names. On return p holds the
// file to run (with its extension), or the package directory.
enum class found_t { none, file, package, package_with_init, namespace_package };

found_t find_module_path(path_buf_t *p, size_t *dir_len) {
    *dir_len = p->len;
    if (stat_path(p->text) == KEL_IMPORT_STAT_DIR) {
        if (is_file(p, "/__init__.py") || is_file(p, "/__init__.kel")) {
            return found_t::package_with_init;
        }
        if (is_file(p, ".py") || is_file(p, ".kel")) {
            return found_t::file;
        }
        return found_t::namespace_package;
    }
    if (is_file(p, ".py") || is_file(p, ".kel")) {
        return found_t::file;
    }
    return found_t::none;
}

bool is_precompiled(const path_buf_t *p) {
    return p->len >= 4 && memcmp(p->text + p->len - 4, ".kel", 4) == 0;
}

// Restores the interpreter's globals and locals when module code raises.
struct globals_restore_t {
    nlr_jump_callback_node_t node;
    kel_obj_dict_t *globals;
    kel_obj_dict_t *locals;
};

void restore_globals(void *node_in) {
    globals_restore_t *r = (globals_restore_t *)node_in;
    KEL_STATE_THREAD(dict_globals) = r->globals;
    KEL_STATE_THREAD(dict_locals) = r->locals;
}

// Runs the file (source or precompiled) as the body of module.
void exec_file(kel_obj_t module, const path_buf_t *p) {
    kel_obj_dict_t *globals = kel_obj_module_get_globals(module);
    qstr file = qstr_from_strn(p->text, p->len);
    kel_obj_dict_store(
        KEL_OBJ_FROM_PTR(globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___file__), KEL_OBJ_NEW_QSTR(file));
    globals_restore_t restore;
    restore.globals = KEL_STATE_THREAD(dict_globals);
    restore.locals = KEL_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&restore.node, restore_globals);
    KEL_STATE_THREAD(dict_globals) = globals;
    KEL_STATE_THREAD(dict_locals) = globals;
    if (is_precompiled(p)) {
        kel_compiled_module_t cm;
        cm.context = m_new0(kel_module_context_t, 1);
        cm.context->module.base.type = &kel_type_module;
        cm.context->module.globals = globals;
        kel_raw_code_load_file(file, &cm);
        kel_obj_t fun = kel_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
        kel_call_function_0(fun);
    } else {
        kel_lexer_t *lex = kel_lexer_new_from_file(file);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        kel_obj_t fun = kel_compile(&tree, file, false);
        kel_call_function_0(fun);
    }
    nlr_pop_jump_callback(true);
}

// Takes a module that failed to load out of the registry again.
struct unregister_t {
    nlr_jump_callback_node_t node;
    qstr full;
};

void unregister_module(void *node_in) {
    unregister_t *u = (unregister_t *)node_in;
    kel_map_lookup(&KEL_STATE_VM(kel_loaded_modules_dict).map, KEL_OBJ_NEW_QSTR(u->full),
        KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
}

kel_obj_t load_module(qstr full, found_t what, path_buf_t *p, size_t dir_len) {
    kel_obj_t module = kel_obj_new_module(full);
    unregister_t unreg;
    unreg.full = full;
    nlr_push_jump_callback(&unreg.node, unregister_module);
    if (what == found_t::file) {
        exec_file(module, p);
    } else {
        kel_obj_dict_store(KEL_OBJ_FROM_PTR(kel_obj_module_get_globals(module)),
            KEL_OBJ_NEW_QSTR(KEL_QSTR___path__), kel_obj_new_str(p->text, dir_len));
        if (what == found_t::package_with_init) {
            exec_file(module, p);
        }
    }
    gc_collect();
    nlr_pop_jump_callback(false);
    return module;
}

} // namespace

kel_obj_t kel_import_top_level_file(qstr full, qstr part) {
    kel_obj_t path_list = KEL_STATE_VM(sys_mutable)[0];
    size_t n;
    kel_obj_t *entries;
    kel_obj_get_array(path_list, &n, &entries);
    size_t part_len;
    const char *part_text = (const char *)qstr_data(part, &part_len);
    for (size_t i = 0; i < n; i++) {
        path_buf_t p;
        size_t entry_len;
        const char *entry = kel_obj_str_get_data(entries[i], &entry_len);
        if (entry_len == 0) {
            path_set(&p, part_text, part_len);
        } else {
            path_set(&p, entry, entry_len);
            path_add(&p, "/");
            path_add(&p, qstr_str(part));
        }
        size_t dir_len;
        found_t what = find_module_path(&p, &dir_len);
        if (what != found_t::none) {
            return load_module(full, what, &p, dir_len);
        }
    }
    return KEL_OBJ_NULL;
}

kel_obj_t kel_import_submodule_file(qstr full, qstr part, kel_obj_t parent) {
    kel_map_elem_t *dir = kel_map_lookup(
        &kel_obj_module_get_globals(parent)->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___path__), KEL_MAP_LOOKUP);
    if (dir == nullptr || !kel_obj_is_str(dir->value)) {
        kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"), full);
    }
    path_buf_t p;
    size_t dir_text_len;
    const char *dir_text = kel_obj_str_get_data(dir->value, &dir_text_len);
    path_set(&p, dir_text, dir_text_len);
    path_add(&p, "/");
    path_add(&p, qstr_str(part));
    size_t dir_len;
    found_t what = find_module_path(&p, &dir_len);
    if (what == found_t::none) {
        kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"), full);
    }
    return load_module(full, what, &p, dir_len);
}
