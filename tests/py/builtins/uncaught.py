# exit: 1
# An uncaught error from a built-in ends the program with its traceback.
print("before")
chr(0x110000)
print("never")
