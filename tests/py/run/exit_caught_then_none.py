# exit: 0
import sys
try:
    sys.exit(4)
except SystemExit as e:
    print("caught", e.args)
raise SystemExit
