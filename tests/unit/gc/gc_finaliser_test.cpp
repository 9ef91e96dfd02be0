// Finalisers: __del__ of unreachable objects runs exactly once, before the
// block is reclaimed, with the heap locked; raising ones are printed and the
// collection still completes.
#include <string>

#include "gc_fixture.h"
#include "py/exception.h"
#include "py/obj.h"
#include "py/objexcept.h"

using namespace gctest;

// Console output of the core during these tests.
static std::string console;
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    console.append(str, len);
}

namespace {

// What the test __del__ saw and does.
struct DelLog {
    int calls = 0;
    kel_obj_t last_self = 0;
    bool saw_lock = false;
    void *allocated = nullptr;
    bool raise = false;
    bool collect = false;
} log_;

kel_obj_t del_call(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    log_.calls++;
    log_.last_self = n_args > 0 ? args[0] : 0;
    log_.saw_lock = gc_is_locked();
    log_.allocated = m_malloc_maybe(16);
    if (log_.collect) {
        gc_collect();
    }
    if (log_.raise) {
        kel_raise_msg_str(&kel_type_ValueError, "finaliser failed");
    }
    return kel_const_none;
}

KEL_DEFINE_CONST_OBJ_TYPE(del_fun_type, KEL_QSTR___del__, KEL_TYPE_FLAG_NONE, call, del_call);
const kel_obj_base_t del_fun = {&del_fun_type};

// Objects of this type answer __del__ with the test function bound to them;
// a second word of 1 makes the lookup itself raise.
void finalisable_attr(kel_obj_t self, qstr attr, kel_obj_t *dest) {
    if (dest[0] == KEL_OBJ_NULL && attr == KEL_QSTR___del__) {
        if (KEL_OBJ_TO_PTR<uintptr_t>(self)[1] == 1) {
            kel_raise_msg_str(&kel_type_AttributeError, "lookup failed");
        }
        dest[0] = KEL_OBJ_FROM_PTR(&del_fun);
        dest[1] = self;
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(finalisable_type, KEL_QSTR_object, KEL_TYPE_FLAG_NONE, attr, finalisable_attr);

__attribute__((noinline)) uintptr_t new_finalisable(uintptr_t second_word = 0) {
    uintptr_t *o = static_cast<uintptr_t *>(kel_obj_malloc_with_finaliser_helper(32, &finalisable_type));
    o[1] = second_word;
    return hide(o);
}

class GcFinaliserTest : public GcTest {
  protected:
    void SetUp() override {
        GcTest::SetUp();
        log_ = DelLog();
        console.clear();
        clobber_stack();
    }
};

TEST_F(GcFinaliserTest, RunsOnceForAnUnreachableObjectBeforeItIsReclaimed) {
    uintptr_t h = new_finalisable();
    EXPECT_EQ(log_.calls, 0);

    collect_clean();
    EXPECT_EQ(log_.calls, 1);
    EXPECT_EQ(hide(KEL_OBJ_TO_PTR(log_.last_self)), h);
    EXPECT_FALSE(is_live(h));
    EXPECT_TRUE(log_.saw_lock);
    EXPECT_EQ(log_.allocated, nullptr) << "a finaliser cannot allocate";
    collect_clean();
    EXPECT_EQ(log_.calls, 1);
}

TEST_F(GcFinaliserTest, ReachableObjectsAreFinalisedAtDeinit) {
    uintptr_t h = new_finalisable();
    set_root(h);
    collect_clean();
    EXPECT_EQ(log_.calls, 0);
    EXPECT_TRUE(is_live(h));
    gc_deinit();
    EXPECT_EQ(log_.calls, 1);
    EXPECT_FALSE(gc_alloc_possible());
    gc_init(heap_mem, heap_mem + HEAP_BYTES);
}

TEST_F(GcFinaliserTest, ObjectWithoutTypeYetIsSkipped) {
    uintptr_t h = alloc_hidden(32, GC_ALLOC_FLAG_HAS_FINALISER);
    collect_clean();
    EXPECT_FALSE(is_live(h));
    EXPECT_EQ(log_.calls, 0);
}

TEST_F(GcFinaliserTest, EarlyFreeCancelsTheFinaliser) {
    gc_free(unhide(new_finalisable()));
    collect_clean();
    EXPECT_EQ(log_.calls, 0);
}

TEST_F(GcFinaliserTest, RaisingFinaliserOrLookupIsPrintedAndCollectionCompletes) {
    log_.raise = true;
    uintptr_t a = new_finalisable();
    uintptr_t b = new_finalisable();
    uintptr_t c = new_finalisable(1);
    collect_clean();
    EXPECT_EQ(log_.calls, 2) << "both finalisers ran despite the first raising";
    EXPECT_FALSE(is_live(a));
    EXPECT_FALSE(is_live(b));
    EXPECT_FALSE(is_live(c));
    EXPECT_FALSE(gc_is_locked());
    // With the heap locked the exceptions carry no message, only their type.
    EXPECT_NE(console.find("ValueError"), std::string::npos) << console;
    EXPECT_NE(console.find("AttributeError"), std::string::npos) << console;
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(GcFinaliserTest, CollectionRequestedFromAFinaliserIsIgnored) {
    log_.collect = true;
    new_finalisable();
    collect_clean();
    EXPECT_EQ(log_.calls, 1);
    EXPECT_FALSE(gc_is_locked());
}

// Grows the rooted block h past a live neighbour, so it moves; roots the
// moved block and stores a new leaf in its word `word`. Returns it hidden.
__attribute__((noinline)) uintptr_t grow_past_neighbour(
    uintptr_t h, size_t n_bytes, uintptr_t *leaf, size_t word) {
    void *neighbour = gc_alloc(16, 0);
    void *moved = m_realloc(unhide(h), n_bytes);
    set_root(hide(moved));
    void *l = gc_alloc(16, 0);
    static_cast<void **>(moved)[word] = l;
    *leaf = hide(l);
    __asm__ volatile("" : : "r"(neighbour));
    return hide(moved);
}

TEST_F(GcFinaliserTest, MovingReallocKeepsTheFinaliserAndScanSettings) {
    uintptr_t h = new_finalisable();
    set_root(h);
    uintptr_t leaf = 0;
    uintptr_t moved = grow_past_neighbour(h, 64, &leaf, 3);
    EXPECT_NE(moved, h);
    collect_clean();
    EXPECT_EQ(log_.calls, 0) << "the old block's finaliser does not run";
    EXPECT_TRUE(is_live(leaf)) << "the moved block is still scanned";
    set_root(0);
    collect_clean();
    EXPECT_EQ(log_.calls, 1) << "the moved block keeps the finaliser";
    EXPECT_FALSE(is_live(moved));

    uintptr_t plain = alloc_hidden(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    set_root(plain);
    moved = grow_past_neighbour(plain, 64, &leaf, 2);
    EXPECT_NE(moved, plain);
    collect_clean();
    EXPECT_TRUE(is_live(moved));
    EXPECT_FALSE(is_live(leaf)) << "a moved plain-data block stays unscanned";
}

} // namespace
