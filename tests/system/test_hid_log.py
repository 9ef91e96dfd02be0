"""`--hid-log FILE`: a simulated computer takes the board's HID reports and
logs each one decoded, both for `orrery run` and for the booted board (where
boot.py chooses the devices and code.py sends)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from flash_image import formatted_image, mtype  # noqa: E402
from orrery_harness import ORRERY, run_program  # noqa: E402

# Types "Hi", clicks, moves the mouse and turns the volume up.
SENDER = """\
import usb_hid
by_usage = {(d.usage_page, d.usage): d for d in usb_hid.devices}
kbd = by_usage[(1, 6)]
mouse = by_usage[(1, 2)]
kbd.send_report(bytes((0x02, 0, 0x0B, 0, 0, 0, 0, 0)))   # LeftShift + h
kbd.send_report(bytes((0, 0, 0x0C, 0x28, 0, 0, 0, 0)))   # i, Enter
kbd.send_report(bytes(8))
mouse.send_report(bytes((0x01, 10, 0xF6, 0)))           # left button, right 10, up 10
mouse.send_report(bytes((0x00, 0, 0, 0xFF)))            # wheel down
if (12, 1) in by_usage:
    by_usage[(12, 1)].send_report(b"\\xe9\\x00")
    by_usage[(12, 1)].send_report(b"\\x00\\x00")
print("sent")
"""

KEYS_AND_MOUSE = [
    "id 1: 02 00 0b 00 00 00 00 00 keyboard LeftShift+h",
    "id 1: 00 00 0c 28 00 00 00 00 keyboard i+Enter",
    "id 1: 00 00 00 00 00 00 00 00 keyboard (none)",
    "id 2: 01 0a f6 00 mouse buttons=1 x=10 y=-10 wheel=0",
    "id 2: 00 00 00 ff mouse buttons=none x=0 y=0 wheel=-1",
]
CONSUMER = [
    "id 3: e9 00 consumer 0x00e9 VolumeUp",
    "id 3: 00 00 consumer (none)",
]


class HidLogTest(unittest.TestCase):
    def test_run_logs_every_report_decoded(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "hid.log")
            res = run_program(SENDER, extra_args=("--hid-log", log))
            self.assertEqual((res.returncode, res.stdout), (0, b"sent\n"), res.stderr)
            with open(log) as f:
                self.assertEqual(f.read().splitlines(), KEYS_AND_MOUSE + CONSUMER)

    def test_booted_board_uses_the_devices_boot_py_chose(self):
        boot = "import usb_hid\nusb_hid.enable((usb_hid.Device.MOUSE, usb_hid.Device.KEYBOARD))\n"
        with tempfile.TemporaryDirectory() as tmp:
            img = formatted_image(tmp, files={"boot.py": boot, "code.py": SENDER})
            log = os.path.join(tmp, "hid.log")
            res = subprocess.run([ORRERY, "--flash", img, "--hid-log", log, "--log", os.path.join(tmp, "rtos.txt")],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(b"sent", res.stdout)
            self.assertEqual(mtype(img, "boot_out.txt").count(b"Traceback"), 0)
            with open(log) as f:
                self.assertEqual(f.read().splitlines(), KEYS_AND_MOUSE)

    def test_device_described_in_boot_py_outlives_its_heap(self):
        # boot.py's heap is gone when USB starts; the computer still reads
        # the custom device's descriptor and so tells its report ID.
        boot = ("import usb_hid\n"
                "usb_hid.enable((usb_hid.Device(report_descriptor=bytes((0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,\n"
                "    0x01, 0x85, 0x04, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0xC0)),\n"
                "    usage_page=0xFF00, usage=1, report_ids=(4,), in_report_lengths=(3,),\n"
                "    out_report_lengths=(0,)),))\n"
                "junk = [bytes(range(256)) for i in range(20)]\n")
        code = "import usb_hid\nusb_hid.devices[0].send_report(b'\\x01\\x02\\x03')\nprint('sent')\n"
        with tempfile.TemporaryDirectory() as tmp:
            img = formatted_image(tmp, files={"boot.py": boot, "code.py": code})
            log = os.path.join(tmp, "hid.log")
            res = subprocess.run([ORRERY, "--flash", img, "--hid-log", log, "--log", os.path.join(tmp, "rtos.txt")],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(b"sent", res.stdout)
            with open(log) as f:
                self.assertEqual(f.read().splitlines(), ["id 4: 01 02 03"])

    def test_reports_after_a_reset_reach_the_log(self):
        # The computer attaches again after the board restarts.
        code = ("import microcontroller, time, usb_hid\n"
                "mouse = usb_hid.devices[1]\n"
                "if microcontroller.nvm[0] != 1:\n"
                "    microcontroller.nvm[0] = 1\n"
                "    mouse.send_report(bytes((0, 1, 0, 0)))\n"
                "    time.sleep(0.1)  # a reset drops a report the computer has not taken yet\n"
                "    microcontroller.reset()\n"
                "mouse.send_report(bytes((0, 2, 0, 0)))\n"
                "print('second start')\n")
        with tempfile.TemporaryDirectory() as tmp:
            img = formatted_image(tmp, files={"code.py": code})
            log = os.path.join(tmp, "hid.log")
            res = subprocess.run([ORRERY, "--flash", img, "--hid-log", log, "--log", os.path.join(tmp, "rtos.txt")],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(b"second start", res.stdout)
            with open(log) as f:
                self.assertEqual(f.read().splitlines(), ["id 2: 00 01 00 00 mouse buttons=none x=1 y=0 wheel=0",
                                                         "id 2: 00 02 00 00 mouse buttons=none x=2 y=0 wheel=0"])

    def test_booted_board_without_a_log_still_has_its_reports_taken(self):
        code = ("import usb_hid\nmouse = usb_hid.devices[1]\n"
                "for i in range(30):\n    mouse.send_report(bytes((0, i, 0, 0)))\nprint('sent', i + 1)\n")
        with tempfile.TemporaryDirectory() as tmp:
            img = formatted_image(tmp, files={"code.py": code})
            res = subprocess.run([ORRERY, "--flash", img, "--log", os.path.join(tmp, "rtos.txt")],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(b"sent 30", res.stdout)

    def test_unwritable_log_is_refused(self):
        for args in (["run", "prog.py"], []):
            with tempfile.TemporaryDirectory() as tmp:
                open(os.path.join(tmp, "prog.py"), "w").close()
                res = subprocess.run([ORRERY, *args, "--hid-log", os.path.join(tmp, "no", "such.log")], cwd=tmp,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(res.returncode, 2, args)
                self.assertIn(b"--hid-log", res.stderr)


if __name__ == "__main__":
    unittest.main()
