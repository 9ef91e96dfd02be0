# warnings.warn under each filter; categories must derive from Warning.
import warnings


class MyWarning(Warning):
    pass


warnings.warn("plain")
warnings.warn("plain")  # shown again: nothing is remembered
warnings.warn("future", FutureWarning)
warnings.warn("mine", MyWarning)
for bad in [ValueError, "Warning", 3, FutureWarning("x")]:
    try:
        warnings.warn("x", bad)
    except TypeError:
        print("TypeError for", repr(bad))
warnings.simplefilter("error")
for cat in [FutureWarning, MyWarning]:
    try:
        warnings.warn("now an error", cat)
    except Warning as e:
        print(type(e).__name__, e.args)
try:
    warnings.warn("x", ValueError)
except TypeError:
    print("TypeError under error")
warnings.simplefilter("ignore")
warnings.warn("ignored")
warnings.simplefilter("always")
warnings.warn("always shown")
for action in ["once", "default", "module", 5]:
    try:
        warnings.simplefilter(action)
    except ValueError as e:
        print("ValueError", e.args)
    except TypeError:
        print("TypeError")
