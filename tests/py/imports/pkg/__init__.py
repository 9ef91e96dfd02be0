print("pkg init")
INIT = 1
