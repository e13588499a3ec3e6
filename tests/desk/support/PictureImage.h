#pragma once
// Test helpers for 1-bit unit pictures (rows of width/8 bytes, leftmost pixel
// in the most significant bit, 1 = ink).
#include <QByteArray>
#include <QImage>
#include <QRect>

namespace testpic {

// Reads one pixel straight from the picture bytes.
bool Ink(const QByteArray& picture, int width, int x, int y);
// Number of ink pixels in rows [top, bottom).
int InkInRows(const QByteArray& picture, int width, int top, int bottom);
// Smallest rectangle holding every ink pixel (null when there is none).
QRect InkBounds(const QByteArray& picture, int width, int height);
// Rows [top, top + rows) of a picture.
QByteArray Rows(const QByteArray& picture, int width, int top, int rows);
// A black-on-white image of the picture, e.g. to save as PNG and look at.
QImage ToImage(const QByteArray& picture, int width, int height);
// Saves the picture as PNG into $TAVO_PICTURE_DIR when that is set.
void SaveIfAsked(const QByteArray& picture, int width, int height, const QString& name);

} // namespace testpic
