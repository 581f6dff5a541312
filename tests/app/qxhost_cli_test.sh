#!/usr/bin/env bash
# Runs the qxhost executable as a person would and checks output and exit codes.
# usage: qxhost_cli_test.sh QXHOST [FIXTURE_MODULES_DIR [MODULES_DIR]]
# FIXTURE_MODULES_DIR holds the loader's test libraries: some that run, some that fail to load.
# MODULES_DIR holds the real module libraries (the demo, calc and show need the order module).
set -u
qxhost=$1
fixtures=${2:-}
modules=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/host.sqlite
failures=0

# run ARGS...: runs qxhost, keeps stdout, stderr and the exit code in $out, $err, $rc.
run() {
  "$qxhost" "$@" >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
# run_input TEXT ARGS...: the same with TEXT on standard input.
run_input() {
  local text=$1
  shift
  printf '%s' "$text" | "$qxhost" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
fail() {
  echo "FAIL: $1" >&2
  echo "  command exit code: $rc" >&2
  echo "  stdout: $out" >&2
  echo "  stderr: $err" >&2
  failures=$((failures + 1))
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "$2: exit code $rc, expected $1"; }
# expect_usage_error WHAT: exit code 2 and a message with the qxhost: prefix.
expect_usage_error() {
  expect_rc 2 "$1"
  grep -q "^qxhost: " <<<"$err" || fail "$1: stderr lacks the qxhost: prefix"
}
expect_failure() { [ "$rc" -ne 0 ] || fail "$1: succeeded"; [ -n "$err" ] || fail "$1: no error on stderr"; }
expect_out() { grep -qF -- "$1" <<<"$out" || fail "$2: stdout lacks '$1'"; }
expect_err() { grep -qF -- "$1" <<<"$err" || fail "$2: stderr lacks '$1'"; }

# init creates and seeds; the second run changes nothing.
run --db "$db" init
expect_rc 0 "first init"
expect_out "(new file)" "first init"
expect_out "created table settings" "first init"
expect_out "seeded table" "first init"
run --db "$db" init
expect_rc 0 "second init"
expect_out "up to date: nothing to do" "second init"
grep -q "created\|seeded" <<<"$out" && fail "second init changed something"

# settings round trip, verbatim values, missing keys.
run --db "$db" settings set ZOKSales DefStkUnitID 7
expect_rc 0 "settings set"
run --db "$db" settings get ZOKSales DefStkUnitID
expect_rc 0 "settings get"
[ "$out" = "7" ] || fail "settings get answered '$out', expected 7"
run --db "$db" settings get ZOKSales DefStkUnitID --json
expect_rc 0 "settings get --json"
grep -q '"value": "7"' <<<"$out" || fail "settings get --json answered '$out'"
hostile="x'); DROP TABLE settings; --"
run --db "$db" settings set ZOKSales QFNAMEFLDS "$hostile"
expect_rc 0 "settings set hostile"
run --db "$db" settings get ZOKSales QFNAMEFLDS
[ "$out" = "$hostile" ] || fail "hostile value came back as '$out'"
run --db "$db" settings get ZOKSales DefStkUnitID
[ "$out" = "7" ] || fail "other setting lost after hostile value"
run --db "$db" settings get ZOKSales NoSuchKey
expect_rc 1 "settings get missing"
expect_err "no setting ZOKSales NoSuchKey" "settings get missing"
run --db "$db" settings set ZOKSales
expect_failure "settings set without value"
expect_usage_error "settings set without value"

# a database that does not exist is reported, not created.
run --db "$work/missing.sqlite" settings get ZOKSales DefStkUnitID
expect_failure "settings on a missing database"
expect_err "does not exist" "settings on a missing database"
[ -e "$work/missing.sqlite" ] && fail "a missing database was created"

# modules with an empty modules folder.
mkdir -p "$work/modules"
run --db "$db" --modules "$work/modules" modules
expect_rc 0 "modules without libraries"
expect_out "no module is built yet" "modules without libraries"
run --db "$db" --modules "$work/modules" modules --json
expect_rc 0 "modules --json"
expect_out '"modules": []' "modules --json"

# modules that run and modules that fail: each is listed, failures with their reason, exit code 1.
if [ -n "$fixtures" ] && ls "$fixtures"/lib*.so >/dev/null 2>&1; then
  run --db "$db" --modules "$fixtures" modules
  expect_rc 1 "modules with failing fixtures"
  expect_out "running" "modules with failing fixtures"
  expect_out "reason:" "modules with failing fixtures"
  expect_out "failed" "modules with failing fixtures"
  expect_err "a module failed" "modules with failing fixtures"
  run --db "$db" --modules "$fixtures" modules --json
  expect_out '"state": "running"' "modules --json with fixtures"
  expect_out '"state": "failed"' "modules --json with fixtures"
else
  echo "note: no fixture modules in '$fixtures'; loading checks skipped"
fi

# start parameters and language are checked.
run --db "$db" --param SYNCDB --param RECALC_SUBSCRIPTIONS=CHILDBILLS --modules "$work/modules" modules
expect_rc 0 "modules with parameters"
run --db "$db" --param =VALUE settings get ZOKSales DefStkUnitID
expect_failure "parameter without name"
run --db "$work/new.sqlite" --param =VALUE init
expect_failure "init with a parameter without name"
[ -e "$work/new.sqlite" ] && fail "a bad parameter left a database file behind"
run --db "$db" --lang xx init
expect_failure "unknown language"
expect_usage_error "unknown language"

# unknown commands and missing commands fail on stderr; help works everywhere.
run --db "$db" bogus
expect_failure "unknown command"
expect_usage_error "unknown command"
[ -z "$out" ] || fail "unknown command wrote to stdout"
run --db "$db"
expect_failure "no command"
expect_usage_error "no command"
run --db "$db" settings
expect_usage_error "command group without its command"
run --db "$db" show 2 --bogus
expect_usage_error "unknown option"
# An unknown option is named even where it left a required argument missing.
run --db "$db" show --bogus
expect_usage_error "unknown option without the ID"
expect_err "not expected: --bogus" "unknown option without the ID"
run --db "$db" show
expect_err "ID is required" "show without the ID"
# Ids are whole numbers from 1 to the largest 64-bit id; nothing is clamped.
for id in 99999999999999999999 9223372036854775808 0 -1 abc 2x ""; do
  run --db "$db" show "$id"
  expect_usage_error "show '$id'"
  expect_err "ID" "show '$id'"
  run --db "$db" check "$id"
  expect_usage_error "check '$id'"
done
run --db "$db" show 9223372036854775807
expect_rc 1 "show of the largest id"
expect_err "there is no sales document with id 9223372036854775807" "show of the largest id"

# check on a database without documents: nothing wrong.
run --db "$db" check
expect_rc 0 "check"
expect_out "integrity check: ok" "check"
expect_out "no problems found" "check"
run --db "$db" check --json
expect_rc 0 "check --json"
expect_out '"problems": 0' "check --json"
expect_out '"integrity": [' "check --json"
run --db "$db" check 4242
expect_rc 1 "check of a missing document"
expect_err "there is no sales document with id 4242" "check of a missing document"
run --db "$work/missing.sqlite" check
expect_rc 1 "check of a missing database"
[ -e "$work/missing.sqlite" ] && fail "check created a database"
run --help
grep -q "test-writer" <<<"$out" && fail "help lists the hidden test writer"
for cmd in "" init modules settings "settings get" "settings set" demo calc show check create list delete \
  rest-detail functions process deliveries bill bills bill-paid bill-delete subscriptions "subscriptions list" \
  "subscriptions bill" set supplier-notify workflows "workflow run"; do
  # shellcheck disable=SC2086
  run $cmd --help
  expect_rc 0 "help of '$cmd'"
  expect_out "Usage" "help of '$cmd'"
done

# The order module's main job: demo, show and calc through the real module library.
if [ -n "$modules" ] && [ -e "$modules/libOrderServerModule.so" ]; then
  demo_db=$work/demo.sqlite
  run --db "$demo_db" --modules "$modules" --quiet demo
  expect_rc 0 "demo"
  expect_out "saved order 1000 with id 2" "demo"
  expect_out "Treuerabatt 5 %" "demo"
  expect_out "830.50" "demo"
  expect_out "saved the copy as order 1001" "demo"
  expect_out "deleted the copy; number circle now: next value 1001" "demo"
  expect_out "the next new order draws number 1001 again" "demo"
  expect_out "Step 6 of 9" "demo"
  expect_out "Step 7 of 9" "demo"
  expect_out 'phase: 2 "Auftrag" -> 6 "Geliefert"' "demo"
  expect_out '1. "Lieferschein versenden": GO' "demo"
  expect_out "Step 8 of 9" "demo"
  expect_out "Step 9 of 9" "demo"
  expect_out "order 2: 830.50 of 830.50 billed" "demo"
  expect_out "phase 3 -> 4" "demo"
  expect_out "3 documents, 6 bills made (due until 2024-03-31, dated 2024-03-31), 0 failures" "demo"
  expect_out "next period 2024-04-29 to 2024-05-28, next bill 2024-04-29" "demo"

  expect_out "stock state: 2 -> 3" "demo"
  expect_out "file written:" "demo"

  run --db "$demo_db" --modules "$modules" show 2
  expect_rc 0 "show"
  expect_out "order 1000 \"Büroausstattung Müller\" (id 2, ordered quantities)" "show"
  expect_out "Schreibtisch" "show"
  expect_out "VAT 19 % of 595.65" "show"
  expect_out "830.50" "show"
  run --db "$demo_db" --modules "$modules" show 2 --json
  expect_rc 0 "show --json"
  expect_out '"saletotalinincl": 830.5' "show --json"
  expect_out '"children": [' "show --json"
  run --db "$demo_db" --modules "$modules" show 4242
  expect_failure "show of a missing document"
  expect_err "there is no sales document with id 4242" "show of a missing document"
  run --db "$demo_db" --modules "$modules" check
  expect_rc 0 "check after the demo"
  expect_out "13 documents, 67 positions" "check after the demo"
  expect_out "no problems found" "check after the demo"
  run --db "$demo_db" --modules "$modules" check 2 --repair
  expect_rc 0 "check --repair of the demo order"
  expect_out "checked document 2 of database" "check --repair of the demo order"

  # The sales functions: the demo confirmed and delivered order 2 already.
  run --db "$demo_db" --modules "$modules" functions
  expect_rc 0 "functions"
  expect_out "Auftrag bestätigen" "functions"
  expect_out "spfReportCRMDelivery" "functions"
  expect_out "valid to validdate = date + 14.0 days, dmEndOfMonth" "functions"
  run --db "$demo_db" --modules "$modules" functions --process 2 --json
  expect_rc 0 "functions --process 2 --json"
  expect_out '"caption": "Abo-Rechnung"' "functions --process 2 --json"
  grep -q "Lieferschein" <<<"$out" && fail "functions --process 2 lists a function of process 1"
  run --db "$demo_db" --modules "$modules" functions --process x
  expect_usage_error "functions --process x"

  scripts=$(cd "$(dirname "$0")/../../examples/scripts" && pwd)
  raising=$work/raising
  mkdir -p "$raising"
  printf 'function DoSalesProcessFunction(item, rec, n)\n  rec.title = "changed"\n  error("not today")\nend\n' \
    >"$raising/Sales.lua"
  run --db "$demo_db" --modules "$modules" --scripts "$raising" process 2 "Auftrag bestätigen"
  expect_rc 1 "process with a raising hook"
  expect_err "Sales.lua:3: not today" "process with a raising hook"
  run --db "$demo_db" --modules "$modules" show 2 --json
  expect_out '"title": "Büroausstattung Müller"' "show after a raising hook"
  expect_out '"versioncounter": 1' "show after a raising hook"
  run --db "$demo_db" --modules "$modules" --scripts "$scripts" process 2 "Auftrag bestätigen" --date 2024-12-20
  expect_rc 0 "process with the example script"
  expect_out "phase: 4 \"Abgeschlossen\" -> 4 \"Abgeschlossen\" (unchanged)" "process with the example script"
  expect_out "version (versioncounter): 1 -> 2" "process with the example script"
  run --db "$demo_db" --modules "$modules" show 2 --json
  expect_out '"extref": "bestätigt: 1000"' "show after the example hook"
  run --db "$demo_db" --modules "$modules" --scripts "$scripts" process 2 "Auftrag prüfen" --json
  expect_rc 0 "process of the script function"
  expect_out '"files": []' "process of the script function"
  run --db "$demo_db" --modules "$modules" process 2 "Auftragsbestätigung drucken"
  expect_rc 0 "process of a report function"
  expect_out "file written:" "process of a report function"
  report=$(sed -n 's/^  file written: //p' <<<"$out")
  grep -q "Schreibtisch" "$report" 2>/dev/null || fail "the report $report lacks the positions"
  run --db "$demo_db" --modules "$modules" process 2 "{6B0E2C1A-3F4D-4E8B-9A57-2D1C0B9E8F71}" --deliver EMAIL
  expect_rc 0 "process --deliver EMAIL"
  expect_out "file written:" "process --deliver EMAIL"
  run --db "$demo_db" --modules "$modules" process 2 "Lieferschein versenden" --deliver NOPE
  expect_rc 1 "process --deliver NOPE"
  expect_err "Versandvorlage mit Identifier 'NOPE' existiert nicht!" "process --deliver NOPE"
  # The demo billed its order in two instalments and the first bill was paid.
  run --db "$demo_db" bills --order 2
  expect_out "number 10000  order 2" "bills after the demo"
  expect_out "paid " "bills after the demo"
  expect_out "2 bills" "bills after the demo"
  run --db "$demo_db" --modules "$modules" show 2
  expect_rc 0 "show of a billed order"
  expect_out "Bills: 830.50 of 830.50 incl. VAT billed (100.0 %)" "show of a billed order"
  expect_out "(document 6)" "show of a billed order"
  run --db "$demo_db" --modules "$modules" show 6
  expect_rc 0 "show of a bill"
  expect_out "bill 10000 \"1. Rate zu Büroausstattung Müller\" (id 6, billed amounts)" "show of a bill"
  expect_out "bill 1 of order 2" "show of a bill"
  expect_out "415.24" "show of a bill"
  run --db "$demo_db" --modules "$modules" show 6 --json
  expect_out '"billid": 1' "show --json of a bill"
  expect_out '"number": 10000' "show --json of a bill"
  # Its VAT totals are a cent off after the two instalments; that is nothing left to bill.
  run --db "$demo_db" --modules "$modules" bill 2
  expect_rc 1 "bill of the demo's order billed in full"
  expect_err "nothing is left to bill" "bill of the demo's order billed in full"
  # Bills go through the bill administration: neither a bill nor its billed order is deleted here.
  run --db "$demo_db" --modules "$modules" delete 7
  expect_rc 1 "delete of a bill"
  expect_err "document 7 is bill 2 of the bill administration; delete it with qxhost bill-delete 2" "delete of a bill"
  run --db "$demo_db" --modules "$modules" delete 2
  expect_rc 1 "delete of a billed order"
  expect_err "document 2 has 2 bills in the bill administration" "delete of a billed order"
  # Another order billed in two instalments: half by the term 2, the rest by the bill function.
  order_json='{"header": {"taxrateid": 0, "customerid": 1, "title": "Regal"}, "positions": [
    {"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amountfactororder": 1, "amount": 2, "amountorder": 2, "price": 249},
    {"articletype": 1, "taxrateid": 2, "amountfactor": 1, "amountfactororder": 1, "amount": 3, "amountorder": 3, "price": 39.9}]}'
  run_input "$order_json" --db "$demo_db" --modules "$modules" create -
  expect_rc 0 "create of an order to bill"
  order=$(sed -n 's/.*(id \([0-9]*\)).*/\1/p' <<<"$out")
  [ -n "$order" ] || fail "create printed no id: $out"
  run --db "$demo_db" --modules "$modules" bill "$order" --payment-term 2 --date 2024-05-31
  expect_rc 0 "bill --payment-term 2"
  expect_out "number 10008 \"1. Rate zu Regal\"" "bill --payment-term 2"
  expect_out "due 2024-06-14" "bill --payment-term 2"
  run --db "$demo_db" bills --order "$order" --open --json
  expect_rc 0 "bills --order --open --json"
  expect_out '"paid": false' "bills --order --open --json"
  run --db "$demo_db" --modules "$modules" process "$order" "Rechnung erstellen"
  expect_rc 0 "process of a bill function"
  expect_out "-> 3 \"Berechnet\"" "process of a bill function"
  run --db "$demo_db" bills --order "$order"
  expect_out "2 bills" "bills --order"
  run --db "$demo_db" --modules "$modules" bill "$order" --json
  expect_rc 1 "bill of an order billed in full"
  expect_err "nothing is left to bill" "bill of an order billed in full"
  run --db "$demo_db" --modules "$modules" bill "$order" "Abo-Rechnung"
  expect_rc 1 "bill with another process's function"
  expect_err "has no bill function 'Abo-Rechnung'" "bill with another process's function"
  run --db "$demo_db" --modules "$modules" bill "$order" --payment-term 99
  expect_rc 1 "bill --payment-term of no term"
  expect_err "there is no payment term 99 in bill_paymentterms" "bill --payment-term of no term"
  run --db "$demo_db" --modules "$modules" bill 4242
  expect_rc 1 "bill of a missing document"
  run --db "$demo_db" --modules "$modules" bill "$order" --date 31.05.2024
  expect_usage_error "bill --date in another format"
  run --db "$demo_db" bills --order x
  expect_usage_error "bills --order x"
  # The bill administration's events: the first bill paid, the second deleted and billed again,
  # delivered through the CRM (the demo made bills 1 to 8).
  run --db "$demo_db" --modules "$modules" bill-paid 9 --date 2024-06-10
  expect_rc 0 "bill-paid 9"
  expect_out "bill 9 paid on 2024-06-10" "bill-paid 9"
  run --db "$demo_db" bills --order "$order" --open
  expect_out "1 bill" "bills --open after a payment"
  run --db "$demo_db" --modules "$modules" bill-delete 10
  expect_rc 0 "bill-delete 10"
  expect_out "deleted bill 10 (number 10009)" "bill-delete 10"
  run --db "$demo_db" --modules "$modules" bill "$order" --deliver NOPE
  expect_rc 1 "bill --deliver NOPE"
  expect_err "there is no delivery preset \"NOPE\"" "bill --deliver NOPE"
  run --db "$demo_db" --modules "$modules" bill "$order" --deliver EMAIL
  expect_rc 0 "bill after a deletion, delivered"
  expect_out "720.70 of 720.70 billed" "bill after a deletion, delivered"
  expect_out "delivered with preset \"EMAIL\" to address 1: " "bill after a deletion, delivered"
  report=$(sed -n 's/^  delivered with preset "EMAIL" to address 1: //p' <<<"$out")
  grep -q "360.35" "$report" 2>/dev/null || fail "the delivered bill $report lacks what it charges"
  # The bill's report reads its order through the module's report filter: that order's number.
  run --db "$demo_db" show "$order" --json
  number=$(sed -n 's/^ *"salesnumber": "\(.*\)",$/\1/p' <<<"$out" | head -1)
  [ -n "$number" ] || fail "show --json printed no salesnumber of order $order"
  grep -q "<th>Zu Auftrag</th><td>$number</td>" "$report" 2>/dev/null ||
    fail "the delivered bill $report does not name its order $number"
  run --db "$demo_db" --modules "$modules" bill-delete 10
  expect_rc 1 "bill-delete of a deleted bill"
  expect_err "there is no bill with id 10" "bill-delete of a deleted bill"
  run --db "$demo_db" --modules "$modules" bill-paid 9 --date 10.06.2024
  expect_usage_error "bill-paid --date in another format"
  run --db "$demo_db" --modules "$modules" process 2 "Abo-Rechnung"
  expect_rc 1 "process of another process's function"
  expect_err "has no function 'Abo-Rechnung'; its functions are:" "process of another process's function"
  expect_err "Lieferschein versenden" "process of another process's function"
  run --db "$demo_db" --modules "$modules" process 4242 "Auftrag bestätigen"
  expect_rc 1 "process of a missing document"
  expect_err "there is no sales document with id 4242" "process of a missing document"
  run --db "$demo_db" --modules "$modules" process 2 "Auftrag bestätigen" --date 31.12.2024
  expect_usage_error "process --date in another format"
  # The deliveries recorded: the demo's, the one with the preset EMAIL; none for another document.
  run --db "$demo_db" deliveries 2
  expect_rc 0 "deliveries 2"
  expect_out "subject \"Lieferschein 1000" "deliveries 2"
  expect_out "2 deliveries" "deliveries 2"
  run --db "$demo_db" deliveries --json
  expect_rc 0 "deliveries --json"
  expect_out '"table": "sales_sales"' "deliveries --json"
  run --db "$demo_db" deliveries 4242
  expect_out "0 deliveries" "deliveries 4242"
  run --db "$demo_db" deliveries x
  expect_usage_error "deliveries x"
  grep -q "repaired:" <<<"$out" && fail "check --repair repaired a sound order"
  run --db "$demo_db" --modules "$modules" test-writer 1 20
  expect_rc 0 "test writer"
  expect_out "20 rounds written" "test writer"
  run --db "$demo_db" --modules "$modules" check
  expect_rc 0 "check after the test writer"

  article='{"header": {"taxrateid": 0}, "positions": [{"articletype": 1, "taxrateid": 1, "amountfactor": 1.5, "amount": 2, "price": 10}]}'
  run_input "$article" --db "$demo_db" --modules "$modules" calc -
  expect_rc 0 "calc from standard input"
  expect_out '"pricetotincl": 35.7' "calc from standard input"
  expect_out '"saletotalofferincl": 35.7' "calc from standard input"
  printf '%s' "$article" >"$work/article.json"
  run --db "$demo_db" --modules "$modules" calc --full "$work/article.json"
  expect_rc 0 "calc --full"
  expect_out '"saletotalofferincl": 35.7' "calc --full"
  run --db "$demo_db" --modules "$modules" show 3
  expect_failure "calc stored a document"
  printf '{"positions": [\n  {"articletype": 5, "children": [\n    {"articletype": 1},\n    {"pricex": 1}]}]}' >"$work/bad.json"
  run --db "$demo_db" --modules "$modules" calc "$work/bad.json"
  expect_failure "calc with an unknown field"
  expect_err "bad.json:4: positions[0].children[1]: unknown field \"pricex\"" "calc with an unknown field"
  [ -z "$out" ] || fail "calc with an unknown field wrote to stdout"
  run_input '{"positions": [{"amount": 1,}]}' --db "$demo_db" --modules "$modules" calc -
  expect_failure "calc with malformed JSON"
  expect_err "<stdin>:1: malformed JSON" "calc with malformed JSON"
  # calc refuses what it cannot compute soundly, with exit 1, the place and the field, and prints
  # nothing: input TAB the message it must give.
  # repeat N TEXT: TEXT N times.
  repeat() {
    local n=$1 chunk=$2 text=""
    while ((n > 0)); do
      ((n & 1)) && text+=$chunk
      chunk+=$chunk
      ((n >>= 1))
    done
    printf '%s' "$text"
  }
  nested() { printf '{"positions": [%s%s]}' "$(repeat "$1" '{"articletype": 5, "children": [')" "$(repeat "$1" ']}')"; }
  deep_children=$(nested 15000)
  deep_brackets=$(repeat 500000 '[')
  over_limit=$(nested 33)
  path_at_limit="positions[0]$(repeat 31 '.children[0]')"
  while IFS=$'\t' read -r input message; do
    run_input "$input" --db "$demo_db" --modules "$modules" calc -
    expect_rc 1 "calc of ${input:0:60}"
    expect_err "$message" "calc of ${input:0:60}"
    [ -z "$out" ] || fail "calc of ${input:0:60} wrote to stdout"
  done <<EOF_CASES
$deep_children	<stdin>:1: the JSON nests deeper than 100 levels
$deep_brackets	<stdin>:1: the JSON nests deeper than 100 levels
$over_limit	<stdin>:1: $path_at_limit: positions nest at most 32 levels deep; the children of this position would be level 33
{"positions": [{"articletype": 1, "taxrateid": 99}]}	<stdin>:1: positions[0]: field "taxrateid" names no VAT rate: 99
{"header": {"curid": 99}}	<stdin>:1: header: field "curid" names no currency: 99
{"positions": [{"partsettingsid": 4294967296}]}	positions[0]: field "partsettingsid" must be a sum of position settings
{"header": {"ustcalctype": 7}}	header: field "ustcalctype" must be 0 (prices are entered excl. VAT) or 1 (incl. VAT), not 7
{"header": {"globalrecuid": "not a guid"}}	header: field "globalrecuid" expects a GUID as text
{"header": {"taxrateid": 0}, "positions": [{"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 2, "price": 1e308}]}	<stdin>:1: positions[0]: the calculation gives no finite value for
EOF_CASES
  # Subscriptions: the list, a run that finds nothing more due, runs of named orders, and refusals.
  run --db "$demo_db" subscriptions list
  expect_rc 0 "subscriptions list"
  expect_out "3 subscriptions" "subscriptions list"
  expect_out "subscription 10  number 1003  \"Softwarepflege\"  type 3 (yearly)" "subscriptions list"
  expect_out "start 2024-02-29  quit -  end 2027-02-27" "subscriptions list"
  run --db "$demo_db" subscriptions list --due 2024-05-01 --json
  expect_rc 0 "subscriptions list --due --json"
  expect_out '"next_bill": "2024-04-29"' "subscriptions list --due --json"
  grep -q '"Softwarepflege"' <<<"$out" && fail "subscriptions list --due lists one not due"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-03-31 --bill-date 2024-03-31
  expect_rc 0 "a second bill run with the same date"
  expect_out "3 documents, 0 bills made" "a second bill run with the same date"
  expect_out "document 8: no bill" "a second bill run with the same date"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-06-30 --order 8 --order 9
  expect_rc 0 "subscriptions bill --order"
  expect_out "2 documents, 4 bills made" "subscriptions bill --order"
  expect_out "document 9: 1 bill (2024-07-01 to 2024-09-30)" "subscriptions bill --order"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-06-30 --order 9 --order 9
  expect_rc 0 "subscriptions bill --order named twice"
  expect_out "1 document, 0 bills made" "subscriptions bill --order named twice"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-06-30 --order 9 --order 2
  expect_rc 1 "subscriptions bill of a subscription and an order that is none"
  expect_err "order 2 is no subscription order" "subscriptions bill of a subscription and an order that is none"
  grep -q "order 9 is no" <<<"$err" && fail "subscriptions bill --order named a subscription order as none"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-06-30 --order 2
  expect_rc 1 "subscriptions bill of an order that is no subscription"
  expect_err "order 2 is no subscription order" "subscriptions bill of an order that is no subscription"
  run --db "$demo_db" --modules "$modules" subscriptions bill
  expect_usage_error "subscriptions bill without --until"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 30.06.2024
  expect_usage_error "subscriptions bill --until in another format"
  run --db "$demo_db" --modules "$modules" subscriptions bill --until 2024-06-30 --order x
  expect_usage_error "subscriptions bill --order x"
  run --db "$demo_db" subscriptions list --due tomorrow
  expect_usage_error "subscriptions list --due in another format"
  # init stores the sample subscriptions once.
  subs_db=$work/subscriptions.sqlite
  run --db "$subs_db" --modules "$modules" init --subscription-orders
  expect_rc 0 "init --subscription-orders"
  expect_out "stored subscription order 4 \"Softwarepflege\" from 2024-02-29" "init --subscription-orders"
  run --db "$subs_db" --modules "$modules" init --subscription-orders
  expect_rc 0 "second init --subscription-orders"
  grep -q "stored" <<<"$out" && fail "second init --subscription-orders stored orders again"

  # create, list, show, delete and the REST details of a document, end to end on a fresh file.
  docs_db=$work/documents.sqlite
  run --db "$docs_db" init
  run --db "$docs_db" --modules "$modules" create "$work/article.json"
  expect_rc 0 "create"
  expect_out "created order 1000 (id 2)" "create"
  office='{"header": {"title": "Büro Müller"}, "positions": [{"articletype": 5, "descr": "Arbeitsplatz", "children": [
    {"articletype": 1, "descr": "Schreibtisch", "taxrateid": 1, "amountfactor": 1, "amount": 1, "price": 249}]}]}'
  run_input "$office" --db "$docs_db" --modules "$modules" create -
  expect_rc 0 "create from standard input"
  expect_out "created order 1001 (id 3)" "create from standard input"
  # Refused input stores nothing and draws no number: before the module runs, and after it made
  # the document.
  for refused in '{"positions": [{"pricex": 1}]}' \
    '{"positions": [{"articletype": 1, "taxrateid": 1, "amountfactor": 1, "amount": 2, "price": 1e308}]}'; do
    run_input "$refused" --db "$docs_db" --modules "$modules" create -
    expect_rc 1 "create of refused input"
    expect_err "<stdin>:1: positions[0]" "create of refused input"
    [ -z "$out" ] || fail "create of refused input wrote to stdout"
  done
  run --db "$docs_db" --modules "$modules" create "$work/nothing.json"
  expect_rc 1 "create of a missing file"
  expect_err "cannot read" "create of a missing file"
  run --db "$docs_db" list
  expect_rc 0 "list"
  expect_out "3 documents" "list"
  expect_out "Büro Müller" "list"
  expect_out "1001" "list"
  expect_out "Auftrag (1)" "list"
  expect_out "296.31" "list"
  run --db "$docs_db" list --json
  expect_rc 0 "list --json"
  expect_out '"number": "1001"' "list --json"
  expect_out '"phase_name": "Angebot"' "list --json"
  run --db "$docs_db" list --process 1 --phase 2
  expect_out "0 documents" "list of a phase without documents"
  run --db "$docs_db" list --process 0
  expect_usage_error "list --process 0"
  run --db "$docs_db" list --phase
  expect_usage_error "list --phase without an id"
  run --db "$docs_db" --modules "$modules" show 3
  expect_rc 0 "show of a created order"
  expect_out "order 1001 \"Büro Müller\" (id 3" "show of a created order"
  expect_out "Schreibtisch" "show of a created order"
  run --db "$docs_db" --modules "$modules" rest-detail sales_sales 3
  expect_rc 0 "rest-detail"
  expect_out "sales_positions:" "rest-detail"
  expect_out '"Schreibtisch"' "rest-detail"
  expect_out "child_sales: 0 rows" "rest-detail"
  run --db "$docs_db" --modules "$modules" rest-detail sales_sales 3 --json
  expect_out '"title": "Büro Müller"' "rest-detail --json"
  expect_out '"child_sales": []' "rest-detail --json"
  run --db "$docs_db" --modules "$modules" rest-detail sales_sales 4242
  expect_rc 1 "rest-detail of a missing record"
  expect_err "table sales_sales has no record with id 4242" "rest-detail of a missing record"
  run --db "$docs_db" --modules "$modules" rest-detail no_table 3
  expect_usage_error "rest-detail of an unknown table"
  run --db "$docs_db" --modules "$modules" delete 3
  expect_rc 0 "delete"
  expect_out "deleted order 1001 (id 3) with 4 positions" "delete"
  run --db "$docs_db" --modules "$modules" show 3
  expect_rc 1 "show of a deleted order"
  run --db "$docs_db" --modules "$modules" delete 3
  expect_rc 1 "delete of a deleted order"
  expect_err "there is no sales document with id 3" "delete of a deleted order"
  run --db "$docs_db" --modules "$modules" check
  expect_rc 0 "check after delete"
  expect_out "2 documents" "check after delete"
  run --db "$docs_db" list
  expect_out "2 documents" "list after delete"

  run --db "$demo_db" --modules "$modules" calc "$work/nothing.json"
  expect_failure "calc of a missing file"
  expect_err "cannot read" "calc of a missing file"
  run --db "$demo_db" --modules "$work/modules" calc "$work/article.json"
  expect_failure "calc without the order module"
  expect_err "the order module is not loaded" "calc without the order module"

  # Documents that react. The demo's last step ran the workflow of phase 6 once; order 2 is closed
  # (phase 4) by now.
  run --db "$demo_db" workflows
  expect_rc 0 "workflows"
  expect_out 'workflow LIEFERUNG  "Lieferung eingetroffen"' "workflows"
  expect_out '"Lieferschein versenden"  SourceDBIDVar=SALESID_FOCUSED;ExecuteDeliveryVar=false' "workflows"
  expect_out "of workflow LIEFERUNG: done" "workflows"
  run --db "$demo_db" workflows --json
  expect_rc 0 "workflows --json"
  expect_out '"identifier": "LIEFERUNG"' "workflows --json"
  expect_out '"state": "GO"' "workflows --json"
  # set: a phase brings its answer and weighting; what is refused writes nothing.
  run --db "$demo_db" --modules "$modules" set 2 salesopyphaseid=1
  expect_rc 0 "set of the phase"
  expect_out 'salesopyphaseid: 4 -> 1 "Angebot"' "set of the phase"
  expect_out "offerresponsetypeid: 1 -> 0" "set of the phase"
  expect_out "salesopyweighting: 100 -> 25" "set of the phase"
  expect_out "no workflow started" "set of the phase"
  run --db "$demo_db" --modules "$modules" set 2 salesopyweighting=30 --json
  expect_rc 0 "set --json"
  expect_out '"salesopyweighting": 30.0' "set --json"
  run --db "$demo_db" --modules "$modules" set 2 salesopyweighting=abc title=nie
  expect_rc 1 "set of a value of the wrong type"
  expect_err "sales_sales.salesopyweighting: 'abc' is not a number; nothing was written" "set of a wrong value"
  for word in nan inf -inf; do
    run --db "$demo_db" --modules "$modules" set 2 saletotaloffer=1 salesopyweighting="$word"
    expect_rc 1 "set of a weighting $word"
    expect_err "sales_sales.salesopyweighting: '$word' is not a number; nothing was written" "set of $word"
  done
  # Whole numbers that stand for an enumeration are held to its values, as calc holds them.
  run --db "$demo_db" --modules "$modules" set 2 title=nie stockstateid=9
  expect_rc 1 "set of a stock state out of range"
  expect_err "sales_sales.stockstateid must be a stock state from 0 to 3, not 9; nothing was written" \
    "set of a stock state out of range"
  run --db "$demo_db" --modules "$modules" set 2 title=nie nosuchfield=1
  expect_rc 1 "set of an unknown field"
  expect_err "sales_sales has no field 'nosuchfield'; nothing was written" "set of an unknown field"
  run --db "$demo_db" --modules "$modules" show 2 --json
  grep -q '"title": "nie"' <<<"$out" && fail "a refused set wrote the title"
  grep -q '"salesopyweighting": 30.0' <<<"$out" || fail "set did not keep the weighting"
  run --db "$demo_db" --modules "$modules" set 2 title
  expect_usage_error "set without a value"
  run --db "$demo_db" --modules "$modules" set 4242 title=x
  expect_rc 1 "set of a missing document"
  expect_err "there is no sales document with id 4242" "set of a missing document"
  run --db "$demo_db" --modules "$modules" set 2 salesopyphaseid=4
  expect_out 'salesopyphaseid: 1 -> 4 "Abgeschlossen"' "set of the phase back"
  # The supplier's news move an order whose article is planned with the supplier; shipping moves it
  # to phase 6, whose workflow sends the delivery note.
  planned='{"header": {"title": "Geplant", "customerid": 1}, "positions": [{"articletype": 1, "descr": "Regalbrett",
    "taxrateid": 1, "amount": 4, "amountorder": 4, "price": 25, "partsettingsid": 4}]}'
  run_input "$planned" --db "$demo_db" --modules "$modules" create -
  expect_rc 0 "create of a planned order"
  planned_id=$(grep -o '(id [0-9]*)' <<<"$out" | grep -o '[0-9]*')
  run --db "$demo_db" --modules "$modules" show "$planned_id" --json
  position=$(grep -o '"id": [0-9]*' <<<"$out" | sed -n 2p | grep -o '[0-9]*')
  run --db "$demo_db" --modules "$modules" supplier-notify "$position" --ordered 2024-06-01 --price 12
  expect_rc 0 "supplier-notify ordered"
  expect_out "ordered 2024-06-01, confirmed -, shipped -" "supplier-notify ordered"
  expect_out "buy price 12.00 (incl. 14.28)" "supplier-notify ordered"
  expect_out 'phase: 1 "Angebot" -> 2 "Auftrag"' "supplier-notify ordered"
  expect_out "no workflow started" "supplier-notify ordered"
  uid=$(grep -o 'UID {[0-9A-F-]*}' <<<"$out" | grep -o '{.*}')
  [ -n "$uid" ] || fail "supplier-notify gave the position no global UID"
  run --db "$demo_db" --modules "$modules" supplier-notify "$uid" --ordered 2024-06-01 --shipped 2024-06-10 --json
  expect_rc 0 "supplier-notify shipped"
  expect_out '"phase_after": 6' "supplier-notify shipped"
  expect_out '"workflow": "LIEFERUNG"' "supplier-notify shipped"
  expect_out '"caption": "Lieferschein versenden"' "supplier-notify shipped"
  expect_out '"state": "done"' "supplier-notify shipped"
  run --db "$demo_db" --modules "$modules" show "$planned_id" --json
  grep -q '"deliverydate": null' <<<"$out" && fail "the workflow sent no delivery note"
  run --db "$demo_db" --modules "$modules" supplier-notify "{00000000-0000-0000-0000-000000000000}" --shipped 2024-06-10
  expect_rc 1 "supplier-notify of an unknown position"
  expect_err "nothing changed" "supplier-notify of an unknown position"
  run --db "$demo_db" --modules "$modules" supplier-notify "$uid" --shipped 10.06.2024
  expect_usage_error "supplier-notify with a date in another format"
  run --db "$demo_db" --modules "$modules" supplier-notify "$uid" --price nan
  expect_usage_error "supplier-notify with a price that is no number"
  # workflow run: one action on a document as the engine runs it.
  run --db "$demo_db" --modules "$modules" workflow run "Auftragsbestätigung drucken" "$planned_id"
  expect_rc 0 "workflow run"
  expect_out "of one action: done" "workflow run"
  run --db "$demo_db" --modules "$modules" workflow run "Rechnung erstellen" 1
  expect_rc 1 "workflow run of a function that fails"
  expect_out '"Rechnung erstellen": FAILED' "workflow run of a function that fails"
  expect_err "the task failed" "workflow run of a function that fails"
  run --db "$demo_db" --modules "$modules" workflow run "Nichts" "$planned_id"
  expect_rc 1 "workflow run of an unknown action"
  expect_err "no module offers the action 'Nichts'" "workflow run of an unknown action"
  run --db "$demo_db" --modules "$modules" workflow run "Nichts" 0
  expect_usage_error "workflow run of id 0"
else
  echo "note: no order module in '$modules'; demo, calc and show checks skipped"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all qxhost checks passed"
