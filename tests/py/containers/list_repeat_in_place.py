# list *= n changes the list itself: every name bound to it sees the result.
a = [1, 2]
b = a
a *= 3
print(a, b, a is b)
a *= 0
print(a, b)
c = [None]
d = c
c *= -2
print(c, d)
e = [1]
e *= True
print(e)
try:
    e *= 1.5
except TypeError:
    print("TypeError")
t = (1, 2)
u = t
t *= 2
print(t, u)
