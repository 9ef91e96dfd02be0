// Exception objects: construction, hierarchy and matching, attributes,
// traceback records, the emergency objects, MemoryError texts and the raise
// operand preparation.
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::exception;
using kel_test::str;

using ExcObjectTest = kel_test::VmTestOf<kel_test::core_config>;

// Loads attribute attr through the exception attr slot; KEL_OBJ_NULL if absent.
kel_obj_t load(kel_obj_t exc, qstr attr) {
    // In the attribute slot's protocol a null dest[0] asks for a load, and a value that is found
    // is written back there. An absent attribute therefore leaves the null in place, which is what
    // the tables below expect for it.
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// Stores value; returns true when the slot accepted the store.
bool store(kel_obj_t exc, qstr attr, kel_obj_t value) {
    // A sentinel in dest[0] with a value in dest[1] asks for a store. The slot answers by clearing
    // dest[0], so a refused store leaves the sentinel there and this returns false, as happens for
    // args further down.
    kel_obj_t dest[2] = {KEL_OBJ_SENTINEL, value};
    kel_obj_exception_attr(exc, attr, dest);
    return dest[0] == KEL_OBJ_NULL;
}

// Each row is matched twice, once through an instance and once through the type object itself,
// because the match function takes either as its first operand.
TEST_F(ExcObjectTest, HierarchyAndMatching) {
    struct row {
        const kel_obj_type_t *type;
        const kel_obj_type_t *base;
        bool matches;
    };
    // Matching goes only from a class up to its bases. ValueError and TypeError are siblings and
    // do not match, and an OSError is not a ConnectionError even though the two are related.
    // KeyboardInterrupt and SystemExit must stay outside Exception, so that a handler for
    // Exception does not catch them.
    const row rows[] = {
        {&kel_type_ZeroDivisionError, &kel_type_ArithmeticError, true},
        {&kel_type_ZeroDivisionError, &kel_type_Exception, true},
        {&kel_type_ZeroDivisionError, &kel_type_BaseException, true},
        {&kel_type_KeyError, &kel_type_LookupError, true},
        {&kel_type_BrokenPipeError, &kel_type_OSError, true},
        {&kel_type_NotImplementedError, &kel_type_RuntimeError, true},
        {&kel_type_IndentationError, &kel_type_SyntaxError, true},
        {&kel_type_UnicodeError, &kel_type_ValueError, true},
        {&kel_type_FutureWarning, &kel_type_Warning, true},
        {&kel_type_KeyboardInterrupt, &kel_type_Exception, false},
        {&kel_type_ReloadException, &kel_type_BaseException, true},
        {&kel_type_SystemExit, &kel_type_Exception, false},
        {&kel_type_ValueError, &kel_type_TypeError, false},
        {&kel_type_OSError, &kel_type_ConnectionError, false},
    };
    for (const row &r : rows) {
        kel_obj_t inst = exception(r.type, {});
        EXPECT_EQ(kel_obj_exception_match(inst, r.base), r.matches) << qstr_str(r.type->name);
        EXPECT_EQ(kel_obj_exception_match(KEL_OBJ_FROM_PTR(r.type), r.base), r.matches)
            << qstr_str(r.type->name) << " as a type";
    }
    // An operand that is neither an exception nor a type gives a plain false and raises nothing.
    EXPECT_FALSE(kel_obj_exception_match(KEL_OBJ_NEW_SMALL_INT(3), &kel_type_Exception));
}

// The type test and the instance test must exclude each other: the class answers only to the first
// and its instance only to the second. An ordinary type such as int and the None object are turned
// away too.
TEST_F(ExcObjectTest, TypeAndInstanceTests) {
    kel_obj_t type = KEL_OBJ_FROM_PTR(&kel_type_ValueError);
    kel_obj_t inst = exception(&kel_type_ValueError, {});
    EXPECT_TRUE(kel_obj_is_exception_type(type));
    EXPECT_FALSE(kel_obj_is_exception_type(inst));
    EXPECT_FALSE(kel_obj_is_exception_type(KEL_OBJ_FROM_PTR(&kel_type_int)));
    EXPECT_TRUE(kel_obj_is_exception_instance(inst));
    EXPECT_TRUE(kel_obj_is_native_exception_instance(inst));
    EXPECT_FALSE(kel_obj_is_exception_instance(type));
    EXPECT_FALSE(kel_obj_is_exception_instance(kel_const_none));
}

TEST_F(ExcObjectTest, ConstructorCopiesArgsAndRefusesKeywords) {
    kel_obj_t args[2] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(2)};
    kel_obj_t e = kel_obj_exception_make_new(&kel_type_ValueError, 2, 0, args);
    // The caller's array is overwritten after construction. The exception must still show 1, so
    // its tuple holds a copy and the array may be short-lived.
    args[0] = KEL_OBJ_NEW_SMALL_INT(9);
    kel_obj_exception_t *native = kel_obj_exception_get_native(e);
    ASSERT_EQ(native->args->len, 2u);
    EXPECT_EQ(native->args->items[0], KEL_OBJ_NEW_SMALL_INT(1));
    // A new exception starts with the shared constant traceback instead of one of its own, so
    // creating it costs no traceback memory.
    EXPECT_EQ(native->traceback, &kel_const_empty_traceback_obj);
    // With no arguments the shared empty tuple is used in the same way. The casts compare bare
    // addresses.
    EXPECT_EQ((const void *)kel_obj_exception_get_native(exception(&kel_type_ValueError, {}))->args,
        (const void *)&kel_const_empty_tuple_obj);

    // Keywords follow the positional arguments as name and value pairs, and the keyword count
    // counts pairs. One positional and one keyword therefore take three array items.
    kel_obj_t kw[3] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_QSTR(KEL_QSTR_args), kel_const_none};
    kel_obj_t exc = catch_raise([&] { kel_obj_exception_make_new(&kel_type_ValueError, 1, 1, kw); });
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_TypeError));
}

// The value of an exception is its first argument, and None stands in when there is none, so a
// caller never has to check the tuple length first.
TEST_F(ExcObjectTest, GetValueIsFirstArgOrNone) {
    EXPECT_EQ(kel_obj_exception_get_value(exception(&kel_type_StopIteration, {})), kel_const_none);
    EXPECT_EQ(kel_obj_exception_get_value(exception(&kel_type_StopIteration, {KEL_OBJ_NEW_SMALL_INT(5)})),
        KEL_OBJ_NEW_SMALL_INT(5));
}

TEST_F(ExcObjectTest, LoadAttributes) {
    kel_obj_t i = KEL_OBJ_NEW_SMALL_INT(2);
    kel_obj_t a = str("a"), b = str("b"), c = str("c"), d = str("d");
    kel_obj_t os1 = exception(&kel_type_OSError, {i});
    kel_obj_t os2 = exception(&kel_type_OSError, {i, a});
    // The arguments map by position: errno, strerror, filename, then one that is skipped, then
    // filename2. Here c sits in the skipped place, so no row expects it and filename2 gives d.
    kel_obj_t os5 = exception(&kel_type_TimeoutError, {i, a, b, c, d});
    // No text is known for error 777, so its strerror loads as None instead of failing.
    kel_obj_t os_unknown = exception(&kel_type_OSError, {KEL_OBJ_NEW_SMALL_INT(777)});
    kel_obj_t none = kel_const_none;

    struct row {
        kel_obj_t exc;
        qstr attr;
        kel_obj_t expected; // KEL_OBJ_NULL: attribute not found
    };
    // Two kinds of absence are kept apart. An OSError with too few arguments has the attribute but
    // gives None, while a class that does not define the attribute at all, such as ValueError with
    // errno or value, gives the null that means not found.
    const row rows[] = {
        {os1, KEL_QSTR_errno, i},
        {os1, KEL_QSTR_filename, none},
        {os1, KEL_QSTR_filename2, none},
        {os2, KEL_QSTR_strerror, a},
        {os5, KEL_QSTR_errno, i},
        {os5, KEL_QSTR_strerror, a},
        {os5, KEL_QSTR_filename, b},
        {os5, KEL_QSTR_filename2, d},
        {os_unknown, KEL_QSTR_strerror, none},
        {exception(&kel_type_OSError, {}), KEL_QSTR_errno, none},
        {exception(&kel_type_OSError, {}), KEL_QSTR_strerror, none},
        {exception(&kel_type_ValueError, {i}), KEL_QSTR_errno, KEL_OBJ_NULL},
        {exception(&kel_type_StopIteration, {i}), KEL_QSTR_value, i},
        {exception(&kel_type_StopIteration, {}), KEL_QSTR_value, none},
        {exception(&kel_type_ValueError, {i}), KEL_QSTR_value, KEL_OBJ_NULL},
        {os1, KEL_QSTR___cause__, none},
        {os1, KEL_QSTR___context__, none},
        {os1, KEL_QSTR___suppress_context__, kel_const_false},
        {os1, KEL_QSTR___traceback__, none},
        {os1, KEL_QSTR_append, KEL_OBJ_NULL},
    };
    // The rows carry no names, so the row index is printed to tell which one failed.
    for (size_t k = 0; k < KEL_ARRAY_SIZE(rows); ++k) {
        EXPECT_EQ(load(rows[k].exc, rows[k].attr), rows[k].expected) << "row " << k;
    }
    // With only an error number given, strerror is looked up from the number. It is compared by
    // text because there is no argument object to compare it with.
    kel_obj_t strerror = load(os1, KEL_QSTR_strerror);
    EXPECT_STREQ(kel_obj_str_get_str(strerror), "No such file or directory");
    kel_obj_t args = load(os2, KEL_QSTR_args);
    // Loading args hands out the exception's own tuple and not a copy, hence the comparison by
    // identity.
    EXPECT_EQ(args, KEL_OBJ_FROM_PTR(kel_obj_exception_get_native(os2)->args));
}

TEST_F(ExcObjectTest, StoreCauseContextSuppressAndTraceback) {
    kel_obj_t e = exception(&kel_type_ValueError, {});
    kel_obj_t other = exception(&kel_type_KeyError, {});

    // Even a None cause sets the suppress flag, which is how "raise X from None" hides the
    // context.
    EXPECT_TRUE(store(e, KEL_QSTR___cause__, kel_const_none));
    EXPECT_EQ(load(e, KEL_QSTR___suppress_context__), kel_const_true)
        << "storing a cause suppresses the context";

    EXPECT_TRUE(store(e, KEL_QSTR___cause__, other));
    EXPECT_EQ(load(e, KEL_QSTR___cause__), other);
    EXPECT_TRUE(store(e, KEL_QSTR___context__, other));
    EXPECT_EQ(load(e, KEL_QSTR___context__), other);
    // The stored value is reduced to a truth value: the integer 0 goes in and the False object
    // comes out. It also undoes the flag that the cause stores above had set.
    EXPECT_TRUE(store(e, KEL_QSTR___suppress_context__, KEL_OBJ_NEW_SMALL_INT(0)));
    EXPECT_EQ(load(e, KEL_QSTR___suppress_context__), kel_const_false);

    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (qstr attr : {(qstr)KEL_QSTR___cause__, (qstr)KEL_QSTR___context__, (qstr)KEL_QSTR___traceback__}) {
        // A value of the wrong type raises inside the slot instead of being refused through dest,
        // so it needs catch_raise and not the result of store. The message must name the
        // attribute, the None that is allowed and the type that was given.
        kel_obj_t exc = catch_raise([&] { store(e, attr, KEL_OBJ_NEW_SMALL_INT(5)); });
        ASSERT_NE(exc, KEL_OBJ_NULL) << qstr_str(attr);
        EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_TypeError));
        std::string text = exc_text(exc);
        EXPECT_NE(text.find(qstr_str(attr)), std::string::npos) << text;
        EXPECT_NE(text.find("None"), std::string::npos) << text;
        EXPECT_NE(text.find("int"), std::string::npos) << text;
    }
    // This is the other kind of refusal: nothing is raised and the sentinel is simply left in
    // place.
    EXPECT_FALSE(store(e, KEL_QSTR_args, kel_const_none)) << "args is not storable";

    // A traceback object is obtained by recording an entry on one exception and loading it from
    // there. It can then be attached to a different exception.
    kel_obj_exception_add_traceback(other, KEL_QSTR_args, 3, 0);
    kel_obj_t tb = load(other, KEL_QSTR___traceback__);
    ASSERT_NE(tb, kel_const_none);
    EXPECT_TRUE(store(e, KEL_QSTR___traceback__, tb));
    EXPECT_EQ(load(e, KEL_QSTR___traceback__), tb);
    EXPECT_TRUE(store(e, KEL_QSTR___traceback__, kel_const_none));
    EXPECT_EQ(load(e, KEL_QSTR___traceback__), kel_const_none);
}

// An entry is three consecutive values: file name, line and block name. One hundred entries
// therefore make 300 values.
TEST_F(ExcObjectTest, TracebackGrowsByOneTriple) {
    kel_obj_t e = exception(&kel_type_ValueError, {});
    for (size_t i = 0; i < 100; ++i) {
        kel_obj_exception_add_traceback(e, KEL_QSTR_args, i + 1, KEL_QSTR_value);
        // The pointer is read again in every round, because the first entry has to replace the
        // shared constant traceback, which cannot hold any.
        kel_obj_traceback_t *tb = kel_obj_exception_get_native(e)->traceback;
        ASSERT_EQ(tb->len, 3 * (i + 1));
        // The allocated size equals the used size after every call, so no spare room is kept. A
        // change to growth in larger steps would have to change this check.
        ASSERT_EQ(tb->alloc, 3 * (i + 1));
    }
    size_t n, *values;
    kel_obj_exception_get_traceback(e, &n, &values);
    ASSERT_EQ(n, 300u);
    EXPECT_EQ(values[0], (size_t)KEL_QSTR_args);
    EXPECT_EQ(values[1], 1u);
    // This is the line number of the last entry: entry 99 starts at value 297 and its line is the
    // next one, 298.
    EXPECT_EQ(values[299 - 1], 100u);

    kel_obj_exception_clear_traceback(e);
    kel_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(load(e, KEL_QSTR___traceback__), kel_const_none);
}

TEST_F(ExcObjectTest, EmergencyObjectsWhenNoMemory) {
    gc_lock(); // every allocation now fails
    kel_obj_t e = kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("lost"));
    // With the heap locked no new object can be made, so the caller gets the one kept in the VM
    // state. It is compared by address because any other object would mean an allocation took
    // place.
    EXPECT_EQ(KEL_OBJ_TO_PTR<kel_obj_exception_t>(e), &kel_state_ctx.vm.kel_emergency_exception_obj);
    kel_obj_exception_add_traceback(e, KEL_QSTR_args, 1, 0);
    // Adding an entry needs memory as well, so the exception is switched to the emergency
    // traceback, which stays empty here.
    EXPECT_EQ(kel_obj_exception_get_native(e)->traceback, &kel_state_ctx.vm.kel_emergency_traceback_obj);
    size_t len, *values;
    kel_obj_exception_get_traceback(e, &len, &values);
    EXPECT_EQ(len, 0u) << "entries are dropped silently";
    // Raising still works and gives the emergency object to the handler.
    kel_obj_t raised = catch_raise([] { kel_raise_TypeError(KEL_ERROR_TEXT("x")); });
    gc_unlock();
    EXPECT_EQ(KEL_OBJ_TO_PTR<kel_obj_exception_t>(raised), &kel_state_ctx.vm.kel_emergency_exception_obj);
    // This is the same object as e above, which was a ValueError. The later raise has overwritten
    // its type, so the emergency object describes only the latest failure.
    EXPECT_TRUE(kel_obj_exception_match(raised, &kel_type_TypeError));
    EXPECT_EQ(exc_text(raised), "TypeError: ") << "no memory for the text: no arguments";
}

TEST_F(ExcObjectTest, MemoryErrorTexts) {
    // The failure function is called directly, so no real allocation of 100 bytes is attempted.
    // The text depends on the lock state at the moment of the call.
    kel_obj_t exc = catch_raise([] { m_malloc_fail(100); });
    EXPECT_EQ(exc_text(exc), "MemoryError: memory allocation failed, allocating 100 bytes");

    gc_lock();
    exc = catch_raise([] { m_malloc_fail(100); });
    gc_unlock();
    // When the heap is locked the byte count is left out, since the size of the request is not the
    // reason it failed.
    EXPECT_EQ(exc_text(exc), "MemoryError: memory allocation failed, heap is locked");
}

TEST_F(ExcObjectTest, MessageFormattingGrowsBeyondFormatLength) {
    // The text is 299 characters and a terminator. The format string has only 12 characters but
    // the result has 299 + 12 = 311, so a buffer sized from the format must grow while the message
    // is being written.
    char long_text[300];
    memset(long_text, 'z', sizeof(long_text) - 1);
    long_text[sizeof(long_text) - 1] = '\0';
    // The %q conversion takes an interned string and prints its name. The cast makes the variable
    // argument exactly the type that conversion reads.
    kel_obj_t e = kel_obj_new_exception_msg_varg(
        &kel_type_ValueError, KEL_ERROR_TEXT("%s and %d %q"), long_text, 42, (qstr)KEL_QSTR_args);
    EXPECT_EQ(exc_text(e), "ValueError: " + std::string(long_text) + " and 42 args");
    kel_obj_t msg = kel_obj_exception_get_value(e);
    EXPECT_NE(kel_obj_str_get_hash(msg), 0u);
}

TEST_F(ExcObjectTest, RaiseHelpers) {
    // Lambdas without captures convert to plain function pointers, so each row can hold its own
    // raise call. Everything a call needs must therefore be written inside its body.
    struct row {
        const char *expected;
        void (*raise)();
    };
    // A null message, or a null StopIteration value, means no arguments at all, and the text then
    // ends right after the colon and space. The OSError row gives only the number 5 and gets its
    // text from the error table.
    const row rows[] = {
        {"ValueError: v", [] { kel_raise_ValueError(KEL_ERROR_TEXT("v")); }},
        {"TypeError: t 3", [] { kel_raise_TypeError_varg(KEL_ERROR_TEXT("t %d"), 3); }},
        {"AttributeError: ", [] { kel_raise_AttributeError(nullptr); }},
        {"IndexError: i", [] { kel_raise_IndexError_varg(KEL_ERROR_TEXT("%c"), 'i'); }},
        {"NotImplementedError: n", [] { kel_raise_NotImplementedError(KEL_ERROR_TEXT("n")); }},
        {"OverflowError: big", [] { kel_raise_OverflowError_varg(KEL_ERROR_TEXT("big")); }},
        {"OSError: [Errno 5] Input/output error", [] { kel_raise_OSError(5); }},
        {"OSError: x", [] { kel_raise_OSError_msg(KEL_ERROR_TEXT("x")); }},
        {"StopIteration: ", [] { kel_raise_StopIteration(KEL_OBJ_NULL); }},
        {"StopIteration: 4", [] { kel_raise_StopIteration(KEL_OBJ_NEW_SMALL_INT(4)); }},
        {"RuntimeError: maximum recursion depth exceeded", [] { kel_raise_recursion_depth(); }},
        {"KeyError: 7", [] { kel_raise_type_arg(&kel_type_KeyError, KEL_OBJ_NEW_SMALL_INT(7)); }},
        {"RuntimeError: plain", [] { kel_raise_msg_str(&kel_type_RuntimeError, "plain"); }},
        {"TypeError: can't convert NoneType to int",
            [] { kel_raise_TypeError_int_conversion(kel_const_none); }},
    };
    for (const row &r : rows) {
        kel_obj_t exc = catch_raise(r.raise);
        // If a helper returned without raising there would be nothing to print, so the test stops
        // here and names the row.
        ASSERT_NE(exc, KEL_OBJ_NULL) << r.expected;
        EXPECT_EQ(exc_text(exc), r.expected);
    }
    // Only the type is checked here, which leaves the wording of the message free to change.
    kel_obj_t exc = catch_raise([] { kel_raise_ZeroDivisionError(); });
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_ZeroDivisionError));
}

TEST_F(ExcObjectTest, MakeRaiseObj) {
    kel_obj_t inst = exception(&kel_type_KeyError, {});
    // An instance is passed through unchanged, so its arguments and traceback survive a raise.
    EXPECT_EQ(kel_make_raise_obj(inst), inst);
    // A class is instantiated, which is what makes "raise IndexError" work without parentheses.
    kel_obj_t from_type = kel_make_raise_obj(KEL_OBJ_FROM_PTR(&kel_type_IndexError));
    EXPECT_EQ(kel_obj_get_type(from_type), &kel_type_IndexError);
    // For anything else the TypeError is returned and not raised, so the caller can raise whatever
    // comes back without a check.
    kel_obj_t bad = kel_make_raise_obj(KEL_OBJ_NEW_SMALL_INT(5));
    EXPECT_TRUE(kel_obj_exception_match(bad, &kel_type_TypeError));
}

TEST_F(ExcObjectTest, PrebuiltExceptionsAreReset) {
    kel_obj_exception_t *kbd = &kel_state_ctx.vm.kel_kbd_exception;
    // The prebuilt exceptions live in the VM state and are used again and again. The test leaves a
    // traceback and a cause that points back at itself, the sort of remains an earlier run could
    // leave, and initialisation must clear both.
    kel_obj_exception_add_traceback(KEL_OBJ_FROM_PTR(kbd), KEL_QSTR_args, 1, 0);
    kbd->cause = kbd;
    kel_exception_init();
    EXPECT_EQ(kbd->base.type, &kel_type_KeyboardInterrupt);
    EXPECT_EQ(kbd->traceback, &kel_const_empty_traceback_obj);
    EXPECT_EQ(kbd->cause, nullptr);
    EXPECT_EQ(kel_state_ctx.vm.kel_reload_exception.base.type, &kel_type_ReloadException);
}

} // namespace
