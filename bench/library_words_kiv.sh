#!/usr/bin/env bash
# Library words that programs call inside loops, timed call by call inside
# one kiv process (1,000,000 calls each, the best of 5 rounds, less the time
# of an empty loop round), against python3 doing the same in one process
# (its timeit, best of 5):
#   rejoin of 8 short strings          f-string of 8 strings
#   replace/all, no match, 22 chars     str.replace
#   replace, no match                   str.replace(..., 1)
#   replace/all, one match              str.replace
#   find, no match                      str.find
#   find then change/part, one match    find and a slice
#   copy of the 3-char string           str[:] of a copy (copy() of a list of chars has no twin)
#   bench/library_words_kiv.sh path/to/kiv
set -euo pipefail
kiv=$(readlink -f "${1:?usage: library_words_kiv.sh path/to/kiv}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/words.kiv" <<'KIV'
Kiv []
n: 1000000
a: "alpha" b: "be" c: "gamma" d: "d" e: "epsilon" f: "zeta" g: "et" h: "theta"
s: "some text without amp"
round: func [code /local t][t: now/precise loop n code to float! difference now/precise t]
best: func [code /local x][x: round code loop 4 [x: min x round code] x]
empty: best []
bench: func [name code][print [name to integer! (best code) - empty * 1e9 / n]]
bench "rejoin-8" [rejoin [a b c d e f g h]]
bench "replace-all-no-match" [replace/all s "&" "&amp;"]
bench "replace-no-match" [replace s "&" "&amp;"]
bench "replace-all-one-match" [replace/all copy "a&b" "&" "&amp;"]
bench "find-no-match" [find s "&"]
bench "find-change-one-match" [change/part find copy "a&b" "&" "&amp;" 1]
bench "copy" [copy "a&b"]
KIV
cat >"$work/words.py" <<'PY'
import timeit
n = 1000000
setup = 'a, b, c, d, e, f, g, h = "alpha", "be", "gamma", "d", "epsilon", "zeta", "et", "theta"; s = "some text without amp"'
empty = min(timeit.repeat("pass", setup, number=n, repeat=5))
for name, code in [
    ("rejoin-8", 'f"{a}{b}{c}{d}{e}{f}{g}{h}"'),
    ("replace-all-no-match", 's.replace("&", "&amp;")'),
    ("replace-no-match", 's.replace("&", "&amp;", 1)'),
    ("replace-all-one-match", '"a&b".replace("&", "&amp;")'),
    ("find-no-match", 's.find("&")'),
    ("find-change-one-match", 't = "a&b"; i = t.find("&"); t = t[:i] + "&amp;" + t[i + 1:]'),
    ("copy", 'list("a&b")'),
]:
    print(name, int((min(timeit.repeat(code, setup, number=n, repeat=5)) - empty) * 1e9 / n))
PY
"$kiv" "$work/words.kiv" >"$work/kiv.txt"
/usr/bin/python3 "$work/words.py" >"$work/py.txt"
echo "| call | kiv ns | python3 ns | kiv / python3 |"
echo "|---|---|---|---|"
paste -d" " "$work/kiv.txt" "$work/py.txt" |
  awk '{print "| " $1 " | " $2 " | " $4 " | " ($4 > 0 ? sprintf("%.2f", $2 / $4) : "-") " |"}'
