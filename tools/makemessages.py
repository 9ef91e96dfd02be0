#!/usr/bin/env python3
"""Compresses the firmware's messages: every KEL_ERROR_TEXT("...") in the
scanned sources (comments excluded) becomes one compressed record.

Format of a record: one length byte L (bytes of the UTF-8 text), then a bit
stream, most significant bit first, of codes of one canonical Huffman code
shared by all messages. A code stands for a byte value v: 1 is followed by an
11-bit interned-string number whose text is inserted; 128-222 is dictionary
word v - 128; anything else is the character with code point v. The decoder
(py/message.cpp) reads the tables `lengths`, `values`, `wlencount` and `words`.

The generated C++ file defines, for each message text T, the specialization
kel_message<"T"> that KEL_ERROR_TEXT("T") refers to (py/message.h), so the
sources keep their readable form and only this file changes with the message
set. With --check it also writes a table of every message and its text, for
the round-trip test.
"""

import argparse
import collections
import heapq
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from makeqstrdata import SOURCE_SUFFIXES, STATIC_POOL, strip_comments, write_if_changed  # noqa: E402

# KEL_ERROR_TEXT( followed by one or more adjacent string literals.
USE_RE = re.compile(r'\bKEL_ERROR_TEXT\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
WORD_FIRST, WORD_LAST, MAX_WORDS = 128, 222, 95
QSTR_ESCAPE, QSTR_BITS = 1, 11
MIN_QSTR_LEN = 6     # shorter interned names are cheaper as letters
MAX_LEN = 255


def unescape(body, where):
    """The bytes of a C string literal's body (the escapes C++ has)."""
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "?": 63,
              "a": 7, "b": 8, "f": 12, "v": 11, "e": 27}
    raw = body.encode("utf-8", errors="surrogateescape")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        e = chr(raw[i + 1])
        if e == "x":
            j = i + 2
            while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(raw[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(raw) and j < i + 4 and chr(raw[j]) in "01234567":
                j += 1
            out.append(int(raw[i + 1:j], 8) & 0xFF)
            i = j
        elif e in simple:
            out.append(simple[e])
            i += 2
        else:
            sys.exit("makemessages: %s: unsupported escape \\%s" % (where, e))
    return bytes(out)


def source_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, fnames in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
                for f in sorted(fnames):
                    if f.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(root, f)
        elif os.path.isfile(path):
            yield path


def scan(paths):
    """The set of message texts (bytes) used in the sources."""
    found = set()
    for f in source_files(paths):
        with open(f, encoding="utf-8", errors="surrogateescape") as fh:
            src = strip_comments(fh.read())
        for m in USE_RE.finditer(src):
            text = b"".join(unescape(body, f) for body in LITERAL_RE.findall(m.group(1)))
            found.add(text)
    return found


def code_points(text):
    """The characters of a message; each must be one byte value of the format."""
    try:
        chars = text.decode("utf-8")
    except UnicodeDecodeError:
        sys.exit("makemessages: message %r is not UTF-8" % text)
    for ch in chars:
        v = ord(ch)
        if v == 0 or v == QSTR_ESCAPE or WORD_FIRST <= v <= WORD_LAST or v > 255:
            sys.exit("makemessages: message %r: character U+%04X cannot be stored" % (text, v))
    if len(text) > MAX_LEN:
        sys.exit("makemessages: message %r is longer than %d bytes" % (text, MAX_LEN))
    return chars


# Names of the fixed static pool (numbers below 217), which the decoder reads
# without any run-time state.
QSTR_NAMES = {t: i for i, t in enumerate(STATIC_POOL) if t and len(t) >= MIN_QSTR_LEN
              and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", t)}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def choose_words(messages):
    """Up to 95 dictionary words, by the letters they save."""
    counts = collections.Counter()
    for chars in messages:
        for w in re.findall(r"[A-Za-z]{3,}", chars):
            if w not in QSTR_NAMES:
                counts[w] += 1
    scored = sorted(((n * (len(w) - 1), w) for w, n in counts.items() if n > 1), reverse=True)
    words = [w for _, w in scored[:MAX_WORDS]]
    return sorted(words, key=lambda w: (len(w), w))


def tokenize(chars, words):
    """Symbols of a message: ('q', number), ('w', index) or ('c', code point)."""
    by_start = collections.defaultdict(list)
    for i, w in enumerate(words):
        by_start[w[0]].append((w, i))
    for lst in by_start.values():
        lst.sort(key=lambda e: -len(e[0]))
    out, i = [], 0
    while i < len(chars):
        m = IDENT.match(chars, i)
        if m and (i == 0 or not re.match(r"[A-Za-z0-9_]", chars[i - 1])) and m.group() in QSTR_NAMES:
            out.append(("q", QSTR_NAMES[m.group()]))
            i = m.end()
            continue
        for w, idx in by_start.get(chars[i], ()):
            if chars.startswith(w, i):
                out.append(("w", idx))
                i += len(w)
                break
        else:
            out.append(("c", ord(chars[i])))
            i += 1
    return out


def symbol_value(sym):
    kind, v = sym
    return QSTR_ESCAPE if kind == "q" else WORD_FIRST + v if kind == "w" else v


def code_lengths(freq):
    """Huffman code lengths (at least 2 bits) for each symbol value."""
    if len(freq) == 1:
        return {next(iter(freq)): 2}
    heap = [(n, i, [v]) for i, (v, n) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = collections.Counter()
    tie = len(heap)
    while len(heap) > 1:
        n1, _, a = heapq.heappop(heap)
        n2, _, b = heapq.heappop(heap)
        for v in a + b:
            depth[v] += 1
        heapq.heappush(heap, (n1 + n2, tie, a + b))
        tie += 1
    # Lengthening a code keeps the Kraft sum below 1, so the code stays prefix-free.
    return {v: max(2, d) for v, d in depth.items()}


def canonical(lengths):
    """values in canonical order, the per-length counts, and each value's code."""
    order = sorted(lengths, key=lambda v: (lengths[v], v))
    max_len = max(lengths.values())
    counts = [0] * (max_len + 1)
    for v in order:
        counts[lengths[v]] += 1
    codes, code, prev = {}, 0, lengths[order[0]]
    for v in order:
        code <<= lengths[v] - prev
        prev = lengths[v]
        codes[v] = (code, lengths[v])
        code += 1
    return order, counts, codes


def encode(text, symbols, codes):
    bits = []
    for sym in symbols:
        code, n = codes[symbol_value(sym)]
        bits += [(code >> (n - 1 - k)) & 1 for k in range(n)]
        if sym[0] == "q":
            bits += [(sym[1] >> (QSTR_BITS - 1 - k)) & 1 for k in range(QSTR_BITS)]
    data = bytearray([len(text)])
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        data.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return bytes(data)


def decode(data, order, counts, words):
    """The decoder of py/message.cpp, for the generator's own check."""
    n, out, pos = data[0], bytearray(), 0

    def bit():
        nonlocal pos
        b = (data[1 + pos // 8] >> (7 - pos % 8)) & 1
        pos += 1
        return b

    def put(v):
        if WORD_FIRST <= v <= WORD_LAST:
            for ch in words[v - WORD_FIRST]:
                put(ord(ch))
        else:
            out.extend(chr(v).encode("utf-8"))

    while len(out) < n:
        c = k = m = s = 0
        while True:
            c = 2 * c + bit()
            k += 1
            if c < m:
                break
            m = 2 * m + (counts[k + 1] if k + 1 < len(counts) else 0)
            s += counts[k + 1] if k + 1 < len(counts) else 0
        v = order[s + c - m]
        if v == QSTR_ESCAPE:
            q = 0
            for _ in range(QSTR_BITS):
                q = 2 * q + bit()
            out.extend(STATIC_POOL[q].encode())
        else:
            put(v)
    return bytes(out[:n])


def cxx_literal(text):
    """A C++ string literal for the bytes, hex escapes split so that no
    following character joins them."""
    out = []
    for b in text:
        ch = chr(b)
        if 0x20 <= b < 0x7F and ch not in "\"\\?":
            out.append(ch)
        else:
            out.append('\\x%02x""' % b)
    return '"' + "".join(out) + '"'


def byte_list(data):
    return ", ".join("0x%02x" % b for b in data)


def render(texts):
    messages = {t: code_points(t) for t in texts}
    words = choose_words(messages.values())
    symbols = {t: tokenize(chars, words) for t, chars in messages.items()}
    freq = collections.Counter(symbol_value(s) for syms in symbols.values() for s in syms)
    if not freq:
        freq[ord(" ")] = 1
    lengths = code_lengths(freq)
    order, counts, codes = canonical(lengths)
    wlencount = [0] * (max((len(w) for w in words), default=2) - 1)
    for w in words:
        wlencount[len(w) - 2] += 1
    out = ["// Generated by tools/makemessages.py from the KEL_ERROR_TEXT uses: the",
           "// compressed messages and the tables their decoder reads.",
           '#include "py/message.h"', ""]
    out.append("// Entry k (k >= 1): codes of k + 1 bits.")
    out.append("extern const uint8_t kel_message_lengths[] = {%s};" % byte_list(counts[1:] if len(counts) > 1 else [0]))
    out.append("extern const uint8_t kel_message_lengths_count = %d;" % (len(counts) - 1))
    out.append("extern const uint8_t kel_message_values[] = {%s};" % byte_list(order))
    out.append("extern const uint8_t kel_message_wlencount[] = {%s};" % (byte_list(wlencount) or "0"))
    out.append("extern const uint8_t kel_message_wlencount_count = %d;" % len(wlencount))
    out.append("extern const char kel_message_words[] = %s;" % cxx_literal("".join(words).encode("latin-1")))
    out.append("")
    records = {}
    for t in sorted(texts):
        data = encode(t, symbols[t], codes)
        if decode(data, order, [0] + counts[1:], words) != t:
            sys.exit("makemessages: message %r does not survive its own round trip" % t)
        records[t] = data
        out.append("template <> KEL_MESSAGE_SECTION _kel_rom_error_text_opaque_t kel_message<%s> = {%d, {%s}};"
                   % (cxx_literal(t), data[0], byte_list(data[1:]) or ""))
    return "\n".join(out) + "\n", records


def render_check(texts):
    out = ["// Generated by tools/makemessages.py: every message with its text, for the",
           "// round-trip test of the decoder.", '#include "py/message.h"', "",
           "struct kel_message_check_t {", "    kel_rom_error_text_t message;",
           "    const char *text;", "    unsigned length;", "};", "",
           "extern const kel_message_check_t kel_message_check_table[] = {"]
    for t in sorted(texts):
        out.append("    {KEL_ERROR_TEXT(%s), %s, %d}," % (cxx_literal(t), cxx_literal(t), len(t)))
    out.append("};")
    out.append("extern const unsigned kel_message_check_count = %d;" % len(texts))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", required=True, help="the generated C++ file")
    ap.add_argument("--check", help="also write the round-trip table here")
    ap.add_argument("--report", action="store_true", help="print the compression figures")
    ap.add_argument("paths", nargs="*", help="source files and directories to scan")
    args = ap.parse_args()
    texts = scan(args.paths)
    source, records = render(texts)
    write_if_changed(args.output, source)
    if args.check:
        write_if_changed(args.check, render_check(texts))
    if args.report:
        plain = sum(len(t) + 1 for t in texts)
        packed = sum(len(r) for r in records.values())
        print("%d messages: %d bytes as text, %d compressed" % (len(texts), plain, packed))


if __name__ == "__main__":
    main()
