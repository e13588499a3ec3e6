// The simulated reader: what the card file's presence and size mean, and that
// transfers touch only the addressed bytes of a 24C64 card.
#include "CardFile.h"
#include "CardSim.h"

#include <gtest/gtest.h>

namespace {

TEST(Reader, SettingAndFileDecideReaderCardAndType)
{
    CardFile card;
    struct Case { const char* what; bool reader; int size; int port; int status; bool is24C64; };
    const Case cases[] = {
        {"no setting", false, 8192, 100, -1, false},
        {"no file", true, -1, 100, 1, false},
        {"24C64 card", true, 8192, 100, 0, true},
        {"smaller card", true, 256, 100, 0, false},
        {"larger card", true, 8193, 100, 0, false},
        {"empty file", true, 0, 100, 0, false},
        {"serial port", true, 8192, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reader) card.AttachReader(); else CardFile::DetachReader();
        if (c.size < 0) card.Remove(); else card.Insert('\0', c.size);
        const int h = IC_InitComm(c.port);
        if (!c.reader || c.port != 100) {
            EXPECT_LT(h, 0);
            EXPECT_LT(IC_Status(h), 0);
            continue;
        }
        ASSERT_GE(h, 0);
        EXPECT_EQ(IC_InitComm(c.port), h) << "reopening gives the same handle";
        EXPECT_EQ(IC_Status(h), c.status);
        EXPECT_EQ(IC_Check_24C64(h) >= 0, c.is24C64);
    }
}

TEST(Reader, TransfersGoToTheAddressedBytes)
{
    CardFile card;
    card.Insert('\x11');
    const int h = IC_InitComm(100);
    ASSERT_EQ(IC_Check_24C64(h), 0);
    const unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(IC_Write(h, 8189, 3, data), 0);
    unsigned char back[4] = {9, 9, 9, 9};
    EXPECT_EQ(IC_Read(h, 8188, 4, back), 0);
    EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{0x11, 1, 2, 3}));
    EXPECT_EQ(card.Bytes().size(), 8192);

    // Past the end of the card: refused, nothing touched.
    EXPECT_LT(IC_Write(h, 8190, 3, data), 0);
    EXPECT_LT(IC_Read(h, 8192, 1, back), 0);
    EXPECT_EQ(card.Bytes().size(), 8192);
    EXPECT_EQ(card.At(8189, 3), (std::vector<int>{1, 2, 3}));
}

TEST(Reader, RefusesTransfersWithoutA24C64CardSetUp)
{
    CardFile card;
    const unsigned char data[2] = {0xAB, 0xCD};

    // Never checked since the reader was opened.
    card.Insert('\0');
    int h = IC_InitComm(100);
    EXPECT_LT(IC_Write(h, 0, 2, data), 0);
    EXPECT_EQ(card.At(0, 2), (std::vector<int>{0, 0}));

    // Checked, then the card is swapped for one of another type.
    ASSERT_EQ(IC_Check_24C64(h), 0);
    card.Insert('\0', 4096);
    EXPECT_LT(IC_Write(h, 0, 2, data), 0);
    EXPECT_EQ(card.Bytes(), QByteArray(4096, '\0'));

    // Checked, then the card is taken out: no file appears.
    card.Insert('\0');
    ASSERT_EQ(IC_Check_24C64(h), 0);
    card.Remove();
    EXPECT_LT(IC_Write(h, 0, 2, data), 0);
    EXPECT_FALSE(card.Present());

    // Another 24C64 card after the check is written (the reader stays set up).
    card.Insert('\0');
    EXPECT_EQ(IC_Write(h, 0, 2, data), 0);
    EXPECT_EQ(card.At(0, 2), (std::vector<int>{0xAB, 0xCD}));
}

TEST(Reader, BeepsOnlyOnAnOpenReader)
{
    CardFile card;
    const uint32_t before = IC_SimBeepCount();
    CardFile::DetachReader();
    EXPECT_LT(IC_DevBeep(IC_InitComm(100), 20), 0);
    EXPECT_EQ(IC_SimBeepCount(), before);
    card.AttachReader();
    card.Remove(); // the beeper needs no card
    EXPECT_EQ(IC_DevBeep(IC_InitComm(100), 20), 0);
    EXPECT_EQ(IC_SimBeepCount(), before + 1);
}

} // namespace
