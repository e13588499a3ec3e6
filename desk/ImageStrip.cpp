/*
 * Paints the tree's pictures in code into one transparent strip of kStripImages squares,
 * kStripImageSize pixels each, choosing a drawing helper by index, then cuts the strip into
 * QIcons; it also paints the 32 x 32 application icon. Every helper draws relative to its square's
 * left edge x on the same painter, so pen and brush carry over from one square to the next.
 */
#include "ImageStrip.h"

#include <QPainter>
#include <QPainterPath>

namespace tavo {
namespace {

void drawPerson(QPainter& p, int x, const QColor& head, const QColor& body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    // The body spans y 9 to 16 and the 6-pixel head y 1.5 to 7.5, both inside the 16-pixel square.
    p.drawRoundedRect(QRectF(x + 3, 9, 10, 7), 3, 3);
    p.setBrush(head);
    p.drawEllipse(QRectF(x + 5, 1.5, 6, 6));
}

void drawFlag(QPainter& p, int x, const QColor& cloth)
{
    // A 1-pixel pen on a .5 coordinate covers exactly one pixel column under antialiasing.
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.drawLine(QPointF(x + 3.5, 1), QPointF(x + 3.5, 15)); // pole
    p.setPen(Qt::NoPen);
    p.setBrush(cloth);
    QPainterPath path;
    path.moveTo(x + 4, 2);
    path.lineTo(x + 14, 4.5);
    path.lineTo(x + 4, 8);
    path.closeSubpath();
    p.drawPath(path);
}

void drawCross(QPainter& p, int x)
{
    p.setPen(QPen(QColor(220, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x + 3, 3), QPointF(x + 13, 13));
    p.drawLine(QPointF(x + 13, 3), QPointF(x + 3, 13));
}

void drawSpare(QPainter& p, int x)
{
    p.setPen(QPen(QColor(160, 160, 160), 1));
    // Clears the brush left by an earlier helper on this painter, so the square stays an outline.
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(x + 4.5, 4.5, 7, 7));
}

} // namespace

QPixmap TreeImageStrip()
{
    // 14 squares of 16 pixels give 224 x 16; a new pixmap's content is undefined, hence the
    // transparent fill.
    QPixmap strip(kStripImages * kStripImageSize, kStripImageSize);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kStripImages; ++i) {
        // For example, square 13 starts at x 208.
        const int x = i * kStripImageSize;
        switch (i) {
        case 0: drawPerson(p, x, QColor(255, 200, 150), QColor(30, 110, 220)); break;
        case 1: drawPerson(p, x, QColor(190, 190, 190), QColor(140, 140, 140)); break;
        case 10: drawFlag(p, x, QColor(225, 20, 20)); break;
        case 11: drawFlag(p, x, QColor(20, 170, 40)); break;
        case 12: drawFlag(p, x, QColor(150, 150, 150)); break;
        case 13: drawCross(p, x); break;
        default: drawSpare(p, x); break;
        }
    }
    return strip;
}

std::vector<QIcon> TreeImageList()
{
    const QPixmap strip = TreeImageStrip();
    std::vector<QIcon> icons;
    for (int i = 0; i < kStripImages; ++i) {
        // The same picture when selected: no tint of the selection colour.
        const QPixmap image = strip.copy(i * kStripImageSize, 0, kStripImageSize, kStripImageSize);
        QIcon icon;
        icon.addPixmap(image, QIcon::Normal);
        icon.addPixmap(image, QIcon::Selected);
        icons.push_back(icon);
    }
    return icons;
}

QIcon AppIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 110, 220));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7, 7, 18, 5));   // a "T" for the program
    p.drawRect(QRectF(13.5, 7, 5, 18));
    return QIcon(pm);
}

} // namespace tavo
