// The generic stream methods and the in-memory streams StringIO and BytesIO,
// plus a non-blocking test stream for the error-11 paths.

#include <string>

#include "py/runtime.h"
#include "py/stream.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::Raised;
using kel_test::run_protected;

// The fixture drives stream objects through the same shared method objects that the types expose,
// so arguments go in as runtime objects and results come back as such. Calls that can raise are
// wrapped in run_protected, whose result has an empty type when the body ran through and otherwise
// carries the exception's name and message.
class StreamTest : public kel_test::VmTest {
  protected:
    StreamTest() : VmTest({.heap_bytes = 512 * 1024, .stack_limit = 1024 * 1024, .start_runtime = false}) {}
    // Calls the type's make_new slot directly. KEL_OBJ_NULL stands for no argument: the count
    // passed is then 0, though the address of arg is still handed over.
    kel_obj_t make(const kel_obj_type_t *type, kel_obj_t arg = KEL_OBJ_NULL) {
        return KEL_OBJ_TYPE_GET_SLOT(type, make_new)(type, arg == KEL_OBJ_NULL ? 0 : 1, 0, &arg);
    }
    // Calls a shared method object with self and the given arguments.
    template <typename... A>
    kel_obj_t call(const void *method, kel_obj_t self, A... args) {
        // Self takes the first slot and is counted, so a seek with an offset and a whence passes
        // three arguments.
        kel_obj_t argv[] = {self, args...};
        return kel_call_function_n_kw(KEL_OBJ_FROM_PTR(method), sizeof...(A) + 1, 0, argv);
    }
    kel_obj_t str(const char *s) { return kel_obj_new_str(s, strlen(s)); }
    kel_obj_t bytes(const char *s, size_t n) { return kel_obj_new_bytes((const byte *)s, n); }
    // Works for str and bytes alike. The explicit length keeps embedded zero bytes, which the
    // zero-fill test depends on.
    std::string text(kel_obj_t o) {
        size_t len;
        const char *d = kel_obj_str_get_data(o, &len);
        return std::string(d, len);
    }
    // Looks the method up by name on the object. The two-slot dest carries both the method and its
    // self, which is why the call itself is given zero arguments.
    kel_obj_t getvalue(kel_obj_t o) {
        kel_obj_t dest[2];
        kel_load_method(o, KEL_QSTR_getvalue, dest);
        return kel_call_method_n_kw(0, 0, dest);
    }
    static kel_obj_t I(kel_int_t v) { return KEL_OBJ_NEW_SMALL_INT(v); }
};

TEST_F(StreamTest, StringIOBorrowsUntilFirstWrite) {
    Raised r = run_protected([&] {
        // The text is 72 bytes, long enough that the stream object's own allocation can be told
        // apart from a copy of the text.
        static const char long_text[] =
            "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
        kel_obj_t s = str(long_text);
        gc_info_t before, after;
        // Measured after the string is made, so the difference covers only what creating the
        // stream allocates.
        gc_info(&before);
        kel_obj_t io = make(&kel_type_stringio, s);
        gc_info(&after);
        EXPECT_LT(after.used - before.used, sizeof(long_text) - 1); // no copy of the text
        EXPECT_EQ(text(call(&kel_stream_read_obj, io, I(4))), "0123");
        // The read left the position at 4, so the two bytes replace offsets 4 and 5 and turn
        // 01234567 into 0123XY67.
        call(&kel_stream_write_obj, io, str("XY"));
        EXPECT_EQ(text(getvalue(io)).substr(0, 8), "0123XY67");
        EXPECT_EQ(text(s), long_text); // the string it was made from is unchanged
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(StreamTest, BytesIOWritePastEndZeroFills) {
    Raised r = run_protected([&] {
        kel_obj_t io = make(&kel_type_bytesio, bytes("abc", 3));
        // Whence 2 counts from the end: 3 + 10 = 13. The position may lie past the data, and
        // nothing is filled until the write.
        EXPECT_EQ(call(&kel_stream_seek_obj, io, I(10), I(2)), I(13));
        EXPECT_EQ(call(&kel_stream_write_obj, io, bytes("z", 1)), I(1));
        // Three original bytes, ten zeros at offsets 3 to 12 and the z at 13 make 14. The length
        // must be given, or the literal would end at its first zero.
        EXPECT_EQ(text(getvalue(io)), std::string("abc\0\0\0\0\0\0\0\0\0\0z", 14));
        EXPECT_EQ(call(&kel_stream_tell_obj, io), I(14));
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(StreamTest, SeekRules) {
    // Declared outside the lambdas so that one stream, with its position, is carried through the
    // separate protected calls.
    kel_obj_t io = KEL_OBJ_NULL;
    Raised r = run_protected([&] { io = make(&kel_type_bytesio, bytes("abcdef", 6)); });
    ASSERT_EQ(r.type, "");
    // With no whence the offset is absolute, and a negative one is an error, unlike the relative
    // seek below that clamps.
    r = run_protected([&] { call(&kel_stream_seek_obj, io, I(-1)); });
    EXPECT_EQ(r.type, "OSError");
    EXPECT_EQ(r.message, "[Errno 22] Invalid argument");
    r = run_protected([&] {
        // The three seeks build on each other: 6 - 1 = 5, then 5 - 100 is held at 0, then 0 + 2 =
        // 2.
        EXPECT_EQ(call(&kel_stream_seek_obj, io, I(-1), I(2)), I(5));
        EXPECT_EQ(call(&kel_stream_seek_obj, io, I(-100), I(1)), I(0)); // clamps at the start
        EXPECT_EQ(call(&kel_stream_seek_obj, io, I(2), I(1)), I(2));
    });
    EXPECT_EQ(r.type, "");
    r = run_protected([&] { call(&kel_stream_seek_obj, io, I(0), I(7)); });
    EXPECT_EQ(r.type, "OSError");
}

TEST_F(StreamTest, WriteWithOffsetAndCount) {
    Raised r = run_protected([&] {
        kel_obj_t io = make(&kel_type_bytesio);
        kel_obj_t src = bytes("abcdef", 6);
        // With two numbers after the source, the first is the offset and the second the count, so
        // this writes cde.
        EXPECT_EQ(call(&kel_stream_write_obj, io, src, I(2), I(3)), I(3));
        EXPECT_EQ(call(&kel_stream_write_obj, io, src, I(10), I(3)), I(0)); // offset beyond the length
        // A single number is the count, not an offset: this appends ab. The next call asks for 100
        // bytes from offset 4 and gets only the two that remain, ef.
        EXPECT_EQ(call(&kel_stream_write_obj, io, src, I(2)), I(2));
        EXPECT_EQ(call(&kel_stream_write_obj, io, src, I(4), I(100)), I(2));
        EXPECT_EQ(text(getvalue(io)), "cdeabef");
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(StreamTest, TextReadCountsCharacters) {
    Raised r = run_protected([&] {
        // The literal is split because a hex escape takes every hex digit that follows, so b and c
        // would otherwise join the \xa9. The text is four characters in five bytes.
        kel_obj_t io = make(&kel_type_stringio,
            str("a\xc3\xa9"
                "bc"));
        EXPECT_EQ(text(call(&kel_stream_read_obj, io, I(3))),
            "a\xc3\xa9"
            "b");
        EXPECT_EQ(text(call(&kel_stream_read_obj, io)), "c");
        EXPECT_EQ(text(call(&kel_stream_read_obj, io, I(5))), "");
        // Three 3-byte characters and an exclamation mark. Reading 2 must return six bytes, and
        // asking for 9 returns the two characters left.
        kel_obj_t io2 = make(&kel_type_stringio, str("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac!"));
        EXPECT_EQ(text(call(&kel_stream_read_obj, io2, I(2))), "\xe2\x82\xac\xe2\x82\xac");
        EXPECT_EQ(text(call(&kel_stream_read_obj, io2, I(9))), "\xe2\x82\xac!");
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(StreamTest, LinesAndIteration) {
    Raised r = run_protected([&] {
        kel_obj_t io = make(&kel_type_stringio, str("0123456789\nsecond\nlast"));
        // The limit cuts the line after five characters, and the next call resumes in the middle
        // of it, up to and including the newline.
        EXPECT_EQ(text(call(&kel_stream_unbuffered_readline_obj, io, I(5))), "01234");
        EXPECT_EQ(text(call(&kel_stream_unbuffered_readline_obj, io)), "56789\n");
        kel_obj_t lines = call(&kel_stream_unbuffered_readlines_obj, io);
        size_t n;
        kel_obj_t *items;
        kel_obj_get_array(lines, &n, &items);
        // Leaves the lambda on a mismatch, so the items below are not indexed beyond the list.
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(text(items[0]), "second\n");
        EXPECT_EQ(text(items[1]), "last");

        // The list call consumed the stream, so iteration needs a rewind to see all three lines.
        call(&kel_stream_seek_obj, io, I(0));
        kel_obj_t it = kel_getiter(io, nullptr);
        std::string all;
        int count = 0;
        for (kel_obj_t line; (line = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION; count++) {
            all += text(line) + "|";
        }
        EXPECT_EQ(count, 3);
        EXPECT_EQ(all, "0123456789\n|second\n|last|");
    });
    EXPECT_EQ(r.type, "");
}

// A writable 8-byte buffer object for readinto.
struct WritableBuf {
    // The base comes first so that a pointer to the struct can serve as an object pointer.
    kel_obj_base_t base;
    char data[8];
};

// Ignores the requested access flags and always exposes the full 8 bytes, so a readinto without a
// count is bounded by that size.
kel_int_t writable_buf_get(kel_obj_t o, kel_buffer_info_t *info, kel_uint_t flags) {
    WritableBuf *w = KEL_OBJ_TO_PTR<WritableBuf>(o);
    info->buf = w->data;
    info->len = sizeof w->data;
    info->typecode = 'B';
    return 0;
}

KEL_DEFINE_CONST_OBJ_TYPE(writable_buf_type, KEL_QSTR_, KEL_TYPE_FLAG_NONE, buffer, writable_buf_get);

TEST_F(StreamTest, ReadintoAndClose) {
    kel_obj_t io = KEL_OBJ_NULL;
    Raised r = run_protected([&] {
        io = make(&kel_type_bytesio, bytes("hello", 5));
        WritableBuf wb = {{&writable_buf_type}, {0}};
        kel_obj_t dest = KEL_OBJ_FROM_PTR(&wb);
        EXPECT_EQ(call(&kel_stream_readinto_obj, io, dest, I(3)), I(3));
        // The fourth byte is still zero, which shows that the count of 3 was respected although
        // the buffer holds 8.
        EXPECT_EQ(std::string(wb.data, 4), std::string("hel\0", 4));
        EXPECT_EQ(call(&kel_stream_readinto_obj, io, dest), I(2));
        // The second read put lo over the first two bytes, and the last l is left from hel.
        EXPECT_EQ(std::string(wb.data, 3), "lol");
        EXPECT_EQ(call(&kel_stream_flush_obj, io), kel_const_none);
        EXPECT_EQ(call(&kel_stream_close_obj, io), kel_const_none);
        EXPECT_EQ(call(&kel_stream_close_obj, io), kel_const_none); // closing twice is fine
    });
    EXPECT_EQ(r.type, "");
    // Each operation on the closed stream gets its own protected call, because a raise ends the
    // lambda and would hide the ones after it.
    for (int op = 0; op < 3; op++) {
        r = run_protected([&] {
            if (op == 0) {
                getvalue(io);
            } else if (op == 1) {
                call(&kel_stream_read_obj, io);
            } else {
                call(&kel_stream_write_obj, io, bytes("x", 1));
            }
        });
        EXPECT_EQ(r.type, "ValueError") << "op " << op;
    }
}

TEST_F(StreamTest, ConstructorArguments) {
    Raised r = run_protected([&] {
        // An integer argument does not become content: the stream starts empty and grows from
        // there on writing.
        kel_obj_t a = make(&kel_type_bytesio, I(100));
        EXPECT_EQ(text(getvalue(a)), "");
        call(&kel_stream_write_obj, a, bytes("ab", 2));
        EXPECT_EQ(text(getvalue(a)), "ab");
        kel_obj_t s = make(&kel_type_stringio);
        call(&kel_stream_write_obj, s, str("x\xc3\xa9"));
        EXPECT_TRUE(kel_obj_is_str(getvalue(s)));
        EXPECT_EQ(text(getvalue(s)), "x\xc3\xa9");
        std::string printed = kel_test::print_as(s, PRINT_REPR);
        EXPECT_EQ(printed.substr(0, 14), "<io.StringIO 0");
        EXPECT_EQ(kel_test::print_as(a, PRINT_REPR).substr(0, 13), "<io.BytesIO 0");
    });
    EXPECT_EQ(r.type, "");
    r = run_protected([&] { make(&kel_type_bytesio, KEL_CONST_ELLIPSIS); });
    EXPECT_EQ(r.type, "TypeError");
}

TEST_F(StreamTest, PrintingToAStreamAndPartialTransfers) {
    Raised r = run_protected([&] {
        kel_obj_t io = make(&kel_type_bytesio);
        // Pairs the stream object with the adaptor as print target, so formatted output lands in
        // the stream.
        kel_print_t pr = {KEL_OBJ_TO_PTR(io), kel_stream_write_adaptor};
        kel_printf(&pr, "%d-%s", 42, "x");
        EXPECT_EQ(text(getvalue(io)), "42-x");
        call(&kel_stream_seek_obj, io, I(0));
        char buf[8];
        int errcode;
        // Asks for 8 bytes while 4 are there. The short count comes back with errcode 0, and the
        // following read at the end gives 0, not an error.
        EXPECT_EQ(kel_stream_rw(io, buf, sizeof buf, &errcode, KEL_STREAM_RW_READ | KEL_STREAM_RW_ONCE), 4u);
        EXPECT_EQ(errcode, 0);
        EXPECT_EQ(kel_stream_rw(io, buf, sizeof buf, &errcode, KEL_STREAM_RW_READ), 0u);
    });
    EXPECT_EQ(r.type, "");
}

// A non-blocking stream: `ready` bytes are available, then reads report EAGAIN.
struct NbStream {
    kel_obj_base_t base;
    size_t ready;
};

// Hands out the smaller of size and ready. An empty supply is reported as an error code, since a
// return of 0 would mean end of stream.
uintptr_t nb_read(kel_obj_t o, void *buf, uintptr_t size, int *errcode) {
    NbStream *s = KEL_OBJ_TO_PTR<NbStream>(o);
    if (s->ready == 0) {
        *errcode = KEL_EAGAIN;
        return KEL_STREAM_ERROR;
    }
    size_t n = size < s->ready ? size : s->ready;
    memset(buf, 'q', n);
    s->ready -= n;
    return n;
}

uintptr_t nb_write(kel_obj_t o, const void *buf, uintptr_t size, int *errcode) {
    *errcode = KEL_EAGAIN;
    return KEL_STREAM_ERROR;
}

// The null after the write function is the ioctl entry, which is why tell fails below.
const kel_stream_p_t nb_stream_p = {0, nb_read, nb_write, nullptr, 0, 0, 0, 0};
KEL_DEFINE_CONST_OBJ_TYPE(nb_stream_type, KEL_QSTR_, KEL_TYPE_FLAG_NONE, protocol, &nb_stream_p);

TEST_F(StreamTest, NonBlockingReadsGiveNone) {
    NbStream s = {{&nb_stream_type}, 0};
    kel_obj_t o = KEL_OBJ_FROM_PTR(&s);
    Raised r = run_protected([&] {
        // Nothing was read before the error, so the result is None and not an empty bytes object,
        // which would look like the end.
        EXPECT_EQ(call(&kel_stream_read_obj, o), kel_const_none);
        EXPECT_EQ(call(&kel_stream_read_obj, o, I(4)), kel_const_none);
        EXPECT_EQ(call(&kel_stream_unbuffered_readline_obj, o), kel_const_none);
        s.ready = 10;
        // The read takes ten bytes and then meets the would-block error, but data already gathered
        // is returned instead of None.
        EXPECT_EQ(text(call(&kel_stream_read_obj, o)), "qqqqqqqqqq");
        s.ready = 2;
        EXPECT_EQ(text(call(&kel_stream_read_obj, o, I(4))), "qq");
        s.ready = 3;
        EXPECT_EQ(text(call(&kel_stream_unbuffered_readline_obj, o)), "qqq");
        EXPECT_EQ(call(&kel_stream_write_obj, o, bytes("x", 1)), kel_const_none);
    });
    EXPECT_EQ(r.type, "");
    // No ioctl: seeking is not supported.
    r = run_protected([&] { call(&kel_stream_tell_obj, o); });
    EXPECT_EQ(r.type, "OSError");
}

TEST_F(StreamTest, ObjectsWithoutTheProtocol) {
    for (kel_obj_t o : {I(1), kel_const_none}) {
        Raised r = run_protected([&] { call(&kel_stream_read_obj, o); });
        EXPECT_EQ(r.type, "OSError");
    }
    Raised r = run_protected(
        [&] { kel_get_stream_raise(KEL_OBJ_FROM_PTR(&kel_const_ellipsis_obj), KEL_STREAM_OP_WRITE); });
    EXPECT_EQ(r.type, "OSError");
    // The plain getter reports a missing protocol by a null result, where the raising variant
    // above throws OSError.
    EXPECT_EQ(kel_get_stream(I(5)), nullptr);
}

} // namespace
