# Zero fill with a precision, widths counted in characters, the alternate
# form of floats, empty specifiers and grouping with centred zero fill.
for f in ('%05.3d', '%+08.3x', '%-05.3d', '%#08.3x', '% 07.4o', '%08.5X', '%03.5d'):
    print(repr(f % 5), repr(f % -255))
print(repr('%5s|' % 'été'), repr('%-5s|' % 'été'), repr('{:^7}'.format('été')), repr('%3c|' % 'é'))
print(repr(format(0x263a, '4c')), repr('{:*>6}'.format('日本')))
for f in ('%#.3g', '%#g', '%#.0f', '%#.2e', '%#.3G'):
    print(f, repr(f % 100.0), repr(f % 0.5), repr(f % 0.0))
print(repr(format(2.5, '#')), repr(format(100.0, '#.6g')), repr(format(-0.0, '#6.6g')))
print(repr(format(100.0, '')), repr(format(100.0, '8')), repr(format(-0.0, '06')), repr(format(1e6, '=')))
print(repr('{:}'.format(True)), repr(format(False, '')), repr('{:5}'.format(True)))
print(repr(format(0, '0^10_X')), repr(format(1234, '0^12,')), repr(format(1234, '012,')))
