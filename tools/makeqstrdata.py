#!/usr/bin/env python3
"""Builds the read-only interned-string pools from the names the sources use.

Every token KEL_QSTR_<name> in the scanned sources (comments excluded) names a
built-in string. The generator writes:

  genhdr/qstrdefs.generated.h    an enum of the KEL_QSTR_ numbers
  genhdr/qstrpools.generated.cpp the two read-only pools with hashes and lengths

Numbers 0-216 are the static pool, in the fixed order below (precompiled files
refer to these by number). Every other name forms one pool sorted by bytes.

Spelling of texts that are not identifiers: each character that is not a
letter, digit or underscore is written as an escape word between underscores,
for example

  <module>  KEL_QSTR__lt_module_gt_      utf-8  KEL_QSTR_utf_hyphen_8
  *         KEL_QSTR__star_              "\\n"  KEL_QSTR__newline_

and any other byte as _0xHH_ (two lower-case hex digits). A name of the dunder
form __word__ (only letters, digits and single underscores inside) is always
taken literally, so KEL_QSTR___lt__ is the text __lt__. KEL_QSTRnull is
number 0, KEL_QSTR_ (empty name) the empty string, number 1, and
KEL_QSTRnumber_of the first number issued at run time.

Output files are rewritten only when their contents change, so that an
unchanged set of names does not rebuild everything.
"""

import argparse
import os
import re
import sys

# The static pool, numbers 0-216, in this exact order. None is the null qstr.
STATIC_POOL = [
    None, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError", "IndexError",
    "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "NameError", "NoneType",
    "NotImplementedError", "OSError", "OverflowError", "RuntimeError", "StopIteration",
    "SyntaxError", "SystemExit", "TypeError", "ValueError", "ZeroDivisionError", "abs", "all",
    "any", "append", "args", "bool", "builtins", "bytearray", "bytecode", "bytes", "callable",
    "chr", "classmethod", "clear", "close", "const", "copy", "count", "dict", "dir", "divmod",
    "end", "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items", "iter",
    "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip", "main", "map",
    "kel", "next", "object", "open", "ord", "pop", "popitem", "pow", "print", "range", "read",
    "readinto", "readline", "remove", "replace", "repr", "reverse", "rfind", "rindex", "round",
    "rsplit", "rstrip", "self", "send", "sep", "set", "setattr", "setdefault", "sort", "sorted",
    "split", "start", "startswith", "staticmethod", "step", "stop", "str", "strip", "sum",
    "super", "throw", "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value",
    "values", "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>",
    "<setcomp>",
    # Operator method names, 171-216.
    "__abs__", "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__", "__radd__",
    "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__", "__rxor__",
    "__set__", "__sub__", "__truediv__", "__xor__",
]
STATIC_POOL_SIZE = 217
FIRST_OPERATOR_QSTR = 171

# Escape words for non-identifier characters.
ESCAPES = {
    "\n": "newline", " ": "space", "*": "star", "/": "slash", "<": "lt", ">": "gt",
    "-": "hyphen", ".": "dot", ",": "comma", ":": "colon", ";": "semicolon", "%": "percent",
    "(": "paren_open", ")": "paren_close", "[": "bracket_open", "]": "bracket_close",
    "{": "brace_open", "}": "brace_close", "=": "equals", "+": "plus", "#": "hash",
    "@": "at", "!": "bang", "?": "question", "|": "pipe", "&": "amp", "^": "caret",
    "~": "tilde", "'": "quote", '"': "dquote", "\\": "backslash", "$": "dollar",
    "`": "backtick",
}
UNESCAPES = {word: ch for ch, word in ESCAPES.items()}
# Longest words first so that paren_open is not read as something shorter.
ESCAPE_RE = re.compile(
    "_(" + "|".join(sorted((re.escape(w) for w in UNESCAPES), key=len, reverse=True))
    + r"|0x[0-9a-f]{2})_")
DUNDER_RE = re.compile(r"^__[A-Za-z0-9]+(?:_[A-Za-z0-9]+)*__$")
IDENT_CHARS = re.compile(r"[A-Za-z0-9_]")
TOKEN_RE = re.compile(r"\bKEL_QSTR_([A-Za-z0-9_]*)")
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
HASH_MOD = 2 ** 32


# Membership filter over every built-in string: FILTER_BITS bits, two per
# string, taken from the 32-bit FNV-1a hash of its bytes (low 13 bits and the
# next 13). A lookup of a string whose two bits are not both set skips the
# read-only pools. py/qstr.cpp computes the same positions.
FILTER_BITS = 8192


def filter_positions(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h % FILTER_BITS, (h >> 13) % FILTER_BITS


def render_filter(texts):
    bits = bytearray(FILTER_BITS // 8)
    for t in texts:
        for pos in filter_positions(t.encode("utf-8", errors="surrogateescape")):
            bits[pos >> 3] |= 1 << (pos & 7)
    out = ["const uint8_t kel_qstr_const_filter[%d] = {" % len(bits)]
    out += ["    %s," % ", ".join("0x%02x" % b for b in bits[i:i + 16])
            for i in range(0, len(bits), 16)]
    out += ["};", ""]
    return out


# Hash index over every built-in string but the empty one: INDEX_SLOTS 16-bit
# numbers (0: empty slot), linear probing from index_start of the string's
# FNV-1a hash. py/qstr.cpp probes it the same way to find a built-in string
# that the filter lets through.
INDEX_SLOTS = 2048


def fnv1a(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


def index_start(h):
    return (h ^ (h >> 11) ^ (h >> 22)) % INDEX_SLOTS


def render_index(static_texts, sorted_texts):
    table = [0] * INDEX_SLOTS
    numbered = list(enumerate(static_texts, start=1))
    numbered += list(enumerate(sorted_texts, start=STATIC_POOL_SIZE))
    for number, text in numbered:
        if text == "":
            continue
        i = index_start(fnv1a(text.encode("utf-8", errors="surrogateescape")))
        while table[i] != 0:
            i = (i + 1) % INDEX_SLOTS
        table[i] = number
    out = ["const qstr_short_t kel_qstr_const_index[%d] = {" % INDEX_SLOTS]
    out += ["    %s," % ", ".join(str(n) for n in table[i:i + 16]) for i in range(0, INDEX_SLOTS, 16)]
    out += ["};", ""]
    return out


def render_ascii_table(static_texts, sorted_texts):
    """The number of each one-character ASCII string (0 for NUL, which is not built in)."""
    numbers = {t: n for n, t in enumerate(static_texts + sorted_texts, start=1)}
    table = [0] + [numbers[chr(code)] for code in range(1, 128)]
    out = ["const qstr_short_t kel_qstr_ascii_chars[128] = {"]
    out += ["    %s," % ", ".join(str(n) for n in table[i:i + 16]) for i in range(0, 128, 16)]
    out += ["};", ""]
    return out


def qstr_hash(data):
    """Bernstein's XOR hash truncated to one byte; 0 becomes 1."""
    h = 5381
    for c in data:
        h = ((h * 33) ^ c) % HASH_MOD
    h &= 0xFF
    return h if h else 1


def encode_name(text):
    """The KEL_QSTR_ suffix that spells text."""
    out = []
    for ch in text:
        if IDENT_CHARS.fullmatch(ch):
            out.append(ch)
        elif ch in ESCAPES:
            out.append("_" + ESCAPES[ch] + "_")
        else:
            for b in ch.encode("utf-8"):
                out.append("_0x%02x_" % b)
    return "".join(out)


def decode_name(name):
    """The text a KEL_QSTR_ suffix stands for."""
    if DUNDER_RE.match(name):
        return name
    raw = bytearray()
    pos = 0
    for m in ESCAPE_RE.finditer(name):
        raw += name[pos:m.start()].encode()
        word = m.group(1)
        if word.startswith("0x"):
            raw.append(int(word[2:], 16))
        else:
            raw += UNESCAPES[word].encode()
        pos = m.end()
    raw += name[pos:].encode()
    return raw.decode("utf-8", errors="surrogateescape")


def strip_comments(src):
    """Source text without // and /* */ comments; string literals are kept."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == "/" and i + 1 < n and src[i + 1] == "/":
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and i + 1 < n and src[i + 1] == "*":
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            out.append(src[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def scan_names(paths):
    """Every KEL_QSTR_ suffix used in the files and directories given."""
    names = set()
    for path in paths:
        files = []
        if os.path.isdir(path):
            for root, dirs, fnames in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
                files += [os.path.join(root, f) for f in sorted(fnames)
                          if f.endswith(SOURCE_SUFFIXES)]
        elif os.path.isfile(path):
            files.append(path)
        for f in files:
            with open(f, encoding="utf-8", errors="surrogateescape") as fh:
                names.update(TOKEN_RE.findall(strip_comments(fh.read())))
    return names


def check_static_pool():
    if len(STATIC_POOL) != STATIC_POOL_SIZE:
        sys.exit("makeqstrdata: the static pool has %d entries, not %d"
                 % (len(STATIC_POOL), STATIC_POOL_SIZE))
    if STATIC_POOL[FIRST_OPERATOR_QSTR] != "__abs__" or STATIC_POOL[-1] != "__xor__":
        sys.exit("makeqstrdata: operator names are not at 171-216")
    for text in STATIC_POOL[1:]:
        if decode_name(encode_name(text)) != text:
            sys.exit("makeqstrdata: the static text %r has no unambiguous name" % text)


def c_string(data):
    """A C string literal for the bytes (octal escapes for anything unusual)."""
    out = []
    for b in data:
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in "\"\\?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def build(names):
    check_static_pool()
    static_texts = STATIC_POOL[1:]
    static_set = set(static_texts)
    texts = {}  # text -> set of spellings used
    for name in names:
        texts.setdefault(decode_name(name), set()).add(name)
    # Every one-character ASCII text but NUL is built in, so that indexing
    # and iterating ASCII text yields interned strings without a lookup.
    for code in range(1, 128):
        texts.setdefault(chr(code), set()).add(encode_name(chr(code)))
    for text in texts:
        if len(text.encode("utf-8", errors="surrogateescape")) > 255:
            sys.exit("makeqstrdata: %r is longer than 255 bytes" % text)
    sorted_texts = sorted((t for t in texts if t not in static_set),
                          key=lambda t: t.encode("utf-8", errors="surrogateescape"))
    # Other spellings of the same text (e.g. _0x3c_ for _lt_) become aliases.
    aliases = sorted((name, text) for text, names in texts.items() for name in names
                     if name != encode_name(text))
    return static_texts, sorted_texts, aliases


def render_header(static_texts, sorted_texts, aliases):
    lines = [
        "// Generated by tools/makeqstrdata.py: the numbers of the built-in interned strings.",
        "#pragma once",
        "",
        "enum : unsigned int {",
        "    KEL_QSTRnull = 0,",
    ]
    number = 1
    for text in static_texts + sorted_texts:
        lines.append("    KEL_QSTR_%s = %d," % (encode_name(text), number))
        number += 1
    for name, text in aliases:
        lines.append("    KEL_QSTR_%s = KEL_QSTR_%s," % (name, encode_name(text)))
    lines += [
        "    KEL_QSTRnumber_of = %d,  // the first number issued at run time" % number,
        "};",
        "",
        "#define KEL_QSTR_STATIC_POOL_LEN %d" % (len(static_texts) + 1),
        "#define KEL_QSTR_CONST_POOL_LEN %d" % len(sorted_texts),
        "#define KEL_QSTR_CONST_FILTER_BITS %d" % FILTER_BITS,
        "#define KEL_QSTR_CONST_INDEX_SLOTS %d" % INDEX_SLOTS,
        "",
    ]
    return "\n".join(lines)


def render_pool(var, hash_var, len_var, entries, prev, total_prev_len, is_sorted):
    data = [t.encode("utf-8", errors="surrogateescape") if t is not None else b""
            for t in entries]
    hashes = [qstr_hash(d) if t is not None else 0 for t, d in zip(entries, data)]
    out = ["const qstr_hash_t %s[] = {" % hash_var]
    out += ["    %s," % ", ".join("0x%02x" % h for h in hashes[i:i + 12])
            for i in range(0, len(hashes), 12)]
    out += ["};", "const qstr_len_t %s[] = {" % len_var]
    out += ["    %s," % ", ".join(str(len(d)) for d in data[i:i + 16])
            for i in range(0, len(data), 16)]
    out += ["};"]
    out += [
        "const qstr_pool_t %s = {" % var,
        "    %s, %d, %d, 10, %d," % (prev, total_prev_len, is_sorted, len(entries)),
        "    const_cast<qstr_hash_t *>(%s)," % hash_var,
        "    const_cast<qstr_len_t *>(%s)," % len_var,
        "    {",
    ]
    out += ["        %s," % c_string(d) for d in data]
    out += ["    },", "};", ""]
    return out


def render_source(static_texts, sorted_texts):
    lines = [
        "// Generated by tools/makeqstrdata.py: the read-only interned-string pools.",
        '#include "py/qstr.h"',
        "",
    ]
    lines += render_pool("kel_qstr_const_pool_static", "kel_qstr_const_hashes_static",
                         "kel_qstr_const_lengths_static", [None] + static_texts, "nullptr", 0, 0)
    lines += render_pool("kel_qstr_const_pool", "kel_qstr_const_hashes",
                         "kel_qstr_const_lengths", sorted_texts, "&kel_qstr_const_pool_static",
                         STATIC_POOL_SIZE, 1)
    lines += render_filter([""] + static_texts + sorted_texts)
    lines += render_index(static_texts, sorted_texts)
    lines += render_ascii_table(static_texts, sorted_texts)
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as fh:
        fh.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--header", required=True, help="path of qstrdefs.generated.h")
    ap.add_argument("--source", required=True, help="path of the pools .cpp")
    ap.add_argument("--stamp", help="file touched on every run")
    ap.add_argument("paths", nargs="*", help="source files and directories to scan")
    args = ap.parse_args()
    static_texts, sorted_texts, aliases = build(scan_names(args.paths))
    write_if_changed(args.header, render_header(static_texts, sorted_texts, aliases))
    write_if_changed(args.source, render_source(static_texts, sorted_texts))
    if args.stamp:
        with open(args.stamp, "w") as fh:
            fh.write("%d %d\n" % (len(static_texts) + 1, len(sorted_texts)))


if __name__ == "__main__":
    main()
