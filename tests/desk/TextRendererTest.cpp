// Pictures the units show: both layouts, the exact fitted size, the bit order,
// and rendering from several threads at once.
#include "PictureImage.h"
#include "TextRenderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QtTest>
#include <thread>
#include <vector>

using namespace tavo;

namespace {

// Allocates width / 8 bytes per row, one bit per pixel, zero-filled. A width that is not a
// multiple of 8 loses its last pixels. For example, 256 x 64 gives 2048 bytes.
QByteArray Render(const QString& text, int width, int height, int mode)
{
    QByteArray picture(width / 8 * height, '\0');
    RenderTextBitmap(text, reinterpret_cast<unsigned char*>(picture.data()), width, height, mode);
    return picture;
}

// Builds the font the tests measure with, at a size in tenths of a point. Kerning is off, so
// horizontalAdvance is the plain sum of glyph advances and does not shift with letter pairs.
QFont FontAt(int tenths)
{
    QFont font(PictureFontFamily());
    font.setPixelSize(PicturePixelSize(tenths));
    font.setKerning(false);
    return font;
}

// The fitted rule taken literally: one tenth of a point at a time.
int StepwiseTenths(const QString& text, int width, int height)
{
    // Starts at kRenderStartTenths and returns the first size whose line height or advance reaches
    // a limit. If the start size already reaches one, the start size itself is returned.
    int tenths = kRenderStartTenths;
    for (;;) {
        const QFontMetrics m(FontAt(tenths));
        // Reaching a limit counts, not only passing it, so the result is the first size that no
        // longer fits strictly inside the picture.
        if (m.height() >= height || m.horizontalAdvance(text) >= width) return tenths;
        ++tenths;
    }
}

} // namespace

class TextRendererTest : public QObject {
    Q_OBJECT

private slots:
    void emptyTextIsBlank_data();
    void emptyTextIsBlank();
    void fittedSizeIsTheFirstThatReachesALimit_data();
    void fittedSizeIsTheFirstThatReachesALimit();
    void longTextStaysSmallCentredAndClipped();
    void messageLinesThatDoNotFitAreLeftOut_data();
    void messageLinesThatDoNotFitAreLeftOut();
    void messageBreaksBetweenWords_data();
    void messageBreaksBetweenWords();
    void bitOrderOnAKnownGlyph();
    void oddWidthWritesWholeBytesOnly();
    void rendersFromSeveralThreadsAtOnce();
};

void TextRendererTest::emptyTextIsBlank_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("mode");
    // Name and occupation pictures are 256 x 64 and message pictures are 320 x 32, the sizes the
    // other tests also use.
    QTest::newRow("name") << 256 << 64 << int(RENDER_NAME);
    QTest::newRow("occupation") << 256 << 64 << int(RENDER_OCCUPATION);
    QTest::newRow("message") << 320 << 32 << int(RENDER_MESSAGE);
}

void TextRendererTest::emptyTextIsBlank()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, mode);
    // Garbage first: the call must write every byte of the picture.
    QByteArray picture(width / 8 * height, char(0xA5));
    RenderTextBitmap(QString(), reinterpret_cast<unsigned char*>(picture.data()), width, height, mode);
    // Only an all-zero result shows that every byte of the 0xA5 pattern was overwritten and that
    // empty text leaves no ink.
    QCOMPARE(picture, QByteArray(width / 8 * height, '\0'));
}

void TextRendererTest::fittedSizeIsTheFirstThatReachesALimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("heightLimits"); // else the width limits
    // Empty text has no advance, so only the height can stop the search; the row is therefore
    // marked height-limited.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("short cjk name") << QStringLiteral("张三") << true;
    QTest::newRow("short latin name") << QStringLiteral("Li") << true;
    QTest::newRow("medium latin") << QStringLiteral("ABCDEFGHIJKL") << false;
    QTest::newRow("cjk occupation") << QStringLiteral("总经理助理") << false;
    QTest::newRow("line breaks") << QStringLiteral("王\n五") << true;
}

void TextRendererTest::fittedSizeIsTheFirstThatReachesALimit()
{
    QFETCH(QString, text);
    QFETCH(bool, heightLimits);
    QString line = text;
    // The stepwise rule sees line breaks as spaces, so the comparison below requires
    // FittedSizeTenths to measure "王\n五" as one line.
    line.replace(u'\n', u' ');

    const int tenths = FittedSizeTenths(text, 256, 64);
    QCOMPARE(tenths, StepwiseTenths(line, 256, 64));

    const QFontMetrics at(FontAt(tenths));
    const QFontMetrics before(FontAt(tenths - 1));
    // None of these texts meets a limit at the start size, so tenths - 1 is a size the search went
    // past.
    QVERIFY(tenths > kRenderStartTenths);
    // The size just below must fit strictly on both axes, which proves tenths is the first that
    // reaches a limit.
    QVERIFY(before.height() < 64 && before.horizontalAdvance(line) < 256);
    if (heightLimits)
        QVERIFY2(at.height() >= 64, qPrintable(QString::number(at.height())));
    else
        QVERIFY2(at.horizontalAdvance(line) >= 256 && at.height() < 64, qPrintable(QString::number(tenths)));

    const QByteArray picture = Render(text, 256, 64, RENDER_NAME);
    testpic::SaveIfAsked(picture, 256, 64, QStringLiteral("fitted-") + QString::fromLatin1(QTest::currentDataTag()));
    const QRect ink = testpic::InkBounds(picture, 256, 64);
    if (line.trimmed().isEmpty()) {
        QVERIFY(ink.isNull());
        return;
    }
    // Big glyphs, centred both ways (glyph bearings leave a few pixels of play).
    QVERIFY2(ink.height() >= (heightLimits ? 36 : 20), qPrintable(QString::number(ink.height())));
    // The left margin and the right margin (255 - right) may differ by at most 6 pixels. For
    // example, ink from 20 to 230 leaves margins of 20 and 25, a difference of 5.
    QVERIFY(qAbs(ink.left() - (255 - ink.right())) <= 6);
    QVERIFY(qAbs(ink.top() - (63 - ink.bottom())) <= 12);
    // Width-limited text must cover at least 230 of the 256 columns.
    if (!heightLimits) QVERIFY(ink.width() >= 230);
}

void TextRendererTest::longTextStaysSmallCentredAndClipped()
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789");
    // The text is already wider than 256 at the start size, so the fitting stops at once.
    QCOMPARE(FittedSizeTenths(text, 256, 64), kRenderStartTenths);

    // The same text at 12.0 pt from the top left of a picture wide enough for
    // all of it: the fitted picture must be that, moved to the centre and cut.
    const int wideWidth = 1024;
    // The message layout on a 1024-wide picture serves as the reference. The check below relies on
    // it drawing one line at the start size from the top left.
    const QByteArray wide = Render(text, wideWidth, 32, RENDER_MESSAGE);
    const QFontMetrics m(FontAt(kRenderStartTenths));
    const int textWidth = m.horizontalAdvance(text);
    QVERIFY(textWidth > 256);
    // This offset is negative for text wider than the picture. For example, an advance of 400
    // gives left = -72, so fitted column x matches reference column x + 72.
    const int left = (256 - textWidth) / 2;
    // With the 16-pixel line height, top = (64 - 16) / 2 = 24.
    const int top = (64 - m.height()) / 2;

    const QByteArray picture = Render(text, 256, 64, RENDER_NAME);
    testpic::SaveIfAsked(picture, 256, 64, QStringLiteral("long-text"));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 256; ++x) {
            const int wy = y - top;
            // Rows outside the reference's 32 must be blank in the fitted picture.
            const bool expected = wy >= 0 && wy < 32 && testpic::Ink(wide, wideWidth, x - left, wy);
            if (testpic::Ink(picture, 256, x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }
    // Cut at both sides.
    const QRect ink = testpic::InkBounds(picture, 256, 64);
    // Ink reaching within 2 pixels of both edges shows that the line is cut at both sides and not
    // shrunk.
    QVERIFY(ink.left() <= 2 && ink.right() >= 253);
}

void TextRendererTest::messageLinesThatDoNotFitAreLeftOut_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("lines");
    QTest::newRow("message picture") << 32 << 2;
    // A height of 40 holds two whole 16-pixel lines and half of the third; that half line must not
    // be drawn.
    QTest::newRow("third line half visible") << 40 << 2;
    QTest::newRow("third line whole") << 48 << 3;
    // A height of 10 cannot hold even one whole line, so nothing at all is drawn.
    QTest::newRow("first line half visible") << 10 << 0;
}

void TextRendererTest::messageLinesThatDoNotFitAreLeftOut()
{
    QFETCH(int, height);
    QFETCH(int, lines);
    // Three lines are expected, so the renderer must treat "\r\n" as a single break and not
    // produce an empty line.
    const QString text = QStringLiteral("第一行\n第二行\r\n第三行");
    const QByteArray picture = Render(text, 320, height, RENDER_MESSAGE);
    testpic::SaveIfAsked(picture, 320, height, QStringLiteral("message-%1").arg(height));
    const int lineHeight = QFontMetrics(FontAt(kRenderStartTenths)).height();
    QCOMPARE(lineHeight, 16); // 12.0 pt at 96 dpi
    // The loop walks 16-pixel bands, clipping the last band to the height. For a height of 40 the
    // bands are 0–16, 16–32 and 32–40, and only the first two may hold ink.
    for (int i = 0; i * lineHeight < height; ++i) {
        const int ink = testpic::InkInRows(picture, 320, i * lineHeight, qMin(height, (i + 1) * lineHeight));
        QVERIFY2((ink > 0) == (i < lines), qPrintable(QStringLiteral("line %1 ink %2").arg(i).arg(ink)));
    }
}

void TextRendererTest::messageBreaksBetweenWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // 8 pixels a Latin letter, 16 a CJK character: 40 and 20 to a line.
    const QString as(35, u'a');
    // 35 a's, a space and 10 b's come to 46 characters, over the 40 that fit. The b word would end
    // past the edge, so it moves down whole.
    QTest::newRow("word moves down whole") << as + QStringLiteral(" bbbbbbbbbb") << as << QStringLiteral("bbbbbbbbbb");
    const QString cjk = QStringLiteral("会议将于明天上午九点在三楼大会议室准时召开请各位代表");
    // The 26 CJK characters split after the 20th, because 20 x 16 = 320 pixels.
    QTest::newRow("cjk breaks between characters") << cjk << cjk.left(20) << cjk.mid(20);
    QTest::newRow("own line break") << QStringLiteral("Hello\nWorld") << QStringLiteral("Hello") << QStringLiteral("World");
}

void TextRendererTest::messageBreaksBetweenWords()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QByteArray picture = Render(text, 320, 32, RENDER_MESSAGE);
    testpic::SaveIfAsked(picture, 320, 32, QStringLiteral("wrap-") + QString::fromLatin1(QTest::currentDataTag()));
    // The wrapped picture's top band must equal the first part drawn alone. Its second band must
    // equal the second part drawn alone at the top.
    QCOMPARE(testpic::Rows(picture, 320, 0, 16), testpic::Rows(Render(first, 320, 32, RENDER_MESSAGE), 320, 0, 16));
    QCOMPARE(testpic::Rows(picture, 320, 16, 16), testpic::Rows(Render(second, 320, 32, RENDER_MESSAGE), 320, 0, 16));
}

void TextRendererTest::bitOrderOnAKnownGlyph()
{
    // "一" is one horizontal stroke: read with the leftmost pixel in the most
    // significant bit it is one unbroken run of ink per row, starting near the
    // left edge; any other bit order breaks the run up.
    const QByteArray picture = Render(QStringLiteral("一"), 320, 32, RENDER_MESSAGE);
    testpic::SaveIfAsked(picture, 320, 32, QStringLiteral("glyph-one"));
    const QRect ink = testpic::InkBounds(picture, 320, 32);
    QVERIFY(!ink.isNull());
    // The glyph lies in the first 16-pixel cell: it starts within 2 pixels of the left and ends
    // between columns 12 and 15.
    QVERIFY2(ink.left() <= 2 && ink.right() >= 12 && ink.right() < 16, qPrintable(QStringLiteral("%1..%2").arg(ink.left()).arg(ink.right())));
    QVERIFY2(ink.height() <= 3, qPrintable(QString::number(ink.height())));
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        int runs = 0;
        for (int x = 0; x < 320; ++x)
            runs += testpic::Ink(picture, 320, x, y) && (x == 0 || !testpic::Ink(picture, 320, x - 1, y));
        QVERIFY(runs <= 1);
    }
    // Takes the row with the most ink as the stroke. Because the comparison is strict, ties keep
    // the upper row.
    int stroke = ink.top();
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        if (testpic::InkInRows(picture, 320, y, y + 1) > testpic::InkInRows(picture, 320, stroke, stroke + 1)) stroke = y;
    QVERIFY(testpic::InkInRows(picture, 320, stroke, stroke + 1) >= 10);
    // The stroke spans the first two bytes of its row and nothing else.
    const int row = stroke * 40;
    QVERIFY(picture.at(row) != 0 && picture.at(row + 1) != 0);
    QCOMPARE(picture.mid(row + 2, 38), QByteArray(38, '\0'));
}

void TextRendererTest::oddWidthWritesWholeBytesOnly()
{
    // 260 pixels: 32 bytes a row, the last 4 pixels are lost; nothing beyond
    // height x 32 bytes is touched.
    QByteArray buffer(64 * 32 + 16, char(0x5A));
    // 260 / 8 = 32 bytes a row, so 64 x 32 = 2048 bytes are written. The 16 guard bytes after them
    // must keep 0x5A.
    RenderTextBitmap(QStringLiteral("张三"), reinterpret_cast<unsigned char*>(buffer.data()), 260, 64, RENDER_NAME);
    QCOMPARE(buffer.mid(64 * 32), QByteArray(16, char(0x5A)));
    // The written part is read back as a 256-wide picture, matching its 32 bytes a row.
    QVERIFY(testpic::InkInRows(buffer.left(64 * 32), 256, 0, 64) > 100);
}

void TextRendererTest::rendersFromSeveralThreadsAtOnce()
{
    struct Job {
        QString text;
        int width, height, mode;
        QByteArray expected;
    };
    std::vector<Job> jobs = {
        {QStringLiteral("张三"), 256, 64, RENDER_NAME, {}},
        {QStringLiteral("总经理助理"), 256, 64, RENDER_OCCUPATION, {}},
        {QStringLiteral("Chairman of the Board"), 256, 64, RENDER_NAME, {}},
        {QStringLiteral("请各位代表于九点前到三楼会议室 Meeting at nine"), 320, 32, RENDER_MESSAGE, {}},
    };
    // The expected pictures are rendered on this thread first, before any concurrency.
    for (Job& j : jobs) j.expected = Render(j.text, j.width, j.height, j.mode);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Six threads each render 40 pictures, starting at different jobs via (t + i) % 4, so
    // different jobs overlap in time. The counter is atomic because all threads increment it.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const Job& j = jobs[(t + i) % jobs.size()];
                if (Render(j.text, j.width, j.height, j.mode) != j.expected) ++mismatches;
            }
        });
    }
    // Every thread is joined before the count is read.
    for (auto& th : threads) th.join();
    QCOMPARE(mismatches.load(), 0);
}

QTEST_MAIN(TextRendererTest)
#include "TextRendererTest.moc"
