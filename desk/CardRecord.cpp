/*
 * Turns a person item's bracketed text into the writes of a card record and reads a record back,
 * on top of the reader library. A card operation starts with CheckCard. It opens the reader and
 * leaves the handle for the writes, clear, read and beep that follow. When one of those is
 * refused, CardFailure tells a removed card from a wrong one. Texts pass through the code page in
 * both directions.
 */
#include "CardRecord.h"

#include "CodePage.h"
#include "dcic32.h"

#include <climits>

namespace tavo {
namespace {

// The text between an opening and a closing bracket; empty when either is
// missing or the closing one comes first.
QString Field(const QString& text, qsizetype open, qsizetype close)
{
    // For example, open 0 and close 3 in "[42]" give "42"; adjacent brackets give nothing.
    if (open < 0 || close < 0 || close - open - 1 <= 0) return QString();
    return text.mid(open + 1, close - open - 1);
}

QByteArray Byte(unsigned v)
{
    return QByteArray(1, static_cast<char>(v & 0xFF));
}

const unsigned char* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// n bytes at offset as text, up to the first zero byte; false when the
// reader refused the read.
bool ReadText(int reader, int offset, int n, QString* text)
{
    // The extra zero byte ends the text even when all n bytes are non-zero.
    QByteArray buf(n + 1, '\0');
    if (IC_Read(reader, static_cast<uint16_t>(offset), static_cast<uint16_t>(n),
                reinterpret_cast<unsigned char*>(buf.data())) < 0)
        return false;
    *text = FromAnsi(QByteArray(buf.constData())); // stops at the first zero
    return true;
}

bool ReadByte(int reader, int offset, int* value)
{
    unsigned char b = 0;
    if (IC_Read(reader, static_cast<uint16_t>(offset), 1, &b) < 0) return false;
    *value = b;
    return true;
}

} // namespace

CardItemFields SplitCardItemText(const QString& itemText)
{
    CardItemFields f;
    QString* fields[] = {&f.id, &f.name, &f.occupation};
    qsizetype open = -1;
    qsizetype close = -1;
    for (QString* field : fields) {
        // Each search starts just past the previous bracket of the same kind, so "[1][Ann][Cook]"
        // gives "1", "Ann" and "Cook"; after a missing bracket the remaining fields stay empty.
        open = itemText.indexOf(QLatin1Char('['), open + 1);
        close = itemText.indexOf(QLatin1Char(']'), close + 1);
        *field = Field(itemText, open, close);
        if (open < 0 || close < 0) break;
    }
    return f;
}

int ParseCardId(const QString& idField)
{
    const QByteArray a = ToAnsi(idField);
    qsizetype i = 0;
    while (i < a.size() && (a[i] == ' ' || (a[i] >= '\t' && a[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) negative = a[i++] == '-';
    long long v = 0;
    for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i) {
        v = v * 10 + (a[i] - '0');
        // Stopping once past INT_MAX+1 keeps v from overflowing on long digit runs; INT_MAX+1
        // itself is allowed so "-2147483648" yields INT_MIN.
        if (v > static_cast<long long>(INT_MAX) + 1) break; // saturates below
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

unsigned char CardMarkerForDownloadWay(int downloadWay)
{
    return downloadWay == 0 ? 0x31 : 0x00;
}

std::vector<CardWrite> CardRecordWrites(const QString& itemText, unsigned char marker)
{
    const CardItemFields f = SplitCardItemText(itemText);
    // A negative id wraps to unsigned; only its low 12 bits reach the card.
    const unsigned id = static_cast<unsigned>(ParseCardId(f.id));
    const QByteArray name = ToAnsiCut(f.name, kCardTextRoom);
    const QByteArray occupation = ToAnsiCut(f.occupation, kCardTextRoom);
    // Byte 1 takes bits 8..11 and byte 2 bits 0..7, so id 300 gives 0x01 0x2C; the 0x0F mask keeps
    // byte 1 from ever being 0xFF, the empty mark.
    QByteArray idBytes = Byte((id >> 8) & 0x0F);
    idBytes += Byte(id);
    // The length bytes are the cut byte counts, so each is at most 16.
    return {
        {0, Byte(marker)},
        {1, idBytes},
        {3, Byte(0)},
        {4, Byte(static_cast<unsigned>(name.size()))},
        {5, name},
        {21, Byte(static_cast<unsigned>(occupation.size()))},
        {22, occupation},
    };
}

CardCheck CheckCard(int* reader, int* status)
{
    *reader = IC_InitComm(kCardReaderPort);
    if (*reader < 0) return CardCheck::NoReader;
    *status = IC_Status(*reader);
    if (*status < 0) return CardCheck::ReaderError;
    // Status 1 means no card; any other non-negative status goes on to the type check, which also
    // sets the reader up for the card.
    if (*status == 1) return CardCheck::NoCard;
    if (IC_Check_24C64(*reader) < 0) return CardCheck::WrongCard;
    return CardCheck::Ok;
}

QString CardCheckMessage(CardCheck check)
{
    switch (check) {
    case CardCheck::Ok: return QString();
    case CardCheck::NoReader: return QStringLiteral("Can not find reader!");
    case CardCheck::ReaderError: return QStringLiteral("Reader connect error!");
    case CardCheck::NoCard: return QStringLiteral("Please insert card!");
    case CardCheck::WrongCard: return QStringLiteral("The card is error Or The insert card is incorrect!");
    }
    return QString();
}

bool WriteCardRecord(int reader, const QString& itemText, unsigned char marker)
{
    // Stops at the first refused write, which can leave a partly written record.
    for (const CardWrite& w : CardRecordWrites(itemText, marker))
        if (IC_Write(reader, static_cast<uint16_t>(w.offset), static_cast<uint16_t>(w.bytes.size()), Bytes(w.bytes)) < 0)
            return false;
    return true;
}

bool ClearCardRecord(int reader)
{
    const QByteArray ff(kCardRecordBytes, static_cast<char>(0xFF));
    return IC_Write(reader, 0, kCardRecordBytes, Bytes(ff)) >= 0;
}

CardRead ReadCardRecord(int reader, QString* text)
{
    unsigned char id[2] = {0, 0};
    if (IC_Read(reader, 1, 2, id) < 0) return CardRead::Failed;
    // Only the high id byte decides emptiness, and ClearCardRecord's 0xFF fill sets it.
    if (id[0] == 0xFF) return CardRead::Empty;
    int n = 0;
    int m = 0;
    QString name;
    QString occupation;
    if (!ReadByte(reader, 4, &n) || !ReadText(reader, 5, n, &name) || !ReadByte(reader, 21, &m) ||
        !ReadText(reader, 22, m, &occupation))
        return CardRead::Failed;
    *text = QString::number(id[0] * 256 + id[1]) + QLatin1Char(' ') + name + QLatin1Char(' ') + occupation;
    return CardRead::Record;
}

CardCheck CardFailure(int reader)
{
    // Any status other than 1, a reader error included, is reported as a wrong card.
    return IC_Status(reader) == 1 ? CardCheck::NoCard : CardCheck::WrongCard;
}

void CardBeep(int reader)
{
    IC_DevBeep(reader, kCardBeep);
}

} // namespace tavo
