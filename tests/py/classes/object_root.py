# object is the root of every type for isinstance and issubclass.
class A:
    pass
class B(A):
    pass
class L(list):
    pass
for v in (1, -5, 2**40, True, None, 1.5, "s", b"b", (), [], {}, set(), A(), B(), L(), A, int, len, print):
    print(isinstance(v, object), isinstance(v, (int, object)), isinstance(v, (object,)))
for t in (int, bool, str, type, object, A, B, L, list, ValueError, BaseException):
    print(t.__name__, issubclass(t, object), issubclass(t, (A, object)))
print(isinstance(1, A), issubclass(A, B), issubclass(B, A), isinstance(L(), list), isinstance(3, ()))
for call in (lambda: isinstance(1, 1), lambda: issubclass(1, object), lambda: issubclass(A, (object, 1)),
             lambda: isinstance(1, (1, object))):
    try:
        print(call())
    except TypeError:
        print("TypeError")
