# Writes seed inputs for the .xls fuzz target into the folder given: whole
# files made by xlwt, and their workbook streams on their own.
import datetime
import os
import sys

import xlwt
from xlrd import compdoc

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def book(name, rows, sheet="Sheet1", extra_sheet=False):
    b = xlwt.Workbook(encoding="utf-8")
    if extra_sheet:
        b.add_sheet("Other").write(0, 0, "x")
    s = b.add_sheet(sheet)
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if isinstance(v, datetime.date):
                s.write(r, c, v, date)
            elif v is not None:
                s.write(r, c, v)
    path = os.path.join(out, name + ".xls")
    b.save(path)
    with open(path, "rb") as f:
        stream = compdoc.CompDoc(f.read()).get_named_stream("Workbook")
    with open(os.path.join(out, name + ".stream"), "wb") as f:
        f.write(stream)


header = ["ID", "Name", "Occupation", "Seat number"]
book("persons", [header, [1, "Ann", "Chair", "A1"], [2, "张三", "经理", None], [3.9, "Bob", "Clerk", 12]])
book("values", [header, [-5, "a", "b"], [0.5, "c", "d"], [1e12, "e", "f"], [datetime.date(2024, 3, 5), "g", "h"]])
book("long", [header] + [[i, "名字%d" % i + "x" * (i % 50), "Occ", "S"] for i in range(1, 400)], extra_sheet=True)
book("split", [header, [1, "\u4e00" * 5000, "y" * 3000, "z"], [2, "after", "split", ""]])
book("other", [["only one cell"]], sheet="Persons")
