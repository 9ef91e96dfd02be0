// Module objects (attribute load/store into their globals, printing), the
// loaded-module registry and the tables of built-in modules.
#include <string.h>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/runtime.h"

// The core modules (py/builtin.h) live in their own files; the tables below
// reference them, which links them in.
namespace {

kel_obj_module_t *module_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_module_t>(o);
}

kel_map_elem_t *globals_lookup(kel_obj_module_t *self, qstr name) {
    return kel_map_lookup(&self->globals->map, KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
}

// The name's closing quote comes from the piece after it, which gives `<module 'a' from 'a.py'>`
// with a __file__ and `<module 'a'>` without one.
void module_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t) {
    kel_obj_module_t *self = module_of(self_in);
    kel_map_elem_t *name = globals_lookup(self, KEL_QSTR___name__);
    kel_map_elem_t *file = globals_lookup(self, KEL_QSTR___file__);
    kel_print_str(print, "<module '");
    if (name != nullptr) {
        kel_obj_print_helper(print, name->value, PRINT_STR);
    }
    if (file != nullptr) {
        kel_print_str(print, "' from '");
        kel_obj_print_helper(print, file->value, PRINT_STR);
    }
    kel_print_str(print, "'>");
}

// sys keeps `path` outside its read-only globals, in the state record.
constexpr uint16_t sys_mutable_keys[] = {KEL_QSTR_path, KEL_QSTRnull};

bool is_module(kel_obj_t o, const kel_obj_module_t *m) {
    return o == KEL_OBJ_FROM_PTR(m);
}

void module_load_attr(kel_obj_module_t *self, qstr attr, kel_obj_t *dest) {
    kel_map_elem_t *elem = globals_lookup(self, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KEL_QSTR___dict__) {
        dest[0] = KEL_OBJ_FROM_PTR(self->globals);
        return;
    }
    // If __getattr__ itself is wanted, the first lookup has already missed it. For other names the
    // hook's result is taken as it is, and an exception it raises passes through.
    if (attr != KEL_QSTR___getattr__) {
        kel_map_elem_t *getattr = globals_lookup(self, KEL_QSTR___getattr__);
        if (getattr != nullptr) {
            dest[0] = kel_call_function_1(getattr->value, KEL_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    if (is_module(KEL_OBJ_FROM_PTR(self), &kel_module_sys)) {
        kel_module_generic_attr(attr, dest, sys_mutable_keys, KEL_STATE_VM(sys_mutable));
    }
}

// Stores into (or deletes from, value null) a dict's map; dest[0] null on success.
void map_store_or_delete(kel_map_t *map, qstr attr, kel_obj_t value, kel_obj_t *dest) {
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    // A null value means delete. Removing a missing name raises KeyError, so dest[0] is cleared
    // only after the map has changed.
    if (value == KEL_OBJ_NULL) {
        kel_map_elem_t *e = kel_map_lookup(map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (e == nullptr) {
            kel_raise_type_arg(&kel_type_KeyError, key);
        }
        e->value = KEL_OBJ_NULL;
    } else {
        kel_map_lookup(map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    dest[0] = KEL_OBJ_NULL;
}

// dest[1] carries the new value, or null for a delete, and dest[0] must be null on return to
// report success. Fixed maps are read-only data and must not reach map_store_or_delete.
void module_store_attr(kel_obj_module_t *self, qstr attr, kel_obj_t *dest) {
    kel_obj_t value = dest[1];
    if (!self->globals->map.is_fixed) {
        map_store_or_delete(&self->globals->map, attr, value, dest);
        return;
    }
    kel_obj_t self_in = KEL_OBJ_FROM_PTR(self);
    if (is_module(self_in, &kel_module_builtins)) {
        // Assigning to a built-in shadows it for every later name lookup.
        kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
        // The dictionary is created on first use. Deletes work on it alone: removing an override
        // ends the shadowing, and deleting a name that was not overridden raises KeyError even if
        // the built-in exists.
        if (override == nullptr) {
            override = KEL_OBJ_TO_PTR<kel_obj_dict_t>(kel_obj_new_dict(1));
            KEL_STATE_VM(kel_module_builtins_override_dict) = override;
        }
        map_store_or_delete(&override->map, attr, value, dest);
    } else if (is_module(self_in, &kel_module_sys)) {
        kel_module_generic_attr(attr, dest, sys_mutable_keys, KEL_STATE_VM(sys_mutable));
    }
    // Any other built-in module keeps dest[0] set: the runtime raises.
}

void module_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_module_t *self = module_of(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        module_load_attr(self, attr, dest);
    } else {
        module_store_attr(self, attr, dest);
    }
}

const kel_obj_module_t *find_module(const kel_builtin_module_entry_t *table, qstr name) {
    for (; table->module != nullptr; ++table) {
        if (table->name == name) {
            return table->module;
        }
    }
    return nullptr;
}

} // namespace

// The __main__ module's globals are the interpreter's main dictionary.
const kel_obj_module_t kel_module___main__ = {{&kel_type_module}, &kel_state_ctx.vm.dict_main};
KEL_REGISTER_MODULE(KEL_QSTR___main__, kel_module___main__, KEL_MODULE_NON_EXTENSIBLE);

KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_module, KEL_QSTR_module, KEL_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

// A second call for a registered name returns the same object with its globals untouched. For a
// new name the order is: reserve a slot, build the object under an exception guard, then fill the
// slot.
kel_obj_t kel_obj_new_module(qstr module_name) {
    kel_map_t *registry = &KEL_STATE_VM(kel_loaded_modules_dict).map;
    kel_map_elem_t *elem =
        kel_map_lookup(registry, KEL_OBJ_NEW_QSTR(module_name), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value != KEL_OBJ_NULL) {
        return elem->value;
    }
    // Build the module before it becomes visible, so a MemoryError leaves no
    // half-made entry: the slot is removed again on the way out.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_module_t *module = kel_obj_malloc(kel_obj_module_t, &kel_type_module);
        module->globals = KEL_OBJ_TO_PTR<kel_obj_dict_t>(kel_obj_new_dict(1));
        kel_obj_dict_store(KEL_OBJ_FROM_PTR(module->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___name__),
            KEL_OBJ_NEW_QSTR(module_name));
        nlr_pop();
        // The earlier elem pointer is not reused: it would be stale if the registry's table had
        // moved during the allocations.
        elem = kel_map_lookup(registry, KEL_OBJ_NEW_QSTR(module_name), KEL_MAP_LOOKUP);
        elem->value = KEL_OBJ_FROM_PTR(module);
        return elem->value;
    }
    // Reached only after a caught exception, which is raised again once the slot is gone. A slot
    // left behind would make import_component return a null module for this name.
    kel_map_lookup(registry, KEL_OBJ_NEW_QSTR(module_name), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    nlr_jump(nlr.ret_val);
}

kel_obj_t kel_module_get_builtin(qstr module_name, bool extensible) {
    const kel_obj_module_t *module = extensible
        ? find_module(kel_builtin_modules_extensible, module_name)
        : find_module(kel_builtin_modules_non_extensible, module_name);
    if (module == nullptr && !extensible && module_name == KEL_QSTR_usys) {
        module = find_module(kel_builtin_modules_non_extensible, KEL_QSTR_sys);
    }
    if (module == nullptr) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t module_obj = KEL_OBJ_FROM_PTR(module);
    kel_map_elem_t *init =
        kel_map_lookup(&module->globals->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___init__), KEL_MAP_LOOKUP);
    // __init__ runs on every successful call, not just the first, as nothing here records that the
    // module was loaded. It must therefore cope with being repeated.
    if (init != nullptr) {
        kel_call_function_0(init->value);
    }
    return module_obj;
}

kel_obj_t kel_module_builtin_names(void) {
    kel_obj_t names = kel_obj_new_list(0, nullptr);
    const kel_builtin_module_entry_t *tables[] = {
        kel_builtin_modules_non_extensible, kel_builtin_modules_extensible};
    for (const kel_builtin_module_entry_t *table : tables) {
        for (; table->module != nullptr; ++table) {
            kel_obj_list_append(names, KEL_OBJ_NEW_QSTR(table->name));
        }
    }
    return names;
}

// keys and values run in parallel, and keys must end with KEL_QSTRnull. A name not in keys leaves
// dest as it was: still null after a load, still set after a store, which both report failure.
void kel_module_generic_attr(qstr attr, kel_obj_t *dest, const uint16_t *keys, kel_obj_t *values) {
    for (size_t i = 0; keys[i] != KEL_QSTRnull; ++i) {
        if (keys[i] != attr) {
            continue;
        }
        // A delete (dest[1] null) matches neither branch and leaves dest[0] set, so these
        // attributes can be replaced but not removed.
        if (dest[0] == KEL_OBJ_NULL) {
            dest[0] = values[i];
        } else if (dest[1] != KEL_OBJ_NULL) {
            values[i] = dest[1];
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// __import__: built-in modules, and modules in files (py/builtinimport.cpp).
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void raise_no_module(qstr full) {
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"), full);
}

kel_obj_t sys_path(void) {
    return KEL_STATE_VM(sys_mutable)[0];
}

bool sys_path_is_empty(void) {
    kel_obj_t path = sys_path();
    kel_obj_t len = kel_obj_len_maybe(path);
    return len != KEL_OBJ_NULL && KEL_OBJ_SMALL_INT_VALUE(len) == 0;
}

// The absolute name of a relative import of `name` (len bytes) at `level`
// from the module whose globals are given; interned.
qstr resolve_relative(const char *name, size_t len, kel_obj_t globals_in, kel_int_t level) {
    kel_obj_dict_t *globals;
    if (globals_in == kel_const_none || globals_in == KEL_OBJ_NULL) {
        globals = KEL_STATE_THREAD(dict_globals);
    } else if (kel_obj_is_dict_or_ordereddict(globals_in)) {
        globals = KEL_OBJ_TO_PTR<kel_obj_dict_t>(globals_in);
    } else {
        kel_raise_TypeError(nullptr);
    }
    kel_map_elem_t *base = kel_map_lookup(&globals->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__), KEL_MAP_LOOKUP);
    // In a plain module with __name__ 'a.b.c', level 1 and name 'd', one pass of the loop below
    // leaves 'a.b' and the result is 'a.b.d'. If 'a.b.c' is a package, known by its __path__,
    // level drops to 0 and the result is 'a.b.c.d'.
    if (kel_map_lookup(&globals->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___path__), KEL_MAP_LOOKUP) != nullptr) {
        level -= 1; // a package's own name is the first level
    }
    size_t base_len = 0;
    const char *base_name = "";
    if (base != nullptr && kel_obj_is_str(base->value)) {
        base_name = kel_obj_str_get_data(base->value, &base_len);
    }
    // Drop `level` trailing components.
    for (; level > 0; --level) {
        while (base_len > 0 && base_name[base_len - 1] != '.') {
            --base_len;
        }
        // The level climbs above the top: from module 'a', level 1 strips the whole name and is
        // refused.
        if (base_len == 0) {
            kel_raise_msg(&kel_type_ImportError, KEL_ERROR_TEXT("can't perform relative import"));
        }
        --base_len; // the dot
    }
    // Catches a missing or non-string __name__ when a package's level has dropped to 0 and the
    // loop did not run.
    if (base_len == 0) {
        kel_raise_msg(&kel_type_ImportError, KEL_ERROR_TEXT("can't perform relative import"));
    }
    // An empty name, as in `from . import x`, gives the base alone, without a trailing dot.
    size_t full_len = base_len + (len > 0 ? 1 + len : 0);
    char *full = (char *)kel_pystack_alloc(full_len);
    memcpy(full, base_name, base_len);
    if (len > 0) {
        full[base_len] = '.';
        memcpy(full + base_len + 1, name, len);
    }
    qstr q = qstr_from_strn(full, full_len);
    kel_pystack_free(full);
    return q;
}

// One component: the module `full` whose last component is `part`, below
// parent (null at the top level).
kel_obj_t import_component(qstr full, qstr part, kel_obj_t parent) {
    // With an empty sys.path the registry is passed over, so a top-level name reaches the built-in
    // tables even if a loaded module has the same name.
    if (!sys_path_is_empty()) {
        kel_map_elem_t *loaded = kel_map_lookup(
            &KEL_STATE_VM(kel_loaded_modules_dict).map, KEL_OBJ_NEW_QSTR(full), KEL_MAP_LOOKUP);
        if (loaded != nullptr) {
            return loaded->value;
        }
    }
    if (parent == KEL_OBJ_NULL) {
        // The file search sits between the two tables, which is what lets a file replace an
        // extensible module but not a non-extensible one.
        kel_obj_t module = kel_module_get_builtin(full, false);
        if (module == KEL_OBJ_NULL) {
            module = kel_import_top_level_file(full, part);
        }
        if (module == KEL_OBJ_NULL) {
            module = kel_module_get_builtin(full, true);
        }
        if (module == KEL_OBJ_NULL) {
            raise_no_module(full);
        }
        return module;
    }
    kel_obj_dict_t *parent_globals = kel_obj_module_get_globals(parent);
    if (parent_globals->map.is_fixed) {
        // A built-in package: its attribute, when that is a module.
        kel_map_elem_t *sub = kel_map_lookup(&parent_globals->map, KEL_OBJ_NEW_QSTR(part), KEL_MAP_LOOKUP);
        if (sub != nullptr && kel_obj_is_type(sub->value, &kel_type_module)) {
            return sub->value;
        }
        raise_no_module(full);
    }
    return kel_import_submodule_file(full, part, parent);
}

} // namespace

// args follow Python's order: name, globals, locals, fromlist, level. locals (args[2]) is accepted
// but not read. A missing fromlist counts as None and a missing level as 0, an absolute import.
kel_obj_t kel_builtin___import__(size_t n_args, const kel_obj_t *args) {
    if (n_args < 1 || n_args > 5) {
        kel_raise_TypeError(KEL_ERROR_TEXT("__import__ takes 1 to 5 arguments"));
    }
    kel_obj_t fromlist = n_args > 3 ? args[3] : kel_const_none;
    kel_int_t level = n_args > 4 ? kel_obj_get_int(args[4]) : 0;
    if (level < 0) {
        kel_raise_ValueError(nullptr);
    }
    if (!kel_obj_is_str(args[0])) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("module name must be a str, not '%q'"), kel_obj_get_type_qstr(args[0]));
    }
    size_t len;
    const char *name = kel_obj_str_get_data(args[0], &len);
    qstr full;
    if (level > 0) {
        full = resolve_relative(name, len, n_args > 1 ? args[1] : kel_const_none, level);
    } else {
        if (len == 0) {
            kel_raise_ValueError(nullptr);
        }
        full = kel_obj_str_get_qstr(args[0]);
    }

    // Walk the dotted name component by component.
    size_t full_len;
    const char *text = (const char *)qstr_data(full, &full_len);
    kel_obj_t top = KEL_OBJ_NULL, module = KEL_OBJ_NULL;
    size_t start = 0;
    // i runs one past the text so that the end closes the last component as a dot would. 'a.b' is
    // handled at i = 1 (prefix 'a', part 'a', no parent) and at i = 3 (prefix 'a.b', part 'b',
    // parent a).
    for (size_t i = 0; i <= full_len; ++i) {
        if (i < full_len && text[i] != '.') {
            continue;
        }
        // Components before the empty one have already been imported: 'a..b' fails only after a.
        if (i == start) {
            raise_no_module(full); // an empty component ("a..b", ".a")
        }
        qstr prefix = qstr_from_strn(text, i);
        qstr part = qstr_from_strn(text + start, i - start);
        kel_obj_t sub = import_component(prefix, part, module);
        // Binds the sub-module as an attribute of its package, so that a.b works after `import
        // a.b`. A built-in package is skipped, since its map is fixed and already holds the
        // attribute.
        if (module != KEL_OBJ_NULL && !kel_obj_module_get_globals(module)->map.is_fixed) {
            kel_obj_dict_store(
                KEL_OBJ_FROM_PTR(kel_obj_module_get_globals(module)), KEL_OBJ_NEW_QSTR(part), sub);
        }
        module = sub;
        if (top == KEL_OBJ_NULL) {
            top = sub;
        }
        start = i + 1;
    }
    // `import a.b` passes None and gets a, through which b is reached; `from a.b import c` passes
    // a fromlist and gets a.b.
    return fromlist == kel_const_none ? top : module;
}
