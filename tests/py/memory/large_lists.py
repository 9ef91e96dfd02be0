# Lists made from large built-in containers fit the board's heap: room for all
# items is made at once instead of regrowing (a regrowth needs the old and the
# new table at the same time).
import gc

big = list(range(60000))
print(len(big), big[0], big[-1])
del big
gc.collect()

text = "7" * 33804
joined = "_".join(text)
print(len(joined), joined[:5], joined[-3:])
del joined
gc.collect()

acc = [1, 2]
acc.extend(range(50000))
acc += tuple(range(3))
print(len(acc), acc[-4:])
del acc
gc.collect()

# Iterables whose length is unknown still extend item by item.
print(list(x * 2 for x in range(5)), list(iter((1, 2))), sorted(list({1: 2, 3: 4})), sorted(set("abca")))
