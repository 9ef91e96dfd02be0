// Hash maps and ordered maps: growth sequence, deletion markers, key
// comparison modes, the shared lookup cache and read-only tables.
#include <utility>
#include <vector>

#include "py/map.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

using kel_test::extra_roots;
using kel_test::heap_str;
using kel_test::raises;
using kel_test::small;

namespace {

// Drives kel_map_lookup through its lookup, add and remove kinds, checking the table left behind
// as well as the values returned. Tests work mainly through add and get, which share one map
// record that the fixture leaves uninitialised, so a test must run an init call before using
// either helper. Ordered maps are read back through entries, which the closing test compares, step
// by step, with a plain vector serving as the model.
class MapTest : public kel_test::VmTest {
  protected:
    kel_map_t map;

    // The map record lives in the fixture, outside the heap: its table is
    // kept alive as an extra root.
    kel_map_elem_t *add(kel_obj_t key, kel_obj_t value) {
        kel_map_elem_t *e = kel_map_lookup(&map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        e->value = value;
        // Adding may have moved the table to a larger block, so the root is refreshed on each
        // call. Entry pointers taken before an add can be stale for the same reason.
        extra_roots[0] = map.table;
        return e;
    }
    // Absence becomes KEL_OBJ_NULL, so hits and misses can be compared in one expression. A stored
    // KEL_OBJ_NULL would look the same as a missing key.
    kel_obj_t get(kel_obj_t key) {
        kel_map_elem_t *e = kel_map_lookup(&map, key, KEL_MAP_LOOKUP);
        return e == nullptr ? KEL_OBJ_NULL : e->value;
    }
    // The live entries of an ordered map in table order (a large one keeps
    // removed entries as holes until it is squeezed or grows).
    std::vector<kel_map_elem_t> entries() {
        std::vector<kel_map_elem_t> out;
        // The bound is the top of the table, not map.used: with five entries added and a hole
        // among them, used is 4 while the last live entry is still at index 4.
        for (size_t i = 0; i < kel_map_ordered_top(&map); ++i) {
            if (kel_map_slot_is_filled(&map, i)) {
                out.push_back(map.table[i]);
            }
        }
        return out;
    }
};

TEST_F(MapTest, AllocationSizes) {
    struct Case {
        // The last two sizes equal x + x / 2 with the low bit set: 54908 + 27454 = 82362, which
        // becomes 82363.
        size_t x, size;
    } cases[] = {{0, 0}, {1, 2}, {3, 4}, {7, 8}, {13, 17}, {98, 127}, {54907, 54907}, {54908, 82363},
        {100000, 150001}};
    for (const Case &c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.x), c.size) << c.x;
    }
}

TEST_F(MapTest, HashMapGrowsAtThreeQuarters) {
    kel_map_init(&map, 0);
    // The fill is tested before the new key goes in. With 3 of 4 slots taken, the fourth add first
    // grows the table to 6; with 4 of 6 taken the next key still fits; with 6 of 8 taken the
    // seventh add moves on to 10.
    const size_t alloc_after[] = {2, 2, 4, 6, 6, 8, 10};
    for (kel_int_t i = 0; i < 7; ++i) {
        add(KEL_OBJ_NEW_QSTR(KEL_QSTR_abs + i), small(i));
        EXPECT_EQ(map.alloc, alloc_after[i]) << "after key " << i;
        EXPECT_EQ(map.used, (size_t)i + 1);
    }
    for (kel_int_t i = 0; i < 7; ++i) {
        EXPECT_EQ(get(KEL_OBJ_NEW_QSTR(KEL_QSTR_abs + i)), small(i));
    }
    EXPECT_TRUE(map.all_keys_are_qstrs);
    kel_map_deinit(&map);
    EXPECT_EQ(map.alloc, 0u);
}

TEST_F(MapTest, DeletedSlotIsReusedWithoutGrowing) {
    kel_map_init(&map, 2);
    add(small(0), small(10));
    add(small(1), small(11));
    // Removal brings used down to 1 of 2, below the three-quarter limit, so key 2 can take the
    // freed slot. Key 3 then meets a full table and forces the growth to 4.
    kel_map_lookup(&map, small(0), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    add(small(2), small(12));
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(get(small(2)), small(12));
    add(small(3), small(13));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(get(small(1)), small(11));
    EXPECT_EQ(get(small(3)), small(13));
}

TEST_F(MapTest, RemovalLeavesEmptyOrDeletedMarker) {
    // Small-integer keys hash to themselves: slot = key mod 6.
    kel_map_init(&map, 6);
    add(small(1), small(101));
    add(small(7), small(107)); // collides, lands in slot 2
    add(small(3), small(103));
    ASSERT_EQ(map.table[2].key, small(7));

    kel_map_elem_t *gone = kel_map_lookup(&map, small(1), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->value, small(101)); // the caller reads the removed value
    // Key 7 also starts probing at slot 1. An empty slot there would end its search early, so the
    // marker has to tell the probe to go on.
    EXPECT_EQ(map.table[1].key, KEL_OBJ_SENTINEL); // slot 2 follows, still in use
    EXPECT_EQ(get(small(7)), small(107)); // found past the marker

    kel_map_lookup(&map, small(3), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    // No probe sequence can continue through slot 3 when the slot after it is empty, so no marker
    // is needed here.
    EXPECT_EQ(map.table[3].key, KEL_OBJ_NULL); // slot 4 is empty
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(kel_map_lookup(&map, small(3), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(get(small(1)), KEL_OBJ_NULL);
}

TEST_F(MapTest, KeyComparisonModes) {
    kel_map_init(&map, 0);
    add(KEL_OBJ_NEW_QSTR(KEL_QSTR_append), small(1));
    add(KEL_OBJ_NEW_QSTR(KEL_QSTR_clear), small(2));
    // An unhashable key in an all-interned map is absent without being hashed.
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    EXPECT_EQ(kel_map_lookup(&map, list, KEL_MAP_LOOKUP), nullptr);
    // A small integer is hashable but cannot equal an interned string, so it is a plain miss.
    EXPECT_EQ(kel_map_lookup(&map, small(5), KEL_MAP_LOOKUP), nullptr);
    // A heap str with the same text finds the interned key.
    EXPECT_EQ(get(heap_str("append")), small(1));
    // Adding a non-interned key clears the flag; then equality is used.
    add(small(1), small(3));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(kel_obj_new_float(1.0f)), small(3)); // 1.0 == 1 and hashes alike
    EXPECT_EQ(get(kel_const_true), small(3));
    EXPECT_EQ(get(heap_str("clear")), small(2));
    // The same list was a quiet miss above. With a non-interned key in the map the lookup has to
    // hash its argument, and that raises.
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_map_lookup(&map, list, KEL_MAP_LOOKUP); }));
}

TEST_F(MapTest, RehashKeepsEveryEntry) {
    kel_map_init(&map, 0);
    for (kel_int_t i = 0; i < 200; ++i) {
        add(small(i * 7), small(i));
    }
    EXPECT_EQ(map.used, 200u);
    // 200 keys stay under three quarters of 293, which is 219.75. Reaching this size takes
    // repeated growth, and each rehash must carry the earlier keys over.
    EXPECT_EQ(map.alloc, 293u);
    for (kel_int_t i = 0; i < 200; ++i) {
        ASSERT_EQ(get(small(i * 7)), small(i));
    }
    for (kel_int_t i = 0; i < 200; i += 2) {
        ASSERT_NE(kel_map_lookup(&map, small(i * 7), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }
    // Keys with an odd i must still be reachable across the slots freed by removing their even
    // neighbours.
    for (kel_int_t i = 0; i < 200; ++i) {
        ASSERT_EQ(get(small(i * 7)), i % 2 ? small(i) : KEL_OBJ_NULL);
    }
    kel_map_clear(&map);
    EXPECT_EQ(map.table, nullptr);
    // After clearing there is no table at all, so the lookup must report a miss without probing.
    EXPECT_EQ(get(small(7)), KEL_OBJ_NULL);
}

TEST_F(MapTest, TableFillsUpWhenTheHeapCannotGiveALargerOne) {
    kel_map_init(&map, 0);
    for (kel_int_t i = 0; i < 6; ++i) {
        add(small(i), small(i));
    }
    // The sixth add found 5 of 6 slots taken and grew the table to 8. With 6 of 8 now used, the
    // next add would want to grow again.
    ASSERT_EQ(map.alloc, 8u); // at its three-quarter limit
    gc_lock(); // every allocation fails now
    for (kel_int_t i = 6; i < 8; ++i) {
        add(small(i), small(i)); // no MemoryError: the free slots take them
    }
    EXPECT_EQ(map.alloc, 8u);
    EXPECT_EQ(map.used, 8u);
    // With 8 of 8 slots used there is nothing to fall back on, so the failed allocation reaches
    // the caller. The checks that follow show that the failed add left the existing entries and
    // the count untouched.
    EXPECT_TRUE(raises(&kel_type_MemoryError, [&] { add(small(8), small(8)); })) << "a full table must grow";
    gc_unlock();
    EXPECT_EQ(map.used, 8u);
    for (kel_int_t i = 0; i < 8; ++i) {
        EXPECT_EQ(get(small(i)), small(i));
    }
    // The same key that failed under the lock goes in once allocation works again.
    add(small(8), small(8));
    EXPECT_GT(map.alloc, 8u);
    for (kel_int_t i = 0; i < 9; ++i) {
        EXPECT_EQ(get(small(i)), small(i));
    }
    kel_map_deinit(&map);

    // Sets have their own lookup function, so the fallback is checked for them separately. The map
    // is deinitialised first because the set takes over its extra root.
    kel_set_t set;
    kel_set_init(&set, 0);
    for (kel_int_t i = 0; i < 6; ++i) {
        kel_set_lookup(&set, small(i), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    extra_roots[0] = set.table;
    ASSERT_EQ(set.alloc, 8u);
    gc_lock();
    kel_set_lookup(&set, small(6), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    kel_set_lookup(&set, small(7), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(set.used, 8u);
    EXPECT_TRUE(raises(
        &kel_type_MemoryError, [&] { kel_set_lookup(&set, small(8), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND); }));
    gc_unlock();
    for (kel_int_t i = 0; i < 8; ++i) {
        // A set lookup returns the stored key itself rather than an entry pointer.
        EXPECT_EQ(kel_set_lookup(&set, small(i), KEL_MAP_LOOKUP), small(i));
    }
    kel_set_clear(&set);
}

TEST_F(MapTest, OrderedMapKeepsOrderAndGrowsByFour) {
    kel_map_init(&map, 0);
    map.is_ordered = 1;
    for (kel_int_t i = 0; i < 4; ++i) {
        add(small(10 + i), small(i));
    }
    EXPECT_EQ(map.alloc, 4u);
    add(small(20), small(4));
    EXPECT_EQ(map.alloc, 8u);
    kel_map_elem_t *gone = kel_map_lookup(&map, small(11), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(gone, nullptr);
    // The returned entry has lost its key but keeps its value, so a caller that needs the key must
    // hold on to its own copy.
    EXPECT_EQ(gone->key, KEL_OBJ_NULL);
    EXPECT_EQ(gone->value, small(1));
    const kel_obj_t order[] = {small(10), small(12), small(13), small(20)};
    ASSERT_EQ(map.used, 4u);
    // entries() skips holes, so this checks the order of the survivors and not whether the gap was
    // closed.
    ASSERT_EQ(entries().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries()[i].key, order[i]);
    }
    // Re-adding goes to the end.
    add(small(11), small(9));
    ASSERT_EQ(entries().size(), 5u);
    EXPECT_EQ(entries()[4].key, small(11));
    EXPECT_EQ(get(small(13)), small(3));
    kel_map_clear(&map);
    // Clearing drops the entries but not the mode, so the map stays ordered when it is filled
    // again.
    EXPECT_TRUE(map.is_ordered);
}

TEST_F(MapTest, MapsSharingACacheByteStayCorrect) {
    // Keys k and k + 256 use the same cache byte ((word >> 2) mod 128).
    kel_map_t other;
    kel_map_init(&map, 0);
    kel_map_init(&other, 0);
    add(small(5), small(1));
    kel_map_lookup(&other, small(5 + 256), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = small(2);
    // This map is filled without the add helper, so its table needs a root of its own.
    extra_roots[1] = other.table;
    // Guards the setup: if the two keys stopped sharing a byte, the rounds below would pass
    // without exercising any collision.
    ASSERT_EQ((small(5) >> 2) % 128, (small(5 + 256) >> 2) % 128);
    // Alternating maps and keys lets each lookup start from a hint left by another one. Repeating
    // the round covers hints from the previous pass too, for hits and misses alike.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(get(small(5)), small(1));
        EXPECT_EQ(get(small(5 + 256)), KEL_OBJ_NULL);
        EXPECT_EQ(kel_map_lookup(&other, small(5), KEL_MAP_LOOKUP), nullptr);
        EXPECT_EQ(kel_map_lookup(&other, small(5 + 256), KEL_MAP_LOOKUP)->value, small(2));
    }
}

constexpr kel_rom_map_elem_t rom_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_INT(1)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_INT(2)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&kel_type_int)},
};
KEL_DEFINE_CONST_MAP(rom_map, rom_table);
KEL_DEFINE_CONST_DICT(rom_dict, rom_table);

TEST_F(MapTest, ReadOnlyTables) {
    // The cast only satisfies the lookup signature. Plain lookups are the only operation used
    // here, since the map is a constant.
    kel_map_t *m = const_cast<kel_map_t *>(&rom_map);
    EXPECT_TRUE(m->is_fixed && m->is_ordered && m->all_keys_are_qstrs);
    EXPECT_EQ(m->used, 3u);
    for (int round = 0; round < 2; ++round) { // the second round hits the cache
        EXPECT_EQ(kel_map_lookup(m, KEL_OBJ_NEW_QSTR(KEL_QSTR_clear), KEL_MAP_LOOKUP)->value, small(2));
        EXPECT_EQ(kel_map_lookup(m, KEL_OBJ_NEW_QSTR(KEL_QSTR_copy), KEL_MAP_LOOKUP)->value,
            KEL_OBJ_FROM_PTR(&kel_type_int));
        EXPECT_EQ(kel_map_lookup(m, KEL_OBJ_NEW_QSTR(KEL_QSTR_count), KEL_MAP_LOOKUP), nullptr);
    }
    EXPECT_EQ(kel_map_lookup(m, heap_str("append"), KEL_MAP_LOOKUP)->value, small(1));
    EXPECT_EQ(rom_dict.base.type, &kel_type_dict);
    EXPECT_EQ(rom_dict.map.alloc, 3u);

    // The length counts key and value pairs, not words: three entries are six objects in the flat
    // array that the cast presents.
    kel_map_init_fixed_table(&map, 3, (const kel_obj_t *)rom_table);
    EXPECT_EQ(get(KEL_OBJ_NEW_QSTR(KEL_QSTR_append)), small(1));
    kel_map_clear(&map); // never frees a fixed table
    EXPECT_EQ(rom_table[0].value, small(1));
    EXPECT_EQ(kel_map_lookup(const_cast<kel_map_t *>(&kel_const_empty_map), KEL_OBJ_NEW_QSTR(KEL_QSTR_append),
                  KEL_MAP_LOOKUP),
        nullptr);
}

// A large ordered map (hashed index) against a model of python3's dict:
// insert, overwrite, remove, re-insert at the end, move to either end and
// growth; after every step the entries must be the model's, in order.
TEST_F(MapTest, LargeOrderedMapMatchesInsertionOrderModel) {
    kel_map_init(&map, 0);
    map.is_ordered = 1;
    std::vector<std::pair<kel_int_t, kel_int_t>> model;
    // A failing ASSERT inside this lambda returns from the lambda only, so the test goes on to its
    // next step.
    auto check = [&](const char *step) {
        ASSERT_EQ(map.used, model.size()) << step;
        std::vector<kel_map_elem_t> live = entries();
        ASSERT_EQ(live.size(), model.size()) << step;
        ASSERT_TRUE(
            kel_map_ordered_top(&map) == 0 || map.table[kel_map_ordered_top(&map) - 1].key != KEL_OBJ_NULL)
            << step << ": the last entry slot is never a hole";
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(live[i].key, small(model[i].first)) << step << " at " << i;
            ASSERT_EQ(live[i].value, small(model[i].second)) << step << " at " << i;
        }
        for (const auto &kv : model) {
            ASSERT_EQ(get(small(kv.first)), small(kv.second)) << step << " key " << kv.first;
        }
    };
    auto put = [&](kel_int_t k, kel_int_t v) {
        add(small(k), small(v));
        // An overwritten key keeps its position in the model; only a new key is appended, as in
        // python3's dict.
        for (auto &kv : model) {
            if (kv.first == k) {
                kv.second = v;
                return;
            }
        }
        model.emplace_back(k, v);
    };
    // Removes from both sides and expects them to agree on whether the key existed. A key absent
    // from the model must give a null entry.
    auto remove = [&](kel_int_t k) {
        kel_map_elem_t *gone = kel_map_lookup(&map, small(k), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].first == k) {
                ASSERT_NE(gone, nullptr) << k;
                EXPECT_EQ(gone->key, KEL_OBJ_NULL);
                EXPECT_EQ(gone->value, small(model[i].second));
                model.erase(model.begin() + (ptrdiff_t)i);
                return;
            }
        }
        EXPECT_EQ(gone, nullptr) << k;
    };
    // Keys that collide in the index (multiples of a large stride) and plain ones.
    for (kel_int_t i = 0; i < 300; ++i) {
        // Even i is stored as itself and odd i as i * 3001, so i = 3 gives key 9003. The two
        // groups never overlap, which makes 300 distinct keys.
        put(i % 2 ? i * 3001 : i, i);
    }
    check("built");
    // Multiples of 4 are even, so these keys are already present and the loop changes values
    // without adding entries.
    for (kel_int_t i = 0; i < 300; i += 4) {
        put(i, -i);
    }
    check("overwritten");
    for (kel_int_t i = 0; i < 300; i += 3) {
        remove(i % 2 ? i * 3001 : i);
        remove(100000 + i); // absent
    }
    check("removed");
    // Rounds 0 to 4 together visit each key from 0 to 119 once, and round 5 repeats 5, 10 and so
    // on up to 115. Plain odd keys are absent at first, so their removal misses before the insert.
    for (kel_int_t r = 0; r < 6; ++r) {
        for (kel_int_t i = r; i < 120; i += 5) {
            remove(i);
            put(i, r);
        }
        check("re-inserted");
    }
    // These plain odd keys exist only because the loop above inserted them. Keys 5 and 11 go to
    // the end, 7 to the front.
    for (kel_int_t k : {5, 7, 11}) {
        kel_map_elem_t *e = kel_map_lookup(&map, small(k), KEL_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        bool last = k != 7;
        kel_map_ordered_move_to_end(&map, e, last);
        size_t at = 0;
        while (model[at].first != k) {
            ++at;
        }
        auto kv = model[at];
        model.erase(model.begin() + (ptrdiff_t)at);
        if (last) {
            model.push_back(kv);
        } else {
            model.insert(model.begin(), kv);
        }
        check("moved");
    }
    // Each pass takes two entries, so the model must have an even size or front() would run on an
    // empty vector. It holds 280 here: 300 less 100 removed, plus the 80 plain keys below 120 that
    // were missing.
    while (!model.empty()) {
        remove(model.back().first);
        remove(model.front().first);
    }
    check("emptied");
    // An insert after removing everything must start a fresh order, with no removed entry coming
    // back.
    put(42, 1);
    check("refilled");
}

} // namespace
