# re behaviour of Orrery's own: compile errors, group errors, the empty-match
# rule of sub and split, long subjects and patterns that loop or nest deeply.
import re

for p in ["(", "(a", "a)", ")", "*", "a**", "+a", "?", "(*a)", "a|*", "[abc", "[]", "\\", "[a\\",
          "[z-a]", "[a-\\d]", "(?P<n>a)", "^*", "(a)" * 64, "(?:" * 40 + "a" + ")" * 40,
          "(?:" * 5000 + "a" + ")" * 5000]:
    try:
        re.compile(p)
        print(repr(p[:20]), "compiled")
    except ValueError as e:
        print(repr(p[:20]), "ValueError", e)
    except RuntimeError as e:
        print(repr(p[:20]), "RuntimeError")
print(re.compile("(a)" * 63).match("a" * 63).span(63))

m = re.match("(a)(x)?", "ab")
print(m, m.group(), m.group(2), m.span(2), m.start(2), m.end(2), m.groups())
for n in [3, -1, 99]:
    try:
        m.group(n)
    except IndexError as e:
        print("IndexError", e)
print(type(re.compile("a")).__name__, str(re.compile("a")).startswith("<re "))

# Splitting with groups is not supported; an empty match ends split and sub.
try:
    re.compile("(,)").split("a,b")
except NotImplementedError:
    print("NotImplementedError")
s = "abc"
print(re.sub("x*", "-", s) is s, re.compile("b*").split("abc"), re.sub("b*", "-", "bbc"))
print(re.sub("(a)|b", "[\\1]", "ab"), re.sub("\\w", "\\q", "ab"))
try:
    re.sub("(a)", "\\2", "a")
except IndexError as e:
    print("IndexError", e)

# Long subjects do not exhaust the machine stack.
long = "x" + "ab" * 2000 + "y"
print(re.match("x.*y", long).span(), re.search("(ab)+y", long).span(1))
print(len(re.compile("b").split(long)), len(re.sub("a", "", long)))

# Repeats whose body matches empty end instead of looping; nested repeats do
# not take exponential time; a subject too long for the backtracking stack
# ends in RuntimeError.
for p, t in [("(a*)*b", "aaaaaaaaaac"), ("(a*)*", "b"), ("(a*)+?b", "aac"), ("(a|b*)*c", "abbac")]:
    m = re.match(p, t)
    print(p, m and m.span())
print(re.match("(a?)*" * 3 + "x", "a" * 30), re.match("(?:a*)*(?:a*)*(?:a*)*b", "a" * 300 + "c"))
print(re.search("(a|aa)*(a|aa)*(a|aa)*c", "a" * 200 + "b"))
try:
    re.match("(?:a|ab)*c", "ab" * 20000)
except RuntimeError as e:
    print("RuntimeError", e)
try:
    re.search("a", 5)
except TypeError:
    print("TypeError")
