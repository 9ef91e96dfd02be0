# Oracle of the big-number unit tests: reads cases "mul A B", "divmod A B",
# "mod A B", "floordiv A B", "pow A E", "fmt A SPEC" (operands in signed
# hexadecimal, E in decimal, SPEC a format spec such as ",d" or "x") or
# "parse TEXT BASE" from stdin and prints each result (numbers in
# hexadecimal, format(A, SPEC) as it is), one a line.
import sys

sys.set_int_max_str_digits(0)


def hx(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "parse":
        print(hx(int(f[1], int(f[2]))))
        continue
    a = int(f[1], 16)
    if f[0] == "mul":
        print(hx(a * int(f[2], 16)))
    elif f[0] == "divmod":
        q, r = divmod(a, int(f[2], 16))
        print(hx(q), hx(r))
    elif f[0] == "mod":
        print(hx(a % int(f[2], 16)))
    elif f[0] == "floordiv":
        print(hx(a // int(f[2], 16)))
    elif f[0] == "pow":
        print(hx(a ** int(f[2])))
    elif f[0] == "fmt":
        print(format(a, f[2]))
    else:
        sys.exit("unknown case " + f[0])
