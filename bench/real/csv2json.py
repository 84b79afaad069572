# twin of csv2json.kiv: CSV with a header to JSON records
import csv
import json
import sys

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    records = list(csv.DictReader(f))
adults = 0
for record in records:
    if 30 <= int(record["age"]):
        adults += 1
text = json.dumps(records, ensure_ascii=False, separators=(",", ":"))
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(text)
print("records", len(records), "adults", adults, "json", len(text))
