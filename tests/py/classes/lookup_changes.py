# oracle: python3
# Attribute and method lookups stay right while classes change under them:
# every case looks a name up (so any remembered result exists), changes a
# class in one of the ways a program can, and looks again.
import gc


def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__


def replace_method():
    class C:
        def f(self):
            return "old"
    o = C()
    r = [o.f()]
    C.f = lambda self: "new"
    r.append(o.f())
    return r


def delete_method_falls_back_to_base():
    class A:
        def f(self):
            return "A"
    class B(A):
        def f(self):
            return "B"
    o = B()
    r = [o.f()]
    del B.f
    r.append(o.f())
    del A.f
    r.append(attempt(lambda: o.f()))
    return r


def base_changes_after_lookup():
    class A:
        def f(self):
            return "A1"
    class B(A):
        pass
    class C(B):
        pass
    o = C()
    r = [o.f(), B().f()]
    A.f = lambda self: "A2"
    r += [o.f(), B().f()]
    B.f = lambda self: "B"
    r += [o.f(), A().f()]
    return r


def multiple_bases():
    class P:
        pass
    class Q:
        def f(self):
            return "Q"
    class R(P, Q):
        pass
    o = R()
    r = [o.f()]
    P.f = lambda self: "P"
    r.append(o.f())
    del P.f
    r.append(o.f())
    return r


def setattr_delattr_on_class():
    class C:
        pass
    o = C()
    r = [attempt(lambda: o.g()), hasattr(o, "g")]
    setattr(C, "g", lambda self: "g")
    r += [o.g(), hasattr(o, "g")]
    delattr(C, "g")
    r += [attempt(lambda: o.g()), hasattr(C, "g")]
    return r


def missing_then_added():
    class C:
        pass
    o = C()
    r = [attempt(lambda: o.x), attempt(lambda: C.x)]
    C.x = 5
    r += [o.x, C.x]
    return r


def instance_shadows_method():
    class C:
        def f(self):
            return "class"
    o = C()
    r = [o.f()]
    o.f = lambda: "instance"
    r += [o.f(), C().f()]
    del o.f
    r.append(o.f())
    return r


def instance_member_over_class_value():
    class C:
        x = "class"
    o = C()
    o.x = "inst"
    r = [o.x]
    C.x = "class2"
    r.append(o.x)
    del o.x
    r.append(o.x)
    return r


def property_replaced():
    class C:
        def __init__(self):
            self._v = 1
        @property
        def p(self):
            return self._v
        @p.setter
        def p(self, v):
            self._v = v * 10
    o = C()
    o.p = 2
    r = [o.p]
    C.p = property(lambda self: -self._v)
    r.append(o.p)
    r.append(attempt(lambda: setattr(o, "p", 3)))
    C.p = 7
    r.append(o.p)
    return r


class Doubler:
    def __get__(self, obj, cls):
        return 2 * obj.base


class Tripler:
    def __get__(self, obj, cls):
        return 3 * obj.base


def descriptor_replaced():
    class C:
        d = Doubler()
        def __init__(self):
            self.base = 5
    o = C()
    r = [o.d]
    C.d = Tripler()
    r.append(o.d)
    return r


def getattr_fallback():
    class C:
        def __getattr__(self, name):
            return "fallback " + name
    o = C()
    r = [o.a]
    C.a = "real"
    r.append(o.a)
    del C.a
    r.append(o.a)
    return r


def getattr_added_later():
    class C:
        pass
    o = C()
    r = [attempt(lambda: o.zz)]
    C.__getattr__ = lambda self, name: name * 2
    r.append(o.zz)
    del C.__getattr__
    r.append(attempt(lambda: o.zz))
    return r


def special_methods_replaced():
    class C:
        def __len__(self):
            return 1
        def __add__(self, other):
            return "add1"
        def __str__(self):
            return "str1"
        def __eq__(self, other):
            return True
    o = C()
    r = [len(o), o + 1, str(o), o == 3]
    C.__len__ = lambda self: 2
    C.__add__ = lambda self, other: "add2"
    C.__str__ = lambda self: "str2"
    C.__eq__ = lambda self, other: False
    r += [len(o), o + 1, str(o), o == 3]
    del C.__str__
    r.append(str(o).startswith("<"))
    return r


def init_replaced():
    class C:
        def __init__(self):
            self.v = 1
    r = [C().v]
    def init2(self):
        self.v = 2
    C.__init__ = init2
    r.append(C().v)
    del C.__init__
    r.append(attempt(lambda: C().v))
    return r


def class_and_static_methods_replaced():
    class C:
        @classmethod
        def make(cls):
            return "cm " + cls.__name__
        @staticmethod
        def helper():
            return "sm1"
    class D(C):
        pass
    r = [D.make(), D().make(), D.helper(), D().helper()]
    C.make = classmethod(lambda cls: "cm2 " + cls.__name__)
    C.helper = staticmethod(lambda: "sm2")
    r += [D.make(), D().make(), D.helper(), D().helper()]
    return r


def class_attribute_counter():
    class C:
        n = 0
        def bump(self):
            C.n += 1
            return self.n
    o = C()
    return [o.bump() for _ in range(5)] + [C.n]


def decorator_adds_methods():
    def add_greet(cls):
        cls.greet = lambda self: "hello from " + type(self).__name__
        return cls
    @add_greet
    class C:
        pass
    class D(C):
        pass
    return [C().greet(), D().greet()]


def type_call_dict_is_copied():
    ns = {"x": 1}
    C = type("C", (), ns)
    r = [C.x]
    ns["x"] = 2
    ns["y"] = 3
    r += [C.x, attempt(lambda: C.y)]
    return r


def class_body_locals_after_creation():
    class C:
        x = 1
        ns = locals()
    C.ns["x"] = 2
    C.ns["z"] = 3
    return [C.x, attempt(lambda: C.z)]


def super_sees_base_changes():
    class A:
        def f(self):
            return "A1"
    class B(A):
        def f(self):
            return "B+" + super().f()
    o = B()
    r = [o.f()]
    A.f = lambda self: "A2"
    r.append(o.f())
    return r


def native_base_subclass():
    class L(list):
        def total(self):
            return sum(self)
    o = L([1, 2])
    o.append(3)
    o.tag = "t"
    o.tag2 = "u"
    r = [o.total(), len(o), L([5]).total(), o.tag + o.tag2, hasattr(L(), "tag")]
    L.total = lambda self: "replaced"
    seen = []
    L.append = lambda self, v: seen.append(v)
    o.append(4)
    r += [o.total(), seen, len(o)]
    del L.append
    o.append(5)
    r += [o[-1], len(o)]
    return r


def new_classes_at_old_addresses():
    # Classes made and dropped one after another, so a new class may take a
    # dead one's place in memory; each must answer with its own methods.
    out = []
    for i in range(60):
        class C:
            k = i
            def f(self):
                return self.k
        out.append(C().f())
        del C
        gc.collect()
    return out == list(range(60))


def many_classes_and_names():
    # More (class, name) pairs than any small table holds, looked up in turn.
    classes = []
    for i in range(40):
        ns = {}
        for j in range(6):
            ns["m%d" % j] = i * 10 + j
        classes.append(type("K%d" % i, (), ns))
    objs = [c() for c in classes]
    total = 0
    for _ in range(3):
        for o in objs:
            for j in range(6):
                total += getattr(o, "m%d" % j)
    classes[7].m3 = -1000
    return [total, objs[7].m3, objs[8].m3]


def store_hooks_added_later():
    log = []
    class C:
        @property
        def p(self):
            return "p"
    o = C()
    o.a = 1
    del o.a
    o.b = 2
    C.__setattr__ = lambda self, name, value: log.append(("set", name, value))
    C.__delattr__ = lambda self, name: log.append(("del", name))
    o.c = 3
    o.c = 4
    del o.b
    return [log, attempt(lambda: o.c), o.b]


def members_of_varied_shape():
    # Instances of one class with different attribute sets, in different
    # orders, some deleted and re-added, some through object.__setattr__.
    class C:
        pass
    objs = []
    for i in range(30):
        o = C()
        names = ["a%d" % ((i + k) % 11) for k in range(i % 9)]
        for n in names:
            setattr(o, n, i)
        if names:
            delattr(o, names[0])
            object.__setattr__(o, names[0], -i)
        objs.append(o)
    return [sorted(o.__dict__.items()) for o in objs[1::6]] + [objs[29].a8, attempt(lambda: objs[29].a2)]


def built_in_and_run_time_types():
    # Methods of built-in types, and of tuple types made at run time with
    # other field orders, each new type possibly where an old one was.
    from collections import namedtuple
    out = [[1, 2].index(2), "ab".upper(), {1: 2}.get(1), (5, 6).count(6)]
    for i in range(12):
        T = namedtuple("T%d" % i, ["a", "b"] if i % 2 else ["b", "a"])
        t = T(i, 2 * i)
        out.append((t.a, t.b, t.index(2 * i), len(t)))
        del T, t
        gc.collect()
    return out


CASES = [
    replace_method,
    delete_method_falls_back_to_base,
    base_changes_after_lookup,
    multiple_bases,
    setattr_delattr_on_class,
    missing_then_added,
    instance_shadows_method,
    instance_member_over_class_value,
    property_replaced,
    descriptor_replaced,
    getattr_fallback,
    getattr_added_later,
    special_methods_replaced,
    init_replaced,
    class_and_static_methods_replaced,
    class_attribute_counter,
    decorator_adds_methods,
    type_call_dict_is_copied,
    class_body_locals_after_creation,
    super_sees_base_changes,
    native_base_subclass,
    new_classes_at_old_addresses,
    many_classes_and_names,
    store_hooks_added_later,
    members_of_varied_shape,
    built_in_and_run_time_types,
]

for case in CASES:
    print(case.__name__, attempt(case))
