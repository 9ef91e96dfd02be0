# skip-on: m33 the emulated board has no I2C or SPI controllers
# busio without devices attached: the board's bus objects, the lock rule,
# constructor refusals, argument checks, buffer slices, and the errors of
# transfers nobody answers.
import board
import busio


def attempt(label, action):
    try:
        print(label, "->", action())
    except Exception as e:
        print(label, "->", type(e).__name__, *getattr(e, "args", ())[:1])


# Constructors that take pins refuse; busio.UART cannot be made at all.
attempt("I2C(GP1, GP0)", lambda: busio.I2C(board.GP1, board.GP0))
attempt("I2C(GP1, GP0, frequency=400000)", lambda: busio.I2C(board.GP1, board.GP0, frequency=400000))
attempt("I2C(1, GP0)", lambda: busio.I2C(1, board.GP0))
attempt("I2C(GP1)", lambda: busio.I2C(board.GP1))
attempt("SPI(GP2)", lambda: busio.SPI(board.GP2))
attempt("SPI(GP2, GP3)", lambda: busio.SPI(board.GP2, board.GP3))
attempt("SPI(GP2, MISO=GP4)", lambda: busio.SPI(board.GP2, MISO=board.GP4))
attempt("SPI(GP2, 'x')", lambda: busio.SPI(board.GP2, "x"))
attempt("UART()", lambda: busio.UART())
attempt("UART(GP0, GP1)", lambda: busio.UART(board.GP0, board.GP1))

# One static object per bus; every board call re-initialises it (no lock).
i2c = board.I2C0()
print(i2c is board.I2C0() is board.PICO_I2C() is board.PICO_I2C0(), i2c is board.I2C1(),
      board.I2C1() is board.PICO_I2C1(), board.UART() is board.UART0() is board.PICO_SERIAL() is board.PICO_SERIAL0())
print(type(i2c) is busio.I2C, type(board.UART()) is busio.UART, type(board.SPI()) is busio.SPI)
for name, action in (("scan", lambda: i2c.scan()), ("probe", lambda: i2c.probe(0x40)),
                     ("writeto", lambda: i2c.writeto(0x40, b"x")),
                     ("readfrom_into", lambda: i2c.readfrom_into(0x40, bytearray(1))),
                     ("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x40, b"x", bytearray(1)))):
    attempt("unlocked " + name, action)
print(i2c.try_lock(), i2c.try_lock())
i2c.unlock()
attempt("after one unlock: scan", lambda: i2c.scan())
i2c.unlock()
attempt("unlocked scan", lambda: i2c.scan())
print(i2c.try_lock())
board.I2C0()
attempt("after board.I2C0(): scan", lambda: i2c.scan())
print(i2c.try_lock())
with i2c as bus:
    print(bus is i2c)
i2c.deinit()

# Nobody on the bus: no address answers, transfers fail with EIO.
print(i2c.scan(), i2c.probe(0x40), i2c.probe(0x140))
attempt("writeto", lambda: i2c.writeto(0x40, b"ab"))
attempt("writeto empty", lambda: i2c.writeto(0x40, b""))
attempt("readfrom_into", lambda: i2c.readfrom_into(0x40, bytearray(2)))
attempt("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x40, b"\x00", bytearray(2)))
# Empty read slices are refused before any transfer.
for label, action in (
    ("readfrom_into empty", lambda: i2c.readfrom_into(0x40, bytearray(0))),
    ("readfrom_into start=end", lambda: i2c.readfrom_into(0x40, bytearray(4), start=2, end=2)),
    ("readfrom_into end<start", lambda: i2c.readfrom_into(0x40, bytearray(4), start=3, end=1)),
    ("readfrom_into start past end", lambda: i2c.readfrom_into(0x40, bytearray(4), start=9)),
    ("readfrom_into end=-4", lambda: i2c.readfrom_into(0x40, bytearray(4), end=-4)),
    ("writeto_then_readfrom empty in", lambda: i2c.writeto_then_readfrom(0x40, b"\x00", bytearray(0))),
    ("readfrom_into bytes", lambda: i2c.readfrom_into(0x40, b"abc")),
    ("readfrom_into int", lambda: i2c.readfrom_into(0x40, 5)),
    ("writeto str", lambda: i2c.writeto(0x40, "abc")),
    ("readfrom_into start positional", lambda: i2c.readfrom_into(0x40, bytearray(4), 1)),
):
    attempt(label, action)

spi = board.SPI()
attempt("unlocked configure", lambda: spi.configure(baudrate=1000000))
attempt("unlocked write", lambda: spi.write(b"x"))
print(spi.try_lock(), spi.frequency)
for kwargs in ({"polarity": 2}, {"phase": -1}, {"bits": 7}, {"bits": 16}, {"baudrate": 0}):
    attempt("configure %r" % (kwargs,), lambda: spi.configure(**kwargs))
print(spi.frequency)
spi.configure(baudrate=2000000, polarity=1, phase=1, bits=8)
print(spi.frequency)
spi.configure(baudrate=2000000, polarity=1, phase=1, bits=8)
print(spi.frequency)
attempt("configure positional", lambda: spi.configure(1000000))
attempt("write_readinto unequal", lambda: spi.write_readinto(b"abc", bytearray(2)))
attempt("write_readinto equal slices", lambda: spi.write_readinto(b"abcd", bytearray(2), out_end=2))
attempt("readinto write_value=256", lambda: spi.readinto(bytearray(2), write_value=256))
attempt("readinto empty", lambda: spi.readinto(bytearray(0)))
attempt("write empty slice", lambda: spi.write(b"abc", start=3))
attempt("frequency =", lambda: setattr(spi, "frequency", 5))
spi.unlock()
