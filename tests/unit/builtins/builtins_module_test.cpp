// The core modules: sys values, exit and console streams, gc switches and
// figures, errno numbers and texts, kel.const.
#include "py/stream.h"
#include "tests/unit/builtins/builtins_fixture.h"

namespace blttest {
namespace {

using BuiltinsModuleTest = BuiltinsTest;

TEST_F(BuiltinsModuleTest, SysValues) {
    EXPECT_EQ(module_attr(kel_module_sys, "__name__"), KEL_OBJ_NEW_QSTR(KEL_QSTR_sys));
    kel_obj_t maxsize = module_attr(kel_module_sys, "maxsize");
    // The value does not fit the small-integer form, so it is an object of its own. That is why
    // the checks below compare its text and its numeric equality and not the object word.
    EXPECT_FALSE(KEL_OBJ_IS_SMALL_INT(maxsize));
    EXPECT_EQ(print_as(maxsize), "2147483647");
    EXPECT_TRUE(kel_obj_equal(maxsize, kel_obj_new_int_from_ll(2147483647)));
    EXPECT_EQ(print_as(module_attr(kel_module_sys, "version_info")), "(3, 4, 0)");
    EXPECT_EQ(print_as(module_attr(kel_module_sys, "platform")), "'Zephyr'");
    EXPECT_EQ(print_as(module_attr(kel_module_sys, "byteorder")), "'little'");
    std::string version = print_as(module_attr(kel_module_sys, "version"), PRINT_STR);
    // Only the start of the text is pinned down, because the rest varies with the build.
    EXPECT_EQ(version.rfind("3.4.0; Orrery ", 0), 0u) << version;
    EXPECT_NE(version.find(" on "), std::string::npos) << version;
    EXPECT_EQ(print_as(module_attr(kel_module_sys, "argv")), "[]");
    // The dictionary is embedded in the VM state, so its address is taken. The script sees the
    // live table of loaded modules, not a copy.
    EXPECT_EQ(
        module_attr(kel_module_sys, "modules"), KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_loaded_modules_dict)));
}

TEST_F(BuiltinsModuleTest, SysImplementationIsAnAttributeTuple) {
    kel_obj_t impl = module_attr(kel_module_sys, "implementation");
    kel_obj_t dest[2];
    kel_load_method(impl, KEL_QSTR_name, dest);
    EXPECT_EQ(print_as(dest[0]), "'orrery'");
    kel_load_method(impl, KEL_QSTR__kel, dest);
    // The same value is checked again below at index 3, which shows that names and positions reach
    // the same fields.
    EXPECT_EQ(dest[0], small(774));
    kel_load_method(impl, KEL_QSTR__machine, dest);
    EXPECT_EQ(print_as(dest[0], PRINT_STR), "Raspberry Pi Pico 2 with rp2350a");
    EXPECT_EQ(kel_obj_len(impl), small(4));
    EXPECT_EQ(kel_obj_subscr(impl, small(3), KEL_OBJ_SENTINEL), small(774));
    // Field names appear in the printed form, which an ordinary tuple does not have.
    EXPECT_EQ(print_as(impl).rfind("(name='orrery', version=(", 0), 0u) << print_as(impl);
}

TEST_F(BuiltinsModuleTest, SysExitRaisesSystemExit) {
    kel_obj_t exit = module_attr(kel_module_sys, "exit");
    kel_obj_t exc = catch_raise([&] { call(exit, {small(3)}); });
    // Null means that nothing was raised, and the type lookup that follows needs a real object.
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_SystemExit);
    EXPECT_EQ(kel_obj_exception_get_value(exc), small(3));
    exc = catch_raise([&] { call(exit, {}); });
    // Without an argument the exception still answers with a value, None, so callers need no
    // separate case for it.
    EXPECT_EQ(kel_obj_exception_get_value(exc), kel_const_none);
}

TEST_F(BuiltinsModuleTest, ConsoleStreams) {
    kel_obj_t out = module_attr(kel_module_sys, "stdout");
    // Two slots hold the loaded method and the third is for the single argument of write.
    kel_obj_t dest[3];
    kel_load_method(out, KEL_QSTR_write, dest);
    dest[2] = str("via stdout\n");
    // The return value is the number of bytes written, and "via stdout\n" has 11.
    EXPECT_EQ(kel_call_method_n_kw(1, 0, dest), small(11));
    call(builtin("print"), {str("p")}, {{"file", module_attr(kel_module_sys, "stderr")}});
    // Both streams end at the same console and keep the order of the calls.
    EXPECT_EQ(console_out.str(), "via stdout\np\n");
    console_in = "typed\nmore";
    kel_load_method(module_attr(kel_module_sys, "stdin"), KEL_QSTR_readline, dest);
    // Unlike input, readline keeps the line end in its result.
    EXPECT_EQ(print_as(kel_call_method_n_kw(0, 0, dest)), "'typed\\n'");
    // The input stream cannot be written to, so printing to it fails instead of falling back to
    // the console.
    EXPECT_EQ(raised_type([&] {
        call(builtin("print"), {str("x")}, {{"file", module_attr(kel_module_sys, "stdin")}});
    }),
        &kel_type_OSError);
}

TEST_F(BuiltinsModuleTest, PrintException) {
    kel_obj_t sio = call(KEL_OBJ_FROM_PTR(&kel_type_stringio), {});
    kel_obj_t exc = kel_obj_new_exception_arg1(&kel_type_ValueError, str("bad"));
    call(module_attr(kel_module_sys, "print_exception"), {exc, sio});
    kel_obj_t dest[2];
    kel_load_method(sio, KEL_QSTR_getvalue, dest);
    // The exception was built directly and never raised, so there are no traceback lines before
    // its text.
    EXPECT_EQ(print_as(kel_call_method_n_kw(0, 0, dest), PRINT_STR), "ValueError: bad\n");
}

TEST_F(BuiltinsModuleTest, GcSwitchAndFigures) {
    kel_obj_t isenabled = module_attr(kel_module_gc, "isenabled");
    EXPECT_EQ(call(isenabled, {}), kel_const_true);
    call(module_attr(kel_module_gc, "disable"), {});
    EXPECT_EQ(call(isenabled, {}), kel_const_false);
    // The collector is switched on again so that the rest of the test runs with it working.
    call(module_attr(kel_module_gc, "enable"), {});
    EXPECT_EQ(call(isenabled, {}), kel_const_true);

    // Collecting first clears garbage from the baseline, so the later rise comes from memory still
    // in use.
    call(module_attr(kel_module_gc, "collect"), {});
    kel_int_t used = kel_obj_get_int(call(module_attr(kel_module_gc, "mem_alloc"), {}));
    kel_int_t free_bytes = kel_obj_get_int(call(module_attr(kel_module_gc, "mem_free"), {}));
    EXPECT_GT(free_bytes, 0);
    kel_obj_t keep = kel_obj_new_list(100, nullptr);
    // Just a rise is checked, since the exact figure depends on how the heap rounds sizes.
    EXPECT_GT(kel_obj_get_int(call(module_attr(kel_module_gc, "mem_alloc"), {})), used);
    // Reading keep after the measurement keeps the list referenced while the figure is taken.
    EXPECT_NE(keep, KEL_OBJ_NULL);
}

TEST_F(BuiltinsModuleTest, ErrnoNumbersAndTexts) {
    EXPECT_EQ(module_attr(kel_module_errno, "ENOENT"), small(2));
    EXPECT_EQ(module_attr(kel_module_errno, "ENOTCONN"), small(128));
    EXPECT_EQ(module_attr(kel_module_errno, "EOPNOTSUPP"), small(95));
    // This dictionary runs the other way from the module's attributes, from number to name.
    kel_obj_dict_t *codes = KEL_OBJ_TO_PTR<kel_obj_dict_t>(module_attr(kel_module_errno, "errorcode"));
    kel_map_elem_t *e = kel_map_lookup(&codes->map, small(2), KEL_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(print_as(e->value), "'ENOENT'");
    EXPECT_EQ(kel_map_lookup(&codes->map, small(3), KEL_MAP_LOOKUP), nullptr);

    EXPECT_STREQ(qstr_str(kel_errno_to_str(11)), "EAGAIN");
    // A number without a name gives the null string index, so callers must test for it before
    // asking for the text.
    EXPECT_EQ(kel_errno_to_str(3), (qstr)KEL_QSTRnull);
    char buf[64];
    EXPECT_STREQ(kel_common_errno_to_str(2, buf, sizeof(buf)), "No such file or directory");
    // This number has a name but no longer text, so the name is returned.
    EXPECT_STREQ(kel_common_errno_to_str(11, buf, sizeof(buf)), "EAGAIN");
    // The fallback name has 6 characters and would not fit in 4 bytes either, so the result need
    // not point into buf. Callers have to use the returned pointer.
    EXPECT_STREQ(kel_common_errno_to_str(2, buf, 4), "ENOENT"); // text does not fit
    EXPECT_EQ(kel_common_errno_to_str(3, buf, sizeof(buf)), nullptr);
}

TEST_F(BuiltinsModuleTest, KelConstAndFuture) {
    // At run time const simply hands back its argument.
    EXPECT_EQ(call(module_attr(kel_module_kel, "const"), {small(7)}), small(7));
    EXPECT_EQ(module_attr(kel_module___future__, "annotations"), kel_const_true);
}

} // namespace
} // namespace blttest
