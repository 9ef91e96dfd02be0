# exit: 1
# An exception raised in a method called through a bound-method object (kept
# in a variable, or in an instance member) has an entry for the method and
# for each call on the way, with the line of each call.
import sys


class Sensor:
    def read(self, v):
        return 100 // v


class Panel:
    def __init__(self, sensor):
        self.reader = sensor.read

    def show(self, v):
        return self.reader(
            v)


read = Sensor().read
try:
    read(0)
except ZeroDivisionError as e:
    sys.print_exception(e)
print(Panel(Sensor()).show(4))
Panel(Sensor()).show(0)
