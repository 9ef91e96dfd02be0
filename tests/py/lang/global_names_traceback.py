# exit: 1
# A global that was found before and is then deleted raises NameError at the
# line that loads it, with an entry for each call on the way.
def read():
    return abs(value)

def outer():
    return read()

value = -1
for i in range(3):
    print(outer())
del value
print("deleted")
outer()
