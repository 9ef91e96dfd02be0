# oracle: python3
# split into every number of pieces around the ones kept in the frame before
# the list is made, with and without maxsplit, over str and bytes.
import re

SEP = re.compile(",+")
for n in (0, 1, 2, 15, 16, 17, 40):
    text = ",".join(str(i) for i in range(n)) + ",,end"
    parts = SEP.split(text)
    print(n, len(parts), parts[:2], parts[-2:])
    print(len(SEP.split(text, 16)), SEP.split(text, 3)[-1][:12])
    print(len(re.compile(b";").split(b";".join([b"x"] * n))))
