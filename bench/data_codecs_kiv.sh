#!/usr/bin/env bash
# The JSON and CSV codecs and split against python3's json, csv and re
# modules on the same generated data:
#   load-json   a 20 MB document (json.loads), and a 1.3 MB one of 20,000
#               small records (load-json-small)
#   to-json     the value of each of them (json.dumps, compact separators)
#   load-csv    a 20 MB table (list(csv.reader(...)))
#   to-csv      20,000 rows of it (csv.writer into a StringIO)
#   split       a 20 MiB text cut at commas and line feeds with
#               `split text charset ",^/"` (re.split(r"[,\n]", text))
# First each operation alone, timed inside its own process around the call
# (the median of the runs, in seconds; the text is read, and the value to
# write made, before the clock starts: for to-json from a KIVBIN file or a
# pickle), then the whole processes, kiv and python3 in turn (median wall
# seconds and median peak memory from /usr/bin/time, and their ratios).
#   bench/data_codecs_kiv.sh path/to/kiv [runs]
set -euo pipefail
kiv=$(readlink -f "${1:?usage: data_codecs_kiv.sh path/to/kiv [runs]}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import csv, json, pickle, random
r = random.Random(7)
records, size, i = [], 0, 0
while size < 20_000_000:
    rec = {"id": i, "name": "user %d" % i, "email": "u%d@example.com" % i, "score": r.random() * 1000,
           "active": r.random() < 0.5, "tags": ["t%d" % r.randint(0, 50) for _ in range(r.randint(0, 4))],
           "address": {"street": "%d Main St" % r.randint(1, 9999),
                       "city": r.choice(["Berlin", "Paris", "Zürich", "東京"]), "zip": None},
           "note": "line one\nline \"two\"" if i % 10 == 0 else ""}
    size += len(json.dumps(rec, ensure_ascii=False)) + 1
    records.append(rec)
    i += 1
with open("doc.json", "w", encoding="utf-8") as f:
    json.dump(records, f, ensure_ascii=False)
with open("doc.pickle", "wb") as f:
    pickle.dump(records, f)
small = [{"id": i, "name": "user %d" % i, "score": round(r.random() * 100, 2), "ok": r.random() < 0.5}
         for i in range(20_000)]
with open("small.json", "w", encoding="utf-8") as f:
    json.dump(small, f)
with open("small.pickle", "wb") as f:
    pickle.dump(small, f)
size, i = 0, 0
with open("doc.csv", "w", encoding="utf-8", newline="") as f:
    w = csv.writer(f)
    while size < 20_000_000:
        row = [str(i), "user %d" % i, "u%d@example.com" % i, "%.4f" % (r.random() * 1000),
               r.choice(["Berlin", "Paris, FR", 'say "hi"', "Zürich", "東京"]), "" if i % 3 else "x"]
        w.writerow(row)
        size += sum(len(x) for x in row) + 8
        i += 1
with open("doc.csv", encoding="utf-8", newline="") as f, open("rows.csv", "w", encoding="utf-8", newline="") as g:
    g.writelines(next(f) for _ in range(20_000))
lines, size = [], 0
while size < 20 * 1024 * 1024:
    line = ",".join("".join(chr(97 + r.randrange(26)) for _ in range(r.randint(1, 12))) for _ in range(8)) + "\n"
    lines.append(line)
    size += len(line)
with open("fields.txt", "w", encoding="utf-8") as f:
    f.write("".join(lines))
PY
cat >prep.kiv <<'KIV'
Kiv []
save %doc.kivbin load-json read %doc.json
save %small.kivbin load-json read %small.json
KIV
"$kiv" prep.kiv

# name, then the Kiv lines that make `v` before the clock starts and the
# expression timed, then the same for python3 (`v` made, the expression).
ops=(load-json load-json-small to-json to-json-small load-csv to-csv split)
kiv_setup() {
  case $1 in
    load-json) echo 'v: read %doc.json' ;;
    load-json-small) echo 'v: read %small.json' ;;
    to-json) echo 'v: load %doc.kivbin' ;;
    to-json-small) echo 'v: load %small.kivbin' ;;
    load-csv) echo 'v: read %doc.csv' ;;
    to-csv) echo 'v: load-csv read %rows.csv' ;;
    split) echo 'v: read %fields.txt  d: charset ",^/"' ;;
  esac
}
kiv_op() {
  case $1 in
    load-json | load-json-small) echo 'load-json v' ;;
    to-json | to-json-small) echo 'to-json v' ;;
    load-csv) echo 'load-csv v' ;;
    to-csv) echo 'to-csv v' ;;
    split) echo 'split v d' ;;
  esac
}
py_setup() {
  case $1 in
    load-json) echo 'v = open("doc.json", encoding="utf-8").read()' ;;
    load-json-small) echo 'v = open("small.json", encoding="utf-8").read()' ;;
    to-json) echo 'v = pickle.load(open("doc.pickle", "rb"))' ;;
    to-json-small) echo 'v = pickle.load(open("small.pickle", "rb"))' ;;
    load-csv) echo 'v = open("doc.csv", encoding="utf-8", newline="").read()' ;;
    to-csv) echo 'v = list(csv.reader(open("rows.csv", encoding="utf-8", newline="")))' ;;
    split) echo 'v = open("fields.txt", encoding="utf-8").read()' ;;
  esac
}
py_op() {
  case $1 in
    load-json | load-json-small) echo 'json.loads(v)' ;;
    to-json | to-json-small) echo 'json.dumps(v, ensure_ascii=False, separators=(",", ":"))' ;;
    load-csv) echo 'list(csv.reader(io.StringIO(v, newline="")))' ;;
    to-csv) echo 'write_rows(v)' ;;
    split) echo 're.split(r"[,\n]", v)' ;;
  esac
}
for op in "${ops[@]}"; do
  cat >"$op.kiv" <<KIV
Kiv []
$(kiv_setup "$op")
t: now/precise  r: $(kiv_op "$op")
print to float! difference now/precise t
KIV
  cat >"$op.py" <<PY
import csv, io, json, pickle, re, time
def write_rows(rows):
    f = io.StringIO()
    csv.writer(f, lineterminator="\n").writerows(rows)
    return f.getvalue()
$(py_setup "$op")
t = time.perf_counter(); r = $(py_op "$op")
print(time.perf_counter() - t)
PY
done

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

ls -l doc.json small.json doc.csv fields.txt | awk '{print $9, $5, "bytes"}'
echo "== each operation alone: median of $runs runs, seconds (kiv, python3, kiv / python3)"
for op in "${ops[@]}"; do
  k=$(for _ in $(seq "$runs"); do "$kiv" "$op.kiv"; done | median)
  p=$(for _ in $(seq "$runs"); do /usr/bin/python3 "$op.py"; done | median)
  awk -v op="$op" -v k="$k" -v p="$p" 'BEGIN {printf "%-16s %8.4f %8.4f %6.2f\n", op, k, p, k / p}'
done
echo "== whole processes, kiv and python3 in turn: median of $runs runs (seconds, peak MiB, ratios)"
for op in "${ops[@]}"; do
  : >k.times
  : >p.times
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -a -o k.times "$kiv" "$op.kiv" >/dev/null
    /usr/bin/time -f "%e %M" -a -o p.times /usr/bin/python3 "$op.py" >/dev/null
  done
  ks=$(cut -d' ' -f1 k.times | median) km=$(cut -d' ' -f2 k.times | median)
  ps=$(cut -d' ' -f1 p.times | median) pm=$(cut -d' ' -f2 p.times | median)
  awk -v op="$op" -v ks="$ks" -v ps="$ps" -v km="$km" -v pm="$pm" 'BEGIN {
    printf "%-16s %7.2f s %7.2f s %6.2f   %7.1f MiB %7.1f MiB %6.2f\n", op, ks, ps, ks / ps, km / 1024, pm / 1024, km / pm}'
done
