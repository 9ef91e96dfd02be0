# The board's pin names and how pins print, the processor's properties, the
# enumerations, run modes and interrupt nesting, and nvm's argument checks.
import board
import microcontroller
from microcontroller import pin

# A pin prints as its first board name, else by its processor name.
for p in (board.LED, board.LED0, pin.P_25, pin.P_23, pin.P_24, pin.P_29, board.GP0, board.GP22,
          board.A0, board.GP26, board.GP27_A1, board.A2):
    print(p)
print(board.LED is pin.P_25, board.A1 is board.GP27 is pin.P_27, board.GP5 is pin.P_05)
print(board.board_id)
print(isinstance(board.GP3, microcontroller.Pin), type(board.GP3) is microcontroller.Pin)
missing = [n for n in ("GP23", "GP24", "GP25", "GP29", "A3") if hasattr(board, n)]
print("named on the board:", missing)
print(len([n for n in dir(pin) if n.startswith("P_")]))

cpu = microcontroller.cpu
print(type(cpu) is microcontroller.Processor)
print(cpu.frequency, cpu.temperature, cpu.voltage)
uid = cpu.uid
print(type(uid).__name__, len(uid), uid == cpu.uid)
print(type(cpu.reset_reason) is microcontroller.ResetReason)
try:
    cpu.frequency = 1
except AttributeError:
    print("frequency is read-only")

RR = microcontroller.ResetReason
print(RR.POWER_ON, RR.BROWNOUT, RR.SOFTWARE, RR.DEEP_SLEEP_ALARM, RR.RESET_PIN, RR.WATCHDOG,
      RR.UNKNOWN, RR.RESCUE_DEBUG)
RM = microcontroller.RunMode
print(RM.UF2, RM.NORMAL, RM.SAFE_MODE, RM.BOOTLOADER)
print(RR.WATCHDOG is RR.WATCHDOG, RM.NORMAL == RM.NORMAL, RM.NORMAL == RM.UF2)
print(microcontroller.watchdog)

for mode in (RM.UF2, RM.NORMAL, RM.BOOTLOADER):
    microcontroller.on_next_reset(mode)
for bad in (1, None, RR.SOFTWARE, "SAFE_MODE"):
    try:
        microcontroller.on_next_reset(bad)
    except ValueError:
        print("ValueError for", repr(bad))

print(microcontroller.delay_us(10), microcontroller.delay_us(True))
try:
    microcontroller.delay_us("10")
except TypeError:
    print("delay_us wants an int")

# Nested sections: only the outermost exit lifts the lock.
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print("interrupts back on")

nvm = microcontroller.nvm
print(len(nvm) > 0)


def set_short():
    nvm[0:4] = b"abc"


def set_stepped():
    nvm[0:4:2] = b"ab"


def set_256():
    nvm[0] = 256


def set_negative():
    nvm[0] = -1


def read_past_end():
    return nvm[len(nvm)]


for action, exc in ((set_short, ValueError), (set_stepped, NotImplementedError), (set_256, ValueError),
                    (set_negative, ValueError), (read_past_end, IndexError)):
    try:
        action()
        print(action.__name__, "accepted")
    except exc:
        print(action.__name__, exc.__name__)
