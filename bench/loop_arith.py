# Loop benchmark: small-integer arithmetic in a while loop.
def run(n):
    total = 0
    i = 0
    while i < n:
        total = (total + i * 7 - (i >> 2)) % 1000003
        i += 1
    return total
print(run(10000000))
