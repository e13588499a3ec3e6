/*
 * Builds the byte frames sent to a conference host: a big-endian count of the bytes that follow, a
 * type, a group or zero byte, a body and FC FC. Text and Person allocate a zeroed frame and let
 * FillText or FillPerson write into it; Control, UnitControl and Block build their frames
 * directly.
 */
#include "Frames.h"

#include "CodePage.h"
#include "Conference.h"

#include <cstring>

namespace frames {

namespace {
void Put16(unsigned char* p, int v)
{
    p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

QByteArray Bytes(const unsigned char* p, int n) { return QByteArray(reinterpret_cast<const char*>(p), n); }
} // namespace

QByteArray Control(unsigned char group, unsigned char command, unsigned char argument)
{
    const unsigned char f[kControlSize] = {0x00, 0x06, kControl, group, command, argument, 0xFC, 0xFC};
    return Bytes(f, kControlSize);
}

unsigned char UnitHigh(int unitId, int code)
{
    // Only bits 8-11 of the id reach the high half, so ids above 4095 wrap; unit 291 (0x123) with
    // code 1 gives 0x11 here, and UnitLow gives 0x23.
    return static_cast<unsigned char>((((unitId >> 8) & 0x0F) << 4) | (code & 0x0F));
}

unsigned char UnitLow(int unitId) { return static_cast<unsigned char>(unitId & 0xFF); }

QByteArray UnitControl(unsigned char group, int unitId, int code)
{
    return Control(group, UnitHigh(unitId, code), UnitLow(unitId));
}

unsigned char MoveEffectByte(int storedEffect)
{
    switch (storedEffect) {
    case 0: return 3;
    case 1: return 5;
    default: return 4;
    }
}

void FillText(int unitId, unsigned char* buffer, const char* text, int s, int lengthField)
{
    // t is the text area between the 6-byte head and the closing FC FC. A text shorter than the
    // area gets a space in the area's last byte, and any bytes between stay zero from the zeroed
    // buffer; "abc" with lengthField 10 gives 00 0A 01 00, the two id bytes, a b c, 20, FC FC.
    const int t = lengthField - 6;
    Put16(buffer, lengthField);
    buffer[2] = kText;
    buffer[3] = 0x00;
    Put16(buffer + 4, unitId == 0 ? 0xFFFF : unitId);
    if (s > 0) std::memcpy(buffer + 6, text, static_cast<size_t>(s));
    if (s < t) buffer[6 + t - 1] = 0x20;
    buffer[6 + t] = 0xFC;
    buffer[7 + t] = 0xFC;
}

QByteArray Text(int unitId, const QByteArray& ansiText)
{
    const int s = static_cast<int>(qstrnlen(ansiText.constData(), static_cast<uint>(ansiText.size())));
    const int t = (s % 2) ? s + 1 : s;
    if (t + 6 > 0xFFFF) return QByteArray(); // would not fit the length field
    QByteArray out(t + 8, '\0');
    FillText(unitId, reinterpret_cast<unsigned char*>(out.data()), ansiText.constData(), s, t + 6);
    return out;
}

void FillPerson(const CPerson& person, unsigned char* buffer)
{
    // 38 bytes follow the length: the id, the name at offset 6, the occupation at 22, then FC FC
    // at 38. A field shorter than 16 bytes is padded by the buffer's zeros.
    Put16(buffer, kPersonSize - 2);
    buffer[2] = kPerson;
    buffer[3] = 0x00;
    Put16(buffer + 4, person.m_nPersonId);
    const QByteArray name = tavo::ToAnsiCut(person.m_strName, kPersonFieldSize);
    const QByteArray occupation = tavo::ToAnsiCut(person.m_strOccupation, kPersonFieldSize);
    std::memcpy(buffer + 6, name.constData(), static_cast<size_t>(name.size()));
    std::memcpy(buffer + 6 + kPersonFieldSize, occupation.constData(), static_cast<size_t>(occupation.size()));
    buffer[38] = 0xFC;
    buffer[39] = 0xFC;
}

QByteArray Person(const CPerson& person)
{
    QByteArray out(kPersonSize, '\0');
    FillPerson(person, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray Block(unsigned char type, int target, int blockNo, const unsigned char* data, int length)
{
    // The frame is length + 10 bytes and its length field holds length + 8, so 100 data bytes give
    // a 110-byte frame whose length field is 00 6C. kMaxBlockBytes keeps a frame at 1024 bytes or
    // fewer.
    if (length < 0 || length > kMaxBlockBytes || (length > 0 && !data)) return QByteArray();
    QByteArray out(length + kBlockHeader + 2, '\0');
    unsigned char* b = reinterpret_cast<unsigned char*>(out.data());
    b[2] = type;
    b[3] = 0x00;
    Put16(b + 4, (type == kMessageBlock && target == 0) ? 0xFFFF : target);
    Put16(b + 6, blockNo);
    if (length > 0) std::memcpy(b + kBlockHeader, data, static_cast<size_t>(length));
    b[kBlockHeader + length] = 0xFC;
    b[kBlockHeader + length + 1] = 0xFC;
    Put16(b, length + kBlockHeader);
    return out;
}

} // namespace frames
