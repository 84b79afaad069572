#!/usr/bin/env bash
# The tools' benchmarks, whole processes, each against its reference in the
# same run (bench/timing.py): `profile` of a recursive fib 24 against
# python3's cProfile of the same program; the plain run against python3's;
# `trace/deep` of it against python3's trace module printing every line run
# (the output of both thrown away; Kiv's takes a minute or more); 100,000
# sets of a reactor field with 1,000 unrelated relations in the table
# against the same sets with none.
# Usage: bench/tools/run.sh path/to/kiv   (env RUNS=3, CPU=N pins to core N)
set -euo pipefail
kiv=$(readlink -f "${1:?usage: bench/tools/run.sh path/to/kiv}")
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
time_it=("$here/../timing.py" --runs "${RUNS:-3}" --cpu "${CPU:-}")
"$here/../timing.py" --header
"${time_it[@]}" --name "profile of fib 24, against cProfile" \
  "$kiv" "$here/fib-profile.kiv" --vs "$py" -m cProfile "$here/fib.py"
"${time_it[@]}" --name "fib 24, against python3" "$kiv" "$here/fib-plain.kiv" --vs "$py" "$here/fib.py"
"${time_it[@]}" --name "trace of fib 24, against python3's trace" \
  "$kiv" "$here/fib-trace.kiv" --vs "$py" -m trace --trace "$here/fib.py"
"${time_it[@]}" --name "reactor sets with 1,000 relations, against none" \
  "$kiv" "$here/reactor-sets.kiv" 1000 --vs "$kiv" "$here/reactor-sets.kiv" 0
