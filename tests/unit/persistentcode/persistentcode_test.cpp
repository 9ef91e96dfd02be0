// Precompiled module files: saving a compiled module and loading it back,
// and the loader's answers to files of other formats, with machine code, or
// cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/objdict.h"
#include "py/persistentcode.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// Compiles source to the bytes of a module file, loads such bytes back and runs them, and checks
// which files the loader refuses. save and load_and_run share only the byte vector and the
// interpreter state, including the thread's globals dictionary, where a module leaves its answer
// under the name result. Most tests save a good file first, then change or shorten a copy and
// compare the text that load_and_run returns. An exception comes back as text too, so success and
// failure are checked in the same way.
class PersistentCode : public kel_test::VmTest {
  protected:
    PersistentCode() : VmTest({.heap_bytes = 256 * 1024, .pystack_bytes = 8192}) {}

    // The file form of src compiled as module "m.py".
    std::vector<uint8_t> save(const char *src) {
        std::vector<uint8_t> bytes;
        kel_obj_t exc = kel_test::catch_raise([&] {
            qstr name = qstr_from_str("m.py");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src, strlen(src), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            // The context starts zeroed and receives just its type and globals. The compiler and
            // kel_raw_code_save must get the same context, since the saved code refers to what was
            // compiled into it.
            kel_module_context_t *context = m_new0(kel_module_context_t, 1);
            context->module.base.type = &kel_type_module;
            context->module.globals = KEL_STATE_THREAD(dict_globals);
            kel_raw_code_t *rc = kel_compile_to_raw_code(&tree, name, false, context);
            vstr_t out;
            vstr_init(&out, 64);
            kel_raw_code_save(rc, context, &out);
            // Copies the bytes out before vstr_clear releases the buffer. The vector lives outside
            // the lambda, so it outlasts the protected call.
            bytes.assign(out.buf, out.buf + out.len);
            vstr_clear(&out);
        });
        // Not fatal, because a function that returns a value cannot use ASSERT. After a failure
        // the vector may be empty, so callers have to check it before indexing.
        EXPECT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
        return bytes;
    }

    // Loads and runs a file; what it printed, or "Type: message" of what it raised.
    std::string load_and_run(const std::vector<uint8_t> &bytes) {
        std::string out;
        kel_obj_t exc = kel_test::catch_raise([&] {
            kel_compiled_module_t cm;
            cm.context = m_new0(kel_module_context_t, 1);
            cm.context->module.base.type = &kel_type_module;
            cm.context->module.globals = KEL_STATE_THREAD(dict_globals);
            // cm.context has to be filled in before this call. Loading supplies cm.rc, which the
            // next line wraps in a function and calls to run the module body.
            kel_raw_code_load_mem(bytes.data(), bytes.size(), &cm);
            kel_call_function_0(kel_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
            kel_obj_t r = kel_obj_dict_get(
                KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals)), KEL_OBJ_NEW_QSTR(qstr_from_str("result")));
            out = kel_test::print_as(r, PRINT_STR);
        });
        return exc == KEL_OBJ_NULL ? out : kel_test::exc_text(exc);
    }
};

// Covers a generator, a keyword-only default with a nested tuple, an integer beyond the small
// range, a float, bytes, empty strings and the constant singletons, so one round trip passes
// through many kinds of saved constant.
const char *kProgram =
    "def gen(n):\n"
    "    for i in range(n):\n"
    "        yield i * 2\n"
    "class C:\n"
    "    def f(self, *, k=(1, (2, 'x'))):\n"
    "        return k\n"
    "big = 12345678901234567890\n"
    "result = (list(gen(3)), C().f(), big, 2.5, b'by', '', b'', None, True, ..., 'long name ' * 2)\n";

TEST_F(PersistentCode, SavedModuleLoadsAndRuns) {
    std::vector<uint8_t> bytes = save(kProgram);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 'O');
    EXPECT_EQ(bytes[1], 6);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 31);
    EXPECT_EQ(load_and_run(bytes),
        "([0, 2, 4], (1, (2, 'x')), 12345678901234567890, 2.5, b'by', '', b'', None, True, "
        "Ellipsis, 'long name long name ')");
}

TEST_F(PersistentCode, HeaderChecks) {
    std::vector<uint8_t> good = save("result = 7\n");
    // Proves that the unchanged file works, so a different answer below must come from the one
    // altered byte.
    ASSERT_EQ(load_and_run(good), "7");
    struct Case {
        size_t offset;
        uint8_t value;
        const char *want;
    };
    // In byte 2 the low two bits are the sub-version and the bits above them mark native code. (5
    // << 2) | 3 is 23: native with the expected sub-version 3, so it gets the native message. (5
    // << 2) | 1 is 21: the sub-version is wrong, and that answer takes precedence. 0x40 has
    // sub-version 0 and fares the same.
    const Case cases[] = {
        {0, 'K', "ValueError: file was made for another interpreter's format"},
        {0, 'X', "ValueError: incompatible .kel file"},
        {1, 5, "ValueError: incompatible .kel file"},
        {1, 7, "ValueError: incompatible .kel file"},
        {3, 32, "ValueError: incompatible .kel file"},
        {2, 0, "7"}, // sub-version checked for native files only
        {2, (5 << 2) | 3, "ValueError: native code in .kel file not supported"},
        {2, (5 << 2) | 1, "ValueError: incompatible .kel file"},
        {2, 0x80 | 3, "ValueError: native code in .kel file not supported"},
        {2, 0x40, "ValueError: incompatible .kel file"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        EXPECT_EQ(load_and_run(bytes), c.want) << "offset " << c.offset << " value " << (int)c.value;
    }
}

TEST_F(PersistentCode, TruncatedAndInvalidFilesAreRejected) {
    std::vector<uint8_t> good = save("result = ('a', 1.5, 10 ** 30)\n");
    // Tries every proper prefix, from empty to one byte short. The loader therefore has to notice
    // the end of the data at any read, and the last byte must matter too.
    for (size_t len = 0; len < good.size(); len++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + len);
        EXPECT_EQ(load_and_run(cut), "ValueError: incompatible .kel file") << "length " << len;
    }
    // Hand-made files: tag 0 and tag 11 are not loadable; a static qstr
    // needs no text; a raw code of another kind is refused.
    struct Case {
        std::vector<uint8_t> bytes;
        const char *want;
    };
    const Case cases[] = {
        {{'O', 6, 3, 31, 1, 1, 3, 0}, "ValueError: incompatible .kel file"},
        {{'O', 6, 3, 31, 1, 1, 3, 11}, "ValueError: incompatible .kel file"},
        {{'O', 6, 3, 31, 1, 0, 3, (8 << 3) | 1}, "ValueError: incompatible .kel file"},
        {{'O', 6, 3, 31, 1, 0, 0xff}, "ValueError: incompatible .kel file"}, // qstr past the static pool
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load_and_run(c.bytes), c.want);
    }
}

TEST_F(PersistentCode, BadNumberTextIsAValueError) {
    // One object: an int entry whose text is not a number.
    std::vector<uint8_t> bytes = {'O', 6, 3, 31, 1, 1, 3, 7, 2, 'z', 'z'};
    std::string got = load_and_run(bytes);
    // rfind with position 0 can match only at the start, so this tests the exception's type and
    // leaves the wording of the message open.
    EXPECT_EQ(got.rfind("ValueError", 0), 0u) << got;
}

} // namespace
