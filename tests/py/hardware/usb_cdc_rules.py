# skip-on: m33 the emulated board's one-program run starts no serial console
# usb_cdc in a one-program run: the console channel exists and the data
# channel does not; the Serial properties and their argument checks; reads
# that time out return what arrived (nothing here) instead of waiting.
import time
import usb_cdc


def attempt(label, action):
    try:
        print(label, "->", action())
    except Exception as e:
        print(label, "->", type(e).__name__, *getattr(e, "args", ())[:1])


s = usb_cdc.console
print(type(s) is usb_cdc.Serial, usb_cdc.data)
print(s.in_waiting, s.out_waiting, s.connected)
print(s.timeout, s.write_timeout)
attempt("Serial()", lambda: usb_cdc.Serial())
attempt("usb_cdc.nothing", lambda: usb_cdc.nothing)

# Time-outs: seconds as floats, None for waiting forever; bad values refused.
for value in (1.0, 0.5, 2, 0, None):
    s.timeout = value
    s.write_timeout = value
    print("timeout", value, "->", s.timeout, s.write_timeout)


def set_timeout(value):
    s.timeout = value


def set_write_timeout(value):
    s.write_timeout = value


for bad in (-1, -0.001, float("inf"), float("nan"), "1", b""):
    attempt("timeout = %r" % (bad,), lambda: set_timeout(bad))
    attempt("write_timeout = %r" % (bad,), lambda: set_write_timeout(bad))
print("after refusals", s.timeout, s.write_timeout)

# No input waits on this console: reads end at the time-out.
s.timeout = 0.05
start = time.monotonic()
print(s.read(0), s.read(4), s.readline(), s.readinto(bytearray(3)))
print("waited", time.monotonic() - start < 5)
buf = bytearray(4)
print(s.readinto(buf, 0), buf)
s.timeout = 0
print(s.read(), s.readlines())

# Writing, flushing and the buffer resets.
print(s.write(b"out\n"))
print(s.flush(), s.reset_input_buffer(), s.reset_output_buffer(), s.in_waiting)
attempt("read('x')", lambda: s.read("x"))
attempt("readinto(bytes)", lambda: s.readinto(b"abc"))

# enable/disable take keyword arguments only and change the flags for the
# next start; they do not make or remove objects now.
attempt("enable(True)", lambda: usb_cdc.enable(True))
attempt("enable(cdc=True)", lambda: usb_cdc.enable(cdc=True))
print(usb_cdc.enable(console=True, data=True), usb_cdc.data, usb_cdc.console is s)
# Without the console flag, output stops reaching the USB console.
print(usb_cdc.disable())
print("not shown")
usb_cdc.enable()
print("shown again")
