#pragma once
// The person record on an IC card (38 bytes at offset 0) and the card
// operations built on the reader library's calls.
//
//   0      marker: 0x31 for a conference that downloads pictures, else 0x00
//   1..2   person id, 12 bits big-endian (byte 1 = 0xFF: an empty card)
//   3      0x00
//   4      n, 5..20  name (n bytes, at most 16)
//   21     m, 22..37 occupation (m bytes, at most 16)
#include <QByteArray>
#include <QString>
#include <vector>

namespace tavo {

constexpr int kCardRecordBytes = 38;
constexpr int kCardTextRoom = 16;
constexpr int kCardReaderPort = 100; // the USB reader
constexpr int kCardBeep = 20;

// The three fields of a person item's text "[id][name][occupation]": each '['
// is sought after the previous '[', each ']' after the previous ']'.
struct CardItemFields {
    QString id;
    QString name;
    QString occupation;
};
CardItemFields SplitCardItemText(const QString& itemText);

// The id field in the code page read as a decimal number: leading blanks and a
// sign allowed, stops at the first non-digit, 0 without digits.
int ParseCardId(const QString& idField);

// The marker byte for a conference's download way (0 pictures, 1 text).
unsigned char CardMarkerForDownloadWay(int downloadWay);

// One write of the record: bytes at a card offset.
struct CardWrite {
    int offset;
    QByteArray bytes;
    bool operator==(const CardWrite&) const = default;
};
// The writes that put the person of an item text on a card, in order. Texts
// are cut to 16 bytes at a character boundary so that neither runs into the
// next field; room bytes after a text are left as they are.
std::vector<CardWrite> CardRecordWrites(const QString& itemText, unsigned char marker);

// Outcome of the reader check that begins every card operation.
enum class CardCheck { Ok, NoReader, ReaderError, NoCard, WrongCard };
// Opens the reader and checks it, the card and its type. Stores the handle and
// the status as the reader returned them.
CardCheck CheckCard(int* reader, int* status);
// The message for a failed check (empty for Ok).
QString CardCheckMessage(CardCheck check);

// The record writes on an open reader (no beep); false when the reader
// refused one (the card was taken out or is of another type).
bool WriteCardRecord(int reader, const QString& itemText, unsigned char marker);
// 38 bytes of 0xFF over the record; false when the reader refused the write.
bool ClearCardRecord(int reader);
// Reads the record as "id name occupation" into text (only for Record).
enum class CardRead { Record, Empty, Failed };
CardRead ReadCardRecord(int reader, QString* text);
// What a card that refused a read or a write is taken for, so that every
// card operation reports it alike: NoCard when it has been taken out, else
// WrongCard.
CardCheck CardFailure(int reader);
void CardBeep(int reader);

} // namespace tavo
