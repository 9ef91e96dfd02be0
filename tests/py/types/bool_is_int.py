# A bool is an integer wherever an integer is accepted.
print(list(enumerate('ab', True)), list(enumerate('xy', start=False)))
print(repr('%c' % True), '%d %x' % (True, True), True | False, True & True, True ^ True)
print(type(True | False).__name__, type(True + True).__name__, True << 3, [1, 2, 3][True])
print(range(True, 4)[False], 'abc' * True, divmod(True, 2))
