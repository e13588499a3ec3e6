#pragma once
// A card image file in a temp folder that tests insert, swap and remove, with
// TAVO_CARD_READER pointing at it; and reader faults in the middle of an
// operation.
#include "CardSim.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <vector>

class CardFile {
public:
    CardFile() : m_path(m_dir.filePath(QStringLiteral("card.bin"))) { AttachReader(); }
    ~CardFile() { ::unsetenv("TAVO_CARD_READER"); }

    void AttachReader() { ::setenv("TAVO_CARD_READER", m_path.toLocal8Bit().constData(), 1); }
    static void DetachReader() { ::unsetenv("TAVO_CARD_READER"); }

    // A fresh 24C64 card (8192 bytes of fill), or a card of another size.
    void Insert(char fill = static_cast<char>(0xFF), int size = 8192) { Replace(QByteArray(size, fill)); }
    // The new card appears whole (written aside, then renamed into place), as
    // a reader never sees half a card.
    void Replace(const QByteArray& bytes)
    {
        QSaveFile f(m_path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(bytes);
            f.commit();
        }
    }
    void Remove() { QFile::remove(m_path); }
    bool Present() const { return QFile::exists(m_path); }
    QByteArray Bytes() const
    {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Card bytes [offset, offset + n) as unsigned values, for readable failures.
    std::vector<int> At(int offset, int n) const
    {
        const QByteArray b = Bytes().mid(offset, n);
        std::vector<int> v;
        for (char c : b) v.push_back(static_cast<unsigned char>(c));
        return v;
    }
    QString Path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Reader faults while it lives: before every read or write, fault(n, writing)
// runs, n counting the transfers from 1. It may take the card out or swap it,
// and returns 0 to let the transfer go on, or a negative result that the
// reader gives instead without touching the card.
class ReaderFault {
public:
    using Fn = std::function<int16_t(int n, bool writing)>;
    explicit ReaderFault(Fn fault) : m_fault(std::move(fault)) { IC_SimSetTransferHook(&Run, this); }
    ~ReaderFault() { IC_SimSetTransferHook(nullptr, nullptr); }
    ReaderFault(const ReaderFault&) = delete;
    ReaderFault& operator=(const ReaderFault&) = delete;

    // From the nth transfer on: the card is taken out there (pull), or every
    // transfer is refused with the card left in.
    static Fn From(int nth, bool pull, CardFile& card)
    {
        return [nth, pull, &card](int n, bool) -> int16_t {
            if (n < nth) return 0;
            if (!pull) return -1;
            if (n == nth) card.Remove();
            return 0;
        };
    }

private:
    static int16_t Run(void* self, int writing)
    {
        auto* f = static_cast<ReaderFault*>(self);
        return f->m_fault(++f->m_n, writing != 0);
    }
    Fn m_fault;
    std::atomic<int> m_n{0};
};
