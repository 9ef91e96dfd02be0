// Interpreter start-up state and name lookup: locals, globals, the built-ins
// override and the builtins table, NameError and KeyError on deletion.
#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using NamesTest = RuntimeTest;

// Checks how names are bound and resolved in a freshly started interpreter. The tests bind values
// through the store calls or by writing a dict directly, then read them back through kel_load_name
// and kel_load_global. The dicts reachable from KEL_STATE_VM are the state shared with the
// runtime, and failing lookups run inside raised_text so the exception can be compared as text.
TEST_F(NamesTest, StartsWithMainDictAsGlobalsAndLocals) {
    EXPECT_EQ(kel_globals_get(), &KEL_STATE_VM(dict_main));
    EXPECT_EQ(kel_locals_get(), &KEL_STATE_VM(dict_main));
    EXPECT_EQ(repr(KEL_OBJ_FROM_PTR(&KEL_STATE_VM(dict_main))), "{'__name__': '__main__'}");
    EXPECT_EQ(kel_obj_dict_len(KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_loaded_modules_dict))), 0u);
    EXPECT_EQ(repr(KEL_STATE_VM(sys_mutable)[0]), "['']");
    EXPECT_EQ(repr(KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_sys_argv_obj))), "[]");
    EXPECT_EQ(KEL_STATE_VM(kel_module_builtins_override_dict), nullptr);
}

TEST_F(NamesTest, LocalsThenGlobalsThenOverrideThenBuiltins) {
    kel_obj_t locals = kel_obj_new_dict(0);
    kel_store_global(qstr_from_str("x"), small(1));
    kel_store_global(qstr_from_str("y"), small(2));
    // Only the locals change here: x = 1 and y = 2 stay in the main dict, while the next
    // kel_store_name writes to the new one.
    kel_locals_set(KEL_OBJ_TO_PTR<kel_obj_dict_t>(locals));
    kel_store_name(qstr_from_str("x"), small(10));

    EXPECT_EQ(kel_load_name(qstr_from_str("x")), small(10)); // locals shadow globals
    EXPECT_EQ(kel_load_name(qstr_from_str("y")), small(2));
    EXPECT_EQ(kel_load_global(qstr_from_str("x")), small(1)); // globals skip locals

    // The override dict answers before the builtins table, after globals.
    kel_obj_t override = kel_obj_new_dict(1);
    kel_obj_dict_store(override, q(qstr_from_str("z")), small(3));
    KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(override);
    EXPECT_EQ(kel_load_name(qstr_from_str("z")), small(3));
    // z is now 3 in the override dict and 4 in the globals, so reading 4 shows that the override
    // counts only when the globals miss.
    kel_store_global(qstr_from_str("z"), small(4));
    EXPECT_EQ(kel_load_name(qstr_from_str("z")), small(4));
}

TEST_F(NamesTest, MissingNameRaisesNameErrorNamingIt) {
    EXPECT_EQ(
        raised_text([] { kel_load_name(qstr_from_str("nope")); }), "NameError: name 'nope' isn't defined");
    EXPECT_EQ(
        raised_text([] { kel_load_global(qstr_from_str("nope")); }), "NameError: name 'nope' isn't defined");
}

TEST_F(NamesTest, DeletingAnUnboundNameRaisesKeyError) {
    kel_store_global(qstr_from_str("x"), small(1));
    kel_delete_global(qstr_from_str("x"));
    EXPECT_EQ(raised_text([] { kel_load_global(qstr_from_str("x")); }), "NameError: name 'x' isn't defined");
    EXPECT_EQ(raised_text([] { kel_delete_global(qstr_from_str("x")); }), "KeyError: x");
    // Locals and globals are the same dict at this point, so deleting by name misses x just as the
    // global form does.
    EXPECT_EQ(raised_text([] { kel_delete_name(qstr_from_str("x")); }), "KeyError: x");
}

TEST_F(NamesTest, BuildClassComesFromTheOverrideDict) {
    kel_obj_t override = kel_obj_new_dict(1);
    KEL_STATE_VM(kel_module_builtins_override_dict) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(override);
    // The override dict is already installed, and the state points to it, so an entry added now is
    // still found. The 7 is only a marker that shows where the value came from.
    kel_obj_dict_store(override, q(KEL_QSTR___build_class__), small(7));
    EXPECT_EQ(kel_load_build_class(), small(7));
}

} // namespace
} // namespace rttest
