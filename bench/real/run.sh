#!/usr/bin/env bash
# Times programs written as a user would write them against their python3
# twins (NAME.kiv and NAME.py here, each printing the same lines from the same
# input). Writes the inputs first (gen.py, fixed seeds; kept in WORK for the
# next run), checks that each pair prints the same, then times kiv against
# python3 with bench/timing.py: in turn RUNS times each, per program the best
# and median wall seconds of each, the ratio of the medians, and each one's
# peak resident memory (/usr/bin/time -f %M, the largest of its runs).
#
# Usage: bench/real/run.sh path/to/kiv [NAME ...]   (default: every program)
#   env RUNS=5  WORK=build/bench-real  PY=/usr/bin/python3  CPU=N (pin both to core N)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
KIV=$(readlink -f "${1:?usage: run.sh path/to/kiv [NAME ...]}")
shift
PY=${PY:-/usr/bin/python3}
RUNS=${RUNS:-5}
WORK=$(mkdir -p "${WORK:-$HERE/../../build/bench-real}" && cd "${WORK:-$HERE/../../build/bench-real}" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(wordfreq logparse jsonmerge csv2json walker markdown mapfilter queens matrix)
"$PY" "$HERE/gen.py" "$WORK"
mkdir -p "$WORK/out"

args_of() {  # the arguments of program $1
  case $1 in
    wordfreq) echo "$WORK/words.txt" ;;
    logparse) echo "$WORK/access.log" ;;
    jsonmerge) echo "$WORK/base.json $WORK/override.json $WORK/out/merged.$2.json" ;;
    csv2json) echo "$WORK/people.csv $WORK/out/people.$2.json" ;;
    walker) echo "$WORK/tree" ;;
    markdown) echo "$WORK/doc.md $WORK/out/doc.$2.html" ;;
    mapfilter) echo "" ;;
    queens) echo "11" ;;
    matrix) echo "60" ;;
    *) echo "run.sh: no program $1" >&2; exit 2 ;;
  esac
}

"$HERE/../timing.py" --header
for n in "${names[@]}"; do
  # shellcheck disable=SC2046  # the arguments are words
  kiv_cmd=("$KIV" "$HERE/$n.kiv" $(args_of "$n" kiv))
  # shellcheck disable=SC2046
  py_cmd=("$PY" "$HERE/$n.py" $(args_of "$n" py))
  "${kiv_cmd[@]}" >"$WORK/out/$n.kiv.txt"
  "${py_cmd[@]}" >"$WORK/out/$n.py.txt"
  if ! cmp -s "$WORK/out/$n.kiv.txt" "$WORK/out/$n.py.txt"; then
    echo "$n: kiv and python3 print different lines:" >&2
    diff "$WORK/out/$n.kiv.txt" "$WORK/out/$n.py.txt" >&2 || true
    exit 1
  fi
  for f in "$WORK"/out/*.kiv.json "$WORK"/out/*.kiv.html; do
    [ -e "$f" ] || continue
    cmp -s "$f" "${f/.kiv./.py.}" || { echo "$n: $f differs from python3's" >&2; exit 1; }
  done
  "$HERE/../timing.py" --runs "$RUNS" --cpu "${CPU:-}" --name "$n" "${kiv_cmd[@]}" --vs "${py_cmd[@]}"
done
