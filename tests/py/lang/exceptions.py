# try/except/else/finally ordering, chaining, re-raising and built-in exception objects.
def f(order):
    try:
        order.append("try")
        if len(order) > 5: raise KeyError("k")
        return "ret"
    except KeyError:
        order.append("except")
    else:
        order.append("else")
    finally:
        order.append("finally")
o = []; print(f(o), o)
o = [0]*5; print(f(o), o[-2], o[-1])
def g():
    try:
        return 1
    finally:
        print("in finally")
print(g())
def h():
    for i in range(3):
        try:
            if i == 1: continue
            if i == 2: break
        finally:
            print("fin", i)
h()
try:
    try:
        raise ValueError("inner")
    except ValueError as e:
        raise TypeError("outer") from e
except TypeError as e:
    print(type(e).__name__, e, type(e.__cause__).__name__, e.__cause__)
try:
    raise OSError(2, "nf")
except OSError as e:
    print(e.args, e.errno)
try:
    raise
except RuntimeError as e:
    print("RuntimeError")
def nested():
    try:
        raise ValueError(1)
    except ValueError:
        try:
            raise IndexError(2)
        except IndexError as e:
            print("idx", e)
        raise
try:
    nested()
except ValueError as e:
    print("reraised", e.args)
try:
    [][1]
except (KeyError, IndexError) as e:
    print("tuple catch", type(e).__name__)
e = Exception("a", 2); print(e.args, str(e), repr(e))
print(repr(ValueError()), KeyError("k").args)
print(isinstance(KeyError(), LookupError), issubclass(ZeroDivisionError, ArithmeticError))
try:
    {}["missing"]
except KeyError as e:
    print("KE", e.args)
try:
    int("x")
except ValueError as e:
    print("ValueError")
try:
    undefined_name
except NameError as e:
    print("NameError")
try:
    None.foo
except AttributeError as e:
    print("AE", e)
try:
    1 + "a"
except TypeError as e:
    print("TypeError")
try:
    assert 1 == 2, "msg"
except AssertionError as e:
    print("AS", e)
x = 0
while True:
    try:
        x += 1
        if x == 3: raise StopIteration
    except StopIteration:
        break
print(x)

def order():
    log = []
    for exc in (None, ValueError, KeyError):
        try:
            try:
                log.append("body")
                if exc:
                    raise exc()
            except ValueError:
                log.append("except")
            else:
                log.append("else")
            finally:
                log.append("finally")
        except KeyError:
            log.append("outer")
    return log
print(order())

def finally_wins():
    try:
        raise ValueError
    finally:
        return "finally"
print(finally_wins())

try:
    raise ValueError("a")
except ValueError:
    try:
        raise TypeError("b")
    except TypeError as e:
        print("context", type(e.__context__).__name__)
e = None
try:
    raise ValueError("gone")
except ValueError as e:
    pass
try:
    print(e)
except NameError:
    print("name cleared after except")
try:
    raise 5
except TypeError:
    print("TypeError: not an exception")
try:
    raise KeyError
except LookupError as e:
    print("class raised", type(e).__name__, e.args)
