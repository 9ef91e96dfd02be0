// select and poll objects over a test stream type whose readiness the test
// sets, and the _asyncio task queue driven from Python.
#include <gtest/gtest.h>

#include <string>

#include "py/objdict.h"
#include "py/stream.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// A stream whose poll answer is ready & the requested mask; a negative ready
// value makes the poll fail with that error number.
struct test_stream_t {
    // Comes first so that a pointer to the stream is also a pointer to an object whose type can be
    // read.
    kel_obj_base_t base;
    int ready;
    // Counts poll requests, failed ones included, so a test can tell that the stream was really
    // asked.
    int polls;
};

// Follows the stream protocol: the result is the event mask, or KEL_STREAM_ERROR with the error
// number in *errcode.
uintptr_t test_stream_ioctl(kel_obj_t self_in, uintptr_t request, uintptr_t arg, int *errcode) {
    test_stream_t *s = KEL_OBJ_TO_PTR<test_stream_t>(self_in);
    if (request != KEL_STREAM_POLL) {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    ++s->polls;
    if (s->ready < 0) {
        *errcode = -s->ready;
        return KEL_STREAM_ERROR;
    }
    // With ready 5 and a request for 1, the answer is 1: events nobody asked for are not reported.
    return (uintptr_t)s->ready & arg;
}

// Only the ioctl slot is filled, since readiness is all these tests need from a stream.
const kel_stream_p_t test_stream_p = {0, nullptr, nullptr, test_stream_ioctl, 0, 0, 0, 0};

KEL_DEFINE_CONST_OBJ_TYPE(test_stream_type, KEL_QSTR_object, KEL_TYPE_FLAG_NONE, protocol, &test_stream_p);

class SelectTest : public kel_test::VmTest {
  protected:
    SelectTest() : VmTest({.heap_bytes = 128 * 1024, .pystack_bytes = 8 * 1024}) {}

    // These live in the fixture, not on the interpreter's heap; they hold no heap pointers, so
    // mark_roots needs no override.
    test_stream_t streams[2] = {{{&test_stream_type}, 0, 0}, {{&test_stream_type}, 0, 0}};

    // Runs src (which checks with assert) with the streams bound to a and b;
    // returns the text of an escaping exception, or "".
    std::string run(const char *src) {
        // The names go into the current globals, the ones run_source executes in, so the source
        // sees a and b without importing them.
        kel_obj_t globals = KEL_OBJ_FROM_PTR(kel_globals_get());
        kel_obj_dict_store(globals, kel_test::str("a"), KEL_OBJ_FROM_PTR(&streams[0]));
        kel_obj_dict_store(globals, kel_test::str("b"), KEL_OBJ_FROM_PTR(&streams[1]));
        // The lambda keeps only plain object values, as a raise skips destructors; the string is
        // built after catch_raise has returned.
        kel_obj_t exc = kel_test::catch_raise([&] {
            kel_obj_t r = kel_test::run_source(src, strlen(src), KEL_PARSE_FILE_INPUT);
            (void)r;
        });
        return exc == KEL_OBJ_NULL ? std::string() : kel_test::exc_text(exc);
    }
};

} // namespace

TEST_F(SelectTest, SelectSortsReadyStreamsIntoThreeLists) {
    streams[0].ready = 1; // readable
    streams[1].ready = 4 | 8; // writable, error
    // b is passed in all three lists but lacks the readable bit, so it must show up only in the
    // second and third results.
    const char *src =
        "import select\n"
        "r = select.select([a, b], [a, b], [b], 0)\n"
        "assert r == ([a], [b], [b]), r\n"
        "assert select.select([], [], [], 0) == ([], [], [])\n";
    EXPECT_EQ(run(src), "");
}

TEST_F(SelectTest, TimeoutZeroReturnsAtOnceWhenNothingIsReady) {
    const char *src =
        "import select\n"
        "assert select.select([a], [a], [a], 0) == ([], [], [])\n"
        "p = select.poll()\np.register(a)\n"
        "assert p.poll(0) == []\nassert list(p.ipoll(0)) == []\n";
    EXPECT_EQ(run(src), "");
    // The select, poll and ipoll calls must each ask the stream at least once; the bound leaves
    // room for more requests per call.
    EXPECT_GE(streams[0].polls, 3);
}

TEST_F(SelectTest, PollRegisterModifyUnregister) {
    streams[0].ready = 1 | 4;
    streams[1].ready = 1;
    // With a ready for 5, the reported mask follows the registration: 1 for POLLIN, 5 after
    // registering again, 4 after modify. A second unregister is silent, while modify on an object
    // no longer registered raises OSError 2 and registering a non-stream raises OSError.
    const char *src =
        "import select\n"
        "p = select.poll()\np.register(a, select.POLLIN)\np.register(b)\n"
        "r = sorted(m for o, m in p.poll(0))\nassert r == [1, 1], r\n"
        "p.register(a)\n" // replaces the mask: now POLLIN | POLLOUT
        "assert (a, 5) in p.poll(0)\n"
        "p.modify(a, select.POLLOUT)\nassert (a, 4) in p.poll(0)\n"
        "p.unregister(a)\np.unregister(a)\nassert p.poll(0) == [(b, 1)]\n"
        "try:\n    p.modify(a, 1)\nexcept OSError as e:\n    assert e.args[0] == 2\n"
        "else:\n    raise AssertionError\n"
        "try:\n    p.register(5)\nexcept OSError:\n    pass\nelse:\n    raise AssertionError\n";
    EXPECT_EQ(run(src), "");
}

TEST_F(SelectTest, IpollOneShotReportsOnceUntilModified) {
    streams[0].ready = 1;
    // The second ipoll argument, 1, asks for one-shot reporting: an entry that has reported stays
    // silent until modify arms it again. As the yielded tuple is reused, the first check unpacks
    // each one at once instead of collecting tuples.
    const char *src =
        "import select\n"
        "p = select.poll()\np.register(a, select.POLLIN)\n"
        "got = [(o is a, m) for o, m in p.ipoll(0, 1)]\nassert got == [(True, 1)], got\n"
        "assert list(p.ipoll(0, 1)) == []\n"
        "p.modify(a, select.POLLIN)\n"
        "t1 = None\nfor t in p.ipoll(0):\n    t1 = t\nassert t1[1] == 1\n"
        "for t in p.ipoll(0):\n    assert t is t1\n"; // the one reused tuple
    EXPECT_EQ(run(src), "");
}

TEST_F(SelectTest, PollErrorRaisesOSError) {
    // The ioctl turns -5 into error number 5, which select must raise rather than treat as an
    // event mask.
    streams[0].ready = -5;
    EXPECT_EQ(run("import select\nselect.select([a], [], [], 0)\n"), "OSError: [Errno 5] Input/output error");
}

TEST_F(SelectTest, TaskQueueOrderAndRemoval) {
    // An empty queue gives None from peek but IndexError from pop. Keys are ordered as wrapping
    // times: (1 << 29) - 5 plus 8 wraps to 3, so the numerically larger key is the earlier one.
    // The later task is pushed first, so insertion order can't produce the expected result.
    // Removing key 6 from the queue must leave 5 and 7 in order.
    const char *src =
        "import _asyncio\n"
        "def c():\n    yield\n"
        "q = _asyncio.TaskQueue()\nassert q.peek() is None\n"
        "try:\n    q.pop()\nexcept IndexError:\n    pass\nelse:\n    raise AssertionError\n"
        "t = [_asyncio.Task(c()) for i in range(3)]\n"
        "for x, k in zip(t, [30, 10, 20]):\n    q.push(x, k)\n"
        "assert q.peek() is t[1]\n"
        "assert [q.pop().ph_key for i in range(3)] == [10, 20, 30]\n"
        "late, early = _asyncio.Task(c()), _asyncio.Task(c())\n"
        "q.push(late, 3)\nq.push(early, (1 << 29) - 5)\n" // 3 is just after the wrap
        "assert q.pop() is early and q.pop() is late\n"
        "for x, k in zip(t, [5, 6, 7]):\n    q.push(x, k)\n"
        "q.remove(t[1])\nassert q.pop() is t[0] and q.pop() is t[2] and q.peek() is None\n";
    EXPECT_EQ(run(src), "");
}
