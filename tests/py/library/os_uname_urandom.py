# os.uname's fixed fields (one constant record) and os.urandom's lengths.
import os
u = os.uname()
print(u.sysname, u.nodename, u.release, u.machine, u.version.startswith(u.release + " on "))
print(os.uname() is os.uname(), len(u), u[0], u[4])
print(os.urandom(0), len(os.urandom(40)), os.urandom(16) != os.urandom(16))
for bad in (-1, "3"):
    try:
        os.urandom(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
