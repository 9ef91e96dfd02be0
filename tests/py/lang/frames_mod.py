# Helper module of frames_calls.py: functions whose globals are this module's.
WHERE = "frames_mod"

def where():
    return WHERE

def fail(x):
    raise ValueError(WHERE + " " + str(x))

def call_back(f, *args):
    return WHERE + ":" + f(*args)
