# exit: 1
import sys
print("before")
sys.exit("stopping: bad sensor")
print("never")
