#pragma once
// Frames the program sends to a conference host, built as plain bytes.
// Every frame: 2-byte big-endian length (bytes that follow it), type, group,
// body, FC FC.
#include <QByteArray>
#include <cstdint>

class CPerson;

namespace frames {

enum FrameType : unsigned char {
    kControl = 0x00,
    kText = 0x01,
    kPerson = 0x03,
    kNameBlock = 0x06,
    kOccupationBlock = 0x07,
    kMessageBlock = 0x08,
};

enum ControlGroup : unsigned char {
    kGroupConfig = 0x00,
    kGroupCard = 0x01,
    kGroupUnit = 0x0C,
    kGroupTea = 0x0F,
    kGroupCheck = 0x20,
};

constexpr int kControlSize = 8;
constexpr int kPersonSize = 40;
constexpr int kPersonFieldSize = 16;
constexpr int kMaxBlockBytes = 1014; // a block frame is never over 1024 bytes
constexpr int kBlockHeader = 8;

// 00 06 00 G C A FC FC
QByteArray Control(unsigned char group, unsigned char command, unsigned char argument);
// A unit id in 12 bits: the high byte carries bits 8-11 in its high half and
// the code in its low half, the low byte bits 0-7.
QByteArray UnitControl(unsigned char group, int unitId, int code);
unsigned char UnitHigh(int unitId, int code);
unsigned char UnitLow(int unitId);

// The byte the host takes for a stored move effect: 0 Left 3, 1 Flicker 5, else 4.
unsigned char MoveEffectByte(int storedEffect);

// Fills a zeroed buffer of lengthField + 2 bytes with a text frame; unit 0 is
// written as FF FF (all units). text: s bytes, then a space when s is odd.
void FillText(int unitId, unsigned char* buffer, const char* text, int s, int lengthField);
// The whole text frame: the text's bytes up to its first zero, padded to even;
// empty when the text is too long for the length field.
QByteArray Text(int unitId, const QByteArray& ansiText);

// Fills a zeroed 40-byte buffer with a person record; name and occupation are
// cut to 16 bytes of the code page at a character boundary.
void FillPerson(const CPerson& person, unsigned char* buffer);
QByteArray Person(const CPerson& person);

// A picture block; for the message type target 0 travels as FF FF. Empty when
// the length is out of range.
QByteArray Block(unsigned char type, int target, int blockNo, const unsigned char* data, int length);

} // namespace frames
