# Oracle of the big-number unit tests: reads cases "mul A B", "divmod A B" or
# "str A" (operands in signed hexadecimal) from stdin and prints each result
# (products and quotient/remainder in hexadecimal, str in decimal), one a line.
import sys

sys.set_int_max_str_digits(0)


def hx(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    a = int(f[1], 16)
    if f[0] == "mul":
        print(hx(a * int(f[2], 16)))
    elif f[0] == "divmod":
        q, r = divmod(a, int(f[2], 16))
        print(hx(q), hx(r))
    elif f[0] == "str":
        print(str(a))
    else:
        sys.exit("unknown case " + f[0])
