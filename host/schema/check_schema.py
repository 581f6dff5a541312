#!/usr/bin/env python3
"""Consistency check of the table and seed files of this folder.

Usage: python3 check_schema.py [schema_dir]   (exit code 1 on any problem)
"""
import os
import re
import sys
from datetime import datetime

TYPES = {"string", "memo", "smallint", "integer", "word", "boolean", "float", "currency", "date",
         "time", "datetime", "timestamp", "autoinc", "largeint", "longword", "shortint", "byte",
         "guid", "blob"}
INT_TYPES = {"smallint", "integer", "word", "autoinc", "largeint", "longword", "shortint", "byte"}
NUM_TYPES = INT_TYPES | {"float", "currency"}
DATE_TYPES = {"date", "time", "datetime", "timestamp"}
SIMPLE_FLAGS = {"key", "visible", "shown", "nocopy", "indexed"}
NEVER_COLUMNS = {"@source_storage_dbid", "@number_circle_counter_value",
                 "sourceassignedglobalrecorduid", "qxxml_workflow"}
TWIN_SUFFIX = "_lc"
TWIN_TABLES = {"sales_sales", "sales_positions"}
STAMP_REQUIRED = {"sales_sales", "sales_positions", "sales_salesprocessfunctions"}
EMPTY_TEXT = '""'

problems = []


def problem(where, text):
    problems.append("%s: %s" % (where, text))


def data_lines(path):
    with open(path, encoding="utf-8") as fh:
        for no, line in enumerate(fh, 1):
            line = line.rstrip("\n").rstrip("\r")
            if not line.strip() or line.startswith("#"):
                continue
            yield no, line.split("\t")


def outside_tables(readme):
    """Backticked names listed under the README heading for outside host tables."""
    names, inside = set(), False
    with open(readme, encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("#"):
                inside = "outside" in line.lower()
                continue
            if inside:
                names.update(re.findall(r"^\s*[-*]\s+`([a-z0-9_]+)`", line))
    return names


def load_tables(folder):
    tables = {}
    for fn in sorted(os.listdir(folder)):
        if not fn.endswith(".tsv"):
            continue
        path = os.path.join(folder, fn)
        where = "tables/" + fn
        fields, name, seen_table = [], None, False
        for no, cols in data_lines(path):
            w = "%s:%d" % (where, no)
            if not seen_table:
                if cols[0] != "@table" or len(cols) != 3:
                    problem(w, "first line must be @table<TAB>name<TAB>caption")
                    break
                name, seen_table = cols[1], True
                if name + ".tsv" != fn:
                    problem(w, "table name %r does not match file name" % name)
                continue
            if cols[0] == "@view":
                if len(cols) != 2 or not cols[1].startswith("SELECT "):
                    problem(w, "@view needs exactly one value, a SELECT")
                continue
            if cols[0] in ("@formdesigner", "@script_namespace"):
                if len(cols) != 2 or not cols[1]:
                    problem(w, "%s needs exactly one value" % cols[0])
                continue
            if cols[0].startswith("@"):
                problem(w, "unknown directive %s" % cols[0])
                continue
            if len(cols) != 4 or not all(cols):
                problem(w, "field line needs 4 non-empty columns, has %d" % len(cols))
                continue
            fname, ftype, flags, caption = cols
            flag_list = [] if flags == "-" else flags.split(",")
            refs = [f[4:] for f in flag_list if f.startswith("ref=")]
            for f in flag_list:
                if f not in SIMPLE_FLAGS and not (f.startswith("ref=") and len(f) > 4):
                    problem(w, "unknown flag %r" % f)
            if ftype not in TYPES:
                problem(w, "unknown type %r" % ftype)
            if refs and ftype != "largeint":
                problem(w, "reference field %s must be largeint" % fname)
            if len(refs) > 1:
                problem(w, "more than one ref= on %s" % fname)
            if fname.lower() in NEVER_COLUMNS or fname.startswith("@"):
                problem(w, "%s must not be a column" % fname)
            fields.append({"name": fname, "type": ftype, "flags": flag_list,
                           "ref": refs[0] if refs else None, "where": w})
        if not seen_table:
            problem(where, "no @table line")
            continue
        names = [f["name"] for f in fields]
        for n in set(names):
            if names.count(n) > 1:
                problem(where, "field %s defined %d times" % (n, names.count(n)))
        keys = [f for f in fields if "key" in f["flags"]]
        if len(keys) != 1:
            problem(where, "%d key fields, expected exactly one" % len(keys))
        elif keys[0]["name"] != "id" or keys[0]["type"] != "autoinc":
            problem(where, "key must be id of type autoinc")
        if name in STAMP_REQUIRED and "lastchangedtsp" not in names:
            problem(where, "lastchangedtsp is required")
        if name == "sales_positions" and "salespositionid" in names:
            problem(where, "salespositionid must not be a column of the positions")
        if name == "sales_sales" and "salesid" in names:
            problem(where, "salesid must not be a column of the header")
        if name in TWIN_TABLES:
            for i, f in enumerate(fields):
                if f["type"] != "currency":
                    continue
                if f["name"].endswith(TWIN_SUFFIX):
                    base = f["name"][:-len(TWIN_SUFFIX)]
                    if i == 0 or fields[i - 1]["name"] != base:
                        problem(f["where"], "twin %s does not follow %s" % (f["name"], base))
                    continue
                nxt = fields[i + 1] if i + 1 < len(fields) else None
                if (not nxt or nxt["name"] != f["name"] + TWIN_SUFFIX
                        or nxt["type"] != "currency"):
                    problem(f["where"], "currency field %s lacks its twin right after it" % f["name"])
        tables[name] = fields
    return tables


def check_refs(tables, outside):
    for name, fields in tables.items():
        for f in fields:
            if f["ref"] and f["ref"] not in tables and f["ref"] not in outside:
                problem(f["where"], "ref target %s is neither a table nor listed in README" % f["ref"])


def check_value(w, field, value):
    t = field["type"]
    if value == "" or value == EMPTY_TEXT:
        if value == EMPTY_TEXT and t not in ("string", "memo", "guid"):
            problem(w, "empty text given for non-text field %s" % field["name"])
        return
    try:
        if t == "boolean":
            if value not in ("0", "1"):
                problem(w, "boolean %s must be 0 or 1" % field["name"])
        elif t in INT_TYPES:
            int(value)
        elif t in NUM_TYPES:
            float(value)
        elif t in DATE_TYPES:
            datetime.strptime(value, "%Y-%m-%d %H:%M:%S")
        elif t == "guid":
            if not re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", value):
                problem(w, "guid %s is not in {XXXXXXXX-...} form" % field["name"])
    except ValueError:
        problem(w, "value %r does not fit %s %s" % (value, t, field["name"]))


def check_seed(folder, tables):
    ids = {}
    pending_refs = []
    for fn in sorted(os.listdir(folder)):
        if not fn.endswith(".tsv"):
            continue
        where = "seed/" + fn
        lines = list(data_lines(os.path.join(folder, fn)))
        if len(lines) < 2 or lines[0][1][0] != "@table" or len(lines[0][1]) != 2:
            problem(where, "needs @table<TAB>name and a field-name line")
            continue
        name = lines[0][1][1]
        if name + ".tsv" != fn:
            problem(where, "table name %r does not match file name" % name)
        if name not in tables:
            problem(where, "table %s is not defined" % name)
            continue
        by_name = {f["name"]: f for f in tables[name]}
        header = lines[1][1]
        if "id" not in header:
            problem(where, "field-name line lacks id")
            continue
        for h in header:
            if h not in by_name:
                problem(where, "unknown field %s" % h)
        ids[name] = set()
        for no, cols in lines[2:]:
            w = "%s:%d" % (where, no)
            if len(cols) != len(header):
                problem(w, "%d cells, expected %d" % (len(cols), len(header)))
                continue
            row = dict(zip(header, cols))
            if not re.fullmatch(r"[1-9][0-9]*", row["id"]):
                problem(w, "id must be a positive integer")
                continue
            if row["id"] in ids[name]:
                problem(w, "duplicate id %s" % row["id"])
            ids[name].add(row["id"])
            for h, v in row.items():
                f = by_name.get(h)
                if not f:
                    continue
                check_value(w, f, v)
                if f["ref"] and v not in ("", "0") and not v.startswith("-"):
                    pending_refs.append((w, h, f["ref"], v))
    for w, h, target, v in pending_refs:
        if target in ids and v not in ids[target]:
            problem(w, "%s = %s has no row in seeded %s" % (h, v, target))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    tables = load_tables(os.path.join(folder, "tables"))
    check_refs(tables, outside_tables(os.path.join(folder, "README.md")))
    check_seed(os.path.join(folder, "seed"), tables)
    for p in problems:
        print(p)
    print("%d tables, %d problems" % (len(tables), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
