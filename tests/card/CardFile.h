#pragma once
// A card image file in a temp folder that tests insert, swap and remove, with
// TAVO_CARD_READER pointing at it.
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdlib>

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
