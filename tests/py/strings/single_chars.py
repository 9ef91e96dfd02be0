# oracle: python3
# One-character strings taken out of text (indexing, iteration, slices of one,
# chr) are the same objects for each ASCII character, and compare, hash and
# look up like any other str.
text = "".join(chr(c) for c in range(1, 128))
same = [c for c in range(1, 128) if text[c - 1] is chr(c)]
print(len(same), all(a is b for a, b in zip(text, [chr(c) for c in range(1, 128)])))
print(all(text[i:i + 1] == text[i] and text[i:i + 1] is text[i] for i in range(len(text))))
counts = {}
for ch in "the quick brown fox jumps over the lazy dog":
    counts[ch] = counts.get(ch, 0) + 1
print(sorted(counts.items())[:6], counts[" "], counts["o"])
s = "a\x00b"
print(repr(s[1]), s[1] == "\x00", len(s[1]), ord(s[1]), [repr(c) for c in s])
print("{" == "abc{"[3], "x" < "abc"[2], "c" in "abc"[1:], ("a" + "abc"[1]) * 2)
print([c for c in "a\u00e9b\u20acc" if c < "z"], "\u00e9b"[0], len("\u00e9b"[0]))
