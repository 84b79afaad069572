# twin of mapfilter.kiv: map, filter and fold over a million numbers
from functools import reduce

numbers = list(range(1, 1000001))
kept = list(filter(lambda x: x % 3 == 0, map(lambda x: x * 7 + 3, numbers)))
h = reduce(lambda acc, x: (acc * 31 + x) % 1000003, kept, 0)
print("functions", len(kept), h)
kept = [y for y in (x * 7 + 3 for x in numbers) if y % 3 == 0]
h = 0
for x in kept:
    h = (h * 31 + x) % 1000003
print("loops", len(kept), h)
