// vstr_t: the growth rule, fixed buffers, editing operations and the print sink.
#include "py/vstr.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::heap_used;

using VstrTest = kel_test::VmTestOf<kel_test::core_config>;

// The tests compare text through this helper and sizes through alloc and len. It reads exactly len
// bytes, because a vstr_t has no terminating NUL until vstr_null_terminated_str is called, and a
// full fixed buffer has no room for one.
std::string contents(vstr_t *v) {
    return std::string(v->buf, v->len);
}

TEST_F(VstrTest, GrowthRule) {
    vstr_t v;
    vstr_init(&v, 16);
    EXPECT_EQ(v.alloc, 16u);
    vstr_add_strn(&v, "abcdefghijklmnopqrst", 20);
    EXPECT_EQ(v.alloc, 40u) << "(20 rounded down to 8) + 24";
    vstr_add_strn(&v, "0123456789012345678901", 22); // needs 42: (40) + 24
    EXPECT_EQ(v.alloc, 64u);
    // Only the capacity changes, 64 + 5 = 69; the length stays at 42.
    vstr_extend(&v, 5);
    EXPECT_EQ(v.alloc, 69u) << "extend grows by exactly n";
    EXPECT_EQ(v.len, 42u);
    // 42 + 27 is exactly 69, the largest request that still fits.
    vstr_ensure_extra(&v, 27);
    EXPECT_EQ(v.alloc, 69u) << "no growth while the request fits";

    vstr_t z;
    // A request for no bytes still gets one, so the buffer is a real allocation.
    vstr_init(&z, 0);
    EXPECT_EQ(z.alloc, 1u);
}

TEST_F(VstrTest, LargeBuffersGrowGeometrically) {
    // Filled a few bytes at a time, a buffer is moved a logarithmic number of
    // times (each growth at least half as much again), not once per piece.
    vstr_t v;
    vstr_init(&v, 16);
    size_t growths = 0;
    for (int i = 0; i < 4000; ++i) {
        size_t before = v.alloc;
        vstr_add_strn(&v, "abcde", 5);
        if (v.alloc != before) {
            ++growths;
            // Growth by at least half each time is what bounds the number of moves. Starting from
            // 16, about 18 such steps pass 20000 bytes, so the limit of 25 below leaves some
            // slack, while a fixed step of 24 would need hundreds.
            EXPECT_GE(v.alloc, before + before / 2);
        }
    }
    EXPECT_EQ(v.len, 20000u);
    EXPECT_LT(growths, 25u);
    EXPECT_EQ(std::string(v.buf + 19995, 5), "abcde");
    vstr_clear(&v);
}

TEST_F(VstrTest, StackBufferSpillsToTheHeapKeepingItsText) {
    // Short text stays in the frame; longer text moves to the heap once, with
    // everything written so far, also when a piece comes from the buffer itself.
    vstr_stack_t t;
    vstr_stack_init(&t);
    // The level is taken after the set-up, so any heap use by the short print would show.
    size_t used = heap_used();
    kel_printf(&t.print, "%s-%d", "abc", 42);
    EXPECT_EQ(contents(&t.vstr), "abc-42");
    EXPECT_TRUE(t.vstr.fixed_buf);
    EXPECT_EQ(heap_used(), used) << "short text needs no heap";
    std::string want = "abc-42";
    while (want.size() < 3 * VSTR_STACK_BYTES) {
        size_t n = t.vstr.len < 20 ? t.vstr.len : 20;
        // The source lies in the buffer that may have to move, so growing must not lose these
        // bytes before they are copied. The pieces are 6, 12 and then 20 bytes long, and the
        // string beside it grows by the same rule.
        t.print.print_strn(t.print.data, t.vstr.buf, n); // a piece of its own text
        want += want.substr(0, n);
    }
    EXPECT_FALSE(t.vstr.fixed_buf);
    EXPECT_EQ(contents(&t.vstr), want);
    vstr_clear(&t.vstr);
}

TEST_F(VstrTest, InitLenAndNullTermination) {
    vstr_t v;
    // The length is set at once with the bytes still to be written, and one spare byte is reserved
    // for the NUL.
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_EQ(v.alloc, 6u);
    memcpy(v.buf, "hello", 5);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "hello");
    EXPECT_EQ(v.alloc, 6u);
    // The sixth character takes the spare byte, so the next terminator needs a larger buffer.
    vstr_add_byte(&v, '!');
    EXPECT_EQ(v.alloc, 6u);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "hello!");
    EXPECT_EQ(v.alloc, 7u) << "a full buffer grows by one byte for the NUL";

    kel_obj_t exc = catch_raise([] {
        vstr_t huge;
        // Adding the spare byte to SIZE_MAX would wrap to 0, and a tiny buffer would then pass for
        // a huge one; the call must raise instead.
        vstr_init_len(&huge, SIZE_MAX);
    });
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_MemoryError));
}

TEST_F(VstrTest, FixedBufferRefusesToGrow) {
    char buf[8];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    // All eight bytes may hold text, so this fills the buffer exactly.
    vstr_add_str(&v, "12345678");
    EXPECT_EQ(contents(&v), "12345678");
    kel_obj_t exc = catch_raise([&] { vstr_add_byte(&v, 'x'); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "RuntimeError: ");
    EXPECT_EQ(v.buf, buf);
    EXPECT_EQ(v.len, 8u) << "nothing was added";
    // The terminator would be a ninth byte, so asking for it raises just like adding a character.
    exc = catch_raise([&] { vstr_null_terminated_str(&v); });
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_RuntimeError));
}

TEST_F(VstrTest, EditingOperations) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcdef");
    vstr_ins_byte(&v, 0, '<');
    vstr_ins_byte(&v, 100, '>'); // past the end: appended
    EXPECT_EQ(contents(&v), "<abcdef>");
    // The arguments are a start and a count: two bytes from index 1, "ab", go.
    vstr_cut_out_bytes(&v, 1, 2);
    EXPECT_EQ(contents(&v), "<cdef>");
    vstr_cut_head_bytes(&v, 1);
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(contents(&v), "cdef");
    // A count that reaches past the end is cut down to what is there; the same holds for the tail
    // cut below.
    vstr_cut_out_bytes(&v, 2, 100);
    EXPECT_EQ(contents(&v), "cd");
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    size_t alloc = v.alloc;
    EXPECT_GE(alloc, 8u) << "cutting never shrinks";

    // Each code point is written as UTF-8, and the four take one, two, three and four bytes.
    vstr_add_char(&v, 'A');
    vstr_add_char(&v, 0xe9);
    vstr_add_char(&v, 0x20ac);
    vstr_add_char(&v, 0x1f40d);
    EXPECT_EQ(contents(&v), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d");
    vstr_ins_char(&v, 1, 0xe9);
    EXPECT_EQ(contents(&v), "A\xc3\xa9\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d");
}

TEST_F(VstrTest, AppendingItsOwnContents) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "abcdefgh");
    // The pointer is passed before the buffer grows from its full 8 bytes, so it may point to the
    // old block by the time the copy is made.
    vstr_add_strn(&v, v.buf, v.len); // forces a reallocation while reading from the buffer
    EXPECT_EQ(contents(&v), "abcdefghabcdefgh");
}

TEST_F(VstrTest, PrintSinkAndPrintf) {
    vstr_t v;
    kel_print_t print;
    // The sink and the string share one buffer, so output through either lands in order; the start
    // size of 2 forces growth during the first print.
    vstr_init_print(&v, 2, &print);
    kel_printf(&print, "%s=%d", "answer", 42);
    vstr_printf(&v, " %x", 255u);
    EXPECT_EQ(contents(&v), "answer=42 ff");
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
    // Here the vstr_t itself is allocated too, so it ends with vstr_free, where the caller's own
    // one above needs only vstr_clear.
    vstr_t *h = vstr_new(3);
    vstr_add_str(h, "xyz");
    EXPECT_EQ(contents(h), "xyz");
    vstr_free(h);
}

} // namespace
