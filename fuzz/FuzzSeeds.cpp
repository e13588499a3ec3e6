// Writes the starting corpus of the reply fuzz target:
//   fuzz_seeds REPLY_DIR
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

namespace {
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray Reply(int f, int k, int l)
{
    const char r[5] = {char(0xFE), char(f), char(k), char(l), char(0xFC)};
    return QByteArray(r, 5);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds REPLY_DIR\n");
        return 2;
    }
    const QString replies = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(replies);

    // Replies: block acknowledgements, tea apply and withdraw, unit states,
    // each seed behind a different chunking byte.
    const QByteArray all = Reply(0x0D, 0x04, 0x07) + Reply(0x0D, 0x04, 0x08) + Reply(0x0D, 0x04, 0x09)
        + Reply(0x0F, 0x00, 0x07) + Reply(0x0F, 0x01, 0x07) + Reply(0x08, 0x06, 0x07) + Reply(0x00, 0xF6, 0xFF);
    bool ok = true;
    for (int seed = 0; seed < 4; ++seed)
        ok &= Write(QStringLiteral("%1/replies-%2").arg(replies).arg(seed), QByteArray(1, char(seed * 61)) + all);
    ok &= Write(QStringLiteral("%1/noise").arg(replies), QByteArray("\x05\x00\x13\xFE\x0D\x04\xFC", 7) + all);

    return ok ? 0 : 1;
}
