"""The board's volume inside a flash image, read and written with mtools as a
computer would see the drive (the FAT volume starts 1 MiB into the flash)."""
import os
import subprocess

VOLUME_OFFSET = 0x100000
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def _image(path):
    return f"{path}@@{VOLUME_OFFSET}"


def mtype(image, name):
    return subprocess.run(["mtype", "-i", _image(image), "::" + name], capture_output=True, check=True,
                          env=ENV).stdout


def mput(image, name, data):
    """Writes `data` (bytes or str) as file `name` on the volume."""
    if isinstance(data, str):
        data = data.encode()
    src = image + ".put"
    with open(src, "wb") as f:
        f.write(data)
    try:
        subprocess.run(["mcopy", "-o", "-i", _image(image), src, "::" + name], check=True, capture_output=True,
                       env=ENV)
    finally:
        os.remove(src)


def mdel(image, name):
    subprocess.run(["mdel", "-i", _image(image), "::" + name], check=True, capture_output=True, env=ENV)


_formatted = None


def formatted_image(folder, settings="ORRERY_SAFE_MODE_DELAY = 0.0\n", files=None):
    """A flash image in `folder` with a freshly formatted volume (made once
    per test process by booting a blank board), the given settings file (by
    default without the safe-mode window, so boots are quick) and files."""
    global _formatted
    import shutil
    import tempfile
    from orrery_harness import ORRERY
    if _formatted is None:
        tmp = tempfile.mkdtemp(prefix="orrery-image-")
        subprocess.run([ORRERY, "--flash", "blank.img", "--log", "log.txt"], cwd=tmp, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60, check=True)
        with open(os.path.join(tmp, "blank.img"), "rb") as f:
            _formatted = f.read()
        shutil.rmtree(tmp, ignore_errors=True)
    path = os.path.join(folder, "flash.img")
    with open(path, "wb") as f:
        f.write(_formatted)
    mput(path, "settings.toml", settings)
    for name, data in (files or {}).items():
        mput(path, name, data)
    return path
