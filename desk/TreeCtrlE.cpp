#include "TreeCtrlE.h"

#include "AppMessageId.h"
#include "CodePage.h"
#include "ConferenceStore.h"
#include "MsgBox.h"
#include "MsgBridge.h"
#include "TavoDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
#include <algorithm>
#include <vector>

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kMaxEditChars = 50;
constexpr int kMaxTextBytes = 16;
constexpr int kCaretMargin = 4; // pixels kept between the caret and the tree's edge
// Texts longer than this are drawn only as far as they are in sight.
constexpr qsizetype kLongText = 1024;
constexpr qsizetype kTextStep = 256; // characters per measured piece of a long text

// Runs fn on the UI thread: directly there, through the main window from any
// other thread (false when the window is gone).
bool onUiThread(const QObject* owner, const std::function<void()>& fn)
{
    if (QThread::currentThread() == owner->thread()) {
        fn();
        return true;
    }
    std::shared_ptr<tavo::CMsgTarget> target = tavo::MainMsgTarget();
    return target && target->Call(fn);
}

// Decimal value of the leading ASCII digits, saturating at INT_MAX.
int decimalValue(const QString& text)
{
    long long v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        v = v * 10 + (c.unicode() - '0');
        if (v > 2147483647LL) return 2147483647;
    }
    return static_cast<int>(v);
}

// The label editor is as wide as its text, so it shows it from its first character.
void WidenToText(QLineEdit* edit)
{
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const int need = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame + 12;
    if (need > edit->width()) edit->resize(need, edit->height());
}

} // namespace

// Opens the label editor, ends it with the typed text, and toggles a
// conference's persons before the conference's own check box changes.
class CTreeItemDelegate : public QStyledItemDelegate {
public:
    explicit CTreeItemDelegate(CTreeCtrlE* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    // The tree is going: its base class may still close an open editor.
    void Detach() { m_tree = nullptr; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        m_tree->OnBeginLabelEdit(item);
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("treeLabelEdit"));
        edit->setFrame(true);
        // Typing past the tree's visible edge scrolls the tree with the caret.
        QObject::connect(edit, &QLineEdit::textChanged, edit, [tree = m_tree, edit] {
            WidenToText(edit);
            tree->KeepCaretInView(edit);
        });
        QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit,
                         [tree = m_tree, edit] { tree->KeepCaretInView(edit); });
        m_tree->m_editor = edit;
        return edit;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        if (m_tree && m_tree->m_closingEditor == editor) { // gone another way: nothing follows
            m_tree->m_closingEditor = nullptr;
            m_tree->m_afterClose = nullptr;
        }
        if (m_tree && m_tree->m_editor == editor) {
            m_tree->m_editor = nullptr;
            // The column gives back the room the editor took.
            QMetaObject::invokeMethod(m_tree, [tree = m_tree] { tree->settleAfterEdit(); }, Qt::QueuedConnection);
        }
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        if (opt.text.size() <= kLongText || !m_tree) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Laying out the whole of a text far wider than the view would cost
        // every repaint its full length: the row is drawn without it, then
        // the pieces in sight on top.
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w).adjusted(margin, 0, -margin, 0);
        const QRect shown = room & m_tree->viewport()->rect();
        if (shown.isEmpty()) return;
        const TextSteps& steps = stepsOf(text, opt.font);
        const int from = shown.left() - room.left();
        const int to = shown.right() + 1 - room.left();
        const auto first = std::upper_bound(steps.x.begin(), steps.x.end(), from) - 1;
        const auto last = std::lower_bound(first, steps.x.end(), to);
        const size_t a = size_t(first - steps.x.begin());
        const size_t b = std::min(size_t(last - steps.x.begin()), steps.x.size() - 1);
        if (b <= a) return;
        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
        painter->save();
        painter->setClipRect(room, Qt::IntersectClip);
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        const QRect piece(room.left() + steps.x[a], room.top(), steps.x[b] - steps.x[a] + kCaretMargin, room.height());
        painter->drawText(piece, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          text.mid(steps.pos[a], steps.pos[b] - steps.pos[a]));
        painter->restore();
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* edit = static_cast<QLineEdit*>(editor);
        const QString text = index.data(Qt::DisplayRole).toString();
        // The limit is for typing: a longer text from the store stays whole,
        // and typing never makes it longer than it came.
        edit->setMaxLength(std::max(kMaxEditChars, int(text.size())));
        edit->setText(text);
        WidenToText(edit);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        WidenToText(static_cast<QLineEdit*>(editor));
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The tree sets the item text itself (accepted, restored or refused).
        if (!m_tree) return;
        const QString text = static_cast<QLineEdit*>(editor)->text();
        m_tree->m_committing = editor;
        m_tree->OnEndLabelEdit(m_tree->itemFromIndex(index), &text);
        m_tree->m_committing = nullptr;
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (m_tree && event->type() == QEvent::MouseButtonRelease && !index.parent().isValid()) {
            auto* me = static_cast<QMouseEvent*>(event);
            QStyleOptionViewItem opt(option);
            initStyleOption(&opt, index);
            const QWidget* w = option.widget;
            QStyle* style = w ? w->style() : QApplication::style();
            const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w);
            if (me->button() == Qt::LeftButton && check.contains(me->position().toPoint()))
                m_tree->onConferenceCheckClick(m_tree->itemFromIndex(index));
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Enter ends the edit with the typed text and goes no further.
        if (event->type() == QEvent::KeyPress) {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
                auto* editor = qobject_cast<QWidget*>(object);
                if (editor) {
                    emit commitData(editor);
                    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                }
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // A long text cut into pieces of about kTextStep characters: where each
    // piece starts in the text and how far from the text's left edge.
    struct TextSteps {
        QString text;
        QFont font;
        std::vector<qsizetype> pos;
        std::vector<int> x;
    };

    const TextSteps& stepsOf(const QString& text, const QFont& font) const
    {
        for (auto it = m_steps.begin(); it != m_steps.end(); ++it) {
            if (it->font == font && it->text == text) {
                std::rotate(m_steps.begin(), it, it + 1);
                return m_steps.front();
            }
        }
        TextSteps steps{text, font, {0}, {0}};
        const QFontMetrics metrics(font);
        for (qsizetype at = 0; at < text.size();) {
            qsizetype next = std::min(at + kTextStep, text.size());
            if (next < text.size() && text[next].isLowSurrogate()) ++next; // never between the halves of a pair
            steps.x.push_back(steps.x.back() + metrics.horizontalAdvance(text.mid(at, next - at)));
            steps.pos.push_back(next);
            at = next;
        }
        if (m_steps.size() >= 4) m_steps.pop_back();
        m_steps.insert(m_steps.begin(), std::move(steps));
        return m_steps.front();
    }

    CTreeCtrlE* m_tree;
    mutable std::vector<TextSteps> m_steps; // the last long texts drawn, latest first
};

CTreeCtrlE::CTreeCtrlE(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setItemDelegate(new CTreeItemDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Texts are never cut short: the one column takes its widest item and the
    // tree scrolls sideways instead.
    setTextElideMode(Qt::ElideNone);
    header()->setSectionResizeMode(0, QHeaderView::Fixed);
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetEditLabels(true);
    m_childWidths[nullptr].measured = true;
    QAbstractItemModel* m = model();
    connect(m, &QAbstractItemModel::rowsInserted, this, &CTreeCtrlE::onRowsInserted);
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CTreeCtrlE::onRowsAboutToBeRemoved);
    connect(m, &QAbstractItemModel::rowsRemoved, this, &CTreeCtrlE::fitColumn);
    connect(m, &QAbstractItemModel::dataChanged, this, &CTreeCtrlE::onDataChanged);
    connect(m, &QAbstractItemModel::modelReset, this, &CTreeCtrlE::onModelReset);
    connect(this, &QTreeView::expanded, this, &CTreeCtrlE::onExpanded);
    connect(this, &QTreeView::collapsed, this, &CTreeCtrlE::fitColumn);
}

CTreeCtrlE::~CTreeCtrlE()
{
    // The model goes after this object's members: it must not call back.
    model()->disconnect(this);
    static_cast<CTreeItemDelegate*>(itemDelegate())->Detach();
}

// --- column width ----------------------------------------------------------------

int CTreeCtrlE::measure(QTreeWidgetItem* item)
{
    ++m_nMeasured;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = indexFromItem(item, 0);
    int depth = rootIsDecorated() ? 1 : 0;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
    return depth * indentation() + itemDelegateForIndex(index)->sizeHint(option, index).width();
}

bool CTreeCtrlE::isShown(const QTreeWidgetItem* parent) const
{
    for (const QTreeWidgetItem* p = parent; p; p = p->parent())
        if (!p->isExpanded() || p->isHidden()) return false;
    return true;
}

void CTreeCtrlE::addWidth(QTreeWidgetItem* item, ChildWidths& widths)
{
    const int w = measure(item);
    m_itemWidth[item] = w;
    ++widths.count[w];
    if (item->childCount() == 0) return;
    // A parent that comes with its children: they are measured once it shows.
    ChildWidths& own = m_childWidths[item];
    if (isShown(item)) measureChildren(item, own);
}

void CTreeCtrlE::measureChildren(const QTreeWidgetItem* parent, ChildWidths& widths)
{
    widths.measured = true;
    for (int i = 0; i < parent->childCount(); ++i) addWidth(parent->child(i), widths);
}

void CTreeCtrlE::forgetWidth(QTreeWidgetItem* item, ChildWidths* widths)
{
    if (widths) {
        const auto it = m_itemWidth.find(item);
        if (it != m_itemWidth.end()) {
            const auto c = widths->count.find(it->second);
            if (c != widths->count.end() && --c->second == 0) widths->count.erase(c);
            m_itemWidth.erase(it);
        }
    }
    const auto own = m_childWidths.find(item);
    if (own == m_childWidths.end()) return;
    // Below a parent never measured nothing has an entry.
    if (own->second.measured)
        for (int i = 0; i < item->childCount(); ++i) forgetWidth(item->child(i), &own->second);
    m_childWidths.erase(item);
}

void CTreeCtrlE::onRowsInserted(const QModelIndex& parent, int first, int last)
{
    QTreeWidgetItem* p = itemFromIndex(parent);
    const auto found = m_childWidths.find(p);
    ChildWidths& widths = found != m_childWidths.end() ? found->second : m_childWidths[p];
    if (found == m_childWidths.end()) {
        // The first children of an item already in the tree.
        if (!isShown(p)) return;
        widths.measured = true;
    }
    if (!widths.measured) return;
    for (int row = first; row <= last; ++row) {
        QTreeWidgetItem* item = p ? p->child(row) : topLevelItem(row);
        if (item) addWidth(item, widths);
    }
    fitColumn();
}

void CTreeCtrlE::onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    QTreeWidgetItem* p = itemFromIndex(parent);
    const auto found = m_childWidths.find(p);
    ChildWidths* widths = found != m_childWidths.end() && found->second.measured ? &found->second : nullptr;
    for (int row = first; row <= last; ++row) {
        QTreeWidgetItem* item = p ? p->child(row) : topLevelItem(row);
        if (item) forgetWidth(item, widths);
    }
}

void CTreeCtrlE::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Only what is drawn as text changes an item's width.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::FontRole)) return;
    const QModelIndex parent = topLeft.parent();
    const auto found = m_childWidths.find(itemFromIndex(parent));
    if (found == m_childWidths.end() || !found->second.measured) return;
    ChildWidths& widths = found->second;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        QTreeWidgetItem* item = itemFromIndex(model()->index(row, 0, parent));
        const auto it = item ? m_itemWidth.find(item) : m_itemWidth.end();
        if (it == m_itemWidth.end()) continue;
        const int w = measure(item);
        if (w == it->second) continue;
        const auto c = widths.count.find(it->second);
        if (c != widths.count.end() && --c->second == 0) widths.count.erase(c);
        ++widths.count[w];
        it->second = w;
    }
    fitColumn();
}

void CTreeCtrlE::onModelReset()
{
    m_itemWidth.clear();
    m_childWidths.clear();
    m_childWidths[nullptr].measured = true;
    for (int i = 0; i < topLevelItemCount(); ++i) addWidth(topLevelItem(i), m_childWidths[nullptr]);
    fitColumn();
}

bool CTreeCtrlE::measureShownParents()
{
    std::vector<const QTreeWidgetItem*> due;
    for (const auto& [parent, widths] : m_childWidths)
        if (!widths.measured && isShown(parent)) due.push_back(parent);
    // Measuring adds entries to the map: walk a copy of the keys.
    for (const QTreeWidgetItem* parent : due) {
        ChildWidths& widths = m_childWidths[parent];
        if (!widths.measured) measureChildren(parent, widths);
    }
    return !due.empty();
}

void CTreeCtrlE::onExpanded()
{
    measureShownParents();
    fitColumn();
}

void CTreeCtrlE::updateGeometries()
{
    // Expanding without a signal (expandAll) shows children not measured yet.
    if (measureShownParents()) fitColumn();
    QTreeWidget::updateGeometries();
}

void CTreeCtrlE::fitColumn()
{
    int widest = 0;
    for (const auto& [parent, widths] : m_childWidths)
        if (widths.measured && !widths.count.empty() && isShown(parent))
            widest = std::max(widest, widths.count.rbegin()->first);
    // While a label is edited its row is as wide as the editor, so the tree
    // can scroll as far as the text goes.
    if (m_editor)
        widest = std::max(widest, m_editor->x() + horizontalScrollBar()->value() + m_editor->width() + kCaretMargin);
    // The header ignores a size past its maximum: the column stops there and
    // the rest of a longer text stays out of reach.
    widest = std::min(widest, header()->maximumSectionSize());
    if (header()->sectionSize(0) != widest) header()->resizeSection(0, widest);
}

void CTreeCtrlE::settleAfterEdit()
{
    fitColumn();
    // A refused edit that has begun again keeps the caret in view instead.
    if (m_editor || m_nScrollBeforeEdit < 0) return;
    updateGeometries(); // the scroll range of the fitted column
    horizontalScrollBar()->setValue(m_nScrollBeforeEdit);
    m_nScrollBeforeEdit = -1;
}

void CTreeCtrlE::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // A new image, check state or item data changes neither a row's size nor
    // the text of an open editor: a repaint will do. The view's own handling
    // would find the row's place from the top, once per changed row.
    const bool drawnOnly = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::DecorationRole || role == Qt::CheckStateRole || role >= Qt::UserRole;
    });
    if (drawnOnly) {
        viewport()->update();
        return;
    }
    QTreeWidget::dataChanged(topLeft, bottomRight, roles);
}

void CTreeCtrlE::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    // Another font or style: every width changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) onModelReset();
}

// --- texts ---------------------------------------------------------------------

QString CTreeCtrlE::ConferenceItemText(const CConference& c)
{
    return QStringLiteral("%1[%2]").arg(c.m_strName, c.m_strAddress);
}

QString CTreeCtrlE::PersonItemText(const CPerson& p)
{
    return QStringLiteral("[%1][%2][%3]").arg(p.m_nPersonId).arg(p.m_strName, p.m_strOccupation);
}

// --- item access -----------------------------------------------------------------

void* CTreeCtrlE::GetItemData(HTREEITEM item)
{
    if (!item) return nullptr;
    return reinterpret_cast<void*>(item->data(0, kDataRole).value<quintptr>());
}

void CTreeCtrlE::SetItemData(HTREEITEM item, void* data)
{
    if (item) item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

CConference* CTreeCtrlE::GetItemConference(HTREEITEM item)
{
    return GetItemDepth(item) == 0 ? static_cast<CConference*>(GetItemData(item)) : nullptr;
}

CPerson* CTreeCtrlE::GetItemPerson(HTREEITEM item)
{
    return GetItemDepth(item) == 1 ? static_cast<CPerson*>(GetItemData(item)) : nullptr;
}

void CTreeCtrlE::SetImageList(const std::vector<QIcon>& images)
{
    m_images = images;
    // Refresh items that already carry an image index.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        const int image = GetItemImage(*it);
        if (image >= 0) SetItemImage(*it, image);
    }
}

void CTreeCtrlE::SetItemImage(HTREEITEM item, int image)
{
    if (!item) return;
    item->setData(0, kImageRole, image);
    if (image >= 0 && image < static_cast<int>(m_images.size()))
        item->setIcon(0, m_images[static_cast<size_t>(image)]);
    else
        item->setIcon(0, QIcon());
}

int CTreeCtrlE::GetItemImage(HTREEITEM item)
{
    if (!item) return -1;
    const QVariant v = item->data(0, kImageRole);
    return v.isValid() ? v.toInt() : -1;
}

bool CTreeCtrlE::GetCheck(HTREEITEM item) const
{
    bool checked = false;
    onUiThread(this, [&] { checked = item && item->checkState(0) == Qt::Checked; });
    return checked;
}

void CTreeCtrlE::SetCheck(HTREEITEM item, bool checked)
{
    if (item) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

HTREEITEM CTreeCtrlE::HitTest(const QPoint& clientPos) const
{
    return itemAt(clientPos);
}

void CTreeCtrlE::SelectItem(HTREEITEM item)
{
    if (item) setCurrentItem(item);
}

HTREEITEM CTreeCtrlE::GetSelectedItem() const
{
    const QList<QTreeWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? currentItem() : sel.front();
}

void CTreeCtrlE::SetEditLabels(bool on)
{
    m_bEditLabels = on;
    setEditTriggers(on ? (QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed)
                       : QAbstractItemView::NoEditTriggers);
}

QWidget* CTreeCtrlE::GetEditControl() const
{
    return m_editor;
}

void CTreeCtrlE::CancelLabelEdit()
{
    if (m_editor) closeEditor(m_editor, QAbstractItemDelegate::RevertModelCache);
}

QTreeWidgetItem* CTreeCtrlE::makeItem(const QString& text, int image, void* data, bool editable)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    if (editable) flags |= Qt::ItemIsEditable; // only persons are ever edited
    item->setFlags(flags);
    item->setCheckState(0, Qt::Unchecked);
    SetItemImage(item, image);
    SetItemData(item, data);
    return item;
}

QList<QTreeWidgetItem*> CTreeCtrlE::makePersonItems(const CConference& conference)
{
    QList<QTreeWidgetItem*> items;
    for (const PersonPtr& p : conference.PersonsSnapshot()) {
        p->m_hItem = makeItem(PersonItemText(*p), IMG_PERSON, p.get(), true);
        items.append(p->m_hItem);
    }
    return items;
}

// --- filling ---------------------------------------------------------------------

int CTreeCtrlE::FillTree(const std::vector<ConferencePtr>& conferences)
{
    clear();
    if (conferences.empty()) return 0;
    QList<QTreeWidgetItem*> roots;
    for (const ConferencePtr& c : conferences) {
        QTreeWidgetItem* ci = makeItem(ConferenceItemText(*c), IMG_OFFLINE, c.get(), false);
        c->m_hItem = ci;
        SetEditLabels(false);
        const QList<QTreeWidgetItem*> persons = makePersonItems(*c);
        ci->addChildren(persons);
        if (!persons.isEmpty()) SetEditLabels(true);
        roots.append(ci);
    }
    addTopLevelItems(roots);
    return 1;
}

int CTreeCtrlE::AddConferenceItem(CConference* conference)
{
    if (!conference) return 0;
    conference->m_hItem = makeItem(ConferenceItemText(*conference), IMG_CURRENT, conference, false);
    addTopLevelItem(conference->m_hItem);
    return 1;
}

int CTreeCtrlE::UpdateConferenceItem(CConference* conference)
{
    if (!conference || !conference->m_hItem) return 0;
    conference->m_hItem->setText(0, ConferenceItemText(*conference));
    SetItemData(conference->m_hItem, conference);
    return 1;
}

int CTreeCtrlE::AddPersonItem(HTREEITEM conferenceItem, CPerson* person)
{
    if (!conferenceItem || !person) return 0;
    QTreeWidgetItem* pi = makeItem(PersonItemText(*person), IMG_PERSON, person, true);
    conferenceItem->addChild(pi);
    person->m_hItem = pi;
    conferenceItem->setExpanded(true);
    SetEditLabels(true);
    setCurrentItem(pi);
    editItem(pi, 0);
    return 1;
}

int CTreeCtrlE::AddPersonItems(CConference* conference)
{
    if (!conference || !conference->m_hItem) return 0;
    const QList<QTreeWidgetItem*> persons = makePersonItems(*conference);
    conference->m_hItem->addChildren(persons);
    if (!persons.isEmpty()) SetEditLabels(true);
    return 1;
}

int CTreeCtrlE::DeleteItemIfAny(HTREEITEM item)
{
    if (!item) return 0;
    delete item; // children go with it
    return 1;
}

int CTreeCtrlE::EditPersonLabel(CPerson* person)
{
    if (!person || !person->m_hItem) return 0;
    SetEditLabels(true);
    setCurrentItem(person->m_hItem);
    editItem(person->m_hItem, 0);
    return 1;
}

// --- queries ---------------------------------------------------------------------

int CTreeCtrlE::GetItemDepth(HTREEITEM item)
{
    if (!item) return -1;
    int depth = 0;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
    return depth;
}

HTREEITEM CTreeCtrlE::GetRootOf(HTREEITEM item)
{
    if (!item) return nullptr;
    while (item->parent()) item = item->parent();
    return item;
}

int CTreeCtrlE::everyPersonIs(const CConference* conference, bool checked) const
{
    if (!conference) return 0;
    const std::vector<PersonPtr> persons = conference->PersonsSnapshot();
    int result = 1;
    onUiThread(this, [&] {
        for (const PersonPtr& p : persons)
            if (p->m_hItem && (p->m_hItem->checkState(0) == Qt::Checked) != checked) { result = 0; return; }
    });
    return result;
}

int CTreeCtrlE::NoPersonChecked(const CConference* conference) const
{
    return everyPersonIs(conference, false);
}

int CTreeCtrlE::AllPersonsChecked(const CConference* conference) const
{
    return everyPersonIs(conference, true);
}

int CTreeCtrlE::IsAllDigits(const QString& text)
{
    for (QChar c : text)
        if (!c.isDigit()) return 0;
    return 1;
}

int CTreeCtrlE::IsValidItemText(const QString& text)
{
    QString s = text;
    if (s.indexOf(QLatin1Char('[')) != 0) return 0;
    const int p = s.indexOf(QLatin1Char(']'));
    const QString id = p < 0 ? QString() : s.mid(1, p - 1);
    if (id.isEmpty() || !IsAllDigits(id)) return 0;
    const int v = decimalValue(id);
    if (v == 0 || QString::number(v) != id) return 0;
    s = s.mid(p + 1);
    for (int group = 0; group < 2; ++group) { // name, then occupation
        if (s.indexOf(QLatin1Char('[')) != 0) return 0;
        const int close = s.indexOf(QLatin1Char(']'));
        if (close < 0) return 0;
        s = s.mid(close + 1);
    }
    return s.isEmpty() ? 1 : 0;
}

int CTreeCtrlE::ParseItemId(const QString& text)
{
    if (!text.startsWith(QLatin1Char('['))) return 0;
    const int p = text.indexOf(QLatin1Char(']'));
    return decimalValue(p < 0 ? text.mid(1) : text.mid(1, p - 1));
}

QString CTreeCtrlE::ParseItemName(const QString& text)
{
    const int first = text.indexOf(QLatin1String("]["));
    if (first < 0) return QString();
    const int start = first + 2;
    const int next = text.indexOf(QLatin1String("]["), start);
    return next < 0 ? text.mid(start) : text.mid(start, next - start);
}

QString CTreeCtrlE::ParseItemOccupation(const QString& text)
{
    const int first = text.indexOf(QLatin1String("]["));
    if (first < 0) return QString();
    const int second = text.indexOf(QLatin1String("]["), first + 2);
    if (second < 0) return QString();
    const int start = second + 2;
    const int end = text.endsWith(QLatin1Char(']')) ? text.size() - 1 : text.size();
    return end > start ? text.mid(start, end - start) : QString();
}

// --- messages --------------------------------------------------------------------

void CTreeCtrlE::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        if (!item) { // consumed: no selection, focus or check change
            event->accept();
            return;
        }
        SetEditLabels(GetItemDepth(item) != 0);
        // The main dialog switches the current conference before the tree reacts.
        if (m_notify) m_notify(WM_TREE_CLICK, reinterpret_cast<std::uintptr_t>(item), 0);
    }
    QTreeWidget::mousePressEvent(event);
}

void CTreeCtrlE::keyPressEvent(QKeyEvent* event)
{
    // Enter while an edit is open belongs to the edit, never to the main dialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_editor) {
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CTreeCtrlE::KeepCaretInView(QLineEdit* edit)
{
    if (!edit || edit != m_editor) return;
    fitColumn();        // the editor's row is as wide as the editor
    updateGeometries();        // and the scroll range follows at once
    const int caret = edit->x() + edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    const int right = viewport()->width() - kCaretMargin;
    QScrollBar* bar = horizontalScrollBar();
    if (caret > right) bar->setValue(bar->value() + caret - right);
    else if (caret < kCaretMargin) bar->setValue(bar->value() - (kCaretMargin - caret));
}

void CTreeCtrlE::onConferenceCheckClick(HTREEITEM item)
{
    CConference* conference = GetItemConference(item);
    if (!conference) return;
    const bool wasChecked = item->checkState(0) == Qt::Checked;
    for (const PersonPtr& p : conference->PersonsSnapshot())
        if (p->m_hItem) SetCheck(p->m_hItem, !wasChecked);
}

void CTreeCtrlE::OnBeginLabelEdit(HTREEITEM item)
{
    m_strOldText = item ? item->text(0) : QString();
    if (m_nScrollBeforeEdit < 0) m_nScrollBeforeEdit = horizontalScrollBar()->value();
}

void CTreeCtrlE::restoreOldText(HTREEITEM item, std::function<void()> then)
{
    item->setText(0, m_strOldText);
    // The edit ends before anything follows, so nothing shows the text that
    // was not taken while a message is up. An editor whose text is being
    // taken is closed by the view right after: what follows waits for that.
    if (m_editor && m_editor == m_committing) {
        m_closingEditor = m_editor;
        m_afterClose = std::move(then);
        return;
    }
    CancelLabelEdit();
    settleAfterEdit();
    if (then) then();
}

void CTreeCtrlE::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    std::function<void()> then;
    if (editor && editor == m_closingEditor) {
        then = std::move(m_afterClose);
        m_afterClose = nullptr;
        m_closingEditor = nullptr;
        hint = QAbstractItemDelegate::NoHint; // a refused edit moves on to no other item
    }
    QTreeWidget::closeEditor(editor, hint);
    if (!then) return;
    settleAfterEdit();
    then();
}

void CTreeCtrlE::refuse(HTREEITEM item, const QString& message)
{
    QPersistentModelIndex index(indexFromItem(item));
    restoreOldText(item, [this, index, message] {
        tavo::TavoMessageBox(message, QStringLiteral("Tips"), tavo::MB_OK, this);
        // Start a new edit of the restored text once the closed editor is gone,
        // with its item selected again: a click on another person that ended
        // the edit may have the view about to edit the selected item after
        // the double-click time, and that edit is then this one.
        QMetaObject::invokeMethod(this, [this, index] {
            if (!index.isValid() || m_editor) return;
            setCurrentIndex(index);
            edit(index, QAbstractItemView::AllEditTriggers, nullptr);
        }, Qt::QueuedConnection);
    });
}

void CTreeCtrlE::OnEndLabelEdit(HTREEITEM item, const QString* newText)
{
    if (!item || m_bInEndEdit) return; // a second commit while a message box is up
    m_bInEndEdit = true;
    struct Guard { bool& flag; ~Guard() { flag = false; } } guard{m_bInEndEdit};

    // Nothing typed, or nothing changed: the edit ends with no check and no
    // write, so a stored text longer than typing allows stays as it is.
    if (!newText || newText->isEmpty() || *newText == m_strOldText) {
        item->setText(0, m_strOldText);
        return;
    }
    const QString text = *newText;
    if (!IsValidItemText(text)) {
        refuse(item, QStringLiteral("Form is incorrect，please input again!"));
        return;
    }
    CConference* conference = GetItemConference(item->parent());
    const int newId = ParseItemId(text);
    const int oldId = ParseItemId(m_strOldText);
    try {
        if (newId != oldId && conference && g_pStore &&
            g_pStore->PersonExists(conference->m_nTableId, newId)) {
            refuse(item, QStringLiteral("The person's ID is repetitive，please input again!"));
            return;
        }
    } catch (const CSqlException& e) {
        restoreOldText(item, [this, e] { CTavoDlg::ReportDbError(e, this); });
        return;
    }
    const QString name = ParseItemName(text);
    if (tavo::AnsiLength(name) > kMaxTextBytes) {
        refuse(item, QStringLiteral("The characters of name is too long，please input again!"));
        return;
    }
    const QString occupation = ParseItemOccupation(text);
    if (tavo::AnsiLength(occupation) > kMaxTextBytes) {
        refuse(item, QStringLiteral("The characters of occupation is too long，please input again!"));
        return;
    }
    CPerson* person = GetItemPerson(item);
    if (person && person->m_hItem != item) return; // the item is going: its person was never kept
    if (person && g_pStore && conference) {
        // The row first: an edit data.db did not take leaves the item and the person as they were.
        CPerson edited = *person;
        edited.m_nPersonId = newId;
        edited.m_strName = name;
        edited.m_strOccupation = occupation;
        try {
            g_pStore->UpdatePerson(&edited, oldId, conference->m_nTableId, conference->RepeatsBefore(*person));
        } catch (const CSqlException& e) {
            restoreOldText(item, [this, e] { CTavoDlg::ReportDbError(e, this); });
            return;
        }
    }
    item->setText(0, text);
    if (!person) return;
    std::unique_lock<std::mutex> lock;
    if (conference) lock = conference->Lock();
    person->m_nPersonId = newId;
    person->m_strName = name;
    person->m_strOccupation = occupation;
}
