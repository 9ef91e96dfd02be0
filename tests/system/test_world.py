"""`orrery run --world FILE`: programs talk to the simulated I2C register
device, the scripted SPI device and buttons, and what they drive onto pins
(the LED) is written to the pin log. Bad world files are refused clearly."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import ORRERY  # noqa: E402


def run_in_world(world, program):
    """Runs program with the world text; returns (status, stdout, stderr, pin log)."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "pins.log")
        with open(os.path.join(folder, "world.txt"), "w") as f:
            f.write(world.replace("PINLOG", log))
        with open(os.path.join(folder, "prog.py"), "w") as f:
            f.write(textwrap.dedent(program))
        res = subprocess.run([ORRERY, "run", "--world", "world.txt", "prog.py"], cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        pins = open(log).read() if os.path.exists(log) else None
        return res.returncode, res.stdout.decode(), res.stderr.decode(), pins


WORLD = """\
# a sensor with 16 registers, a scripted SPI device, a pressed button
i2c 0 0x40 16 0=0x12 1=0x34 15=0xEE
i2c 1 33
spi 0 0x9f 0x01 0x02 FILL=0xaa
button 15 pressed
button 16 released
button 17 pressed high
pinlog PINLOG
"""


class I2cDeviceTest(unittest.TestCase):
    def test_scan_read_write_and_write_then_read(self):
        status, out, err, _ = run_in_world(WORLD, """\
            import board
            i2c = board.I2C0()
            i2c.try_lock()
            other = board.I2C1()
            other.try_lock()
            print(i2c.scan(), other.scan(), i2c.probe(0x40), i2c.probe(0x41))
            b = bytearray(3)
            i2c.writeto_then_readfrom(0x40, b"\\x00", b)
            print(b.hex())
            i2c.writeto(0x40, b"\\x05\\x01\\x02\\x03")      # registers 5-7
            i2c.writeto_then_readfrom(0x40, bytes([4]), b)
            print(b.hex())
            i2c.writeto(0x40, b"\\x0e")                    # select register 14, then read on
            i2c.readfrom_into(0x40, b, start=1)
            print(b.hex())
            # only the slices travel
            i2c.writeto(0x40, b"..\\x02\\x77..", start=2, end=-2)
            i2c.writeto_then_readfrom(0x40, b"\\x00\\x02", b, out_start=1, in_end=1)
            print(b.hex())
            i2c.writeto(0x40, b"")                         # an empty write probes the device
            try:
                i2c.writeto(0x41, b"\\x00")
            except OSError as e:
                print("no device at 0x41:", e.args[0])
            try:
                i2c.readfrom_into(0x40, bytearray(0))
            except ValueError:
                print("empty read refused")
            """)
        self.assertEqual(err, "")
        self.assertEqual((status, out), (0, "[64] [33] True False\n123400\n000102\n0000ee\n7700ee\n"
                                            "no device at 0x41: 5\nempty read refused\n"))


class SpiDeviceTest(unittest.TestCase):
    def test_exchange_with_the_scripted_device(self):
        status, out, err, _ = run_in_world(WORLD, """\
            import board
            spi = board.SPI()
            spi.try_lock()
            spi.configure(baudrate=1000000, polarity=1, phase=1)
            r = bytearray(3)
            spi.write_readinto(b"abc", r)
            print(r.hex(), spi.frequency)
            spi.readinto(r, write_value=0x55)
            print(r.hex())
            spi.write(b"\\x01\\x02")
            spi.readinto(r, start=1)
            print(r.hex())
            """)
        self.assertEqual(err, "")
        self.assertEqual((status, out), (0, "9f0102 1000000\naaaaaa\naaaaaa\n"))


class UartLoopbackTest(unittest.TestCase):
    def test_bytes_come_back_and_reads_end_at_the_timeout(self):
        status, out, err, _ = run_in_world("uart 0 loopback\n", """\
            import board, time
            u = board.UART()
            print(type(u).__name__, u.connected, u.timeout, u.in_waiting)
            u.timeout = 0.05
            print(u.write(b"ping\\n\\x00\\xff"))
            time.sleep(0.1)                               # the line takes its time
            print(u.in_waiting)
            print(u.readline(), u.read(1), u.read(5))    # the read asks more than came back
            u.write(b"abc")
            buf = bytearray(4)
            print(u.readinto(buf), buf)
            u.write(b"gone")
            time.sleep(0.1)
            u.reset_input_buffer()
            start = time.monotonic()
            print(u.read(2), time.monotonic() - start < 2)
            try:
                u.timeout = -1
            except ValueError as e:
                print("ValueError", e)
            """)
        self.assertEqual(err, "")
        self.assertEqual((status, out), (0, "UART True None 0\n7\n7\nb'ping\\n' b'\\x00' b'\\xff'\n"
                                            "3 bytearray(b'abc\\x00')\nb'' True\n"
                                            "ValueError timeout must be None or a number of seconds >= 0\n"))


class PinsTest(unittest.TestCase):
    def test_buttons_read_and_led_blinks_into_the_log(self):
        status, out, err, pins = run_in_world(WORLD, """\
            import board, digitalio, time
            from digitalio import DigitalInOut, Pull
            for pin in (board.GP15, board.GP16, board.GP17):
                b = DigitalInOut(pin)
                b.switch_to_input(pull=Pull.UP)
                up = b.value
                b.pull = Pull.DOWN
                print(pin, up, b.value)
            led = DigitalInOut(board.LED)
            led.switch_to_output()
            for _ in range(3):
                led.value = True
                time.sleep(0.01)
                led.value = False
            od = DigitalInOut(board.GP3)
            od.switch_to_output(value=False, drive_mode=digitalio.DriveMode.OPEN_DRAIN)
            od.value = True     # open drain releases the line
            """)
        self.assertEqual(err, "")
        self.assertEqual((status, out), (0, "board.GP15 False False\nboard.GP16 True False\nboard.GP17 True True\n"))
        events = [line.split()[1:] for line in pins.splitlines()]
        self.assertEqual(events, [["GP25", "0"]] + [["GP25", "1"], ["GP25", "0"]] * 3 + [["GP3", "0"], ["GP3", "z"]])
        times = [int(line.split()[0]) for line in pins.splitlines()]
        self.assertEqual(times, sorted(times))

    def test_without_a_world_nothing_answers(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "prog.py"), "w") as f:
                f.write("import board\ni2c = board.I2C0()\ni2c.try_lock()\nprint(i2c.scan())\n")
            res = subprocess.run([ORRERY, "run", "prog.py"], cwd=folder, stdout=subprocess.PIPE, timeout=60)
        self.assertEqual((res.returncode, res.stdout), (0, b"[]\n"))


class BadWorldTest(unittest.TestCase):
    def test_refused_with_the_line(self):
        cases = [
            ("i2c 0\n", "world.txt:1:"),
            ("\n# fine\ni2c 2 0x40\n", "world.txt:3:"),
            ("i2c 0 0x80\n", "world.txt:1:"),
            ("i2c 0 0x40 4 9=1\n", "world.txt:1:"),
            ("i2c 0 0x40 0=256\n", "world.txt:1:"),
            ("spi 0 0x1ffff\n", "world.txt:1:"),
            ("uart 0 echo\n", "world.txt:1:"),
            ("button 30 pressed\n", "world.txt:1:"),
            ("button 3 down\n", "world.txt:1:"),
            ("led 25\n", "world.txt:1:"),
            ("pinlog /nonexistent/dir/log\n", "world.txt:1:"),
            # words after a complete statement are not silently ignored
            ("uart 0 loopback extra\n", "world.txt:1:"),
            ("button 3 pressed high extra\n", "world.txt:1:"),
            ("pinlog a.log b.log\n", "world.txt:1:"),
            ("button 0x pressed\n", "world.txt:1:"),
        ]
        for world, where in cases:
            with self.subTest(world=world):
                status, out, err, _ = run_in_world(world, "print('ran')\n")
                self.assertEqual((status, out), (2, ""))
                self.assertIn(where, err)

    def test_numbers_are_decimal_or_hex_never_octal(self):
        status, out, err, _ = run_in_world("i2c 0 010\ni2c 1 0x0A\nbutton 010 pressed\nbutton 08 pressed\n", """\
            import board, digitalio
            for bus in (board.I2C0(), board.I2C1()):
                bus.try_lock()
                print(bus.scan())
            for pin in (board.GP8, board.GP10):
                b = digitalio.DigitalInOut(pin)
                b.pull = digitalio.Pull.UP
                print(pin, b.value)
            """)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "[10]\n[10]\nboard.GP8 False\nboard.GP10 False\n")

    def test_missing_file(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "prog.py"), "w") as f:
                f.write("print('ran')\n")
            res = subprocess.run([ORRERY, "run", "--world", "none.txt", "prog.py"], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((res.returncode, res.stdout), (2, b""))
        self.assertIn(b"none.txt", res.stderr)


if __name__ == "__main__":
    unittest.main()
