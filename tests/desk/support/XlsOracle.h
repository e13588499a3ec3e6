#pragma once
// Independent .xls readers and writers for tests: xlrd and xlwt under the
// system's own Python, and gnumeric's ssconvert. Never used by the program.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tavo::testxls {

// Whether the tool is there (tests skip what they cannot check).
bool HaveXlrd();
bool HaveXlwt();
bool HaveSsconvert();

// Writes an .xls with xlwt from {"sheets": [{"name": .., "cells": [[row, col, value], ..]}]};
// a value is a number, a text or {"date": [y, m, d]}.
bool WriteWithXlwt(const QJsonObject& spec, const QString& xlsPath, QString* error);
// Writes an .xls with ssconvert from CSV text (UTF-8); the one sheet gets sheetName.
bool WriteWithSsconvert(const QByteArray& csv, const QString& sheetName, const QString& xlsPath,
                        QString* error);
// Every sheet as xlrd reads it: [{"name", "nrows", "ncols", "rows": [[[ctype, value], ..], ..]}].
// xlrd cell types: 0 empty, 1 text, 2 number, 3 date, 4 boolean, 5 error, 6 blank.
QJsonArray ReadWithXlrd(const QString& xlsPath, QString* error);
// The first sheet as ssconvert's CSV (UTF-8).
QByteArray ReadWithSsconvert(const QString& xlsPath, QString* error);

} // namespace tavo::testxls
