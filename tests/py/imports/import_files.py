# skip-on: m33 files come from the host-folder file system of orrery run
# Imports from files: modules beside the program and in /lib, packages with
# and without __init__, relative imports, a file replacing an extensible
# built-in, a module failing while it loads, and sys.path forcing built-ins.
import sys
print(sys.path)

import helper_mod
print(helper_mod.VALUE, helper_mod.__name__, helper_mod.__file__)
import helper_mod as again
print(again is helper_mod)

import libmod
print(libmod.where())

import pkg.sub
print(pkg.sub.NAME, pkg.__path__, pkg.sub.__name__)
from pkg import rel
print(rel.RESULT)
from pkg.sub import NAME
print(NAME)
m = __import__("pkg.sub", None, None, ["NAME"])
print(m.__name__)

import nspkg.inner
print(nspkg.inner.X, nspkg.__path__)
print("__file__" in nspkg.__dict__)

import both
print(both.KIND)

import errno
print(errno.REPLACED)

for attempt in range(2):
    try:
        import failing
    except ZeroDivisionError:
        print("failing raised", "failing" in sys.modules)

try:
    import no_such_module
except ImportError as e:
    print("ImportError", e.args[0])
try:
    import pkg.nothing
except ImportError as e:
    print("ImportError", e.args[0])
try:
    from pkg import nothing
except ImportError as e:
    print("ImportError", e.args[0])

sys.path = []
import errno as builtin_errno
print(hasattr(builtin_errno, "REPLACED"), builtin_errno.ENOENT)
try:
    from . import helper_mod
except ImportError:
    print("relative import at the top level: ImportError")
