# skip-on: m33 files come from the host-folder file system of orrery run
# open() and file objects on the program's folder: text and binary modes,
# reading, writing, appending, exclusive creation, seeking, and the errors.
name = "_io_modes.tmp"

with open(name, "w") as f:
    print(f.write("one\ntwo\n"), f.tell())
with open(name, "a") as f:
    f.write("three\n")
with open(name) as f:
    print(repr(f.read()))
with open(name) as f:
    print(repr(f.readline()), f.readlines())
with open(name) as f:
    print([line for line in f])
with open(name, "rb") as f:
    data = f.read(3)
    print(data, type(data).__name__, f.seek(-2, 2), f.read())
    print(f.seek(4), f.read(3), f.tell())
with open(name, "r+") as f:
    f.seek(4)
    f.write("TWO")
    f.seek(0)
    print(repr(f.read()))
with open(name, "w+b") as f:
    f.write(b"\x00\xff\x10")
    f.seek(0)
    print(f.read())

f = open(name, "rt")
f.close()
f.close()  # closing twice is allowed

for mode in ("rw", "rbt", "r++", "q", "", "rb+t", "wa"):
    try:
        open(name, mode)
        print(mode, "accepted")
    except ValueError:
        print(mode, "ValueError")
for mode in ("rb+", "r+b", "wb", "ab", "xb"):
    try:
        open("_io_modes2.tmp", mode).close()
        print(mode, "ok")
    except OSError as e:
        print(mode, "OSError", e.args[0])

try:
    open(name, "x")
except OSError as e:
    print("exists:", e.args[0])
try:
    open("_no_such_file.txt")
except OSError as e:
    print("missing:", e.args[0])
try:
    open("no_dir/x.txt", "w")
except OSError as e:
    print("no folder:", e.args[0])

import os
os.remove(name)
os.remove("_io_modes2.tmp")
print(name in os.listdir())
