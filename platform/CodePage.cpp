/*
 * Converts between Qt's UTF-16 strings and one configurable multibyte code page through iconv.
 * Each thread keeps its own pair of iconv handles and reopens them when the code page name
 * changes, so a change takes effect on that thread's next call. ToAnsi tries the whole string at
 * once and falls back to one code point at a time. FromAnsi decodes in passes and skips bytes it
 * cannot decode.
 */
#include "CodePage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace tavo {
namespace {

// Guards g_override, which SetCodePageName writes and CodePageName reads from any thread.
std::mutex g_nameMutex;
QByteArray g_override;

// iconv handles are not shareable between threads: each thread keeps its own,
// reopened when the code page name changes.
struct Converter {
    QByteArray name;
    // The value (iconv_t)-1 is iconv_open's failure result, and here it marks a handle that is not
    // open.
    iconv_t toAnsi = reinterpret_cast<iconv_t>(-1);
    iconv_t fromAnsi = reinterpret_cast<iconv_t>(-1);
    ~Converter() { reset(); }
    void reset()
    {
        if (toAnsi != reinterpret_cast<iconv_t>(-1)) iconv_close(toAnsi);
        if (fromAnsi != reinterpret_cast<iconv_t>(-1)) iconv_close(fromAnsi);
        toAnsi = fromAnsi = reinterpret_cast<iconv_t>(-1);
    }
    void ensure()
    {
        const QByteArray want = CodePageName();
        // Reopening is skipped only when the name is unchanged and the handles are open, so
        // handles that could not be opened at all are tried again on the next call.
        if (want == name && toAnsi != reinterpret_cast<iconv_t>(-1)) return;
        reset();
        name = want;
        toAnsi = iconv_open(want.constData(), "UTF-16LE");
        fromAnsi = iconv_open("UTF-16LE", want.constData());
        if (toAnsi == reinterpret_cast<iconv_t>(-1) || fromAnsi == reinterpret_cast<iconv_t>(-1)) {
            // An unknown code page name falls back to the units' own one.
            reset();
            toAnsi = iconv_open("CP936", "UTF-16LE");
            fromAnsi = iconv_open("UTF-16LE", "CP936");
        }
    }
};

Converter& converter()
{
    // There is one Converter per thread, destroyed with the thread, which closes its handles.
    thread_local Converter c;
    c.ensure();
    return c;
}

// Converts one code point (1 or 2 UTF-16 units) and appends it; '?' when unmappable.
void appendChar(iconv_t cd, const char16_t* units, size_t count, QByteArray& out)
{
    char buf[16];
    // iconv's input pointer is non-const, but iconv only reads through it.
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    size_t inLeft = count * 2;
    char* o = buf;
    size_t oLeft = sizeof buf;
    // Resets the handle to its initial state so that shift state left by earlier text cannot
    // affect this code point.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // A failure, or any input left unconverted, gives one '?' for the whole code point.
    if (r == static_cast<size_t>(-1) || inLeft != 0) {
        out.append('?');
        return;
    }
    // flush any shift state
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<int>(o - buf));
}

template <typename Sink>
void forEachChar(const QString& text, Sink sink)
{
    Converter& c = converter();
    const char16_t* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    QByteArray one;
    for (qsizetype i = 0; i < n;) {
        size_t len = 1;
        // A valid high-low surrogate pair is one code point and is converted as two units; a lone
        // surrogate is passed on its own.
        if (QChar::isHighSurrogate(u[i]) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) len = 2;
        one.clear();
        appendChar(c.toAnsi, u + i, len, one);
        // The sink returns false to stop the walk early, as ToAnsiCut does when the next character
        // would not fit.
        if (!sink(one)) return;
        i += static_cast<qsizetype>(len);
    }
}

} // namespace

QByteArray CodePageName()
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    // The override comes first, then TAVO_CODEPAGE, then CP936; an empty override or an empty
    // environment value counts as unset.
    if (!g_override.isEmpty()) return g_override;
    const char* env = std::getenv("TAVO_CODEPAGE");
    if (env && *env) return QByteArray(env);
    return QByteArrayLiteral("CP936");
}

void SetCodePageName(const QByteArray& name)
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_override = name;
}

QByteArray ToAnsi(const QString& text)
{
    // Fast path: pure ASCII is the same in every supported code page.
    bool ascii = true;
    for (QChar ch : text) {
        if (ch.unicode() >= 0x80) { ascii = false; break; }
    }
    // An empty string also takes this path and comes back as an empty array.
    if (ascii) return text.toLatin1();

    Converter& c = converter();
    QByteArray out;
    out.reserve(text.size() * 2);
    // Whole-string conversion first; per-character only when something is unmappable.
    QByteArray buf(text.size() * 4 + 8, Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(reinterpret_cast<const char16_t*>(text.utf16())));
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    char* o = buf.data();
    size_t oLeft = static_cast<size_t>(buf.size());
    iconv(c.toAnsi, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(c.toAnsi, &in, &inLeft, &o, &oLeft);
    // Success needs no error and all input consumed; the buffer is then cut to the bytes written,
    // e.g. 3 units into a 20-byte buffer that received 6 bytes leaves 6.
    if (r != static_cast<size_t>(-1) && inLeft == 0) {
        iconv(c.toAnsi, nullptr, nullptr, &o, &oLeft);
        buf.truncate(static_cast<int>(o - buf.data()));
        return buf;
    }
    // Restarts from the first character and drops the partial whole-string output; 'a', an
    // unmappable character, then 'b' gives "a?b".
    forEachChar(text, [&](const QByteArray& one) { out.append(one); return true; });
    return out;
}

QString FromAnsi(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return QString();
    Converter& c = converter();
    QString out;
    // Each pass writes into this buffer of bytes.size()*4+8 bytes; a full buffer just starts
    // another pass.
    QByteArray buf(bytes.size() * 4 + 8, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    iconv(c.fromAnsi, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = static_cast<size_t>(buf.size());
        size_t r = iconv(c.fromAnsi, &in, &inLeft, &o, &oLeft);
        // Output from the pass is kept even when the pass stopped on an error, before that error
        // is handled.
        out.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(buf.constData()), (o - buf.data()) / 2));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the buffer filled; in already points past what was converted, so
            // the next pass resumes there.
            if (errno == E2BIG) continue;
            // EILSEQ or a cut-off multibyte sequence: skip one byte.
            out.append(QChar(0xFFFD));
            // Skipping one byte and resetting the state lets decoding resume right after it, with
            // one U+FFFD for each skipped byte.
            ++in;
            --inLeft;
            iconv(c.fromAnsi, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

int AnsiLength(const QString& text)
{
    // Counts the bytes after conversion, with each unmappable code point counted as its one '?'
    // byte.
    return static_cast<int>(ToAnsi(text).size());
}

QByteArray ToAnsiCut(const QString& text, int maxBytes)
{
    QByteArray out;
    if (maxBytes <= 0) return out;
    forEachChar(text, [&](const QByteArray& one) {
        // Stops at the first code point that would pass the limit, so a multibyte character is
        // never split; with maxBytes 3, 'a' followed by two 2-byte characters gives 'a' plus the
        // first one, 3 bytes.
        if (out.size() + one.size() > maxBytes) return false;
        out.append(one);
        return true;
    });
    return out;
}

char* WideToAnsi(char* dest, const QString& text, int destSize)
{
    const QByteArray a = ToAnsi(text);
    // Copies at most destSize bytes and writes no terminating zero; when destSize is zero or less,
    // or text converts to nothing, dest is returned untouched.
    const int n = std::min<int>(static_cast<int>(a.size()), destSize);
    if (n > 0) std::memcpy(dest, a.constData(), static_cast<size_t>(n));
    return dest;
}

} // namespace tavo
