# Big integers to and from text: int() in several bases with underscores,
# str, hex, oct, bin, formatting with separators.
print(int('1' * 60), int('-' + '9' * 40) + 1, int('1_000_000_000_000_000_000_000'))
print(int('ffffffffffffffffffffffff', 16), int('-0x1_0000_0000_0000_0000', 0), int('z' * 20, 36))
print(int('  123456789012345678901234567890  '), int('0b' + '1' * 70, 2), int('777777777777777777777777', 8))
print(hex(2 ** 64), bin(2 ** 70 - 1), oct(-(2 ** 66)), hex(-(2 ** 100) + 1))
print(str(2 ** 200), repr(-(3 ** 50)))
print('{:,}'.format(2 ** 70), '%x' % 2 ** 70, '%d' % -(2 ** 65), '{:_x}'.format(2 ** 68))
print(int(str(7 ** 77)) == 7 ** 77, int(hex(5 ** 60), 16) == 5 ** 60)
print(len(str(2 ** 1000)), str(2 ** 1000)[:20])
