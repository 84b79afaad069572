# twin of jsonmerge.kiv: a base and an override configuration merged deeply
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    base = json.load(f)
with open(sys.argv[2], encoding="utf-8") as f:
    override = json.load(f)


def merge(base, over):
    for key, value in over.items():
        old = base.get(key)
        if isinstance(value, dict) and isinstance(old, dict):
            merge(old, value)
        else:
            base[key] = value
    return base


maps = leaves = numbers = texts = total = 0


def walk(value):
    global maps, leaves, numbers, texts, total
    if isinstance(value, dict):
        maps += 1
        for item in value.values():
            walk(item)
    elif isinstance(value, list):
        for item in value:
            walk(item)
    else:
        leaves += 1
        if isinstance(value, int) and not isinstance(value, bool):
            numbers += 1
            total = (total + value) % 1000000007
        if isinstance(value, str):
            texts += 1


merged = merge(base, override)
walk(merged)
text = json.dumps(merged, ensure_ascii=False, separators=(",", ":"))
with open(sys.argv[3], "w", encoding="utf-8") as f:
    f.write(text)
print("services", len(merged["services"]), "features", len(merged["features"]))
print("maps", maps, "leaves", leaves, "numbers", numbers, "texts", texts, "total", total)
print("json", len(text))
