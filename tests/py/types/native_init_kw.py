# A native base's initialiser takes the arguments the native constructor takes,
# keywords included.
class D(dict):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.extra = len(kw)

d = D(a=1, b=2)
print(sorted(d.items()), d.extra)

class E(dict):
    def __init__(self, pairs, **kw):
        super().__init__(pairs, **kw)

print(sorted(E([('x', 1)], y=2).items()))

class F(dict):
    pass

print(sorted(F(k=3).items()))
try:
    class G(list):
        def __init__(self):
            super().__init__(bogus=1)
    G()
except TypeError:
    print('TypeError')
