"""Reads a CSV file the way other tools do (Python's csv module, "utf-8-sig")
and prints its rows as JSON: the header cells as text, every other cell as a
number (null for an empty cell), so that a test can compare them."""
import csv
import json
import sys


def cell(text):
    return None if text == "" else float(text)


with open(sys.argv[1], encoding="utf-8-sig", newline="") as handle:
    rows = list(csv.reader(handle))
print(json.dumps({"header": rows[0], "rows": [[cell(c) for c in row] for row in rows[1:]]}))
