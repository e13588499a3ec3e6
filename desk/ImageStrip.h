#pragma once
// The tree's strip of 14 images of 16 x 16 pixels (index 0..13), drawn here:
// 0 coloured person, 1 grey person, 10 red flag, 11 green flag, 12 grey flag,
// 13 red cross; 2 to 9 are plain spare pictures that nothing shows.
#include <QIcon>
#include <QPixmap>
#include <vector>

namespace tavo {
constexpr int kStripImages = 14;
constexpr int kStripImageSize = 16;

// The whole strip, 224 x 16.
QPixmap TreeImageStrip();
// The strip cut into its 14 images.
std::vector<QIcon> TreeImageList();
// The application's icon.
QIcon AppIcon();
}
