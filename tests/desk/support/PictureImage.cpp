/*
 * Turns 1-bit unit pictures into pixel counts, ink bounds, row slices and black-on-white images;
 * every function reads pixels through Ink, so all share its layout of width/8 bytes per row.
 */
#include "PictureImage.h"

#include <QDir>

namespace testpic {

bool Ink(const QByteArray& picture, int width, int x, int y)
{
    // Row y starts at byte y * (width / 8); e.g. width 16, x 10, y 1 reads byte 3 and bit 5,
    // counting from the least significant.
    const auto byte = static_cast<unsigned char>(picture.at(y * (width / 8) + x / 8));
    return (byte >> (7 - x % 8)) & 1;
}

int InkInRows(const QByteArray& picture, int width, int top, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x) n += Ink(picture, width, x, y);
    return n;
}

QRect InkBounds(const QByteArray& picture, int width, int height)
{
    QRect r;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (Ink(picture, width, x, y)) r = r.united(QRect(x, y, 1, 1));
    return r;
}

QByteArray Rows(const QByteArray& picture, int width, int top, int rows)
{
    return picture.mid(top * (width / 8), rows * (width / 8));
}

QImage ToImage(const QByteArray& picture, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, Ink(picture, width, x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

void SaveIfAsked(const QByteArray& picture, int width, int height, const QString& name)
{
    const QString dir = qEnvironmentVariable("TAVO_PICTURE_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    ToImage(picture, width, height).save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace testpic
