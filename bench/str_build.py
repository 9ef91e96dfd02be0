# String benchmark: building, slicing, indexing, split/join, find, replace
# and formatting of text.
def make_text(n):
    parts = []
    for i in range(n):
        parts.append("item%d=%s" % (i, "abcdefghij"[i % 10] * (i % 7 + 1)))
    return ";".join(parts)

def scan(text):
    vowels = 0
    for i in range(len(text)):
        c = text[i]
        if c in "aeiou":
            vowels += 1
    return vowels

def run():
    text = make_text(2000)
    total = scan(text)
    fields = text.split(";")
    for f in fields:
        k, v = f.split("=")
        total += len(k) + v.count("a")
    pos = 0
    while True:
        pos = text.find("item1", pos)
        if pos < 0:
            break
        total += 1
        pos += 5
    upper = text.upper().replace("ITEM", "x")
    total += len(upper) + len(text[100:5000:3])
    out = []
    for i in range(500):
        out.append("{:>8}|{:<6}|{:05d}".format(fields[i][:8], i % 13, i))
    total += len("\n".join(out))
    return total

t = 0
for _ in range(380):
    t += run()
print(t)
