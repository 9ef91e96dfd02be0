// Expression tables for str and bytes, expected values taken from python3
// except where noted: a case marked "differs" is this system's own behaviour.
#include <iterator>

#include "tests/unit/strings/strings_fixture.h"

namespace strtest {
namespace {

// `%` formatting of str and bytes: conversions, flags, width, precision, `*`, dict arguments and errors.
constexpr eval_case pct_cases[] = {
    {"\"%5.1f|%-4d|%x\" % (3.14159, 7, 255)", "'  3.1|7   |ff'"}, {"\"%c\" % 65", "'A'"},
    {"\"%c\" % \"z\"", "'z'"}, {"\"%(a)s-%(b)d\" % {\"a\": \"x\", \"b\": 3}", "'x-3'"},
    {"\"100%%\" % ()", "'100%'"}, {"\"%r\" % \"q\"", "\"'q'\""}, {"\"%s\" % None", "'None'"},
    {"\"%s\" % [1, \"a\"]", "\"[1, 'a']\""}, {"\"%05d|%+d|% d\" % (42, 5, 5)", "'00042|+5| 5'"},
    {"\"%#x|%#X|%#o|%o\" % (255, 255, 8, 8)", "'0xff|0XFF|0o10|10'"},
    {"\"%-5s|%5s|%.2s\" % (\"ab\", \"ab\", \"abc\")", "'ab   |   ab|ab'"},
    {"\"%*d|%-*d|%.*f\" % (4, 7, 3, 1, 2, 2.5)", "'   7|1  |2.50'"}, {"\"%-05d|\" % 3", "'3    |'"},
    {"\"%d %i %u\" % (3.9, -2.5, 7)", "'3 -2 7'"}, {"\"%.3d|%5.3d\" % (7, 7)", "'007|  007'"},
    {"\"%e|%E|%G|%g\" % (1234.5, 0.5, 0.00001, 100000.0)", "'1.234500e+03|5.000000E-01|1E-05|100000'"},
    {"\"%s\" % (1,)", "'1'"}, {"\"%d\" % True", "'1'"}, {"\"%x\" % -255", "'-ff'"},
    {"\"%s\" % {\"a\": 1}", "\"{'a': 1}\""},
    {"\"%c|%3c|%-3c|\" % (233, \"x\", \"y\")", "'\303\251|  x|y  |'"},
    {"\"%d\" % 12345678901234567890", "'12345678901234567890'"},
    {"b\"%d-%s-%c\" % (5, b\"xy\", 65)", "b'5-xy-A'"}, {"b\"%r\" % b\"q\"", "b\"b'q'\""},
    {"\"%*s|%-*s|\" % (-3, \"a\", 3, \"b\")", "'a  |b  |'"}, {"\"%(x)s%(x)r\" % {\"x\": \"v\"}", "\"v'v'\""},
    {"\"%.0f|%.1f\" % (2.0, 0.25)", "'2|0.2'"}, {"\"%d %d\" % (1,)", "!TypeError"},
    {"\"%d\" % (1, 2)", "!TypeError"}, {"\"%y\" % 1", "!ValueError"}, {"\"abc%\" % ()", "!ValueError"},
    {"\"%(a)s\" % 1", "!TypeError"}, {"\"%(a\" % {\"a\": 1}", "!ValueError"},
    {"\"%(b)s\" % {\"a\": 1}", "!KeyError"}, {"\"%c\" % \"ab\"", "!TypeError"},
    {"\"%c\" % 1.5", "!TypeError"}, {"\"%d\" % \"x\"", "!TypeError"}, {"\"%f\" % \"x\"", "!TypeError"},
    {"\"%\" % ()", "!ValueError"}, {"\"%5\" % 1", "!ValueError"},
    {"\"%99999999999d\" % 1", "!ValueError"}, // differs: widths are capped
    {"\"{:99999999999}\".format(1)", "!ValueError"}, // differs: widths are capped
};

// A star takes its number from the argument tuple just before the value: with (4, 7, 3, 1, 2,
// 2.5), 4 is the width for 7, 3 the width for 1 and 2 the precision for 2.5. A negative star width
// means left alignment, so -3 turns a into a and two blanks. The minus flag wins over the zero
// flag. For integers the precision is a minimum number of digits, so %5.3d gives 007 and then pads
// to five with blanks. Too few and too many tuple items are both TypeError.
TEST_F(StrTest, PercentFormat) {
    // Each row holds an expression and the repr of its result, so strings carry their own quotes
    // inside the C++ literal. A leading exclamation mark names the expected exception instead. The
    // length comes from the array, so new rows are picked up without a change here.
    check_table(pct_cases, std::size(pct_cases));
}

// str.format and format(): fill, align, sign, #, 0, grouping, precision, types, nested fields, field names and errors.
constexpr eval_case fmt_cases[] = {
    {"\"{:*^7}\".format(\"ab\")", "'**ab***'"},
    {"\"{:+05d}\".format(42)", "'+0042'"},
    {"\"{:#x}\".format(255)", "'0xff'"},
    {"\"{:08,}\".format(1234)", "'0,001,234'"},
    {"\"{:.3s}\".format(\"abcdef\")", "'abc'"},
    {"\"{} {}\".format(1, 2)", "'1 2'"},
    {"\"{1}{0}{1}\".format(\"a\", \"b\")", "'bab'"},
    {"\"{x}{y!r}\".format(x=5, y=\"s\")", "\"5's'\""},
    {"\"{!r:>5}\".format(\"s\")", "\"  's'\""},
    {"\"{!s}\".format(b\"z\")", "\"b'z'\""},
    {"\"{0[1]}{0[0]}\".format([7, 8])", "'87'"},
    {"\"{d[k]}\".format(d={\"k\": \"v\"})", "'v'"},
    {"\"{0.__name__}\".format(str)", "'str'"},
    {"\"{:>10}|{:<5}|{:^5}|{:=+6d}\".format(\"r\", \"l\", \"c\", 3)", "'         r|l    |  c  |+    3'"},
    {"\"{:b} {:o} {:X} {:,} {:_}\".format(5, 8, 255, 1234567, 1234567)", "'101 10 FF 1,234,567 1_234_567'"},
    {"\"{:#b} {:#o} {:#X} {:_b} {:,d}\".format(5, 8, 255, 255, -1234)", "'0b101 0o10 0XFF 1111_1111 -1,234'"},
    {"\"{:.2f} {:e} {:.1%} {:g} {:.3}\".format(3.14159, 12345.0, 0.256, 0.5, 2.5)",
        "'3.14 1.234500e+04 25.6% 0.5 2.5'"},
    {"\"{:08.2f}|{:+.3g}|{: d}|{:-d}\".format(-3.14159, 1234567.0, 5, 5)", "'-0003.14|+1.23e+06| 5|5'"},
    {"\"{:x<4d}|{:0=5d}|{:05}|{:05s}\".format(1, -2, -3, \"ab\")", "'1xxx|-0002|-0003|ab000'"},
    {"\"{:c}{:c}\".format(65, 233)", "'A\303\251'"},
    {"\"{:{}}|{:{}{}}\".format(\"a\", 3, \"b\", \"^\", 5)", "'a  |  b  '"},
    {"\"{{}}{{{}}}\".format(7)", "'{}{7}'"},
    {"\"{:d}|{:5}|{:x}\".format(True, False, True)", "'1|    0|1'"},
    {"\"{:f}|{:e}|{:%}\".format(2, 3, 1)", "'2.000000|3.000000e+00|100.000000%'"},
    {"\"{:n}|{:n}\".format(3, 1.5)", "'3|1.5'"},
    {"\"{:,}\".format(12345678901234567890)", "'12,345,678,901,234,567,890'"},
    {"\"{:010,}|{:09,}\".format(12345, 12345)", "'00,012,345|0,012,345'"},
    {"b\"{}-{}\".format(1, 2)", "b'1-2'"}, // differs: bytes has format
    {"\"{:5}|{:<5}|\".format(10, 1.5)", "'   10|1.5  |'"},
    {"\"{0}{}\".format(1, 2)", "!ValueError"},
    {"\"{}{0}\".format(1, 2)", "!ValueError"},
    {"\"{a}\".format(b=1)", "!KeyError"},
    {"\"{2}\".format(1)", "!IndexError"},
    {"\"}\".format()", "!ValueError"},
    {"\"{\".format()", "!ValueError"},
    {"\"a{0\".format(1)", "!ValueError"},
    {"\"{!x}\".format(1)", "!ValueError"},
    {"\"{!r\".format(1)", "!ValueError"},
    {"\"{!rx}\".format(1)", "!ValueError"},
    {"\"{:+s}\".format(\"a\")", "!ValueError"},
    {"\"{:+c}\".format(65)", "!ValueError"},
    {"\"{:=5}\".format(\"a\")", "!ValueError"},
    {"\"{:d}\".format(\"a\")", "!ValueError"},
    {"\"{:s}\".format(1)", "!ValueError"},
    {"\"{:zz}\".format(1)", "!ValueError"},
    {"\"{:.}\".format(1.5)", "!ValueError"},
    {"\"{:x}\".format(1.5)", "!ValueError"},
    {"\"{:s}\".format(1.5)", "!ValueError"},
    {"\"{:5}\".format([1])", "!TypeError"},
    {"\"{a.nope}\".format(a=1)", "!AttributeError"},
    {"\"{0[5]}\".format([1])", "!IndexError"},
    {"format(255, \"x\")", "'ff'"},
    {"format(\"ab\", \">4\")", "'  ab'"},
    {"format(3)", "'3'"},
    {"format(1.5)", "'1.5'"},
    {"format(10, \"5\")", "'   10'"},
    {"format(0.5, \"%\")", "'50.000000%'"},
    {"format([1, 2])", "'[1, 2]'"},
    {"format(1, 2)", "!TypeError"},
};

// Zero padding with grouping never starts with a comma: 1234 at width 8 becomes 0,001,234, nine
// characters, while 12345 at width 9 fits exactly as 0,012,345. Binary digits are grouped by four
// instead of three. Centring puts the odd fill character after the text, so ab at width 7 has two
// stars before and three behind. Nested fields draw from the same automatic numbering as outer
// ones: for the arguments a, 3, b, ^ and 5, the first field takes a and its width 3, the second
// takes b, its alignment and its width.
TEST_F(StrTest, FormatMethod) {
    // Automatic and explicit field numbers may not be mixed, in either order. Malformed fields and
    // type codes that don't suit the value give ValueError, but a non-empty spec on a list, or a
    // spec that is not a string, gives TypeError. The format() rows pass the spec without braces.
    check_table(fmt_cases, std::size(fmt_cases));
}

// The str and bytes methods with their optional ranges, separators and wrong-kind arguments.
constexpr eval_case meth_cases[] = {
    {"\"hello world\".find(\"o\")", "4"}, {"\"hello world\".rfind(\"o\")", "7"},
    {"\"hello world\".find(\"o\", 5)", "7"}, {"\"hello world\".find(\"o\", 5, 7)", "-1"},
    {"\"hello world\".find(\"z\")", "-1"}, {"\"hello\".find(\"l\", -2)", "3"},
    {"\"hello\".find(\"\", 10)", "5"}, // differs: start clamps to the end
    {"\"hello\".find(\"\", 5)", "5"}, {"\"abc\".find(\"c\", None, None)", "2"},
    {"\"abc\".find(\"a\", 2, 1)", "-1"}, {"\"hello\".index(\"l\")", "2"}, {"\"hello\".rindex(\"l\")", "3"},
    {"\"hello\".index(\"z\")", "!ValueError"}, {"\"hello\".rindex(\"z\")", "!ValueError"},
    {"\"\303\251a\303\251\".find(\"a\")", "1"}, {"\"\303\251a\303\251\".rfind(\"\303\251\")", "2"},
    {"\"a\303\251b\".index(\"b\", 2)", "2"}, {"\"hello\".count(\"l\")", "2"}, {"\"abc\".count(\"\")", "4"},
    {"\"aaaa\".count(\"aa\")", "2"}, {"\"abcabc\".count(\"b\", 2)", "1"},
    {"\"\303\251\303\251\".count(\"\")", "3"}, {"\"abc\".count(\"\", 1, 2)", "2"},
    {"\"abc\".count(\"a\", 2, 1)", "0"}, {"\"hello\".startswith(\"he\")", "True"},
    {"\"hello\".startswith(\"lo\", 3)", "True"}, {"\"hello\".endswith((\"x\", \"lo\"))", "True"},
    {"\"hello\".endswith(\"l\", 0, 4)", "True"}, {"\"hello\".startswith((\"a\", \"b\"))", "False"},
    {"\"hello\".startswith(1)", "!TypeError"}, {"\"hello\".startswith((1,))", "!TypeError"},
    {"\"hi\".startswith(\"\")", "True"}, {"\"a  b c \".split()", "['a', 'b', 'c']"},
    {"\"a  b c \".split(None, 1)", "['a', 'b c ']"}, {"\"  a b  \".split(None, 0)", "['a b  ']"},
    {"\"a,b,,c\".split(\",\")", "['a', 'b', '', 'c']"}, {"\"a,b,c\".split(\",\", 1)", "['a', 'b,c']"},
    {"\"\".split()", "[]"}, {"\"\".split(\",\")", "['']"}, {"\"a<>b<>c\".split(\"<>\")", "['a', 'b', 'c']"},
    {"\"a,b,c\".rsplit(\",\", 1)", "['a,b', 'c']"}, {"\"a,b,c\".rsplit(\",\")", "['a', 'b', 'c']"},
    {"\"a,b,c\".rsplit(\",\", 0)", "['a,b,c']"}, {"\",a,\".rsplit(\",\", 5)", "['', 'a', '']"},
    {"\"abc\".rsplit(\"b\", 9)", "['a', 'c']"}, {"\"a b\".rsplit(None, -1)", "['a', 'b']"},
    {"\"x\\ny\\r\\nz\\rw\".splitlines()", "['x', 'y', 'z', 'w']"},
    {"\"x\\ny\\n\".splitlines(True)", "['x\\n', 'y\\n']"},
    {"\"x\\r\\n\".splitlines(keepends=True)", "['x\\r\\n']"}, {"\"\".splitlines()", "[]"},
    {"\"\\n\\n\".splitlines()", "['', '']"}, {"\"ab\".splitlines(False)", "['ab']"},
    {"\",\".join([\"a\", \"b\", \"c\"])", "'a,b,c'"}, {"\"-\".join(x for x in \"xyz\")", "'x-y-z'"},
    {"\"\".join([])", "''"}, {"\"ab\".join((\"1\",))", "'1'"}, {"\",\".join(\"abc\")", "'a,b,c'"},
    {"\",\".join([\"a\", 1])", "!TypeError"}, {"\",\".join([b\"a\"])", "!TypeError"},
    {"b\"-\".join([b\"a\", b\"b\"])", "b'a-b'"}, {"b\"-\".join([\"a\"])", "!TypeError"},
    {"\"  hi  \".strip()", "'hi'"}, {"\"xxhixx\".lstrip(\"x\")", "'hixx'"},
    {"\"xxhixx\".rstrip(\"x\")", "'xxhi'"}, {"\"\\t\\n hi\\r\\n\\v\\f\".strip()", "'hi'"},
    {"\"xyz\".strip(\"xyz\")", "''"}, {"\"abc\".strip(\"\")", "'abc'"},
    {"\"\303\251\303\251a\303\251\".strip(\"\303\251\")", "'a'"}, {"\"a\".strip(None)", "'a'"},
    {"\"a\".strip(1)", "!TypeError"}, {"\"ab\".replace(\"\", \"-\")", "'-a-b-'"},
    {"\"aaa\".replace(\"a\", \"b\", 2)", "'bba'"}, {"\"hello\".replace(\"l\", \"L\")", "'heLLo'"},
    {"\"abc\".replace(\"x\", \"y\")", "'abc'"}, {"\"abc\".replace(\"abcd\", \"y\")", "'abc'"},
    {"\"abc\".replace(\"b\", \"\")", "'ac'"}, {"\"aaa\".replace(\"a\", \"bb\", -1)", "'bbbbbb'"},
    {"\"aaa\".replace(\"a\", \"b\", 0)", "'aaa'"}, {"\"ab\".replace(\"\", \"-\", 2)", "'-a-b'"},
    {"\"\303\251a\".replace(\"\", \"|\")", "'|\303\251|a|'"}, {"\"Hello 1\".lower()", "'hello 1'"},
    {"\"Hello \303\251\".upper()", "'HELLO \303\251'"}, // differs: case conversion is ASCII only
    {"\"\".upper()", "''"}, {"\"abc\".isalpha()", "True"}, {"\"ab1\".isalpha()", "False"},
    {"\"12\".isdigit()", "True"}, {"\" \\t\".isspace()", "True"}, {"\"ABC1\".isupper()", "True"},
    {"\"abC\".islower()", "False"}, {"\"\".isalpha()", "False"}, {"\"\".isupper()", "False"},
    {"\"12\".isupper()", "False"}, {"\"\303\251\".isalpha()", "False"}, // differs: classes are ASCII only
    {"\"a=b=c\".partition(\"=\")", "('a', '=', 'b=c')"}, {"\"a=b=c\".rpartition(\"=\")", "('a=b', '=', 'c')"},
    {"\"abc\".partition(\"x\")", "('abc', '', '')"}, {"\"abc\".rpartition(\"x\")", "('', '', 'abc')"},
    {"\"abc\".partition(\"\")", "!ValueError"}, {"b\"a=b\".partition(b\"=\")", "(b'a', b'=', b'b')"},
    {"\"ab\".center(6)", "'  ab  '"}, {"\"ab\".center(1)", "'ab'"}, {"\"ab\".center(-5)", "'ab'"},
    {"\"\303\251\".encode()", "b'\\xc3\\xa9'"}, {"b\"\\xc3\\xa9\".decode()", "'\303\251'"},
    {"b\"\\xff\".decode()", "!UnicodeError"}, // differs: UnicodeError
    {"\"ab\".encode(\"utf-8\", \"strict\")", "b'ab'"}, {"b\"\\x01\\xff\".hex()", "'01ff'"},
    {"b\"ab\".hex(\":\")", "'61:62'"}, {"b\"\".hex()", "''"}, {"bytes.fromhex(\"01 ff\")", "b'\\x01\\xff'"},
    {"bytes.fromhex(\"\")", "b''"}, {"bytes.fromhex(\"0\")", "!ValueError"},
    {"bytes.fromhex(\"zz\")", "!ValueError"}, {"bytes.fromhex(\" 0a0B \")", "b'\\n\\x0b'"},
    {"b\"\".fromhex(\"41\")", "b'A'"}, {"b\"abc\".find(b\"c\")", "2"},
    {"b\"a,b\".split(b\",\")", "[b'a', b'b']"}, {"b\" x \".strip()", "b'x'"}, {"b\"abc\".count(b\"\")", "4"},
    {"b\"aBc\".upper()", "b'ABC'"}, {"b\"abc\".find(\"a\")", "!TypeError"},
    {"\"abc\".find(b\"a\")", "!TypeError"}, {"b\"abc\".startswith(b\"ab\")", "True"},
    {"b\"a b\".split()", "[b'a', b'b']"}, {"b\"abc\".replace(b\"b\", b\"XY\")", "b'aXYc'"},
    {"b\"ab\".center(5)", "b' ab  '"}, // differs: odd padding goes after
};

// For str, positions and counts are in characters, not bytes: the last accented letter in the
// three-character sample is found at 2, though its byte offset is 3. An empty needle matches at
// each boundary, so counting it in abc gives 4. Matches don't overlap, hence two of aa in aaaa.
// Splitting without a separator drops runs of blanks and gives an empty list for empty text, while
// an explicit separator keeps empty pieces and gives one empty string. With a limit the remainder
// is left as it is, trailing blank included.
TEST_F(StrTest, Methods) {
    // Accented text is written as octal escapes, which end after three digits, so a letter such as
    // a can follow directly. Mixing str and bytes between the object and its argument is a
    // TypeError. In replace a count of -1 means no limit and 0 leaves the text alone.
    check_table(meth_cases, std::size(meth_cases));
}

// str() and bytes() from nothing, objects, buffers, iterables and encodings.
constexpr eval_case ctor_cases[] = {
    {"bytes(3)", "b'\\x00\\x00\\x00'"},
    {"bytes([1, 2, 255])", "b'\\x01\\x02\\xff'"},
    {"bytes(range(3))", "b'\\x00\\x01\\x02'"},
    {"bytes(\"abc\", \"utf8\")", "b'abc'"},
    {"bytes(b\"ab\")", "b'ab'"},
    {"bytes()", "b''"},
    {"bytes([256])", "!ValueError"},
    {"bytes([-1])", "!ValueError"},
    {"bytes(\"abc\")", "!TypeError"},
    {"bytes(-1)", "!ValueError"},
    {"bytes(3, \"x\")", "!TypeError"},
    {"bytes(1.5)", "!TypeError"},
    {"str()", "''"},
    {"str(12)", "'12'"},
    {"str(b\"abc\", \"utf8\")", "'abc'"},
    {"str(b\"\\xff\", \"utf8\")", "!UnicodeError"}, // differs: UnicodeError
    {"str(\"x\")", "'x'"},
    {"str([1, \"a\"])", "\"[1, 'a']\""},
    {"str(1, \"utf8\")", "!TypeError"},
};

// The kind of the single argument decides what bytes() does: an integer is a length, so 3 gives
// three zero bytes, while a list or range supplies the byte values. Both reject bad numbers with
// ValueError, a negative length as well as an item outside 0 to 255. A str source needs an
// encoding, and an encoding with an integer source is a TypeError. In the other direction, str()
// with an encoding decodes a bytes object and refuses a number, while without one it gives the
// printed form of the number or list.
TEST_F(StrTest, Constructors) {
    // Expected bytes values contain a doubled backslash in the C++ source, because the repr being
    // compared shows unprintable bytes as escapes made of ordinary characters. A single backslash
    // would put the raw byte into the expected text.
    check_table(ctor_cases, std::size(ctor_cases));
}

// Repetition, concatenation, comparison, containment, indexing by character and repr quoting.
constexpr eval_case ops_cases[] = {
    {"\"ab\" * 3", "'ababab'"},
    {"3 * \"ab\"", "'ababab'"},
    {"\"ab\" * 0", "''"},
    {"\"ab\" * -1", "''"},
    {"b\"ab\" * 2", "b'abab'"},
    {"\"a\" + \"b\"", "'ab'"},
    {"\"\" + \"b\"", "'b'"},
    {"b\"a\" + b\"b\"", "b'ab'"},
    {"\"b\" in \"abc\"", "True"},
    {"\"\" in \"abc\"", "True"},
    {"b\"b\" in b\"abc\"", "True"},
    {"\"a\" < \"b\"", "True"},
    {"\"ab\" < \"a\"", "False"},
    {"\"a\" <= \"a\"", "True"},
    {"b\"ab\" < b\"b\"", "True"},
    {"\"\\xe9\" > \"z\"", "True"},
    {"\"a\" == \"a\"", "True"},
    {"\"a\" == b\"a\"", "False"},
    {"\"a\" != \"b\"", "True"},
    {"b\"a\" == b\"a\"", "True"},
    {"\"a\" + 1", "!TypeError"},
    {"\"a\" * \"b\"", "!TypeError"},
    {"1 in \"a\"", "!TypeError"},
    {"\"a\" < 1", "!TypeError"},
    {"b\"a\" + \"b\"", "!TypeError"},
    {"\"a\" + b\"b\"", "!TypeError"},
    {"len(\"\303\251\342\202\254\")", "2"},
    {"\"\303\251\342\202\254\"[-1]", "'\342\202\254'"},
    {"\"\303\251\342\202\254\"[2]", "!IndexError"},
    {"\"\303\251\342\202\254\"[0]", "'\303\251'"},
    {"list(\"a\303\251\")", "['a', '\303\251']"},
    {"list(b\"ab\")", "[97, 98]"},
    {"b\"ab\"[1]", "98"},
    {"\"ab\"[\"x\"]", "!TypeError"},
    {"repr(\"it's\")", "'\"it\\'s\"'"},
    {"repr(\"a\\\"b'c\")", "'\\'a\"b\\\\\\'c\\''"},
    {"repr(\"\\u00e9\\u00ad\\u2028\\x7f\\n\\t\\\\\")",
        "\"'\303\251\\\\xad\\\\u2028\\\\x7f\\\\n\\\\t\\\\\\\\'\""},
    {"repr(b\"\\x00\\xff'\")", "'b\"\\\\x00\\\\xff\\'\"'"},
    {"repr(\"\\\"\")", "'\\'\"\\''"},
};

// The two-character sample has 2 + 3 = 5 bytes, yet its length is 2, index -1 is the whole second
// character and index 2 is out of range. Indexing or listing bytes gives integers instead, so the
// second byte of ab is 98. A negative repeat count gives an empty string. Comparing str with bytes
// for equality is just False, whereas joining them raises TypeError, as does ordering a str
// against a number. The accented letter sorts after z because its code point 0xe9 is greater than
// 0x7a.
TEST_F(StrTest, Operators) {
    // The repr rows are quoted twice: repr() returns a string, and the table compares the repr of
    // that string. Text with only a single quote in it is wrapped in double quotes; with both
    // kinds, single quotes are used and the inner one is escaped. Printable accented letters stay
    // as they are, while the soft hyphen, line separator and delete character are escaped.
    check_table(ops_cases, std::size(ops_cases));
}

} // namespace
} // namespace strtest
