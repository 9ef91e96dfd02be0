# eval, exec and compile with their namespaces.
x = 5
exec("x = 1", {})
print(x)
print(eval("x", {"x": 2}), eval("x + 1"))
ns = {}
exec("a = 3\nb = a * 2", ns)
print(ns["a"], ns["b"])
gl, lo = {"k": 1}, {}
exec("m = k + 1", gl, lo)
print(lo["m"], "m" in gl)
exec("x = 7")
print(x)
print(eval(b"40 + 2"))

c = compile("y = x * 2", "f", "exec")
g = {"x": 21}
print(exec(c, g), g["y"])
e = compile("x + 1", "f", "eval")
print(eval(e, {"x": 1}), eval(e, {"x": 10}))

for src, mode in (("1+", "eval"), ("1", "nonsense")):
    try:
        compile(src, "f", mode)
    except (SyntaxError, ValueError) as err:
        print(type(err).__name__)
for ns in ([], 1):
    try:
        eval("1", ns)
    except TypeError:
        print("TypeError")
try:
    exec("raise ValueError('inner')")
except ValueError as err:
    print("ValueError", err)
print(x)
