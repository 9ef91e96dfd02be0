// Hash quality where tables depend on it: str hashes spread over the whole
// word (not the pools' one-byte hash), tuple hashes mix position and items,
// and tables of thousands of such keys keep probe runs short.
#include <stdio.h>

#include <set>
#include <vector>

#include "py/map.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

using kel_test::extra_roots;
using kel_test::heap_str;

namespace {

class HashDistributionTest : public kel_test::VmTest {
  protected:
    static kel_uint_t hash_of(kel_obj_t o) {
        return (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(kel_unary_op(KEL_UNARY_OP_HASH, o));
    }

    // Mean distance of each stored key from its home slot, plus one.
    static double mean_probes(const kel_obj_t *slots, size_t alloc) {
        size_t total = 0, n = 0;
        for (size_t i = 0; i < alloc; ++i) {
            kel_obj_t k = slots[i];
            if (k == KEL_OBJ_NULL || k == KEL_OBJ_SENTINEL) {
                continue;
            }
            size_t home = hash_of(k) % alloc;
            total += (i + alloc - home) % alloc + 1;
            n++;
        }
        return n ? (double)total / (double)n : 0.0;
    }
};

TEST_F(HashDistributionTest, StrHashesUseTheWholeWord) {
    // Words as a program makes them: a letter and a number, plus text keys
    // that differ only late; nearly every one gets its own hash.
    std::set<kel_uint_t> seen;
    char buf[40];
    for (int i = 0; i < 997; ++i) {
        snprintf(buf, sizeof(buf), "w%d", i);
        seen.insert(hash_of(kel_obj_new_str_copy(&kel_type_str, (const byte *)buf, strlen(buf))));
    }
    EXPECT_GE(seen.size(), 995u);
    seen.clear();
    for (int i = 0; i < 2000; ++i) {
        snprintf(buf, sizeof(buf), "configuration_key_%04d", i);
        seen.insert(hash_of(kel_obj_new_str_copy(&kel_type_str, (const byte *)buf, strlen(buf))));
    }
    EXPECT_GE(seen.size(), 1995u);
    // Small-integer range, never 0; equal texts hash alike, interned or not.
    EXPECT_NE(kel_str_hash((const byte *)"", 0), 0u);
    EXPECT_LE(kel_str_hash((const byte *)"abc", 3), KEL_STR_HASH_MASK);
    EXPECT_EQ(hash_of(heap_str("append")), hash_of(KEL_OBJ_NEW_QSTR(KEL_QSTR_append)));
}

TEST_F(HashDistributionTest, DictOfThousandsOfStrKeysHasShortProbes) {
    kel_obj_t d = kel_obj_new_dict(0);
    extra_roots[0] = KEL_OBJ_TO_PTR<void>(d);
    char buf[16];
    for (int i = 0; i < 6000; ++i) {
        snprintf(buf, sizeof(buf), "k%d", i * 7);
        kel_obj_dict_store(
            d, kel_obj_new_str_copy(&kel_type_str, (const byte *)buf, strlen(buf)), KEL_OBJ_NEW_SMALL_INT(i));
    }
    kel_map_t *map = &KEL_OBJ_TO_PTR<kel_obj_dict_t>(d)->map;
    ASSERT_EQ(map->used, 6000u);
    EXPECT_LE(map->used * 4, map->alloc * 3); // grown before full
    std::vector<kel_obj_t> keys(map->alloc);
    for (size_t i = 0; i < map->alloc; ++i) {
        keys[i] = map->table[i].key;
    }
    EXPECT_LT(mean_probes(keys.data(), map->alloc), 3.0);
    EXPECT_EQ(kel_obj_dict_get(d, heap_str("k6993")), KEL_OBJ_NEW_SMALL_INT(999));
}

TEST_F(HashDistributionTest, GridTuplesDoNotCollide) {
    // (x, y) cells: a sum of item hashes would put each anti-diagonal on one value.
    kel_set_t set;
    kel_set_init(&set, 0);
    std::set<kel_uint_t> seen;
    for (int x = 0; x < 70; ++x) {
        for (int y = 0; y < 70; ++y) {
            kel_obj_t items[2] = {KEL_OBJ_NEW_SMALL_INT(x), KEL_OBJ_NEW_SMALL_INT(y)};
            kel_obj_t t = kel_obj_new_tuple(2, items);
            seen.insert(hash_of(t));
            kel_set_lookup(&set, t, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            extra_roots[0] = set.table;
        }
    }
    EXPECT_GE(seen.size(), 4890u);
    EXPECT_EQ(set.used, 4900u);
    EXPECT_LT(mean_probes(set.table, set.alloc), 3.0);
    // Order matters, and so does length.
    kel_obj_t ab[3] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(2), KEL_OBJ_NEW_SMALL_INT(0)};
    kel_obj_t ba[2] = {KEL_OBJ_NEW_SMALL_INT(2), KEL_OBJ_NEW_SMALL_INT(1)};
    EXPECT_NE(hash_of(kel_obj_new_tuple(2, ab)), hash_of(kel_obj_new_tuple(2, ba)));
    EXPECT_NE(hash_of(kel_obj_new_tuple(2, ab)), hash_of(kel_obj_new_tuple(3, ab)));
}

TEST_F(HashDistributionTest, GridTuplesKeepMissesShortAtEveryTableSize) {
    // Memo tables fill up to three quarters between growth steps, and every
    // lookup of a new cell is a miss that runs to the next empty slot: the
    // hashes of grid cells must not form runs that pile into long clusters
    // at any size (they once gave 80-slot misses at 1627 and 4831 slots).
    auto cell = [](int x, int y) {
        kel_obj_t items[2] = {KEL_OBJ_NEW_SMALL_INT(x), KEL_OBJ_NEW_SMALL_INT(y)};
        return kel_obj_new_tuple(2, items);
    };
    for (size_t alloc : {521u, 919u, 1223u, 1627u, 2161u, 3229u, 4831u, 7243u}) {
        for (int width : {35, 70}) {
            kel_set_t set;
            kel_set_init(&set, alloc);
            extra_roots[0] = set.table;
            size_t fill = alloc - alloc / 4 - 1;
            size_t added = 0;
            for (int x = 0; x < width && added < fill; ++x) {
                for (int y = 0; y < width && added < fill; ++y, ++added) {
                    kel_set_lookup(&set, cell(x, y), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                }
            }
            ASSERT_EQ(set.alloc, alloc) << "no growth while filling";
            size_t total = 0;
            size_t misses = 0;
            for (int x = width; x < 2 * width; ++x) {
                for (int y = 0; y < width; ++y, ++misses) {
                    size_t pos = hash_of(cell(x, y)) % alloc;
                    while (set.table[pos] != KEL_OBJ_NULL) {
                        pos = (pos + 1) % alloc;
                        total++;
                    }
                }
            }
            double load = (double)added / (double)alloc;
            // Random hashes give 0.5 / (1 - load)^2 on average (8 at 3/4).
            EXPECT_LT((double)total / (double)misses, 1.5 + 1.0 / ((1 - load) * (1 - load)))
                << alloc << " slots, width " << width << ", load " << load;
        }
    }
}

} // namespace
