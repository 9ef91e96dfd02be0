// The C-level string interfaces: construction with the UTF-8 check,
// interning of made strings, equality, and the character classes.
#include "py/unicode.h"
#include "py/vstr.h"
#include "tests/unit/strings/strings_fixture.h"

namespace strtest {
namespace {

TEST_F(StrTest, Utf8CheckAcceptsWholeSequencesOnly) {
    struct {
        const char *bytes;
        bool valid;
    } cases[] = {
        {"abc", true},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},
        {"\xe2\x82", false},
        {"\x80", false},
        {"a\xbf", false},
        {"\xf8\x80\x80\x80\x80", false},
        {"\xc3\xa9\xa9", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_check((const byte *)c.bytes, strlen(c.bytes)), c.valid) << c.bytes;
    }
    EXPECT_TRUE(kel_test::raises(&kel_type_UnicodeError, [] { kel_obj_new_str("\xc3", 1); }));
}

TEST_F(StrTest, MadeStringsEqualToInternedOnesAreInterned) {
    kel_obj_t s = kel_obj_new_str("append", 6);
    EXPECT_TRUE(KEL_OBJ_IS_QSTR(s));
    kel_obj_t a = kel_obj_new_str("no such name xyz", 16);
    kel_obj_t b = kel_obj_new_str_copy(&kel_type_str, (const byte *)"no such name xyz", 16);
    EXPECT_FALSE(KEL_OBJ_IS_QSTR(a));
    EXPECT_TRUE(kel_obj_str_equal(a, b));
    EXPECT_FALSE(kel_obj_str_equal(a, kel_obj_new_str("no such name xyy", 16)));
    // A buffer equal to an interned text becomes that interned string.
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "join");
    EXPECT_EQ(kel_obj_new_str_from_vstr(&vstr), KEL_OBJ_NEW_QSTR(KEL_QSTR_join));
}

TEST_F(StrTest, CharacterClassesCoverAsciiOnly) {
    EXPECT_TRUE(unichar_isspace('\v'));
    EXPECT_FALSE(unichar_isspace(0xa0));
    EXPECT_TRUE(unichar_isident('_'));
    EXPECT_FALSE(unichar_isident('-'));
    EXPECT_TRUE(unichar_isxdigit('F'));
    EXPECT_FALSE(unichar_isxdigit('g'));
    EXPECT_EQ(unichar_xdigit_value('b'), 11);
    EXPECT_EQ(unichar_xdigit_value('7'), 7);
    EXPECT_EQ(unichar_toupper('q'), (unichar)'Q');
    EXPECT_EQ(unichar_tolower('['), (unichar)'[');
    EXPECT_EQ(unichar_toupper(0xe9), (unichar)0xe9);
    EXPECT_FALSE(unichar_isalpha(0xc3));
}

// Results that share data with their source keep it alive across a collection.
TEST_F(StrTest, SharedDataSurvivesCollection) {
    EXPECT_EQ(
        eval("str(bytes('made ' + 'at run time', 'utf8'), 'utf8').encode().decode()"), "'made at run time'");
}

} // namespace
} // namespace strtest
