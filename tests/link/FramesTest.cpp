/*
 * Checks the frame builders against exact wire bytes, written as hex: control and unit frames, the
 * move-effect byte, text frames, person records and data blocks. Each test runs a table of rows
 * and labels any failure with the row's text. Text and person frames are also built by
 * CConference's fillers into a plain buffer, which must match the frames builders byte for byte.
 * The person test sets a code page first, because its 16-byte fields are counted in that page's
 * bytes.
 */
#include "CodePage.h"
#include "Conference.h"
#include "Frames.h"

#include <gtest/gtest.h>

namespace {
// Turns a readable hex string into the bytes expected on the wire.
QByteArray Hex(const char* h) { return QByteArray::fromHex(h); }
}

TEST(Frames, ControlFramesCarryGroupCommandAndUnitId)
{
    struct Row { QByteArray frame; const char* expect; const char* what; };
    // Every frame starts with a length equal to its size minus 2 (8 bytes, so 0006) and ends with
    // FC FC. In unit frames, byte 4 holds unit bits 8..11 in its high nibble and the value in its
    // low nibble, and byte 5 holds the unit's low byte. For example, 0x1A5 with value 1 gives 11
    // A5, and 0x1FA5 keeps only 0xFA5, giving F0 A5.
    const Row rows[] = {
        {frames::Control(0x00, 0x03, 0x00), "000600000300fcfc", "config end"},
        {frames::Control(0x01, 0x61, 0x07), "000600016107fcfc", "clear card"},
        {frames::Control(0x01, 0x61, 0x08), "000600016108fcfc", "save card"},
        {frames::Control(0x00, 0x0E, 0x00), "000600000e00fcfc", "heartbeat"},
        {frames::UnitControl(0x0C, 0x1A5, 1), "0006000c11a5fcfc", "open 0x1A5"},
        {frames::UnitControl(0x0C, 0x1A5, 0), "0006000c10a5fcfc", "close 0x1A5"},
        {frames::UnitControl(0x20, 0x1A5, 0), "0006002010a5fcfc", "check 0x1A5"},
        {frames::UnitControl(0x0F, 0x105, 0), "0006000f1005fcfc", "handle apply 0x105"},
        {frames::UnitControl(0x0F, 0x105, 1), "0006000f1105fcfc", "apply ack 0x105"},
        {frames::UnitControl(0x0F, 7, 2), "0006000f0207fcfc", "withdraw ack 7"},
        {frames::UnitControl(0x20, 0x1FA5, 0), "00060020f0a5fcfc", "only 12 bits travel"},
        {frames::UnitControl(0x20, 0x1000, 0), "000600200000fcfc", "4096 wraps to 0"},
        {frames::UnitControl(0x20, 4095, 0), "00060020f0fffcfc", "4095 whole"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.frame, Hex(r.expect)) << r.what;
}

TEST(Frames, MoveEffectMapping)
{
    const int rows[][2] = {{0, 3}, {1, 5}, {2, 4}, {7, 4}, {-1, 4}};
    // 0 maps to 3 and 1 maps to 5; 2 and any other value, negatives included, map to 4.
    for (const auto& r : rows) EXPECT_EQ(frames::MoveEffectByte(r[0]), r[1]) << r[0];
}

TEST(Frames, TextFramesArePaddedToEvenAndAddressed)
{
    struct Row { int unit; QByteArray text; const char* expect; const char* what; };
    const Row rows[] = {
        {0x0102, "ab", "000801000102" "6162" "fcfc", "even length, no pad"},
        {0x0102, "abc", "000a01000102" "61626320" "fcfc", "odd length gets one space"},
        {0, "ab", "00080100ffff" "6162" "fcfc", "all units"},
        {5, "", "000601000005" "fcfc", "empty text"},
        {5, QByteArray("ab\0cd", 5), "000801000005" "6162" "fcfc", "stops at the terminator"},
    };
    // An odd text gets one trailing space (0x20) so the frame stays even. Unit 0 goes out as FF
    // FF, and the text ends at the first NUL.
    for (const Row& r : rows) {
        EXPECT_EQ(frames::Text(r.unit, r.text), Hex(r.expect)) << r.what;
        // The member builder fills a zeroed buffer the same way.
        const QByteArray want = Hex(r.expect);
        QByteArray buf(want.size(), '\0');
        // The filler takes the length field, which is the frame size minus 2, the same number the
        // frame's first two bytes carry.
        CConference::FillTextFrame(r.unit, reinterpret_cast<unsigned char*>(buf.data()), r.text.constData(), want.size() - 2);
        EXPECT_EQ(buf, want) << r.what;
    }

    // A text longer than the frame it is given: the builder writes the frame
    // and not one byte past it.
    struct Cut { QByteArray text; int lengthField; const char* expect; const char* what; };
    // With a length field of 8, the 6 bytes of header and trailer leave room for 2 bytes of text,
    // so "abcdef" becomes "ab". A field of 4 cannot even hold the header and trailer, so the
    // buffer stays zero.
    const Cut cuts[] = {
        {"abcdef", 8, "000801000005" "6162" "fcfc", "cut to the frame's two bytes"},
        {"abcdefg", 10, "000a01000005" "61626364" "fcfc", "odd text cut to an even frame, no pad"},
        {"abc", 6, "000601000005" "fcfc", "no room for text"},
        {"abc", 4, "000000000000", "a length field too short for the frame fills nothing"},
    };
    for (const Cut& c : cuts) {
        const QByteArray want = Hex(c.expect);
        QByteArray buf(want.size(), '\0');
        // Guard bytes after the frame show whether the filler wrote past the length it was given.
        buf += QByteArray(16, char(0xEE)); // past the frame
        CConference::FillTextFrame(5, reinterpret_cast<unsigned char*>(buf.data()), c.text.constData(), c.lengthField);
        EXPECT_EQ(buf.left(want.size()), want) << c.what;
        EXPECT_EQ(buf.mid(want.size()), QByteArray(16, char(0xEE))) << c.what;
    }
}

TEST(Frames, PersonRecordFieldsAreSixteenBytesCutAtCharacterBoundaries)
{
    tavo::SetCodePageName("CP936");
    struct Row { QString name; QString occupation; QByteArray nameField; QByteArray occField; const char* what; };
    const QString han8 = QString::fromUtf8("一二三四五六七八");      // 16 bytes in CP936
    const QString han9 = QString::fromUtf8("一二三四五六七八九");    // 18 bytes
    // In CP936 each of these characters takes 2 bytes. With "a" the text is 17 bytes, so the
    // eighth character would straddle the 16-byte limit and is dropped, leaving 15 bytes and a
    // zero.
    const QString mixed = QStringLiteral("a") + han8;                 // 17 bytes: the last character does not fit
    const Row rows[] = {
        {"0123456789abcdef", "", "0123456789abcdef", "", "16 bytes fill the field with no zero"},
        {"0123456789abcdefXYZ", "x", "0123456789abcdef", "x", "longer text is cut to 16"},
        {"", "", "", "", "empty stays zero"},
        {han8, han9, tavo::ToAnsi(han8), tavo::ToAnsi(han8), "double-byte text cut after 8 characters"},
        {mixed, "", tavo::ToAnsi(QStringLiteral("a") + han8.left(7)), "", "no half character at the end"},
    };
    for (const Row& r : rows) {
        CPerson p;
        p.m_nPersonId = 0x0203;
        p.m_strName = r.name;
        p.m_strOccupation = r.occupation;
        // Length 0x26 is 38, the 40-byte record minus 2. The layout is 2 length bytes, type 03,
        // 00, id 02 03, two zero-padded 16-byte fields and FC FC.
        QByteArray want = Hex("0026" "03" "00" "0203");
        want += r.nameField.leftJustified(16, '\0');
        want += r.occField.leftJustified(16, '\0');
        want += Hex("fcfc");
        EXPECT_EQ(frames::Person(p), want) << r.what;
        unsigned char buf[40] = {};
        CConference::FillPersonFrame(p, buf);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), 40), want) << r.what;
    }
    tavo::SetCodePageName(QByteArray());
}

TEST(Frames, BlockFramesCarryTargetNumberAndBytes)
{
    const unsigned char data[3] = {0xAA, 0xBB, 0xCC};
    struct Row { unsigned char type; int target; int blockNo; const char* expect; const char* what; };
    // Block layout is length, type, 00, target, block number, data, FC FC. Target 0 becomes FF FF
    // only for message blocks; name blocks keep 0000.
    const Row rows[] = {
        {frames::kMessageBlock, 0, 2, "000b" "0800" "ffff" "0002" "aabbcc" "fcfc", "message to all is FF FF"},
        {frames::kMessageBlock, 9, 0, "000b" "0800" "0009" "0000" "aabbcc" "fcfc", "message to one unit"},
        {frames::kNameBlock, 0, 13, "000b" "0600" "0000" "000d" "aabbcc" "fcfc", "name block keeps target 0"},
        {frames::kOccupationBlock, 0x1A5, 1, "000b" "0700" "01a5" "0001" "aabbcc" "fcfc", "occupation block"},
    };
    for (const Row& r : rows) EXPECT_EQ(frames::Block(r.type, r.target, r.blockNo, data, 3), Hex(r.expect)) << r.what;

    // A full-size block of 150 bytes, and lengths that cannot be framed.
    const QByteArray big(150, char(0x5A));
    // 150 data bytes plus 10 framing bytes make 160, with length 0x9E (158) and the data starting
    // at offset 8.
    const QByteArray f = frames::Block(frames::kNameBlock, 1, 0, reinterpret_cast<const unsigned char*>(big.constData()), 150);
    ASSERT_EQ(f.size(), 160);
    EXPECT_EQ(f.left(2), Hex("009e"));
    EXPECT_EQ(f.mid(8, 150), big);
    // A negative length, a length of 1015 or null data each give an empty frame instead of a
    // partial one.
    EXPECT_TRUE(frames::Block(frames::kNameBlock, 1, 0, data, -1).isEmpty());
    EXPECT_TRUE(frames::Block(frames::kNameBlock, 1, 0, data, 1015).isEmpty());
    EXPECT_TRUE(frames::Block(frames::kNameBlock, 1, 0, nullptr, 3).isEmpty());
}
