// The item sort against std::stable_sort: small ints (up to the small-int
// limits), str (interned and heap, non-ASCII text), floats (both zeros and
// infinities) and keys, ascending and
// reversed, with its buffers and with none to be had (in-place merging, keys
// recomputed at each comparison). Equal items must keep their order, which
// shows for equal str that are different objects and for equal keys.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "py/gc.h"
#include "tests/unit/containers/containers_fixture.h"

namespace ctest {
namespace {

using kel_test::extra_roots;
using ListSortTest = ContainersTest;

struct lcg_t {
    uint32_t x;
    uint32_t next(uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    }
};

kel_int_t int_value(kel_obj_t o) {
    return KEL_OBJ_SMALL_INT_VALUE(o);
}

std::string text_of(kel_obj_t o) {
    size_t len;
    const char *data = kel_obj_str_get_data(o, &len);
    return std::string(data, len);
}

// Sorts the list's items in place; with no_memory, every allocation fails.
void sort_items(kel_obj_t list, kel_obj_t key_fn, bool reverse, bool no_memory) {
    size_t len;
    kel_obj_t *items;
    kel_obj_list_get(list, &len, &items);
    if (no_memory) {
        gc_lock();
    }
    kel_sort_items(items, len, key_fn, reverse);
    if (no_memory) {
        gc_unlock();
    }
}

std::vector<kel_obj_t> items_of(kel_obj_t list) {
    size_t len;
    kel_obj_t *items;
    kel_obj_list_get(list, &len, &items);
    return std::vector<kel_obj_t>(items, items + len);
}

// Expected order: stable by less(a, b), or by less(b, a) when reversed.
template <class Less>
std::vector<kel_obj_t> stable(std::vector<kel_obj_t> v, bool reverse, Less less) {
    std::stable_sort(
        v.begin(), v.end(), [&](kel_obj_t a, kel_obj_t b) { return reverse ? less(b, a) : less(a, b); });
    return v;
}

const char *const pieces[] = {"", "a", "ab", "b", "ba", "\u00e9", "\u00e9t\u00e9", "z\u20ac", "\U0001f600",
    "A", "Z", "abcdefghij", "abcdefghik", "~"};

TEST_F(ListSortTest, KindsOfKeysAgreeWithAStableSort) {
    lcg_t rnd{12345};
    for (size_t n : {2u, 3u, 31u, 33u, 64u, 100u, 700u}) {
        for (uint32_t spread : {3u, 1000u, 0x3fffffffu}) {
            // Shapes: random, then ascending and descending stretches.
            std::vector<kel_int_t> values;
            for (size_t i = 0; i < n; ++i) {
                kel_int_t v = (kel_int_t)rnd.next(spread) - (kel_int_t)(spread / 2);
                values.push_back(i % 97 < 40 ? v : (kel_int_t)(i % 50) * (i % 2 ? 1 : -1));
            }
            values[0] = KEL_SMALL_INT_MAX;
            kel_obj_t ints = kel_obj_new_list(0, nullptr);
            kel_obj_t strs = kel_obj_new_list(0, nullptr);
            std::vector<kel_obj_t> floats;
            extra_roots[0] = KEL_OBJ_TO_PTR<void>(ints);
            extra_roots[1] = KEL_OBJ_TO_PTR<void>(strs);
            for (kel_int_t v : values) {
                kel_obj_list_append(ints, small(v));
                std::string text = std::string(pieces[(uint32_t)v % 14]) + pieces[(uint32_t)(v / 14) % 14];
                kel_obj_list_append(strs, str(text.c_str()));
                // Equal zeros are different words, so their order shows.
                float f = v % 7 == 0 ? (v % 2 ? -0.0f : 0.0f) : (float)v / 8.0f;
                floats.push_back(kel_obj_new_float(v % 97 == 1 ? (v % 2 ? -INFINITY : INFINITY) : f));
            }
            kel_obj_list_append(ints, small(KEL_SMALL_INT_MIN));
            auto by_value = [](kel_obj_t a, kel_obj_t b) { return int_value(a) < int_value(b); };
            auto by_abs = [](kel_obj_t a, kel_obj_t b) {
                return std::llabs(int_value(a)) < std::llabs(int_value(b));
            };
            auto by_text = [](kel_obj_t a, kel_obj_t b) { return text_of(a) < text_of(b); };
            auto by_float = [](kel_obj_t a, kel_obj_t b) {
                return kel_obj_float_get(a) < kel_obj_float_get(b);
            };
            for (bool reverse : {false, true}) {
                for (bool no_memory : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " spread " << spread << " reverse "
                                                    << reverse << " no memory " << no_memory);
                    kel_obj_t l = kel_obj_new_list(n + 1, items_of(ints).data());
                    extra_roots[2] = KEL_OBJ_TO_PTR<void>(l);
                    sort_items(l, KEL_OBJ_NULL, reverse, no_memory);
                    EXPECT_EQ(items_of(l), stable(items_of(ints), reverse, by_value)) << "ints";

                    // abs of the small-int minimum is not small: keep it out.
                    l = kel_obj_new_list(n, items_of(ints).data());
                    extra_roots[2] = KEL_OBJ_TO_PTR<void>(l);
                    sort_items(l, builtin("abs"), reverse, no_memory);
                    std::vector<kel_obj_t> first_n = items_of(ints);
                    first_n.pop_back();
                    EXPECT_EQ(items_of(l), stable(first_n, reverse, by_abs)) << "key=abs";

                    l = kel_obj_new_list(n, items_of(strs).data());
                    extra_roots[2] = KEL_OBJ_TO_PTR<void>(l);
                    sort_items(l, KEL_OBJ_NULL, reverse, no_memory);
                    EXPECT_EQ(items_of(l), stable(items_of(strs), reverse, by_text)) << "str";

                    l = kel_obj_new_list(n, floats.data());
                    extra_roots[2] = KEL_OBJ_TO_PTR<void>(l);
                    sort_items(l, KEL_OBJ_NULL, reverse, no_memory);
                    EXPECT_EQ(items_of(l), stable(floats, reverse, by_float)) << "float";
                }
            }
        }
    }
}

// One key unlike all others in a single digit of its word, in either order
// and at either end or inside.
TEST_F(ListSortTest, OneOutlierAmongSmallInts) {
    auto by_value = [](kel_obj_t a, kel_obj_t b) { return int_value(a) < int_value(b); };
    for (kel_int_t outlier : {-1, 1 << 5, 1 << 12, 1 << 20, 1 << 28, KEL_SMALL_INT_MIN}) {
        for (size_t at : {0u, 150u, 299u}) {
            std::vector<kel_obj_t> values;
            for (kel_int_t i = 0; i < 300; ++i) {
                values.push_back(small((i * 7) % 31));
            }
            values[at] = small(outlier);
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(
                    testing::Message() << "outlier " << outlier << " at " << at << " reverse " << reverse);
                kel_obj_t l = kel_obj_new_list(values.size(), values.data());
                extra_roots[0] = KEL_OBJ_TO_PTR<void>(l);
                sort_items(l, KEL_OBJ_NULL, reverse, false);
                EXPECT_EQ(items_of(l), stable(values, reverse, by_value));
            }
        }
    }
}

} // namespace
} // namespace ctest
