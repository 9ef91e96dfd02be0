print("errno.py replaces the built-in")
REPLACED = True
