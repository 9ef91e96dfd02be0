print("failing loads")
1 / 0
