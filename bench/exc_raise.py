# Exception benchmark: raising and catching through call frames, try/finally.
def check(i):
    if i % 3 == 0:
        raise ValueError(i)
    return i
def level(i):
    try:
        return check(i)
    finally:
        pass
caught = 0
total = 0
for i in range(3300000):
    try:
        total += level(i)
    except ValueError:
        caught += 1
print(caught, total)
