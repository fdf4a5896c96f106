#!/usr/bin/env python3
"""Reads `qpdf --json --json-key=acroform` on stdin and prints, per field, the
facts that `pdfprobe fields` prints too, in its line format. qpdf lists one entry
per widget: a field's entries are joined, its pages collected."""
import json
import sys


def text(value):
    """A qpdf string ("u:text" or "/Name") as plain text."""
    if value.startswith("u:"):
        return value[2:]
    if value.startswith("/"):
        return value[1:]
    return value


fields = {}
for entry in json.load(sys.stdin)["acroform"]["fields"]:
    name = entry["fullname"]
    field = fields.setdefault(name, {"entry": entry, "pages": set()})
    if entry["pageposfrom1"] > 0:
        field["pages"].add(entry["pageposfrom1"])

for name, field in fields.items():
    entry = field["entry"]
    value = entry["value"]
    if value is None:
        values = []
    elif isinstance(value, list):
        values = [text(v) for v in value]
    else:
        values = [text(value)]
    print("field: " + json.dumps(name, ensure_ascii=False))
    print("ft: " + entry["fieldtype"].lstrip("/"))
    print("flags: %d" % entry["fieldflags"])
    print("value: " + (json.dumps(values[0], ensure_ascii=False) if values else "null"))
    print("values: " + json.dumps(values, ensure_ascii=False))
    if entry["choices"]:
        print("choices: " + json.dumps(entry["choices"], ensure_ascii=False))
    print("pages: " + " ".join(str(p) for p in sorted(field["pages"])))
