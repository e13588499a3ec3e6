#pragma once
// The process-wide 8-bit code page of the units (wire, card and length checks).
// Set with the environment variable TAVO_CODEPAGE (an iconv name), default CP936.
// Characters the code page lacks become '?'.
#include <QByteArray>
#include <QString>

namespace tavo {

// The iconv name in force ("CP936" unless TAVO_CODEPAGE says otherwise).
QByteArray CodePageName();
// Overrides the code page for this process (tests); an empty name restores the setting.
void SetCodePageName(const QByteArray& name);

// The whole text in the code page, without terminator.
QByteArray ToAnsi(const QString& text);
// The text of 8-bit bytes in the code page. Bytes that do not decode become U+FFFD.
QString FromAnsi(const QByteArray& bytes);
// Number of bytes the text takes in the code page.
int AnsiLength(const QString& text);
// The text in the code page, cut to at most maxBytes at a character boundary.
QByteArray ToAnsiCut(const QString& text, int maxBytes);

// Converts the whole text and stores at most destSize bytes into dest; writes
// no terminating zero (callers zero-fill 2 * text.size() + 1 bytes first).
char* WideToAnsi(char* dest, const QString& text, int destSize);

} // namespace tavo
