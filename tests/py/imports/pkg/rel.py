from . import sub
from .sub import NAME
RESULT = "rel " + NAME + " " + str(sub is not None)
