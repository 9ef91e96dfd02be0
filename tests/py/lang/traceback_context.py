# exit: 1
# An error raised while handling another prints the first as its context; frames of a
# generator appear under the caller that resumed it.
def produce():
    yield 1
    raise IndexError("no more")

def consume():
    total = 0
    try:
        for v in produce():
            total += v
    except IndexError:
        return total + undefined_name

consume()
