#pragma once
// Turns a text into a 1-bit picture for the units: rows of width/8 bytes from
// the top, the leftmost pixel in the most significant bit, 1 = ink.
//
// Safe to call from several threads at once (the download threads render while
// the UI runs): every call draws on its own image with its own fonts. Needs a
// QGuiApplication.
#include <QString>

namespace tavo {

// Layouts: 2 is the message layout, every other value the fitted single line.
enum RenderMode : int {
    RENDER_NAME = 0,
    RENDER_OCCUPATION = 1,
    RENDER_MESSAGE = 2,
};

// Sizes of the pictures in use.
constexpr int kPersonPictureWidth = 256;
constexpr int kPersonPictureHeight = 64;
constexpr int kPersonPictureBytes = kPersonPictureWidth / 8 * kPersonPictureHeight; // 2048
constexpr int kMessagePictureWidth = 320;
constexpr int kMessagePictureHeight = 32;
constexpr int kMessagePictureBytes = kMessagePictureWidth / 8 * kMessagePictureHeight; // 1280

// The size every layout starts from, in tenths of a point (12.0 pt).
constexpr int kRenderStartTenths = 120;

// Writes height x (width / 8) bytes of buffer. Fitted single line: the font
// grows from 12.0 pt one tenth at a time until its height reaches the
// picture's height or the text's width reaches the picture's width; that first
// size draws the text centred both ways and clipped. Message layout: 12.0 pt,
// from the top left, lines broken between words and at line breaks; a line
// that would show only in part is left out.
void RenderTextBitmap(const QString& text, unsigned char* buffer, int width, int height, int mode);

// The face the pictures are drawn with: 宋体 (SimSun) when installed, else a
// Song/Ming face that Debian ships.
QString PictureFontFamily();
// Character height in pixels of a size in tenths of a point at 96 dpi,
// rounded to the nearest pixel.
int PicturePixelSize(int tenths);
// The size in tenths of a point that the fitted layout draws text with.
int FittedSizeTenths(const QString& text, int width, int height);

} // namespace tavo
