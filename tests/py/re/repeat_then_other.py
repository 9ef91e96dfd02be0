# oracle: python3
# A repeat of one byte followed by something that byte can never be (the
# matcher then gives nothing back), next to followers that overlap it (it must
# give bytes back), with captures between, and runs longer than the
# backtracking stack would hold.
import re

CASES = [
    ("\\d+-", "a12-3--"), ("(\\d+)-(\\d*)x", "12-x 3-45x"), ("\\s+\\S", "a   b"),
    ("[0-9]+[a-z]", "99z 1 2b"), ("a[^a]*a", "xabbbacaa"), ("x*y", "xxxz xxy"),
    ("(x*)(y)", "xxy"), ("\\w+\\d", "abc1def22"), ("\\d+\\d", "1234"), ("a*a", "aaa"),
    ("[a-c]+[b-d]", "abcd"), ("\\D+\\d", "ab1"), ("(?:\\d+)+x", "123x"), ("\\d+$", "12 34"),
    ("\\d+(?:-|x)", "12x"), ("[^,]*,", "ab,cd,"), ("\\S+\\s+\\S+", "one  two"),
]
for pattern, subject in CASES:
    r = re.compile(pattern)
    m = r.search(subject)
    print(pattern, m and (m.span(), m.groups()), r.sub("<\\g<0>>", subject), r.match(subject) is None)
long_digits = "7" * 20000
for pattern in ("\\d+x", "\\d*x", "(\\d+)y|\\d+x"):
    m = re.search(pattern, long_digits + "x")
    print(pattern, m and m.span())
print(len(re.compile("[^,]*,").sub("", "a" * 30000 + ",b")))
