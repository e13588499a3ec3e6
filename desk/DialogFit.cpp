#include "DialogFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace tavo {
namespace {

// Form geometry as the template gave it, kept on each control at the first fit.
const char* const kFormRect = "tavoFormRect";
const char* const kFormSize = "tavoFormSize";
const char* const kFormFixed = "tavoFormFixed";
const char* const kCaptionSpacer = "tavoCaptionSpacer";

// Room between a grown text and its frame, and between pushed neighbours.
constexpr int kTextPad = 4;
constexpr int kGap = 4;
// Title bar beside the caption: the caption is centred between the window icon
// on one side and the minimise, maximise and close buttons on the other, so
// the buttons' room counts twice.
constexpr int kTitleBarRoom = 130;

bool ShowsText(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w) ||
           qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QGroupBox*>(w);
}

QStyleOptionButton ButtonOption(const QAbstractButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (auto* pb = qobject_cast<const QPushButton*>(b)) {
        if (pb->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        if (pb->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    }
    return opt;
}

// How much wider and taller the control must be for its text to show whole.
QSize Shortfall(const QWidget* w)
{
    const QFontMetrics fm(w->font());
    const QStyle* style = w->style();
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return {};
        const int m = label->margin();
        const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        // A wrapped label first takes its longest unbreakable word, then the height at that width.
        const QRect wide = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, label->text());
        const int width = std::max(room.width(), wide.width());
        const QRect at = fm.boundingRect(QRect(0, 0, width, 1 << 20), flags, label->text());
        const int dw = at.width() - room.width();
        return {dw > 0 ? dw + 1 : 0, std::max(0, at.height() - room.height())};
    }
    if (auto* box = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.textAlignment = box->alignment();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        const int need = label.left() + fm.size(Qt::TextShowMnemonic, box->title()).width() + label.left();
        return {std::max(0, need - box->width()), 0};
    }
    QRect room;
    int textWidth = 0;
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        room = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            textWidth = std::max(textWidth, fm.horizontalAdvance(combo->itemText(i)));
        textWidth += 2 * kTextPad; // the field's own text margins
    } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const QStyleOptionButton opt = ButtonOption(b);
        const QStyle::SubElement part = qobject_cast<const QPushButton*>(b) ? QStyle::SE_PushButtonContents
                                        : qobject_cast<const QCheckBox*>(b) ? QStyle::SE_CheckBoxContents
                                                                            : QStyle::SE_RadioButtonContents;
        room = style->subElementRect(part, &opt, b);
        textWidth = fm.size(Qt::TextShowMnemonic, b->text()).width();
    } else {
        return {};
    }
    return {std::max(0, textWidth - room.width()), std::max(0, fm.height() - room.height())};
}

struct Form {
    QWidget* window;
    std::vector<QWidget*> controls; // every control placed by the form
};

void MoveBy(QWidget* w, int dx, int dy)
{
    w->move(w->pos() + QPoint(dx, dy));
}

bool Contains(const QRect& outer, const QRect& inner)
{
    return outer.contains(inner.topLeft()) && outer.contains(inner.bottomRight());
}

void Reshape(Form& form, QWidget* w, const QRect& now);

// w went from was to now: neighbours to its right and below move aside, and a
// group box around it grows to keep it inside.
void PushAside(Form& form, QWidget* w, const QRect& was, const QRect& now)
{
    for (QWidget* s : form.controls) {
        if (s == w) continue;
        const QRect sg = s->geometry();
        if (qobject_cast<QGroupBox*>(s) && Contains(sg, was)) {
            QRect grown = sg;
            const int margin = std::min(kGap + 2, std::max(0, sg.right() - was.right()));
            grown.setRight(std::max(sg.right(), now.right() + margin));
            const int bottomMargin = std::min(kGap + 2, std::max(0, sg.bottom() - was.bottom()));
            grown.setBottom(std::max(sg.bottom(), now.bottom() + bottomMargin));
            if (grown != sg) Reshape(form, s, grown);
            continue;
        }
        if (Contains(was, sg)) continue; // what a box holds moves with it
        const bool sameRow = sg.top() <= now.bottom() && sg.bottom() >= now.top();
        if (sameRow && sg.left() > was.right() && now.right() > was.right()) {
            const int gap = std::min(kGap, sg.left() - was.right() - 1);
            const int dx = now.right() + 1 + gap - sg.left();
            if (dx > 0) Reshape(form, s, sg.translated(dx, 0));
            continue;
        }
        const bool sameColumn = sg.left() <= now.right() && sg.right() >= now.left();
        if (sameColumn && sg.top() > was.bottom() && now.bottom() > was.bottom()) {
            const int gap = std::min(kGap, sg.top() - was.bottom() - 1);
            const int dy = now.bottom() + 1 + gap - sg.top();
            if (dy > 0) Reshape(form, s, sg.translated(0, dy));
        }
    }
}

void Reshape(Form& form, QWidget* w, const QRect& now)
{
    const QRect was = w->geometry();
    if (was == now) return;
    w->setGeometry(now);
    // A moved group box takes what it holds along.
    if (qobject_cast<QGroupBox*>(w) && was.size() == now.size()) {
        const QPoint d = now.topLeft() - was.topLeft();
        for (QWidget* s : form.controls)
            if (s != w && Contains(was, s->geometry())) MoveBy(s, d.x(), d.y());
    }
    PushAside(form, w, was, now);
}

// How far a button may grow to the left (about its centre, as the main dialog's
// buttons do) before it would reach the control beside it or the window's edge.
int RoomOnTheLeft(const Form& form, const QWidget* w)
{
    const QRect g = w->geometry();
    int room = g.left();
    for (const QWidget* s : form.controls) {
        const QRect sg = s->geometry();
        if (s == w || Contains(sg, g) || sg.right() >= g.left()) continue;
        if (sg.top() <= g.bottom() && sg.bottom() >= g.top())
            room = std::min(room, g.left() - sg.right() - 1 - kGap);
    }
    return std::max(0, room);
}

void FitMessageBox(QMessageBox* box)
{
    // The box sizes itself to its layout: a spacer as wide as the caption needs keeps the title whole.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    auto* spacer = static_cast<QSpacerItem*>(box->property(kCaptionSpacer).value<void*>());
    if (!spacer) {
        spacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
        box->setProperty(kCaptionSpacer, QVariant::fromValue(static_cast<void*>(spacer)));
    }
    const QMargins m = grid->contentsMargins();
    spacer->changeSize(std::max(0, CaptionWidth(box->windowTitle()) - m.left() - m.right()), 0,
                       QSizePolicy::Minimum, QSizePolicy::Minimum);
    grid->invalidate();
}

} // namespace

QFont DialogFont()
{
    // The forms are laid out in dialog units of a small dialog font.
    QFont font = QApplication::font();
    font.setPointSizeF(8);
    return font;
}

int CaptionWidth(const QString& caption)
{
    QFont title = DialogFont();
    title.setBold(true);
    return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarRoom;
}

void FitToTexts(QWidget* window)
{
    if (!window) return;
    if (window->font() != DialogFont()) window->setFont(DialogFont());
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        FitMessageBox(box);
        return;
    }
    if (window->layout()) return; // a layout sizes its own controls

    Form form{window, {}};
    const bool first = !window->property(kFormSize).isValid();
    if (first) {
        window->setProperty(kFormSize, window->size());
        window->setProperty(kFormFixed, window->minimumSize() == window->maximumSize());
    }
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow()) continue;
        if (first) w->setProperty(kFormRect, w->geometry());
        const QVariant rect = w->property(kFormRect);
        if (!rect.isValid()) continue; // placed by code after the form, not by it
        w->setGeometry(rect.toRect());
        form.controls.push_back(w);
    }
    // Top to bottom, left to right, so a control pushes only what follows it.
    std::stable_sort(form.controls.begin(), form.controls.end(), [](QWidget* a, QWidget* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    for (QWidget* w : form.controls) {
        if (!ShowsText(w)) continue;
        const QSize need = Shortfall(w);
        if (need.isNull()) continue;
        QRect now = w->geometry();
        // A text that does not fit also gets some air: a button's caption on both sides.
        const int pad = qobject_cast<QGroupBox*>(w) ? 0 : qobject_cast<QPushButton*>(w) ? 2 * kTextPad : kTextPad / 2;
        const int dw = need.width() > 0 ? need.width() + pad : 0;
        if (qobject_cast<QPushButton*>(w)) now.moveLeft(now.left() - std::min(dw / 2, RoomOnTheLeft(form, w)));
        now.setWidth(now.width() + dw);
        now.setHeight(now.height() + need.height());
        Reshape(form, w, now);
    }

    // The window keeps the form's margins around whatever grew.
    const QSize formSize = window->property(kFormSize).toSize();
    int right = 0, bottom = 0, formRight = 0, formBottom = 0;
    for (QWidget* w : form.controls) {
        right = std::max(right, w->geometry().right());
        bottom = std::max(bottom, w->geometry().bottom());
        formRight = std::max(formRight, w->property(kFormRect).toRect().right());
        formBottom = std::max(formBottom, w->property(kFormRect).toRect().bottom());
    }
    const int marginX = std::clamp(formSize.width() - 1 - formRight, kGap, 12);
    const int marginY = std::clamp(formSize.height() - 1 - formBottom, kGap, 12);
    QSize size = formSize;
    if (right > formRight) size.setWidth(std::max(size.width(), right + 1 + marginX));
    if (bottom > formBottom) size.setHeight(std::max(size.height(), bottom + 1 + marginY));
    size.setWidth(std::max(size.width(), CaptionWidth(window->windowTitle())));
    if (window->property(kFormFixed).toBool()) window->setFixedSize(size);
    else window->resize(size);
}

} // namespace tavo
