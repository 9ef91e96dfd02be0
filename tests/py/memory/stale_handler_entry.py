# A handled exception must not outlive its function: the frame-stack memory a
# later frame reuses still holds the old handler entry, which the collector
# scans, so it has to be cleared when the new frame is set up.
import gc

def catch_big():
    try:
        raise ValueError("x" * 150000)
    except ValueError:
        pass

def measure():
    gc.collect()
    free = gc.mem_free()
    # This frame has a handler entry of its own at the same frame-stack place.
    try:
        pass
    except ValueError:
        pass
    return free

base = measure()
# The first round may leave a copy on the machine stack, which no clearing
# of the frame stack can reach; later rounds reuse the same words.
for r in range(5):
    catch_big()
    freed = base - measure() < 50000
    print(r, "warm-up" if r == 0 else "freed" if freed else "kept")
