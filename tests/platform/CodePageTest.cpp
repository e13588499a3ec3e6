/*
 * Checks conversion between QString and the code page set with SetCodePageName: a CP936 round
 * trip, '?' for characters the page lacks, byte-limited cuts that never split a double-byte
 * character, and WideToAnsi writing at most the given count with no terminator. Each test resets
 * the name at its end.
 */
#include "CodePage.h"

#include <gtest/gtest.h>

using namespace tavo;

TEST(CodePage, ConvertsBothWaysInCp936)
{
    SetCodePageName("CP936");
    const QString text = QString::fromUtf8("张三 Zhang");
    const QByteArray a = ToAnsi(text);
    // Two Chinese characters take two bytes each, and the space plus "Zhang" take one each: 4 + 6.
    EXPECT_EQ(a.size(), 4 + 6);
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 0xD5); // 张 = D5 C5
    EXPECT_EQ(static_cast<unsigned char>(a[1]), 0xC5);
    EXPECT_EQ(FromAnsi(a), text);
    SetCodePageName("");
}

TEST(CodePage, UnmappableBecomesQuestionMark)
{
    struct Case { const char* cp; const char* utf8; const char* expect; };
    const Case cases[] = {
        {"CP1252", "a\xE5\xBC\xA0" "b", "a?b"},        // a张b: no CJK in CP1252
        {"CP936", "x\xF0\x9F\x98\x80y", "x?y"},        // an emoji is one '?' (a surrogate pair)
        {"CP936", "", ""},
    };
    for (const Case& c : cases) {
        SetCodePageName(c.cp);
        EXPECT_EQ(ToAnsi(QString::fromUtf8(c.utf8)), QByteArray(c.expect)) << c.cp << " " << c.utf8;
    }
    SetCodePageName("");
}

TEST(CodePage, CutStaysOnCharacterBoundary)
{
    SetCodePageName("CP936");
    const QString nine = QString::fromUtf8("一二三四五六七八九"); // 18 bytes
    EXPECT_EQ(AnsiLength(nine), 18);
    // With 16 bytes, the cut falls between characters, so all 16 bytes are kept, which is eight
    // characters.
    EXPECT_EQ(ToAnsiCut(nine, 16).size(), 16);
    const QString mixed = QString::fromUtf8("a一二三四五六七八"); // 1 + 16 bytes
    // 16 bytes would end inside the eighth character, so the cut keeps 'a' and seven characters: 1
    // + 14 = 15.
    EXPECT_EQ(ToAnsiCut(mixed, 16).size(), 15); // never half a character
    EXPECT_EQ(ToAnsiCut(QStringLiteral("abc"), 0).size(), 0);
    SetCodePageName("");
}

TEST(CodePage, WideToAnsiWritesNoTerminator)
{
    SetCodePageName("CP936");
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // Three bytes are written, and buf[3] keeps its 'Z' filler.
    WideToAnsi(buf, QStringLiteral("abc"), 3);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("abcZ"));
    WideToAnsi(buf, QStringLiteral("abcdef"), 2); // at most destSize bytes
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("abcZ"));
    SetCodePageName("");
}
