#include "TextRenderer.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cstring>

namespace tavo {
namespace {

constexpr int kDpi = 96;
constexpr int kDotsPerMetre = 3780; // 96 dpi

QFont PictureFont(int pixelSize)
{
    QFont font(PictureFontFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    // Units show plain black-and-white pixels, measured as drawn.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    font.setKerning(false);
    return font;
}

QImage BlankPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0u);
    return image;
}

void PreparePainter(QPainter& painter, const QFont& font)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0));
}

// One line: line breaks count as spaces.
QString SingleLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// Line breaks of the edit (CR LF, LF or CR) as the layout's own separator.
QString BrokenLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    }
    return text;
}

struct Fit {
    int tenths = kRenderStartTenths;
    int pixelSize = 0;
};

// Sizes in tenths that round to the same pixel size give the same font, so
// each pixel size is measured once; the size picked is still the first tenth
// at which the height or the width reaches its limit.
Fit FitLine(const QString& line, int width, int height)
{
    // Font height grows with the size, so this bound is never reached for a
    // sane picture; it only keeps a degenerate call finite.
    const int maxPixelSize = 4 * (height > 0 ? height : 1) + 64;
    int lastPixelSize = -1;
    int textHeight = 0;
    int textWidth = 0;
    for (int tenths = kRenderStartTenths;; ++tenths) {
        const int pixelSize = PicturePixelSize(tenths);
        if (pixelSize != lastPixelSize) {
            const QFontMetrics metrics(PictureFont(pixelSize));
            textHeight = metrics.height();
            textWidth = metrics.horizontalAdvance(line);
            lastPixelSize = pixelSize;
        }
        if (textHeight >= height || textWidth >= width || pixelSize >= maxPixelSize)
            return {tenths, pixelSize};
    }
}

void DrawFitted(QImage& image, const QString& text)
{
    const QString line = SingleLine(text);
    const Fit fit = FitLine(line, image.width(), image.height());
    const QFont font = PictureFont(fit.pixelSize);
    const QFontMetrics metrics(font);
    // Centred both ways with integer halves; a wider text overhangs both sides.
    const int x = (image.width() - metrics.horizontalAdvance(line)) / 2;
    const int y = (image.height() - metrics.height()) / 2;
    QPainter painter(&image);
    PreparePainter(painter, font);
    painter.drawText(QPoint(x, y + metrics.ascent()), line);
}

void DrawMessage(QImage& image, const QString& text)
{
    const QFont font = PictureFont(PicturePixelSize(kRenderStartTenths));
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();

    QTextLayout layout(BrokenLines(text), font, &image);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int shown = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(image.width());
        // A line that would show only in part is left out, and so is the rest.
        if ((shown + 1) * lineHeight > image.height()) break;
        // Lines are one font height apart whatever glyphs they hold.
        line.setPosition(QPointF(0, shown * lineHeight + metrics.ascent() - line.ascent()));
        ++shown;
    }
    layout.endLayout();

    QPainter painter(&image);
    PreparePainter(painter, font);
    for (int i = 0; i < shown; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
}

} // namespace

QString PictureFontFamily()
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& name : {QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
            if (installed.contains(name, Qt::CaseInsensitive)) return name;
        }
        return QStringLiteral("AR PL UMing CN");
    }();
    return family;
}

int PicturePixelSize(int tenths)
{
    // dpi x tenths / 720, rounded half away from zero.
    const long long n = static_cast<long long>(kDpi) * tenths;
    return static_cast<int>(n >= 0 ? (n + 360) / 720 : -((-n + 360) / 720));
}

int FittedSizeTenths(const QString& text, int width, int height)
{
    return FitLine(SingleLine(text), width, height).tenths;
}

void RenderTextBitmap(const QString& text, unsigned char* buffer, int width, int height, int mode)
{
    const int rowBytes = width / 8;
    if (buffer == nullptr || rowBytes <= 0 || height <= 0) return;

    QImage image = BlankPicture(width, height);
    if (image.isNull()) {
        std::memset(buffer, 0, static_cast<size_t>(rowBytes) * height);
        return;
    }
    if (mode == RENDER_MESSAGE)
        DrawMessage(image, text);
    else
        DrawFitted(image, text);

    // Rows are padded to 32 bits in the image; the picture has none.
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer + static_cast<size_t>(y) * rowBytes, image.constScanLine(y), rowBytes);
}

} // namespace tavo
