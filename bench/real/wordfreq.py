# twin of wordfreq.kiv: the ten most common words of a text
import re
import sys

with open(sys.argv[1]) as f:
    text = f.read().lower()
counts = {}
total = 0
for word in re.findall(r"[a-z]+", text):
    total += 1
    counts[word] = counts.get(word, 0) + 1
rows = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
print("words", total, "distinct", len(counts))
for word, n in rows[:10]:
    print(word, n)
