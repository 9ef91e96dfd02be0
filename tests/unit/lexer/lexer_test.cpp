// Token streams produced by the lexer for a table of sources: every token kind,
// indentation, string joining, escapes, f-string rewriting, numbers and the
// error tokens; plus the memory and stream readers.

#include <string>
#include <vector>

#include "tests/unit/lexer/front_end_fixture.h"
#include "py/reader.h"
#include "py/stream.h"

namespace {

using fetest::FrontEndTest;
using fetest::Raised;
using fetest::run_protected;

// How a token is written in the expected streams: literal kinds by a short
// name, other kinds as fetest::token_name gives them; texts of names, numbers
// and strings follow in parentheses with bytes outside printable ASCII as \xNN.
const char *kind_text(unsigned kind) {
    // Kinds without a case index the table directly, so kind must be below KEL_TOKEN_NUM_KINDS.
    switch (kind) {
        case KEL_TOKEN_INTEGER:
            return "INT";
        case KEL_TOKEN_FLOAT_OR_IMAG:
            return "FLOAT";
        case KEL_TOKEN_STRING:
            return "STR";
        default:
            return fetest::token_name[kind];
    }
}

std::string escape(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // Going through unsigned char keeps a byte such as 0xc3 from being sign-extended, which
        // would print more than two hex digits.
        unsigned char c = (unsigned char)s[i];
        // The backslash is escaped too, as \x5c, so that a \x0a in the output can only mean a
        // newline byte and never four literal characters.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string token_text(const kel_lexer_t *lex) {
    std::string t = kind_text(lex->tok_kind);
    // Only these five kinds carry text worth comparing; for the others the kind already says
    // everything and the buffer is left out.
    switch (lex->tok_kind) {
        case KEL_TOKEN_NAME:
        case KEL_TOKEN_INTEGER:
        case KEL_TOKEN_FLOAT_OR_IMAG:
        case KEL_TOKEN_STRING:
        case KEL_TOKEN_BYTES:
            t += "(" + escape(lex->vstr.buf, lex->vstr.len) + ")";
            break;
        default:
            break;
    }
    return t;
}

// tokens is public because check_table, a free function, calls it through a pointer to the running
// test.
class LexerTest : public FrontEndTest {
  public:
    // Every token up to and including END (at most 200), space separated. With
    // positions, each token is followed by @line:column.
    std::string tokens(const std::string &src, bool positions = false) {
        kel_lexer_t *lex = lexer(src);
        std::string out;
        // A new lexer already holds its first token, so each round writes the current token before
        // advancing. The limit of 200 ends the loop if END never comes, and the comparison then
        // fails instead of hanging.
        for (int n = 0; n < 200; n++) {
            if (!out.empty()) {
                out += ' ';
            }
            out += token_text(lex);
            if (positions) {
                out += "@" + std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column);
            }
            if (lex->tok_kind == KEL_TOKEN_END) {
                break;
            }
            kel_lexer_to_next(lex);
        }
        kel_lexer_free(lex);
        return out;
    }
};

struct Case {
    const char *src;
    const char *expected;
};

void check_table(LexerTest *t, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // The source is taken as a C string, so a table entry cannot contain a zero byte.
        std::string src = c.src;
        EXPECT_EQ(t->tokens(src), c.expected) << "source: " << escape(src.data(), src.size());
    }
}

// A missing final newline still yields NEWLINE, and \r\n, \r and \n each count as one line end.
// Leading blank and comment lines collapse into a single NEWLINE, while line ends inside brackets
// or after a backslash yield nothing. An indented first line shows INDENT in place of its first
// name.
TEST_F(LexerTest, LineStructure) {
    check_table(this,
        {
            {"", "END"},
            {"x", "NAME(x) NEWLINE END"},
            {"x\n", "NAME(x) NEWLINE END"},
            {"x\r\ny\rz", "NAME(x) NEWLINE NAME(y) NEWLINE NAME(z) NEWLINE END"},
            {"\n\n  # only a comment\n\nx\n", "NEWLINE NAME(x) NEWLINE END"},
            {"a = (1,\n  2)\n", "NAME(a) = ( INT(1) , INT(2) ) NEWLINE END"},
            {"[\n]\n{\n}\n", "[ ] NEWLINE { } NEWLINE END"},
            {"a = 1 + \\\n  2\n", "NAME(a) = INT(1) + INT(2) NEWLINE END"},
            {"x # trailing\n", "NAME(x) NEWLINE END"},
            {"  x\n", "INDENT NEWLINE END"},
            {"\f\vx\n", "INDENT NEWLINE END"},
        });
}

// One DEDENT is given for each level that closes, so returning from two nested blocks gives two,
// and blocks still open at the end close before END. A line that returns to a column no open block
// uses, such as 2 after 0 and 4, gives DEDENT_MISMATCH where NEWLINE would stand. Blank and
// comment lines do not affect the levels.
TEST_F(LexerTest, Indentation) {
    check_table(this,
        {
            {"if x:\n  y\nz\n", "if NAME(x) : NEWLINE INDENT NAME(y) NEWLINE DEDENT NAME(z) NEWLINE END"},
            {"if a:\n if b:\n  c\nd\n",
                "if NAME(a) : NEWLINE INDENT if NAME(b) : NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT "
                "NAME(d) NEWLINE END"},
            {"if a:\n    b\n  c\n",
                "if NAME(a) : NEWLINE INDENT NAME(b) DEDENT_MISMATCH DEDENT NAME(c) NEWLINE END"},
            {"if a:\n  b\n\n  # c\n  d\n",
                "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE NAME(d) NEWLINE DEDENT END"},
            // A tab moves to the next multiple of 8 columns (plus one): 8 spaces match it.
            {"if a:\n\tb\n        c\n",
                "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
            {"if a:\n  \tb\n        c\n",
                "if NAME(a) : NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
            {"def f():\n  pass", "def NAME(f) ( ) : NEWLINE INDENT pass NEWLINE DEDENT END"},
        });
}

TEST_F(LexerTest, Positions) {
    // Lines and columns count from 1, and the tab moves b to column 9. INDENT takes the position
    // of the first token on its line, NEWLINE the column just after the last one, and the closing
    // DEDENT and END the start of the line after the text.
    EXPECT_EQ(tokens("a\n\n\tb = c\n", true),
        "NAME(a)@1:1 NEWLINE@1:2 INDENT@3:9 NAME(b)@3:9 =@3:11 NAME(c)@3:13 NEWLINE@3:14 DEDENT@4:1 END@4:1");
    // A string spanning lines is placed where it opens, while the tokens after it are counted on
    // the line where it closes.
    EXPECT_EQ(tokens("x = '''a\nb''' + y\n", true),
        "NAME(x)@1:1 =@1:3 STR(a\\x0ab)@1:5 +@2:6 NAME(y)@2:8 NEWLINE@2:9 END@3:1");
}

// A keyword must match the whole word and its case, so Fals, Nonee, iff and true stay names. Bytes
// above ASCII are accepted in names and kept as raw UTF-8.
TEST_F(LexerTest, NamesAndKeywords) {
    check_table(this,
        {
            {"False None True and as assert async await break class continue def del elif else except",
                "False None True and as assert async await break class continue def del elif else except "
                "NEWLINE END"},
            {"finally for from global if import in is lambda nonlocal not or pass raise return try while "
             "with yield",
                "finally for from global if import in is lambda nonlocal not or pass raise return try while "
                "with yield "
                "NEWLINE END"},
            {"__debug__", "True NEWLINE END"},
            {"Fals Nonee true _x x1 __init__ iff",
                "NAME(Fals) NAME(Nonee) NAME(true) NAME(_x) NAME(x1) NAME(__init__) NAME(iff) NEWLINE END"},
            {"\xc3\xa9t\xc3\xa9 = 1", "NAME(\\xc3\\xa9t\\xc3\\xa9) = INT(1) NEWLINE END"},
        });
}

// The longest operator wins, so <<= is one token, while two dots, which match no operator, fall
// apart into single ones. A character that starts no token gives INVALID and lexing goes on after
// it.
TEST_F(LexerTest, OperatorsAndDelimiters) {
    check_table(this,
        {
            {"( ) [ ] { } , ; ~ : := < <= << <<= > >= >> >>=",
                "( ) [ ] { } , ; ~ : := < <= << <<= > >= >> >>= NEWLINE END"},
            {"* *= ** **= + += - -= -> & &= | |= / /= // //= % %= ^ ^= @ @= = == !=",
                "* *= ** **= + += - -= -> & &= | |= / /= // //= % %= ^ ^= @ @= = == != NEWLINE END"},
            {"a<<=b>>=c//=d**=e", "NAME(a) <<= NAME(b) >>= NAME(c) //= NAME(d) **= NAME(e) NEWLINE END"},
            {"... .. . x.y", "... . . . NAME(x) . NAME(y) NEWLINE END"},
            {"a ! b $ c ?", "NAME(a) INVALID NAME(b) INVALID NAME(c) INVALID NEWLINE END"},
            {"<>", "< > NEWLINE END"},
            // A closing bracket without an opening one makes newlines white space.
            {"x[1]]\ny", "NAME(x) [ INT(1) ] ] NAME(y) END"},
        });
}

// A number takes in the letters, digits and dots that follow it without checking that they make
// sense: 1if, 1.real and 1..2 are each one token. A sign belongs to the number only after an
// exponent letter.
TEST_F(LexerTest, Numbers) {
    // Underscores are dropped from the stored text, and the exponent letter is stored in lower
    // case, while the case of 0X and J is kept.
    check_table(this,
        {
            {"0 1 123 0x1e 0XfF 0o17 0b101 00",
                "INT(0) INT(1) INT(123) INT(0x1e) INT(0XfF) INT(0o17) INT(0b101) INT(00) NEWLINE END"},
            {"1e5 1E-5 1e+5 .5 1. 1.5j 1j 1J 3.14",
                "FLOAT(1e5) FLOAT(1e-5) FLOAT(1e+5) FLOAT(.5) FLOAT(1.) FLOAT(1.5j) FLOAT(1j) FLOAT(1J) "
                "FLOAT(3.14) NEWLINE END"},
            {"1_000 0x_ff 1_0.0_1", "INT(1000) INT(0xff) FLOAT(10.01) NEWLINE END"},
            {"1if x else 2", "INT(1if) NAME(x) else INT(2) NEWLINE END"},
            {"x.y 1.real", "NAME(x) . NAME(y) FLOAT(1.real) NEWLINE END"},
            {"0x1.5 1..2", "FLOAT(0x1.5) FLOAT(1..2) NEWLINE END"},
        });
}

// Neighbouring literals merge into one token, each piece read by its own prefix: u'x' followed by
// r'\n' gives x, a backslash and n. Merging stops at a change between str and bytes and at a line
// end outside brackets. Prefixes such as B, bf and Rb are not recognised and come out as names.
TEST_F(LexerTest, StringLiterals) {
    check_table(this,
        {
            {"'a' \"b\" '''c''' \"\"\"d\"\"\"", "STR(abcd) NEWLINE END"},
            {"'a' b'b'", "STR(a) BYTES(b) NEWLINE END"},
            {"b'a' 'b'", "BYTES(a) STR(b) NEWLINE END"},
            {"B'x' bf'x' Rb'x'", "NAME(B) STR(x) NAME(bf) STR(x) NAME(Rb) STR(x) NEWLINE END"},
            {"u'x' r'\\n' rb'\\n' br'\\n'", "STR(x\\x5cn) BYTES(\\x5cn\\x5cn) NEWLINE END"},
            {"'a' # comment\n'b'", "STR(a) NEWLINE STR(b) NEWLINE END"},
            {"('a'\n 'b')", "( STR(ab) ) NEWLINE END"},
            {"'''x\n'y'\"\n'''", "STR(x\\x0a'y'\"\\x0a) NEWLINE END"},
            {"''''a'''", "STR('a) NEWLINE END"},
            {"'it''s'", "STR(its) NEWLINE END"},
            {"''", "STR() NEWLINE END"},
        });
}

// Octal escapes take at most three digits, so \1012 is A followed by 2. The value 0777 is 511,
// which a str stores as the two UTF-8 bytes c7 bf but a single byte cannot hold, hence INVALID for
// the bytes literal.
TEST_F(LexerTest, Escapes) {
    check_table(this,
        {
            {"'\\\\ \\' \\\" \\a\\b\\f\\n\\r\\t\\v'",
                "STR(\\x5c ' \" \\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b) NEWLINE END"},
            {"'\\0\\7\\101\\1012'", "STR(\\x00\\x07AA2) NEWLINE END"},
            {"'\\777' b'\\777'", "STR(\\xc7\\xbf) INVALID NEWLINE END"},
            {"'\\x41\\u00e9\\U0001F600'", "STR(A\\xc3\\xa9\\xf0\\x9f\\x98\\x80) NEWLINE END"},
            {"b'\\x41\\xff\\u1234\\U00000041'", "BYTES(A\\xff\\x5cu1234\\x5cU00000041) NEWLINE END"},
            {"'\\x4'", "INVALID NEWLINE END"},
            {"'\\u12'", "INVALID NEWLINE END"},
            {"'\\U00110000'", "INVALID NEWLINE END"},
            {"'\\q\\8'", "STR(\\x5cq\\x5c8) NEWLINE END"},
            {"'a\\\nb'", "STR(ab) NEWLINE END"},
            {"r'\\''", "STR(\\x5c') NEWLINE END"},
            {"r'\\\\'", "STR(\\x5c\\x5c) NEWLINE END"},
            // Source text must be UTF-8: the first bad byte makes an invalid token.
            {"'\xff\xfe'", "INVALID NEWLINE END"},
            {"x = '\xc3\xa9'", "NAME(x) = STR(\\xc3\\xa9) NEWLINE END"},
        });
}

// A string in single quotes gives up at the line end, so the next line is lexed normally. A
// triple-quoted one runs on to the end of the source and leaves no NEWLINE, and the same happens
// when a backslash is the last character.
TEST_F(LexerTest, UnterminatedStrings) {
    check_table(this,
        {
            {"'abc", "LONELY_STRING_OPEN NEWLINE END"},
            {"'abc\nx", "LONELY_STRING_OPEN NEWLINE NAME(x) NEWLINE END"},
            {"'''abc\nx", "LONELY_STRING_OPEN END"},
            {"'''abc''", "LONELY_STRING_OPEN END"},
            {"'\\", "LONELY_STRING_OPEN END"},
            {"x = '", "NAME(x) = LONELY_STRING_OPEN NEWLINE END"},
        });
}

// An f-string becomes the tokens of a format call on a plain string. The text keeps its braces
// with the expressions taken out, and each expression follows as an argument in parentheses with a
// trailing comma, in the order of the fields.
TEST_F(LexerTest, FStrings) {
    // Conversions and format specs stay in the text, and a field nested in a spec becomes a
    // further argument, as w does after d[1]. The form {a=} also copies a= into the text. Doubled
    // braces are passed on as they are for format to resolve. Neither != nor a colon inside inner
    // braces ends the expression.
    check_table(this,
        {
            {"f'a{x}b'", "STR(a{}b) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
            {"f'{a=}'", "STR(a={}) . NAME(format) ( ( NAME(a) ) , ) NEWLINE END"},
            {"f'a{x}b{y!r:5}'", "STR(a{}b{!r:5}) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NEWLINE END"},
            {"f'{x!r}'", "STR({!r}) . NAME(format) ( ( NAME(x) ) , ) NEWLINE END"},
            {"f'{a!=b}'", "STR({}) . NAME(format) ( ( NAME(a) != NAME(b) ) , ) NEWLINE END"},
            {"f'{{'", "STR({{) . NAME(format) ( ) NEWLINE END"},
            {"f'{{x}}'", "STR({{x}}) . NAME(format) ( ) NEWLINE END"},
            {"f'{d[1]:>{w}}'",
                "STR({:>{}}) . NAME(format) ( ( NAME(d) [ INT(1) ] ) , ( NAME(w) ) , ) NEWLINE END"},
            {"f'{x:{y}}'", "STR({:{}}) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NEWLINE END"},
            {"f'{ {1:2}[1] }'",
                "STR({}) . NAME(format) ( ( { INT(1) : INT(2) } [ INT(1) ] ) , ) NEWLINE END"},
            // Joined literals share one format call; a plain literal joins in too.
            {"f'{a}' 'x' rf'{b}\\n'",
                "STR({}x{}\\x5cn) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ) NEWLINE END"},
            {"print(f'{x}', 1)",
                "NAME(print) ( STR({}) . NAME(format) ( ( NAME(x) ) , ) , INT(1) ) NEWLINE END"},
        });
}

TEST_F(LexerTest, NamedUnicodeEscapeIsNotImplemented) {
    Raised r = run_protected([&] {
        kel_lexer_t *lex = lexer("x = '\\N{DASH}'\n");
        // The source holds five tokens, so these steps are enough to run past the string. Creating
        // the lexer is inside the protected call as well, since it already reads input.
        for (int i = 0; i < 5; i++) {
            kel_lexer_to_next(lex);
        }
    });
    EXPECT_EQ(r.type, "NotImplementedError");
}

// A stream that hands out its bytes in reads of at most `chunk` bytes, to drive
// the stream reader across buffer refills.
struct ChunkStream {
    // The base has to come first, so that a pointer to the stream can be used as an object whose
    // type leads to the read and ioctl functions.
    kel_obj_base_t base;
    const char *data;
    size_t len;
    size_t pos;
    size_t chunk;
    int fail_at; // the read number that fails with EIO (-1: never)
    int reads;
    bool closed;
};

uintptr_t chunk_read(kel_obj_t o, void *buf, uintptr_t size, int *errcode) {
    ChunkStream *s = KEL_OBJ_TO_PTR<ChunkStream>(o);
    // The count before this call is compared, so numbering starts at zero: fail_at 0 fails the
    // first read and 1 the second. The failing call is counted too.
    if (s->reads++ == s->fail_at) {
        *errcode = 5;
        return KEL_STREAM_ERROR;
    }
    // Once everything has been handed out the remaining length is 0, and a result of 0 tells the
    // reader that the input has ended.
    size_t n = std::min<size_t>({size, s->chunk, s->len - s->pos});
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

uintptr_t chunk_ioctl(kel_obj_t o, uintptr_t request, uintptr_t arg, int *errcode) {
    ChunkStream *s = KEL_OBJ_TO_PTR<ChunkStream>(o);
    if (request == KEL_STREAM_CLOSE) {
        s->closed = true;
        return 0;
    }
    if (request == KEL_STREAM_GET_BUFFER_SIZE) {
        return 3; // below the minimum: the reader uses 9
    }
    *errcode = 22;
    return KEL_STREAM_ERROR;
}

const kel_stream_p_t chunk_stream_p = {0, chunk_read, nullptr, chunk_ioctl, 0, 0, 0, 0};
KEL_DEFINE_CONST_OBJ_TYPE(chunk_stream_type, KEL_QSTR_, KEL_TYPE_FLAG_NONE, protocol, &chunk_stream_p);

TEST_F(LexerTest, StreamReaderRefillsAndCloses) {
    static const char src[] = "alpha = beta + 12345\nif x:\n    return 'a long string literal'\n";
    // The sizes lie below, at and above the 9-byte buffer, so tokens are split at different
    // places, yet the stream of tokens must be the same each time.
    for (size_t chunk : {1u, 4u, 9u, 100u}) {
        // The length leaves out the terminating zero of the array, which would otherwise reach the
        // lexer as a character.
        ChunkStream s = {{&chunk_stream_type}, src, sizeof(src) - 1, 0, chunk, -1, 0, false};
        std::string out;
        Raised r = run_protected([&] {
            kel_reader_t reader;
            kel_reader_new_stream(&reader, KEL_OBJ_FROM_PTR(&s));
            EXPECT_EQ(((kel_reader_vfs_t *)reader.data)->bufsize, 9);
            kel_lexer_t *lex = kel_lexer_new(qstr_from_str("f.py"), reader);
            // END stops the loop before it is written, so the expected text finishes with DEDENT
            // and a space.
            while (lex->tok_kind != KEL_TOKEN_END) {
                out += token_text(lex) + " ";
                kel_lexer_to_next(lex);
            }
            kel_lexer_free(lex);
        });
        EXPECT_EQ(r.type, "");
        EXPECT_EQ(out,
            "NAME(alpha) = NAME(beta) + INT(12345) NEWLINE if NAME(x) : NEWLINE INDENT return "
            "STR(a long string literal) NEWLINE DEDENT ")
            << "chunk " << chunk;
        // The test does not close the stream itself; this must have happened by the time the lexer
        // is freed.
        EXPECT_TRUE(s.closed);
    }
}

TEST_F(LexerTest, StreamReaderErrors) {
    static const char src[] = "abcdefghijklmnopqrstuvwxyz = 1\n";
    // A failing first read raises OSError with the stream's number.
    ChunkStream first = {{&chunk_stream_type}, src, sizeof(src) - 1, 0, 100, 0, 0, false};
    // No lexer is created here, so the error has to come from kel_reader_new_stream, which already
    // fills the buffer for the first time.
    Raised r = run_protected([&] {
        kel_reader_t reader;
        kel_reader_new_stream(&reader, KEL_OBJ_FROM_PTR(&first));
    });
    EXPECT_EQ(r.type, "OSError");

    // A failing later read ends the input: the name is cut after 9 bytes.
    ChunkStream later = {{&chunk_stream_type}, src, sizeof(src) - 1, 0, 100, 1, 0, false};
    std::string out;
    // The chunk of 100 does not limit the first read, but the 9-byte buffer does, and the second
    // read fails. No exception is expected, and the cut input gets the usual NEWLINE of a source
    // without a final line end.
    r = run_protected([&] {
        kel_reader_t reader;
        kel_reader_new_stream(&reader, KEL_OBJ_FROM_PTR(&later));
        kel_lexer_t *lex = kel_lexer_new(qstr_from_str("f.py"), reader);
        out = token_text(lex);
        kel_lexer_to_next(lex);
        out += " " + token_text(lex);
        kel_lexer_free(lex);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(out, "NAME(abcdefghi) NEWLINE");

    // An object without a stream protocol cannot be read.
    r = run_protected([&] {
        kel_reader_t reader;
        kel_reader_new_stream(&reader, KEL_OBJ_NEW_SMALL_INT(3));
    });
    EXPECT_EQ(r.type, "OSError");
}

TEST_F(LexerTest, MemoryReaderOwnership) {
    // free_len other than 0 and all-ones hands the buffer to the reader.
    char *buf = (char *)m_malloc(4);
    memcpy(buf, "x=1\n", 4);
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const uint8_t *)buf, 4, 4);
    EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'x');
    reader.close(reader.data);
    // A size of 0 shows that close returned the block to the collector's heap, so buf must not be
    // used after it.
    EXPECT_EQ(gc_nbytes(buf), 0u);

    static const uint8_t rom[] = "y";
    // The static array does not belong to the collected heap; the permanent mark tells the reader
    // to leave it alone on close.
    kel_reader_new_mem(&reader, rom, 1, KEL_READER_MEM_PERMANENT);
    EXPECT_EQ(reader.readbyte(reader.data), (uintptr_t)'y');
    EXPECT_EQ(reader.readbyte(reader.data), KEL_READER_EOF);
    // Reading again after the end must give the end marker again and not run past the single byte.
    EXPECT_EQ(reader.readbyte(reader.data), KEL_READER_EOF);
    reader.close(reader.data);
}

} // namespace
