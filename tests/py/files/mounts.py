# skip-on: m33 files come from the host-folder file system of orrery run
# storage: a FAT volume on a Python block device (a RAM disk) mounted inside
# the program's folder, the mount table's rules, read-only mounts, umount.
import os, storage

class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
    def readblocks(self, n, buf):
        start = n * 512
        buf[:] = self.data[start:start + len(buf)]
    def writeblocks(self, n, buf):
        start = n * 512
        self.data[start:start + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
        return 0

dev = RAMBlockDev(256)
os.mkdir("_mnt")
blank = storage.VfsFat(dev)  # no file system yet: remembered, not raised
try:
    storage.mount(blank, "/_mnt")
except OSError as e:
    print("blank device", e.args[0])
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, "/_mnt")
print(storage.getmount("/_mnt") is vfs, vfs.readonly)
with open("/_mnt/hello.txt", "w") as f:
    f.write("on the ram disk")
print(os.listdir("/_mnt"), open("/_mnt/hello.txt").read())
print(os.statvfs("/_mnt")[9], os.stat("/_mnt/hello.txt")[6])
vfs.label = "RAMDISK"
print(vfs.label)
os.chdir("/_mnt")
print(os.getcwd(), os.listdir())
os.chdir("/")
try:
    os.rename("/_mnt/hello.txt", "/moved.txt")
except OSError as e:
    print("rename across mounts", e.args[0])
try:
    os.mkdir("/_mnt")
except OSError as e:
    print("mkdir mount point", e.args[0])
os.mkdir("/_mnt/inner")
try:
    storage.mount(storage.VfsFat(dev), "/_mnt/inner")
except OSError as e:
    print("stacked mount", e.args[0])
try:
    storage.mount(vfs, "/mounts.py")
except RuntimeError:
    print("not a directory: RuntimeError")
try:
    storage.mount(42, "/_mnt")
except TypeError:
    print("TypeError")
storage.umount("/_mnt")
print(os.listdir("/_mnt"))
try:
    storage.umount("/_mnt")
except OSError as e:
    print("umount again", e.args[0])
storage.mount(vfs, "/_mnt", readonly=True)
print(vfs.readonly)
try:
    open("/_mnt/x.txt", "w")
except OSError as e:
    print("read-only mount", e.args[0])
print(open("/_mnt/hello.txt").read())
storage.umount(vfs)
os.rmdir("_mnt")
for fn in (storage.disable_usb_drive, storage.enable_usb_drive, storage.unsafe_disable_usb_drive):
    try:
        fn()
    except RuntimeError:
        print("the USB drive stays")
try:
    storage.erase_filesystem(extended=True)
except NotImplementedError as e:
    print("NotImplementedError", e)
