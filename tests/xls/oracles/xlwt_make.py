# Writes an .xls file with xlwt (an independent writer) from a JSON description:
# {"sheets": [{"name": ..., "cells": [[row, col, value], ...]}]}; a value is a
# number, a text, {"date": [y, m, d]}, or {"number": n, "format": "0%"} (a number
# shown with that number format).
import datetime
import json
import sys

import xlwt

spec = json.load(open(sys.argv[1], encoding="utf-8"))
book = xlwt.Workbook(encoding="utf-8")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for s in spec["sheets"]:
    sheet = book.add_sheet(s["name"])
    for row, col, value in s["cells"]:
        if isinstance(value, dict) and "date" in value:
            sheet.write(row, col, datetime.date(*value["date"]), date_style)
        elif isinstance(value, dict) and "number" in value:
            sheet.write(row, col, value["number"], xlwt.easyxf(num_format_str=value["format"]))
        else:
            sheet.write(row, col, value)
book.save(sys.argv[2])
