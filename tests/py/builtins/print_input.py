# print: separators, end, file targets and argument errors; sys.stdout.write.
import sys

print(1, 2, sep="")
print(end="")
print("a", "b", "c", sep=", ", end=".\n")
print("no", "space", sep="")
print()
print("x", 3, 4.5, None, True, [1, "s"], ("t",))
print("to stdout", file=sys.stdout)
print("flushed", flush=True, file=sys.stdout)
n = sys.stdout.write("written\n")
print(n)

for kw in ({"file": None}, {"sep": 1}, {"end": 2}, {"colour": "red"}):
    try:
        print("never", **kw)
    except (OSError, TypeError) as e:
        print(type(e).__name__)

# Nothing more to read on a run's console: input() reports the end.
try:
    input()
except EOFError:
    print("EOFError")
