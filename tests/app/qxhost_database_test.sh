#!/usr/bin/env bash
# The database files qxhost is given: what is no database, empty and one-byte files, a read-only
# database in a read-only folder, a file of a newer version or of another program, ":memory:".
# Every refusal exits 1 with a message naming the file (the test build's leak checker turns a
# leaked connection into another exit code), and leaves the file as it was.
# usage: qxhost_database_test.sh QXHOST MODULES_DIR EXAMPLES_DIR
set -u
qxhost=$1
modules=$2
examples=$3
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

run() {
  "$qxhost" --modules "$modules" "$@" >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  no_sanitizer_report "$*"
}
# The leak checker exits 1 as a refusal does: its report is looked for.
no_sanitizer_report() { grep -q "Sanitizer" <<<"$err" && fail "$1: the sanitizer reported a fault"; return 0; }
fail() {
  echo "FAIL: $1" >&2
  echo "  command exit code: $rc" >&2
  echo "  stdout: $(head -c 2000 <<<"$out")" >&2
  echo "  stderr: $err" >&2
  failures=$((failures + 1))
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "$2: exit code $rc, expected $1"; }
expect_err() { grep -qF -- "$1" <<<"$err" || fail "$2: stderr lacks '$1'"; }
expect_out() { grep -qF -- "$1" <<<"$out" || fail "$2: stdout lacks '$1'"; }
# unchanged FILE COPY WHAT: FILE has the bytes of COPY and no change waits in a log beside it (a
# reader of a file in the write-ahead log may leave the log's empty file and its index).
unchanged() {
  cmp -s "$1" "$2" || fail "$3: the file was changed"
  [ -s "$1-wal" ] && fail "$3: a change was logged beside the file"
  return 0
}

good=$work/good.sqlite
run --db "$good" init
expect_rc 0 "init"
run --db "$good" settings set qxtest Key kept
expect_rc 0 "settings set"

# Files that are no database, every command: refused as such, left as they were.
printf 'name;amount\nchair;2\n' >"$work/text.sqlite"
printf 'x' >"$work/one.sqlite"
{ printf 'SQLite format 3\0'; head -c 4000 /dev/zero | tr '\0' 'z'; } >"$work/damaged.sqlite"
for name in text one damaged; do
  file=$work/$name.sqlite
  cp "$file" "$work/copy"
  for cmd in "init" "settings get qxtest Key" "settings set qxtest Key x" "show 2" "modules" \
             "calc $examples/article.json"; do
    # shellcheck disable=SC2086
    run --db "$file" $cmd
    expect_rc 1 "$cmd on a $name file"
    expect_err "cannot open database $file: not a database" "$cmd on a $name file"
    unchanged "$file" "$work/copy" "$cmd on a $name file"
  done
done

# An empty file: only init writes it.
empty=$work/empty.sqlite
: >"$empty"
for cmd in "settings get qxtest Key" "show 2" "modules" "calc $examples/article.json" "settings set qxtest Key x"; do
  # shellcheck disable=SC2086
  run --db "$empty" $cmd
  expect_rc 1 "$cmd on an empty file"
  expect_err "is not initialised; run: qxhost --db $empty init" "$cmd on an empty file"
  [ -s "$empty" ] && fail "$cmd wrote the empty file"
done
run --db "$empty" init
expect_rc 0 "init on an empty file"
expect_out "created table settings" "init on an empty file"

# A newer version's file and another program's are refused by every command, init included.
# The header's user_version (offset 60) and application_id (offset 68), big-endian.
cp "$good" "$work/newer.sqlite"
printf '\000\000\000\002' | dd of="$work/newer.sqlite" bs=1 seek=60 conv=notrunc 2>/dev/null
cp "$good" "$work/foreign.sqlite"
printf '\000\000\000\007' | dd of="$work/foreign.sqlite" bs=1 seek=68 conv=notrunc 2>/dev/null
for name in newer foreign; do
  file=$work/$name.sqlite
  cp "$file" "$work/copy"
  [ $name = newer ] && reason="was made by a newer version of qxhost" || reason="is not a qxhost database"
  for cmd in "init" "settings get qxtest Key" "settings set qxtest Key x" "show 2"; do
    # shellcheck disable=SC2086
    run --db "$file" $cmd
    expect_rc 1 "$cmd on a $name file"
    expect_err "database $file $reason" "$cmd on a $name file"
    unchanged "$file" "$work/copy" "$cmd on a $name file"
  done
done

# A read-only database in a read-only folder: the reading commands work, writers are refused.
# As root the file modes do not hold, so the commands then run as the unprivileged "nobody".
as_reader=()
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null; then
    as_reader=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    echo "SKIP: read-only folder (running as root without setpriv)" >&2
  fi
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_reader[@]} -gt 0 ]; then
  ro=$work/ro
  mkdir "$ro"
  run --db "$work/demo.sqlite" demo
  expect_rc 0 "demo for the read-only folder"
  run --db "$work/demo.sqlite" show 2
  shown=$out
  cp "$work/demo.sqlite" "$ro/db.sqlite"
  cp "$ro/db.sqlite" "$work/copy"
  chmod 444 "$ro/db.sqlite"
  chmod 555 "$ro"
  chmod 755 "$work"
  read_only() {
    "${as_reader[@]}" "$qxhost" --modules "$modules" "$@" >"$work/out" 2>"$work/err" </dev/null
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    no_sanitizer_report "$*"
  }
  read_only --db "$ro/db.sqlite" show 2
  expect_rc 0 "show on a read-only folder"
  [ "$out" = "$shown" ] || fail "show on a read-only folder printed something else"
  read_only --db "$ro/db.sqlite" settings get qxtest Key
  expect_rc 1 "settings get (missing key) on a read-only folder"
  expect_err "no setting qxtest Key" "settings get on a read-only folder"
  read_only --db "$ro/db.sqlite" modules
  expect_rc 0 "modules on a read-only folder"
  read_only --db "$ro/db.sqlite" calc "$examples/article.json"
  expect_rc 0 "calc on a read-only folder"
  # The demo's order and its three subscription orders drew 1000 to 1003.
  expect_out '"salesnumber": "1004"' "calc on a read-only folder"
  for cmd in "settings set qxtest Key x" "init"; do
    # shellcheck disable=SC2086
    read_only --db "$ro/db.sqlite" $cmd
    expect_rc 1 "$cmd on a read-only folder"
    expect_err "cannot open database $ro/db.sqlite" "$cmd on a read-only folder"
    expect_err "read-only" "$cmd on a read-only folder"
  done
  unchanged "$ro/db.sqlite" "$work/copy" "the read-only database"
  chmod 755 "$ro"
  chmod 644 "$ro/db.sqlite"
fi

# ":memory:" is new at each opening: init runs on it, the others say why they cannot.
run --db :memory: init
expect_rc 0 "init on :memory:"
run --db :memory: demo
expect_rc 1 "demo on :memory:"
expect_err "demo needs a database file" "demo on :memory:"
run --db :memory: settings get qxtest Key
expect_rc 1 "settings get on :memory:"
expect_err "is new and empty at each opening" "settings get on :memory:"

# calc neither draws a number nor leaves anything in the file.
cp "$good" "$work/copy"
run --db "$good" calc "$examples/article.json"
expect_rc 0 "calc"
run --db "$good" calc "$examples/article.json"
expect_out '"salesnumber": "1000"' "a second calc"
run --db "$good" settings get qxtest Key
[ "$out" = kept ] || fail "the setting changed: '$out'"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all database file checks passed"
