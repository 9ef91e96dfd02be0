# Regular-expression benchmark: searching, matching, splitting and
# substituting over lines of a log.
import re

LINES = ["2026-12-20 18:%02d:%02d sensor-%d temp=%d.%d status=%s" % (i % 60, (i * 7) % 60, i % 13,
         20 + i % 9, i % 10, "ok" if i % 5 else "fault") for i in range(300)]
STAMP = re.compile("^(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)")
TEMP = re.compile("temp=(\\d+)\\.(\\d)")
FAULT = re.compile("status=fault$")
SPACES = re.compile(" +")


def run():
    faults = 0
    total = 0
    for line in LINES:
        m = STAMP.match(line)
        total += int(m.group(6))
        t = TEMP.search(line)
        total += int(t.group(1))
        if FAULT.search(line):
            faults += 1
        total += len(SPACES.split(line))
        total += len(re.sub("\\d", "#", line))
    return faults, total


for _ in range(1100):
    r = run()
print(r)
