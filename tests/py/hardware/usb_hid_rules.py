# usb_hid without a host: the built-in devices, Device's argument checks, the
# report-ID rule, enable's checks and what it publishes as usb_hid.devices.
import usb_hid

Device = usb_hid.Device


def attempt(label, action):
    try:
        print(label, "->", action())
    except Exception as e:
        print(label, "->", type(e).__name__, *getattr(e, "args", ())[:1])


for name in ("KEYBOARD", "MOUSE", "CONSUMER_CONTROL"):
    d = getattr(Device, name)
    print(name, hex(d.usage_page), hex(d.usage))
print("defaults", [(d.usage_page, d.usage) for d in usb_hid.devices])
print("boot device", usb_hid.get_boot_device())

GOOD = dict(report_descriptor=b"\x05\x01", usage_page=1, usage=2, report_ids=(1,), in_report_lengths=(4,),
            out_report_lengths=(0,))


def make(**changes):
    args = dict(GOOD)
    args.update(changes)
    d = Device(**args)
    return (d.usage_page, d.usage)


# Device(): each argument's check, one change from a good set at a time.
for label, changes in (
    ("good", {}),
    ("usage_page 0", dict(usage_page=0)),
    ("usage_page 0xFFFF", dict(usage_page=0xFFFF)),
    ("usage_page 0x10000", dict(usage_page=0x10000)),
    ("usage -1", dict(usage=-1)),
    ("usage 0", dict(usage=0)),
    ("usage 0x10000", dict(usage=0x10000)),
    ("no report ids", dict(report_ids=(), in_report_lengths=(), out_report_lengths=())),
    ("lengths differ", dict(report_ids=(1, 2), in_report_lengths=(4, 4), out_report_lengths=(0,))),
    ("in lengths short", dict(report_ids=(1, 2), in_report_lengths=(4,), out_report_lengths=(0, 0))),
    ("id 256", dict(report_ids=(256,))),
    ("id -1", dict(report_ids=(-1,))),
    ("in length 256", dict(in_report_lengths=(256,))),
    ("out length 256", dict(out_report_lengths=(256,))),
    ("id 0 alone", dict(report_ids=(0,))),
    ("id 0 with another", dict(report_ids=(0, 1), in_report_lengths=(1, 1), out_report_lengths=(0, 0))),
    ("six ids", dict(report_ids=range(1, 7), in_report_lengths=[1] * 6, out_report_lengths=bytes(6))),
    ("seven ids", dict(report_ids=range(1, 8), in_report_lengths=[1] * 7, out_report_lengths=bytes(7))),
    ("id not an int", dict(report_ids=("1",))),
    ("ids not a sequence", dict(report_ids=1)),
    ("descriptor not a buffer", dict(report_descriptor=5)),
    ("empty descriptor", dict(report_descriptor=b"")),
    ("usage not an int", dict(usage="2")),
):
    attempt(label, lambda: make(**changes))
attempt("positional", lambda: Device(b"\x05\x01", 1, 2, (1,), (4,), (0,)))
attempt("missing usage", lambda: Device(report_descriptor=b"", usage_page=1, report_ids=(1,),
                                        in_report_lengths=(4,), out_report_lengths=(0,)))

# Report IDs: None only for a device with one ID; others must be its own.
two = Device(report_descriptor=b"\x05\x01", usage_page=1, usage=0, report_ids=(3, 5), in_report_lengths=(2, 0),
             out_report_lengths=(0, 1))
attempt("two ids, None", lambda: two.get_last_received_report())
attempt("two ids, 5", lambda: two.get_last_received_report(5))
attempt("two ids, 4", lambda: two.get_last_received_report(4))
attempt("two ids, 300", lambda: two.get_last_received_report(300))
attempt("send, wrong id", lambda: two.send_report(b"ab", 4))
attempt("send, None", lambda: two.send_report(b"ab"))
attempt("send, wrong length", lambda: two.send_report(b"abc", 3))
attempt("send, not a buffer", lambda: Device.KEYBOARD.send_report(8))
attempt("keyboard 7 bytes", lambda: Device.KEYBOARD.send_report(bytes(7)))
attempt("keyboard report_id 2", lambda: Device.KEYBOARD.send_report(bytes(8), 2))
attempt("mouse, nothing received", lambda: Device.MOUSE.get_last_received_report())
attempt("usage is read-only", lambda: setattr(Device.MOUSE, "usage", 3))

# enable(): types, boot device range, at most 8 devices.
attempt("enable 9", lambda: usb_hid.enable([Device.MOUSE] * 9))
attempt("enable not a device", lambda: usb_hid.enable((Device.MOUSE, "keyboard")))
attempt("enable not iterable", lambda: usb_hid.enable(5))
attempt("boot_device 3", lambda: usb_hid.enable((Device.KEYBOARD,), boot_device=3))
attempt("boot_device -1", lambda: usb_hid.enable((Device.KEYBOARD,), boot_device=-1))
print("still", len(usb_hid.devices))
attempt("enable 8", lambda: usb_hid.enable([Device.MOUSE] * 8))
print("now", len(usb_hid.devices), usb_hid.devices[7].usage, usb_hid.devices[0] is Device.MOUSE)
attempt("enable two", lambda: usb_hid.enable((two, Device.KEYBOARD), boot_device=1))
print("now", [(d.usage_page, d.usage) for d in usb_hid.devices], usb_hid.get_boot_device())
attempt("enabled copy, id 5", lambda: usb_hid.devices[0].get_last_received_report(5))
attempt("disable", usb_hid.disable)
print("now", usb_hid.devices)

attempt("interface name", lambda: usb_hid.set_interface_name(b"Orrery keys"))
attempt("interface name 126", lambda: usb_hid.set_interface_name(b"n" * 126))
attempt("interface name 127", lambda: usb_hid.set_interface_name("n" * 127))
attempt("interface name empty", lambda: usb_hid.set_interface_name(b""))
attempt("interface name int", lambda: usb_hid.set_interface_name(3))
attempt("no such attribute", lambda: usb_hid.keyboard)
