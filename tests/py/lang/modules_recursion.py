# exit: 3
# Imports of built-in modules (sys, gc, errno, builtins) and the recursion limit.
import sys, gc, errno
from errno import ENOENT, EINVAL
import sys as s2
print(s2 is sys, sys.version_info[0], type(sys.maxsize), sys.byteorder, type(sys.argv), __name__)
print(errno.ENOENT, ENOENT, EINVAL, errno.errorcode[errno.EIO])
gc.collect()
gc.disable(); print(gc.isenabled()); gc.enable(); print(gc.isenabled())
print(type(gc.mem_free()), gc.mem_alloc() > 0)
import builtins
print(builtins.len([1]), builtins.abs is abs)
sys.stdout.write("written\n")
print("to stderr", file=sys.stderr)
for stmt in ("import nosuchmodule", "from sys import nosuchname"):
    try:
        exec(stmt)
    except ImportError:
        print("ImportError", stmt)

def depth(n):
    return depth(n + 1)
def rec(n):
    return 0 if n == 0 else 1 + rec(n - 1)
for attempt in range(2):
    try:
        depth(0)
    except RuntimeError:
        print("RuntimeError", attempt)
    print(rec(20))  # the frames of the failed recursion were released
sys.exit(3)
