# skip-on: m33 files come from the host-folder file system of orrery run
# os file and directory functions over the program's folder: listing,
# creating, renaming, removing, the current directory and path forms.
import os

base = "_os_dirs"
os.mkdir(base)
os.mkdir(base + "/a")
os.mkdir(base + "/b")
with open(base + "/a/f.txt", "w") as f:
    f.write("data")
print(sorted(os.listdir(base)), os.listdir(base + "/a"))
st = os.stat(base + "/a/f.txt")
print(len(st), st[0], st[6])
print(os.stat(base)[0], os.stat("/")[0], os.sep)

# The current directory: into a folder and back out with "..".
start = os.getcwd()
os.chdir(base)
print(os.getcwd())
os.chdir("a/../b")
print(os.getcwd())
os.chdir("./../a")
print(os.getcwd(), os.listdir())
os.chdir("/")
print(os.getcwd())
os.chdir(start)

# Renaming onto an existing file replaces it.
with open(base + "/b/g.txt", "w") as f:
    f.write("old")
os.rename(base + "/a/f.txt", base + "/b/g.txt")
with open(base + "/b/g.txt") as f:
    print(f.read(), os.listdir(base + "/a"))

for label, fn, path in (("remove dir", os.remove, base + "/b"),
                        ("rmdir file", os.rmdir, base + "/b/g.txt"),
                        ("rmdir non-empty", os.rmdir, base + "/b"),
                        ("remove missing", os.remove, base + "/missing"),
                        ("mkdir existing", os.mkdir, base + "/a"),
                        ("mkdir root", os.mkdir, "/"),
                        ("listdir missing", os.listdir, base + "/nope")):
    try:
        fn(path)
        print(label, "ok")
    except OSError as e:
        print(label, "OSError", e.args[0])

os.unlink(base + "/b/g.txt")
os.rmdir(base + "/b")
os.rmdir(base + "/a")
os.rmdir(base)
print(base in os.listdir("/"))
try:
    os.stat(42)
except TypeError:
    print("TypeError")
