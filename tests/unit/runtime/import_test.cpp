// Module objects and import of built-in modules: the registry, module
// attributes (globals, __dict__, module __getattr__, builtins override and
// sys.path), printing, __import__ names and levels, and ImportError.
#include "py/builtin.h"
#include "py/objfun.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using ImportTest = RuntimeTest;

// Exercises module objects and __import__ against the VM's registry of loaded modules. Most tests
// create modules by hand with kel_obj_new_module, which registers them, so a later import finds
// them by name without a file. This helper fills in the five __import__ arguments (name, globals,
// locals, fromlist, level) and passes None for globals; tests of relative imports that need an
// importing module build the arguments themselves.
kel_obj_t import(const char *name, kel_obj_t fromlist = kel_const_none, int level = 0) {
    kel_obj_t args[5] = {str(name), kel_const_none, kel_const_none, fromlist, small(level)};
    return kel_builtin___import__(5, args);
}

TEST_F(ImportTest, NewModuleIsRegisteredOnceWithItsName) {
    kel_obj_t m = kel_obj_new_module(qstr_from_str("mod"));
    // The second call finds the registered name and returns the same object, not a fresh module.
    EXPECT_EQ(kel_obj_new_module(qstr_from_str("mod")), m);
    EXPECT_EQ(repr(m), "<module 'mod'>");
    EXPECT_EQ(kel_load_attr(m, KEL_QSTR___name__), q(qstr_from_str("mod")));
    // Object identity is compared, so __dict__ must be the live globals dictionary and not a copy.
    EXPECT_EQ(kel_load_attr(m, KEL_QSTR___dict__), KEL_OBJ_FROM_PTR(kel_obj_module_get_globals(m)));
    kel_store_attr(m, KEL_QSTR___file__, str("mod.py"));
    EXPECT_EQ(repr(m), "<module 'mod' from 'mod.py'>");
    EXPECT_EQ(
        kel_obj_dict_get(KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_loaded_modules_dict)), q(qstr_from_str("mod"))),
        m);
}

TEST_F(ImportTest, ModuleAttributesLiveInItsGlobals) {
    kel_obj_t m = kel_obj_new_module(qstr_from_str("mod"));
    kel_store_attr(m, qstr_from_str("x"), small(1));
    EXPECT_EQ(kel_load_attr(m, qstr_from_str("x")), small(1));
    kel_delete_attr(m, qstr_from_str("x"));
    EXPECT_EQ(raised_text([&] { kel_load_attr(m, qstr_from_str("x")); }),
        "AttributeError: 'module' object has no attribute 'x'");
    // A failed delete surfaces as the dictionary's KeyError, unlike the failed load above, which
    // gives an AttributeError.
    EXPECT_EQ(raised_text([&] { kel_delete_attr(m, qstr_from_str("x")); }), "KeyError: x");
}

kel_obj_t module_getattr(kel_obj_t name) {
    return tuple({q(qstr_from_str("got")), name});
}
KEL_DEFINE_CONST_FUN_OBJ_1(module_getattr_obj, module_getattr);

TEST_F(ImportTest, ModuleLevelGetattrAnswersMissingNames) {
    kel_obj_t m = kel_obj_new_module(qstr_from_str("mod"));
    // The hook is an ordinary global of the module and is called with the missing name alone,
    // without the module as an argument.
    kel_store_attr(m, KEL_QSTR___getattr__, KEL_OBJ_FROM_PTR(&module_getattr_obj));
    EXPECT_EQ(repr(kel_load_attr(m, qstr_from_str("anything"))), "('got', 'anything')");
}

TEST_F(ImportTest, MainModuleIsTheMainDict) {
    kel_obj_t m = import("__main__");
    // Compares addresses: the module wraps the VM's own main dictionary, so the global stored next
    // shows up as an attribute.
    EXPECT_EQ(kel_obj_module_get_globals(m), &KEL_STATE_VM(dict_main));
    kel_store_global(qstr_from_str("x"), small(3));
    EXPECT_EQ(kel_load_attr(m, qstr_from_str("x")), small(3));
}

TEST_F(ImportTest, UnknownModulesRaiseImportErrorNamingThem) {
    EXPECT_EQ(raised_text([] { import("nosuchmod"); }), "ImportError: no module named 'nosuchmod'");
    EXPECT_EQ(raised_text([] { import("__main__.sub"); }), "ImportError: no module named '__main__.sub'");
    EXPECT_EQ(raised_text([] { import(""); }), "ValueError: ");
    EXPECT_EQ(raised_text([] { import("x", kel_const_none, -1); }), "ValueError: ");
    // A relative import from the top-level module has nowhere to go.
    EXPECT_EQ(raised_text([] { import("x", kel_const_none, 1); }).rfind("ImportError", 0), 0u);
}

// Level 1 drops the last part of a plain module's __name__: "pkg.sub" becomes "pkg", and adding
// "x" gives "pkg.x". Both modules are registered beforehand so that the lookup can succeed.
TEST_F(ImportTest, RelativeImportResolvesAgainstTheImporter) {
    // In module pkg.sub (not a package) `from . import x` means pkg.x; the
    // registry answers it.
    kel_obj_t x = kel_obj_new_module(qstr_from_str("pkg.x"));
    kel_obj_t pkg = kel_obj_new_module(qstr_from_str("pkg"));
    kel_obj_t globals = kel_obj_new_dict(1);
    kel_obj_dict_store(globals, q(KEL_QSTR___name__), str("pkg.sub"));
    kel_obj_t args[5] = {str(""), globals, kel_const_none, tuple({q(qstr_from_str("x"))}), small(1)};
    EXPECT_EQ(kel_builtin___import__(5, args), pkg);
    // The fromlist is still set, so the call returns the sub-module pkg.x itself and not the top
    // package.
    args[0] = str("x");
    EXPECT_EQ(kel_builtin___import__(5, args), x);
    // In the package itself (__path__ present) the level counts from the package.
    kel_obj_dict_store(globals, q(KEL_QSTR___name__), str("pkg"));
    // With __path__ present, level 1 drops nothing: "pkg" stays "pkg", and "x" again resolves to
    // "pkg.x".
    kel_obj_dict_store(globals, q(KEL_QSTR___path__), str("pkg"));
    EXPECT_EQ(kel_builtin___import__(5, args), x);
    // Importing a.b returns a without a fromlist, a.b with one.
    EXPECT_EQ(import("pkg.x"), pkg);
    EXPECT_EQ(import("pkg.x", tuple({q(qstr_from_str("y"))})), x);
    // Nothing in the test stores x on pkg by hand; the imports above did it.
    EXPECT_EQ(kel_load_attr(pkg, qstr_from_str("x")), x) << "the sub-module is stored in its parent";
    // The globals argument must be a dictionary, so an integer there raises TypeError.
    args[1] = small(1);
    EXPECT_EQ(raised_text([&] { kel_builtin___import__(5, args); }), "TypeError: ");
}

TEST_F(ImportTest, ImportFromAndImportAll) {
    kel_obj_t m = kel_obj_new_module(qstr_from_str("mod"));
    kel_store_attr(m, qstr_from_str("x"), small(1));
    kel_store_attr(m, qstr_from_str("_hidden"), small(2));
    EXPECT_EQ(kel_import_from(m, qstr_from_str("x")), small(1));
    EXPECT_EQ(
        raised_text([&] { kel_import_from(m, qstr_from_str("y")); }), "ImportError: can't import name y");
    // Copies the module's names into the current namespace but leaves out those that start with an
    // underscore, so x resolves afterwards and _hidden does not.
    kel_import_all(m);
    EXPECT_EQ(kel_load_name(qstr_from_str("x")), small(1));
    // rfind with position 0 can match only at the start, so this tests the prefix and ignores the
    // rest of the message.
    EXPECT_EQ(raised_text([] { kel_load_name(qstr_from_str("_hidden")); }).rfind("NameError", 0), 0u);
}

TEST_F(ImportTest, BuiltinModules) {
    EXPECT_EQ(kel_module_get_builtin(KEL_QSTR_builtins, false), KEL_OBJ_FROM_PTR(&kel_module_builtins));
    // The flag selects a different set of modules: builtins is found with false and not with true,
    // while errno below is found with true.
    EXPECT_EQ(kel_module_get_builtin(KEL_QSTR_builtins, true), KEL_OBJ_NULL);
    EXPECT_EQ(import("builtins"), KEL_OBJ_FROM_PTR(&kel_module_builtins));
    EXPECT_EQ(repr(import("builtins")), "<module 'builtins'>");
    EXPECT_EQ(import("usys"), import("sys"));
    EXPECT_EQ(kel_module_get_builtin(KEL_QSTR_errno, true), import("errno"));
    // The core's modules are listed; modules registered elsewhere join them.
    std::string names = repr(kel_module_builtin_names());
    // The quotes are part of each search text, so 'sys' cannot be matched by the tail of a longer
    // name such as 'usys'.
    for (const char *name :
        {"'__future__'", "'__main__'", "'builtins'", "'gc'", "'kel'", "'sys'", "'errno'"}) {
        EXPECT_NE(names.find(name), std::string::npos) << name << " in " << names;
    }
    // Assigning to builtins shadows the name everywhere.
    kel_obj_t b = import("builtins");
    // The store goes to an override that global lookup consults first. Loading len as a global
    // then gives 5, while loading it from the module still gives the original.
    kel_store_attr(b, KEL_QSTR_len, small(5));
    EXPECT_EQ(kel_load_global(KEL_QSTR_len), small(5));
    EXPECT_EQ(kel_load_attr(b, KEL_QSTR_len) != small(5), true) << "the table itself stays";
    // Deleting removes only the override, so the global lookup reaches the built-in len again.
    kel_delete_attr(b, KEL_QSTR_len);
    EXPECT_NE(kel_load_global(KEL_QSTR_len), small(5));
}

} // namespace
} // namespace rttest
