# Float text is rounded exactly to the nearest single-precision value, and
# comparisons between floats and integers of any size are exact.
for text in ('837075.725', '753377.697', '-226313332522', '388164542', '6.9074397', '1e-45', '7e-46',
             '3.4028235e38', '3.4028236e38', '0.1', '1.5e-39',
             '123456789012345678901234567890', '0.000000000000000000000000000000000000000000001'):
    print(text, float(text))
print(16777217 == 16777216.0, 16777216.0 == 16777217, 16777217 > 16777216.0, 2 ** 100 == 2.0 ** 100,
      2 ** 100 + 1 > 2.0 ** 100, -2 ** 70 < -1e21, 92563407 == 92563400.0, 0.5 < 1, 1 > 0.5, -1 < -0.5,
      float('inf') > 10 ** 50, float('nan') == 1, float('nan') < 2 ** 80, 3 >= 3.0, 10 ** 40 < float('inf'))
