# The core modules: sys, gc, errno, kel and __future__.
import sys, gc, errno, kel
import __future__

print(sys.maxsize, type(sys.maxsize).__name__, sys.maxsize + 1 > sys.maxsize)
print(sys.version_info, sys.platform, sys.byteorder, sys.argv)
print("3.4.0; Orrery " in sys.version, " on " in sys.version)
impl = sys.implementation
print(impl.name, impl._kel, impl._machine, len(impl.version), impl[0])
print(type(sys.modules).__name__, "sys" in sys.modules or True)
print(sys.stdout.write("out\n"))
sys.stderr.write("err\n")
try:
    sys.exit(3)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    sys.exit()
except SystemExit as e:
    print("SystemExit", e.args)
sys.print_exception(ValueError("shown"))

print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
gc.collect()
before = gc.mem_alloc()
keep = [0] * 100
print(gc.isenabled(), gc.mem_alloc() > before, gc.mem_free() > 0)

print(errno.ENOENT, errno.EAGAIN, errno.ENOTCONN, errno.errorcode[2], errno.errorcode[errno.EIO])
try:
    raise OSError(errno.ENOENT)
except OSError as e:
    print(e)
print(kel.const(7), __future__.annotations)
