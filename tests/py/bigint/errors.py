# Faults with big operands raise the usual exceptions.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)
check(lambda: 2 ** 70 // 0)
check(lambda: 2 ** 70 % 0)
check(lambda: divmod(2 ** 70, 0))
check(lambda: 2 ** 70 / 0)
check(lambda: 2 ** 70 >> -1)
check(lambda: 2 ** 70 << -(2 ** 70))
check(lambda: 1 << 2 ** 70)
check(lambda: 2 ** 70 + 'a')
check(lambda: 2 ** 70 * True)
check(lambda: 2 ** 70 - False)
check(lambda: [1] * (2 ** 70 // 2 ** 69))
check(lambda: int('12z', 10))
