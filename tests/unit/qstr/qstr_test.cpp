// Interned strings: the fixed static pool, the sorted built-in pool, hashing,
// interning into run-time pools and chunks, and their limits.
#include <string>

#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

using kel_test::catch_raise;
using kel_test::heap_used;
using kel_test::raises;

namespace {

class QstrTest : public kel_test::VmTest {};

TEST_F(QstrTest, StaticPoolOrderIsFixed) {
    EXPECT_EQ(kel_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(kel_qstr_const_pool.total_prev_len, 217u);
    EXPECT_TRUE(kel_qstr_const_pool.is_sorted);
    EXPECT_FALSE(kel_qstr_const_pool_static.is_sorted);
    struct Case {
        qstr q;
        const char *text;
    } cases[] = {
        {KEL_QSTRnull, ""},
        {KEL_QSTR_, ""},
        {2, "__dir__"},
        {3, "\n"},
        {5, "*"},
        {7, "<module>"},
        {30, "ArithmeticError"},
        {161, "utf-8"},
        {166, "<dictcomp>"},
        {170, "<setcomp>"},
        {171, "__abs__"},
        {216, "__xor__"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(qstr_str(c.q), c.text) << c.q;
        EXPECT_EQ(qstr_len(c.q), strlen(c.text));
    }
    EXPECT_EQ((qstr)KEL_QSTR__lt_module_gt_, 7u);
    EXPECT_EQ((qstr)KEL_QSTR_utf_hyphen_8, 161u);
    EXPECT_EQ((qstr)KEL_QSTR___abs__, 171u);
    // Dunder names are literal (other spellings: qstr_spelling_test.py).
    EXPECT_EQ((qstr)KEL_QSTR__newline_, 3u);
    EXPECT_STREQ(qstr_str(KEL_QSTR___lt__), "__lt__");
    EXPECT_EQ(qstr_hash(KEL_QSTRnull), 0);
}

TEST_F(QstrTest, HashExamples) {
    struct Case {
        const char *text;
        qstr_hash_t hash;
    } cases[] = {{"__dir__", 0x7a}, {"__class__", 0x2b}, {"issubclass", 0xb5}, {"", 0x05}};
    for (const Case &c : cases) {
        EXPECT_EQ(qstr_compute_hash((const byte *)c.text, strlen(c.text)), c.hash) << c.text;
    }
    EXPECT_EQ(qstr_hash(KEL_QSTR___dir__), 0x7a);
    EXPECT_EQ(qstr_hash(KEL_QSTR_issubclass), 0xb5);
    // A hash of 0 becomes 1: find a one-byte text whose hash byte is 0.
    for (int c = 0; c < 256; ++c) {
        byte b = (byte)c;
        uint32_t h = (5381u * 33u) ^ b;
        if ((h & 0xff) == 0) {
            EXPECT_EQ(qstr_compute_hash(&b, 1), 1);
        }
    }
}

TEST_F(QstrTest, EveryBuiltInNameIsFoundByItsText) {
    for (const qstr_pool_t *pool : {&kel_qstr_const_pool_static, &kel_qstr_const_pool}) {
        for (size_t i = pool == &kel_qstr_const_pool_static ? 2 : 0; i < pool->len; ++i) {
            qstr q = pool->total_prev_len + i;
            size_t len;
            const byte *data = qstr_data(q, &len);
            ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << qstr_str(q);
            ASSERT_EQ(data[len], '\0');
            ASSERT_EQ(qstr_hash(q), qstr_compute_hash(data, len));
        }
    }
    for (size_t i = 1; i < kel_qstr_const_pool.len; ++i) {
        ASSERT_LT(strcmp(kel_qstr_const_pool.qstrs[i - 1], kel_qstr_const_pool.qstrs[i]), 0);
    }
}

TEST_F(QstrTest, PrefixOfABuiltInNameIsNotFound) {
    EXPECT_NE(qstr_find_strn("startswith", 10), KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("startswith", 10), (qstr)KEL_QSTR_startswith);
    EXPECT_EQ(qstr_find_strn("startswit", 9), KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("startswithh", 11), KEL_QSTRnull);
    EXPECT_EQ(qstr_find_strn("", 0), (qstr)KEL_QSTR_);
    EXPECT_EQ(qstr_from_strn("", 0), (qstr)KEL_QSTR_);
    EXPECT_EQ(qstr_from_str("append"), (qstr)KEL_QSTR_append);
}

TEST_F(QstrTest, InterningTwiceAllocatesOnce) {
    qstr a = qstr_from_str("a_fresh_name");
    EXPECT_EQ(a, (qstr)KEL_QSTRnumber_of);
    size_t used = heap_used();
    EXPECT_EQ(qstr_from_str("a_fresh_name"), a);
    EXPECT_EQ(heap_used(), used);
    EXPECT_STREQ(qstr_str(a), "a_fresh_name");
    EXPECT_EQ(qstr_hash(a), qstr_compute_hash((const byte *)"a_fresh_name", 12));
    // Forgotten at reset.
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("a_fresh_name", 12), KEL_QSTRnull);
}

TEST_F(QstrTest, LengthLimit) {
    std::string name(255, 'x');
    qstr q = qstr_from_strn(name.data(), name.size());
    EXPECT_EQ(qstr_len(q), 255u);
    name.push_back('x');
    EXPECT_TRUE(raises(&kel_type_RuntimeError, [&] { qstr_from_strn(name.data(), name.size()); }));
    EXPECT_EQ(qstr_find_strn(name.data(), name.size()), KEL_QSTRnull);
}

TEST_F(QstrTest, RunTimePoolsGrowByDoubling) {
    const qstr first = KEL_QSTRnumber_of;
    char text[16];
    for (int i = 0; i < 21; ++i) {
        snprintf(text, sizeof(text), "name%d", i);
        EXPECT_EQ(qstr_from_str(text), first + i);
        if (i == 19) {
            EXPECT_EQ(KEL_STATE_VM(last_pool)->alloc, 20u);
            EXPECT_EQ(KEL_STATE_VM(last_pool)->len, 20u);
        }
    }
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    EXPECT_EQ(pool->alloc, 40u);
    EXPECT_EQ(pool->len, 1u);
    EXPECT_EQ(pool->total_prev_len, first + 20);
    EXPECT_EQ(pool->prev->prev, &kel_qstr_const_pool);
    // Every string is still readable and found across the pool boundary.
    for (int i = 0; i < 21; ++i) {
        snprintf(text, sizeof(text), "name%d", i);
        EXPECT_STREQ(qstr_str(first + i), text);
        EXPECT_EQ(qstr_find_strn(text, strlen(text)), first + i);
    }
}

TEST_F(QstrTest, ManyRunTimeStringsAreFoundAndOthersAreNot) {
    // Enough strings for the run-time filter to be rebuilt several times and
    // for many pools; read back in an order that jumps between pools.
    constexpr int n = 3000;
    char text[32];
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof(text), "k%d_%d", (i * 7919) % 10007, i);
        ASSERT_EQ(qstr_from_str(text), (qstr)KEL_QSTRnumber_of + i);
    }
    for (int j = 0; j < n; ++j) {
        int i = (j * 1777) % n;
        snprintf(text, sizeof(text), "k%d_%d", (i * 7919) % 10007, i);
        size_t len = strlen(text);
        EXPECT_EQ(qstr_find_strn(text, len), (qstr)KEL_QSTRnumber_of + i) << text;
        size_t got_len;
        const byte *got = qstr_data(KEL_QSTRnumber_of + i, &got_len);
        EXPECT_EQ(std::string((const char *)got, got_len), std::string(text, len));
        // Near misses: a prefix, a longer string and one changed byte.
        EXPECT_EQ(qstr_find_strn(text, len - 1), KEL_QSTRnull) << text;
        text[len] = 'x';
        EXPECT_EQ(qstr_find_strn(text, len + 1), KEL_QSTRnull) << text;
        text[0] = 'j';
        EXPECT_EQ(qstr_find_strn(text, len), KEL_QSTRnull) << text;
    }
    // Built-in names are still found with run-time pools in front of them.
    EXPECT_EQ(qstr_find_strn("issubclass", 10), (qstr)KEL_QSTR_issubclass);
    EXPECT_EQ(qstr_find_strn("__dir__", 7), (qstr)KEL_QSTR___dir__);
}

TEST_F(QstrTest, RunTimePoolsWithoutAFilterAreSearched) {
    // As after a filter table that could not be had: every run-time pool is
    // searched, and the next string interned makes a table from all of them.
    char text[16];
    for (int i = 0; i < 30; ++i) {
        snprintf(text, sizeof(text), "f%d", i);
        qstr_from_str(text);
    }
    KEL_STATE_VM(qstr_filter) = nullptr;
    KEL_STATE_VM(qstr_filter_bits) = 0;
    EXPECT_EQ(qstr_find_strn("f29", 3), (qstr)KEL_QSTRnumber_of + 29);
    EXPECT_EQ(qstr_find_strn("f30", 3), KEL_QSTRnull);
    qstr q = qstr_from_str("f30");
    EXPECT_NE(KEL_STATE_VM(qstr_filter), nullptr);
    for (int i = 0; i <= 30; ++i) {
        snprintf(text, sizeof(text), "f%d", i);
        EXPECT_EQ(qstr_find_strn(text, strlen(text)), (qstr)KEL_QSTRnumber_of + i) << text;
    }
    EXPECT_EQ(q, (qstr)KEL_QSTRnumber_of + 30);
}

TEST_F(QstrTest, ShortStringsShareAChunk) {
    qstr a = qstr_from_str("chunk_a");
    qstr b = qstr_from_str("chunk_b");
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 8); // packed, each with its NUL
    // A long string that does not fit the rest of the chunk still works.
    std::string longer(200, 'y');
    qstr c = qstr_from_strn(longer.data(), longer.size());
    EXPECT_EQ(std::string(qstr_str(c)), longer);
    EXPECT_STREQ(qstr_str(a), "chunk_a");
}

TEST_F(QstrTest, OutOfMemoryKeepsThePoolsConsistent) {
    // A locked heap refuses every allocation, like an exhausted one.
    qstr kept = qstr_from_str("kept_before");
    std::string long_name(150, 'z'); // outside the code the raise jumps over
    gc_lock();
    kel_obj_t exc = catch_raise([&] { qstr_from_str(long_name.c_str()); });
    gc_unlock();
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_MemoryError); // no room for a chunk
    EXPECT_STREQ(qstr_str(kept), "kept_before");

    // Fill the first run-time pool, then fail to get the next one while the
    // text still fits the current chunk.
    char text[16];
    for (int i = 1; i < 20; ++i) {
        snprintf(text, sizeof(text), "fill%d", i);
        qstr_from_str(text);
    }
    ASSERT_EQ(KEL_STATE_VM(last_pool)->len, KEL_STATE_VM(last_pool)->alloc);
    gc_lock();
    exc = catch_raise([] { qstr_from_str("one_too_many"); });
    gc_unlock();
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_MemoryError);
    EXPECT_EQ(qstr_find_strn("one_too_many", 12), KEL_QSTRnull);
    qstr next = qstr_from_str("one_too_many");
    EXPECT_EQ(next, (qstr)KEL_QSTRnumber_of + 20);
    EXPECT_STREQ(qstr_str(next), "one_too_many");
    EXPECT_STREQ(qstr_str(kept), "kept_before");
}

} // namespace
