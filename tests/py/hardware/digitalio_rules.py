# DigitalInOut: a new object is an input without pull; which properties each
# direction allows; switching modes; the enumerations; deinit and argument errors.
import board
import microcontroller
from digitalio import DigitalInOut, Direction, DriveMode, Pull


def attempt(label, action):
    try:
        result = action()
        print(label, "->", result)
    except Exception as e:
        print(label, "->", type(e).__name__)


def set_attr(obj, name, value):
    def action():
        setattr(obj, name, value)
        return getattr(obj, name)
    return action


print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)

d = DigitalInOut(board.GP2)
print(d.direction, d.pull)
attempt("input drive_mode", lambda: d.drive_mode)
attempt("input drive_mode =", set_attr(d, "drive_mode", DriveMode.OPEN_DRAIN))
attempt("input value =", set_attr(d, "value", True))
attempt("pull = UP", set_attr(d, "pull", Pull.UP))
attempt("pull = None", set_attr(d, "pull", None))
attempt("pull = 1", set_attr(d, "pull", 1))
attempt("pull = DriveMode.PUSH_PULL", set_attr(d, "pull", DriveMode.PUSH_PULL))
attempt("switch_to_input(pull='UP')", lambda: d.switch_to_input(pull="UP"))

d.direction = Direction.OUTPUT
print(d.direction, d.value, d.drive_mode)
attempt("output pull", lambda: d.pull)
attempt("output pull =", set_attr(d, "pull", Pull.UP))
# value takes any object by its truth
for v in (1, 0, "x", [], 2.5):
    d.value = v
    print(repr(v), d.value)
attempt("drive_mode = OPEN_DRAIN", set_attr(d, "drive_mode", DriveMode.OPEN_DRAIN))
attempt("drive_mode = 7 (push-pull)", set_attr(d, "drive_mode", 7))
d.switch_to_output(value=True, drive_mode=DriveMode.OPEN_DRAIN)
print(d.value, d.drive_mode)
d.switch_to_output()
print(d.value, d.drive_mode)
for bad in (1, None, "OUTPUT", Pull.UP):
    attempt("direction = %r" % (bad,), set_attr(d, "direction", bad))
print(d.direction)
d.direction = Direction.INPUT
print(d.direction, d.pull)
d.switch_to_input(Pull.DOWN)
print(d.pull)

d.deinit()
d.deinit()
for label, action in (("value", lambda: d.value), ("direction", lambda: d.direction),
                      ("switch_to_output", lambda: d.switch_to_output()),
                      ("switch_to_input", lambda: d.switch_to_input()), ("enter", lambda: d.__enter__())):
    attempt("deinit " + label, action)

with DigitalInOut(board.LED) as led:
    led.switch_to_output(True)
    print(led.value, type(led).__name__)
attempt("after with", lambda: led.value)

for args in ((), (board.GP3, board.GP4), (3,), ("GP3",), (None,)):
    attempt("DigitalInOut%r" % (args,), lambda: DigitalInOut(*args))
attempt("DigitalInOut(pin=GP3)", lambda: DigitalInOut(pin=board.GP3))
# Every pin of the processor is usable, also those without a board name.
print(all(DigitalInOut(getattr(microcontroller.pin, "P_%02d" % i)).direction is Direction.INPUT for i in range(30)))
