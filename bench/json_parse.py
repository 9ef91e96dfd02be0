# Parser benchmark: a small recursive-descent parser for JSON-like text,
# walking the characters of a str by index.
def make_doc(n):
    items = []
    for i in range(n):
        items.append('{"id": %d, "name": "node%d", "tags": ["a", "b%d"], "score": %d.5, "ok": %s}'
                     % (i, i, i % 10, i % 100, "true" if i % 2 else "false"))
    return '{"items": [' + ", ".join(items) + '], "count": %d}' % n

class Parser:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def skip(self):
        text = self.text
        while self.pos < len(text) and text[self.pos] in " \n\t":
            self.pos += 1

    def value(self):
        self.skip()
        c = self.text[self.pos]
        if c == "{":
            return self.obj()
        if c == "[":
            return self.arr()
        if c == '"':
            return self.string()
        if self.text.startswith("true", self.pos):
            self.pos += 4
            return True
        if self.text.startswith("false", self.pos):
            self.pos += 5
            return False
        return self.number()

    def obj(self):
        self.pos += 1
        out = {}
        self.skip()
        if self.text[self.pos] == "}":
            self.pos += 1
            return out
        while True:
            self.skip()
            k = self.string()
            self.skip()
            self.pos += 1  # ':'
            out[k] = self.value()
            self.skip()
            c = self.text[self.pos]
            self.pos += 1
            if c == "}":
                return out

    def arr(self):
        self.pos += 1
        out = []
        while True:
            out.append(self.value())
            self.skip()
            c = self.text[self.pos]
            self.pos += 1
            if c == "]":
                return out

    def string(self):
        self.pos += 1
        start = self.pos
        while self.text[self.pos] != '"':
            self.pos += 1
        s = self.text[start:self.pos]
        self.pos += 1
        return s

    def number(self):
        start = self.pos
        while self.text[self.pos] in "0123456789.-":
            self.pos += 1
        s = self.text[start:self.pos]
        return float(s) if "." in s else int(s)

doc = make_doc(300)
total = 0
for _ in range(400):
    d = Parser(doc).value()
    total += d["count"] + len(d["items"]) + sum(1 for it in d["items"] if it["ok"])
print(total)
