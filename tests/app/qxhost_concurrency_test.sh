#!/usr/bin/env bash
# Several qxhost processes on one database file at once: calc and show reading, settings set and
# demo storing, and concurrent first inits of a new file. Every process must succeed: a writer
# waits for another within its busy timeout, and calc computes in a private copy, so it holds
# nobody up. Fixed counts, no timing: a failure is a lock error or a wrong value.
# usage: qxhost_concurrency_test.sh QXHOST MODULES_DIR EXAMPLES_DIR
set -u
qxhost=$1
modules=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/shared.sqlite
failures=0

q() { "$qxhost" --modules "$modules" --quiet --db "$db" "$@"; }

# loop NAME COUNT ARGS...: runs qxhost COUNT times; the first failure is kept in NAME.err.
loop() {
  local name=$1 count=$2
  shift 2
  for ((i = 0; i < count; i++)); do
    if ! q "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null; then
      echo "run $i of: $*" >>"$work/$name.err"
      return 1
    fi
  done
}

# A new file given to several inits at once: one creates and seeds it, the others find it done.
for round in 1 2 3 4 5 6 7 8; do
  rm -f "$db" "$db-wal" "$db-shm"
  pids=()
  for n in 1 2 3 4 5 6; do
    q init >"$work/init$n.out" 2>"$work/init$n.err" &
    pids+=($!)
  done
  for n in "${!pids[@]}"; do
    if ! wait "${pids[$n]}"; then
      echo "FAIL: concurrent init, round $round: $(cat "$work/init$((n + 1)).err")" >&2
      failures=$((failures + 1))
    fi
  done
done
grep -l "seeded" "$work"/init*.out >/dev/null || { echo "FAIL: no init seeded the file" >&2; failures=$((failures + 1)); }

# The last round's file holds the seed; a demo stores the order that show reads.
q demo >"$work/demo0.out" 2>&1 || { echo "FAIL: first demo: $(tail -3 "$work/demo0.out")" >&2; exit 1; }

names=()
pids=()
start() {
  local name=$1
  shift
  loop "$name" "$@" &
  pids+=($!)
  names+=("$name")
}
start calc_full 4 calc --full "$examples/office.json"
start calc 4 calc "$examples/inclusive.json"
start show 6 show 2
start show_json 6 show 2 --json
start settings_a 15 settings set qxtest A value
start settings_b 15 settings set qxtest B value
start demo 3 demo
for n in "${!pids[@]}"; do
  if ! wait "${pids[$n]}"; then
    echo "FAIL: ${names[$n]}: $(tail -3 "$work/${names[$n]}.err")" >&2
    failures=$((failures + 1))
  fi
done

# What the writers stored is there; calc draws no number: two in a row show the same next one.
for key in A B; do
  value=$(q settings get qxtest $key 2>&1)
  [ "$value" = value ] || { echo "FAIL: setting $key is '$value'" >&2; failures=$((failures + 1)); }
done
first=$(q calc "$examples/article.json" 2>&1 | grep '"salesnumber"')
second=$(q calc "$examples/article.json" 2>&1 | grep '"salesnumber"')
[ -n "$first" ] && [ "$first" = "$second" ] ||
  { echo "FAIL: calc drew a number: '$first' then '$second'" >&2; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all concurrency checks passed"
