// The card record: the split of an item text, the bytes written, and what a
// read of the card shows.
#include "CardFile.h"
#include "CardRecord.h"
#include "CardSim.h"
#include "CodePage.h"

#include <gtest/gtest.h>

using namespace tavo;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class CardRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CP936 is set before the first write so that each Chinese character is stored as two
        // bytes; the layout tests rely on this, for example the 4-byte length for 张三.
        SetCodePageName("CP936");
        m_card.Insert();
        // CheckCard fills m_reader with the handle that every later read and write uses. Because
        // this is an ASSERT in SetUp, the test stops here if the fresh card is not accepted.
        ASSERT_EQ(CheckCard(&m_reader, &m_status), CardCheck::Ok);
    }
    // Resets the code page name set in SetUp so that later tests do not inherit CP936.
    void TearDown() override { SetCodePageName(""); }

    QString Read()
    {
        // The sentinel shows whether ReadCardRecord wrote into text. A failed read is expected to
        // leave it alone, which is why the refused-transfer cases look for "<failed: unset>".
        QString text = QStringLiteral("unset");
        // Each of the three outcomes maps to a different string, so a single EXPECT_EQ checks both
        // the outcome and the text read.
        switch (ReadCardRecord(m_reader, &text)) {
        case CardRead::Record: return text;
        case CardRead::Empty: return QStringLiteral("<empty card>");
        case CardRead::Failed: return QStringLiteral("<failed: %1>").arg(text);
        }
        // Not reached for the three enumerators handled above; it only gives the function a return
        // on every path.
        return QString();
    }

    // Declared first so the card file exists and TAVO_CARD_READER is set before SetUp runs
    // CheckCard; the -1 values below are overwritten by that check.
    CardFile m_card;
    int m_reader = -1;
    int m_status = -1;
};

// The expected fields pin down the exact bracket search, malformed texts included. The comment
// after a case gives the reason for its expected values.
TEST(CardItemText, SplitsByBracketsAlone)
{
    struct Case { const char* text; const char* id; const char* name; const char* occupation; };
    const Case cases[] = {
        {"[12][张三][经理]", "12", "张三", "经理"},
        {"[5][a]b][c]", "5", "a", ""},   // a bracket in the name shifts the closers
        {"[7][][x]", "7", "", "x"},
        {"[8][n][]", "8", "n", ""},
        {"[9][[x]][y]", "9", "[x", "x]"}, // fields overlap: each kind is sought on its own
        {"[3][only]", "3", "only", ""},  // not a person item: the missing field is empty
    };
    for (const Case& c : cases) {
        const CardItemFields f = SplitCardItemText(U(c.text));
        // Each expectation streams the case's text, so a failure names the item that broke.
        EXPECT_EQ(f.id, U(c.id)) << c.text;
        EXPECT_EQ(f.name, U(c.name)) << c.text;
        EXPECT_EQ(f.occupation, U(c.occupation)) << c.text;
    }
}

// The cases show the parse: leading spaces and a sign are accepted, parsing stops at the first
// non-digit, text with no digits gives 0, and values past the int range clamp to its ends.
// -2147483647 - 1 is written this way because 2147483648 alone is not an int literal.
TEST(CardItemText, IdFieldReadsLikeADecimalNumber)
{
    struct Case { const char* text; int id; };
    const Case cases[] = {
        {"42", 42}, {"  42", 42}, {"+7", 7}, {"-1", -1}, {"12abc", 12}, {"", 0}, {"abc", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCardId(U(c.text)), c.id) << c.text;
}

// Only the low 12 bits of the id are stored, high byte first, in bytes 1 and 2. For example, 4095
// = 0x0FFF gives 0x0F 0xFF, while 4096 = 0x1000 keeps only zero bits and reads back as "0".
TEST_F(CardRecordTest, IdIsTwelveBitsBigEndian)
{
    struct Case { int id; int hi; int lo; const char* reads; };
    const Case cases[] = {
        {255, 0x00, 0xFF, "255"}, {256, 0x01, 0x00, "256"}, {4095, 0x0F, 0xFF, "4095"}, {4096, 0x00, 0x00, "0"},
        {1, 0x00, 0x01, "1"},
    };
    for (const Case& c : cases) {
        WriteCardRecord(m_reader, QStringLiteral("[%1][n][o]").arg(c.id), 0x00);
        // Bytes 1 to 3: the id's high and low bytes, then byte 3, which stays 0.
        EXPECT_EQ(m_card.At(1, 3), (std::vector<int>{c.hi, c.lo, 0})) << c.id;
        EXPECT_EQ(Read(), QString::fromLatin1(c.reads) + QStringLiteral(" n o")) << c.id;
    }
}

// Layout traced from the checks below: byte 0 is the marker, bytes 1-2 the id, byte 3 zero, byte 4
// the name length, bytes 5-20 the 16-byte name room, byte 21 the occupation length and bytes 22-37
// the occupation room. The record therefore ends before byte 38.
TEST_F(CardRecordTest, RecordLayoutOnAFreshCard)
{
    WriteCardRecord(m_reader, U("[300][张三][经理]"), 0x31);
    const QByteArray b = m_card.Bytes();
    // 300 = 0x12C gives the id bytes 0x01 0x2C. The 4 is the byte length of 张三 in CP936.
    EXPECT_EQ(m_card.At(0, 5), (std::vector<int>{0x31, 0x01, 0x2C, 0x00, 4}));
    EXPECT_EQ(b.mid(5, 4), ToAnsi(U("张三")));
    // The 12 unused bytes of the name room keep the card's 0xFF fill, because only the text's own
    // bytes are written.
    EXPECT_EQ(m_card.At(9, 12), std::vector<int>(12, 0xFF)) << "the rest of the room is not written";
    EXPECT_EQ(m_card.At(21, 1), (std::vector<int>{4}));
    EXPECT_EQ(b.mid(22, 4), ToAnsi(U("经理")));
    EXPECT_EQ(b.mid(26), QByteArray(8192 - 26, static_cast<char>(0xFF))) << "nothing past the record";
    EXPECT_EQ(Read(), U("300 张三 经理"));
}

// The return value tells whether the reader took the record. A 1024-byte card is not a 24C64, so
// the write is refused and leaves the card's bytes as they were; with no card at all the write
// also fails.
TEST_F(CardRecordTest, WriteSaysWhetherTheReaderTookTheRecord)
{
    EXPECT_TRUE(WriteCardRecord(m_reader, QStringLiteral("[1][a][b]"), 0x00));
    m_card.Insert('\0', 1024); // swapped for a card of another type
    EXPECT_FALSE(WriteCardRecord(m_reader, QStringLiteral("[2][a][b]"), 0x00));
    EXPECT_EQ(m_card.Bytes(), QByteArray(1024, '\0'));
    m_card.Remove();
    EXPECT_FALSE(WriteCardRecord(m_reader, QStringLiteral("[3][a][b]"), 0x00));
}

// Any read or write the reader refuses fails the whole operation; what the
// card is then taken for tells a card taken out from one that is in but
// takes no transfer.
TEST_F(CardRecordTest, ARefusedTransferFailsTheOperation)
{
    // This record is written before any fault is set up, so every case below starts from the same
    // bytes.
    WriteCardRecord(m_reader, QStringLiteral("[21][Ann][Chair]"), 0x00);
    const QByteArray before = m_card.Bytes();
    enum Op { kWrite, kClear, kRead };
    struct Case { const char* what; Op op; int nth; bool pull; CardCheck failure; };
    const Case cases[] = {
        {"write refused", kWrite, 1, false, CardCheck::WrongCard},
        {"write, card pulled at the third write", kWrite, 3, true, CardCheck::NoCard},
        {"write, last write refused", kWrite, 7, false, CardCheck::WrongCard},
        {"clear refused", kClear, 1, false, CardCheck::WrongCard},
        {"clear, card pulled", kClear, 1, true, CardCheck::NoCard},
        {"read refused", kRead, 1, false, CardCheck::WrongCard},
        {"read, card pulled after the id", kRead, 2, true, CardCheck::NoCard},
        {"read, occupation refused", kRead, 5, false, CardCheck::WrongCard},
    };
    for (const Case& c : cases) {
        // Restores the card first, since an earlier case may have pulled it or let part of a write
        // land.
        m_card.Replace(before);
        // Each iteration gets its own ReaderFault, so the transfer count starts again from 1. Its
        // destructor clears the hook at the end of the loop body.
        ReaderFault fault(ReaderFault::From(c.nth, c.pull, m_card));
        switch (c.op) {
        case kWrite: EXPECT_FALSE(WriteCardRecord(m_reader, QStringLiteral("[9][Bo][Aide]"), 0x00)) << c.what; break;
        case kClear: EXPECT_FALSE(ClearCardRecord(m_reader)) << c.what; break;
        case kRead: EXPECT_EQ(Read(), QStringLiteral("<failed: unset>")) << c.what; break;
        }
        // The failure kind depends on the card after the fault: NoCard when it was pulled,
        // WrongCard when it is still in but refused a transfer.
        EXPECT_EQ(CardFailure(m_reader), c.failure) << c.what;
        EXPECT_EQ(CardCheckMessage(c.failure),
                  c.pull ? QStringLiteral("Please insert card!")
                         : QStringLiteral("The card is error Or The insert card is incorrect!"));
        // A write refused at a later transfer may already have changed some bytes. The card is
        // therefore compared with before only for clear and read, or for a write refused at its
        // first transfer.
        if (c.pull) {
            EXPECT_FALSE(m_card.Present()) << c.what;
        } else if (c.op != kWrite || c.nth == 1) {
            EXPECT_EQ(m_card.Bytes(), before) << c.what;
        }
    }
    // With no fault active the same card can be cleared and reads as empty, so the reader works
    // again after the failures.
    m_card.Replace(before);
    EXPECT_TRUE(ClearCardRecord(m_reader));
    EXPECT_EQ(Read(), QStringLiteral("<empty card>"));
}

TEST_F(CardRecordTest, MarkerFollowsTheDownloadWay)
{
    // Download way 0 gives the marker 0x31 and way 1 gives 0x00; the marker is written as byte 0
    // of the record.
    EXPECT_EQ(CardMarkerForDownloadWay(0), 0x31);
    EXPECT_EQ(CardMarkerForDownloadWay(1), 0x00);
    for (unsigned char marker : {0x31, 0x00}) {
        WriteCardRecord(m_reader, QStringLiteral("[1][a][b]"), marker);
        EXPECT_EQ(m_card.At(0, 1), (std::vector<int>{marker}));
    }
}

TEST_F(CardRecordTest, ClearedCardReadsAsEmpty)
{
    // A zero-filled card makes the 0xFF bytes written by the clear stand out from the fill.
    m_card.Insert('\0');
    WriteCardRecord(m_reader, QStringLiteral("[9][a][b]"), 0x31);
    ClearCardRecord(m_reader);
    // Clearing writes 0xFF over exactly the 38 record bytes, 0 through 37.
    EXPECT_EQ(m_card.At(0, 38), std::vector<int>(38, 0xFF));
    EXPECT_EQ(m_card.At(38, 1), (std::vector<int>{0})) << "byte 38 is not part of the record";
    EXPECT_EQ(Read(), QStringLiteral("<empty card>"));
}

TEST_F(CardRecordTest, EmptyTextsReadAsBlanks)
{
    struct Case { const char* item; const char* reads; };
    // An empty name leaves two spaces between the id and the occupation. "[5][a]b][c]" splits to
    // an empty occupation, as in the split test.
    const Case cases[] = {
        {"[7][][经理]", "7  经理"},
        {"[7][王][]", "7 王 "},
        {"[5][a]b][c]", "5 a "},
    };
    for (const Case& c : cases) {
        WriteCardRecord(m_reader, U(c.item), 0x00);
        EXPECT_EQ(Read(), U(c.reads)) << c.item;
    }
}

TEST_F(CardRecordTest, LongerOlderRecordLeavesItsTailUnread)
{
    // Each write changes only the bytes of its own texts. The length bytes 2 and 1 make the read
    // stop before the leftover "cdefghij" and "123456789".
    WriteCardRecord(m_reader, U("[1][abcdefghij][0123456789]"), 0x00);
    WriteCardRecord(m_reader, U("[2][xy][z]"), 0x00);
    EXPECT_EQ(m_card.Bytes().mid(5, 10), QByteArray("xycdefghij"));
    EXPECT_EQ(m_card.Bytes().mid(22, 10), QByteArray("z123456789"));
    EXPECT_EQ(Read(), U("2 xy z"));
}

// Each text room holds 16 bytes, and a two-byte character is never split. Examples: 9 characters ×
// 2 = 18 bytes, cut to 8 characters = 16 bytes; 1 + 8×2 = 17 bytes, cut to 'a' plus 7 characters =
// 15 bytes; 17 single bytes, cut to 16.
TEST_F(CardRecordTest, LongTextsAreCutToTheirRoomAtACharacterBoundary)
{
    struct Case { const char* name; const char* occupation; int n; int m; const char* reads; };
    const Case cases[] = {
        // 18 bytes each: cut to 8 characters (16 bytes)
        {"一二三四五六七八九", "九八七六五四三二一", 16, 16, "1 一二三四五六七八 九八七六五四三二"},
        // 1 + 16 bytes: the last character would straddle the room's end
        {"a一二三四五六七八", "b", 15, 1, "1 a一二三四五六七 b"},
        // exactly 16 single bytes fit
        {"0123456789abcdef", "0123456789abcdefg", 16, 16, "1 0123456789abcdef 0123456789abcdef"},
    };
    for (const Case& c : cases) {
        // A fresh card for each case, so the byte 38 check sees the 0xFF fill and not an earlier
        // record.
        m_card.Insert();
        WriteCardRecord(m_reader, QStringLiteral("[1][%1][%2]").arg(U(c.name), U(c.occupation)), 0x00);
        EXPECT_EQ(m_card.At(4, 1), (std::vector<int>{c.n})) << c.name;
        EXPECT_EQ(m_card.At(21, 1), (std::vector<int>{c.m})) << c.name;
        EXPECT_EQ(m_card.At(38, 1), (std::vector<int>{0xFF})) << "nothing spills past the record";
        EXPECT_EQ(Read(), U(c.reads));
    }
}

TEST_F(CardRecordTest, CharactersTheCodePageLacksBecomeQuestionMarks)
{
    SetCodePageName("CP1252");
    WriteCardRecord(m_reader, U("[3][Zoë 张][x]"), 0x00);
    // Byte 4 holds the length 5 (Z, o, ë, space, ?). ë has a CP1252 byte, but 张 does not and is
    // stored as '?'.
    EXPECT_EQ(m_card.Bytes().mid(4, 6), QByteArray("\x05Zo\xEB ?"));
    EXPECT_EQ(Read(), U("3 Zoë ? x"));
}

TEST(CardCheckTest, ReaderCardAndTypeInThatOrder)
{
    // The checks run in a fixed order. Without a reader the result is NoReader whatever the card;
    // then a missing card gives NoCard, a card of the wrong size gives WrongCard, and an 8192-byte
    // card gives Ok.
    CardFile card;
    struct Case { const char* what; bool reader; int size; CardCheck check; const char* message; };
    const Case cases[] = {
        {"no reader", false, 8192, CardCheck::NoReader, "Can not find reader!"},
        {"no card", true, -1, CardCheck::NoCard, "Please insert card!"},
        {"wrong card", true, 2048, CardCheck::WrongCard, "The card is error Or The insert card is incorrect!"},
        {"24C64", true, 8192, CardCheck::Ok, ""},
    };
    for (const Case& c : cases) {
        if (c.reader) card.AttachReader(); else CardFile::DetachReader();
        // A size of -1 stands for "card taken out".
        if (c.size < 0) card.Remove(); else card.Insert('\0', c.size);
        // Starting both outputs at 7 shows which ones CheckCard writes. reader goes negative only
        // without a reader. status is 1 for no card and 0 for a card in, and it is left at 7 when
        // there is no reader.
        int reader = 7, status = 7;
        EXPECT_EQ(CheckCard(&reader, &status), c.check) << c.what;
        EXPECT_EQ(CardCheckMessage(c.check), QString::fromLatin1(c.message)) << c.what;
        EXPECT_EQ(reader < 0, !c.reader) << c.what;
        if (c.reader) EXPECT_EQ(status, c.size < 0 ? 1 : 0) << c.what;
        else EXPECT_EQ(status, 7) << "status is not asked without a reader";
    }
    // Checked on its own because none of the cases above produces ReaderError.
    EXPECT_EQ(CardCheckMessage(CardCheck::ReaderError), QStringLiteral("Reader connect error!"));
}

} // namespace
