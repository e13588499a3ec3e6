/*
 * Builds a test harness around the desk's main dialog. The constructor points the program
 * directory at a fresh temporary directory and creates data.db there from the source tree's
 * schema. The SQL helpers seed and read that database through sqlite3 directly, and open() then
 * shows the dialog on it. For as long as they live, the two recorders replace the message-box and
 * popup-menu hooks, logging each call and handing back queued answers in order. The tree helpers
 * work out click points from an item's visual rectangle and the current style, and whenModal polls
 * for the next modal widget so it can be answered.
 */
#include "DeskFixture.h"

#include "MsgBox.h"
#include "ProgramDir.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <sqlite3.h>
#include <stdexcept>

#ifndef TAVO_SOURCE_DIR
#error TAVO_SOURCE_DIR must name the source tree
#endif

namespace desktest {

// --- message boxes ---------------------------------------------------------------

MsgBoxRecorder::MsgBoxRecorder()
{
    // onBox runs after the box is logged but before an answer is taken, so a test can inspect the
    // dialog while the box is up. Once the queue is empty every box gets IDOK, so a test only
    // queues answers where another choice matters.
    tavo::SetMsgBoxImpl([this](void* owner, const QString& text, const QString& caption, unsigned type) {
        Box box{text, caption, type, owner};
        m_boxes.push_back(box);
        if (onBox) onBox(box);
        if (m_answers.empty()) return int(tavo::IDOK);
        const int r = m_answers.front();
        m_answers.pop_front();
        return r;
    });
}

MsgBoxRecorder::~MsgBoxRecorder()
{
    // The hook captures this, so it is cleared here before the recorder goes away.
    tavo::SetMsgBoxImpl(nullptr);
}

QStringList MsgBoxRecorder::texts() const
{
    QStringList out;
    for (const Box& b : m_boxes) out << b.text;
    return out;
}

// --- popup menus -----------------------------------------------------------------

PopupRecorder::PopupRecorder()
{
    // The next queued id is matched against each non-separator action's data. If no action
    // matches, the id is still consumed and nullptr is returned, the same as an empty queue, which
    // reads as the menu being dismissed.
    CTavoDlg::SetPopupMenuImpl([this](QMenu* menu, const QPoint&) -> QAction* {
        Popup p;
        p.name = menu->objectName();
        for (QAction* a : menu->actions()) {
            p.items << (a->isSeparator() ? QStringLiteral("-") : a->text());
            p.ids << (a->isSeparator() ? 0 : a->data().toInt());
        }
        m_popups.push_back(p);
        if (m_choices.empty()) return nullptr;
        const int id = m_choices.front();
        m_choices.pop_front();
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->data().toInt() == id) return a;
        return nullptr;
    });
}

PopupRecorder::~PopupRecorder()
{
    CTavoDlg::SetPopupMenuImpl(nullptr);
}

// --- database --------------------------------------------------------------------

namespace {
void runSql(const QString& path, const QString& statements)
{
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open test database");
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, &err);
    // The error text is copied before sqlite3_free releases it. It is only used when rc reports a
    // failure.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("test SQL failed: " + msg);
}

// Makes an SQL string literal by doubling each single quote, so O'Neil becomes 'O''Neil'.
QString quoted(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}
} // namespace

DeskFixture::DeskFixture()
{
    if (!m_dir.isValid()) throw std::runtime_error("no temporary directory");
    // The override has to be in place before open() creates the dialog, so the dialog's program
    // directory is the temporary one that holds data.db.
    tavo::SetProgramDirOverride(m_dir.path());
    QFile schema(QStringLiteral(TAVO_SOURCE_DIR "/store/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) throw std::runtime_error("store/schema.sql not found");
    runSql(dbPath(), QString::fromUtf8(schema.readAll()));
}

DeskFixture::~DeskFixture()
{
    // The dialog is destroyed while the override still points at the temporary directory, ahead of
    // the members' own destruction.
    destroyDialog();
    tavo::SetProgramDirOverride(QString());
}

QString DeskFixture::dbPath() const
{
    return m_dir.filePath(QStringLiteral("data.db"));
}

void DeskFixture::sql(const QString& statements)
{
    runSql(dbPath(), statements);
}

int DeskFixture::addConference(const QString& name, const QString& address, int downloadWay)
{
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().toUtf8().constData(), &db);
    // Only address, name and downloadwayoption vary. The other options are fixed at 0, 1 and 1,
    // and the password is empty.
    const QString stmt = QStringLiteral("INSERT INTO T_Table (address, name, displayoption, applayteaoption, "
                                        "moveeffectoption, downloadwayoption, password) VALUES (%1, %2, 0, 1, 1, %3, '')")
                             .arg(quoted(address), quoted(name))
                             .arg(downloadWay);
    char* err = nullptr;
    sqlite3_exec(db, stmt.toUtf8().constData(), nullptr, nullptr, &err);
    sqlite3_free(err);
    // sqlite3_last_insert_rowid is per connection, so it has to be read on the same handle that
    // ran the INSERT.
    const int id = static_cast<int>(sqlite3_last_insert_rowid(db));
    sqlite3_close(db);
    return id;
}

void DeskFixture::addPerson(int tableId, const PersonRow& p)
{
    // The first arg(int) fills %1, the three-string arg fills the lowest remaining %2..%4, and the
    // last fills %5. For example, id 3 named A at table 7 gives VALUES (3, 'A', ..., 7).
    sql(QStringLiteral("INSERT INTO T_Person (personid, personname, personpost, seatdesc, tableid) "
                       "VALUES (%1, %2, %3, %4, %5)")
            .arg(p.personId)
            .arg(quoted(p.name), quoted(p.occupation), quoted(p.seat))
            .arg(tableId));
}

QStringList DeskFixture::rows(const QString& query) const
{
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in query is run. If prepare fails, the result is an empty list. A
    // NULL column arrives as a null pointer and becomes an empty string, so the row (3, NULL)
    // reads "3|".
    if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                cols << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            out << cols.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// --- the dialog ------------------------------------------------------------------

CTavoDlg* DeskFixture::open()
{
    m_dlg = std::make_unique<CTavoDlg>();
    m_dlg->Create();
    // Create() builds the window, and this waits until it is actually exposed before tests drive
    // it.
    if (!QTest::qWaitForWindowExposed(m_dlg.get())) throw std::runtime_error("main dialog not shown");
    return m_dlg.get();
}

void DeskFixture::destroyDialog()
{
    m_dlg.reset();
}

QString DeskFixture::paneText(int pane) const
{
    return m_dlg->m_statusPanes[pane]->text();
}

QTreeWidgetItem* DeskFixture::conferenceItem(int index) const
{
    return tree()->topLevelItem(index);
}

QTreeWidgetItem* DeskFixture::personItem(int conference, int person) const
{
    QTreeWidgetItem* c = conferenceItem(conference);
    // QTreeWidgetItem::child returns null for an out-of-range index, so both levels can yield
    // null.
    return c ? c->child(person) : nullptr;
}

void DeskFixture::clickItem(QTreeWidgetItem* item)
{
    CTreeCtrlE* t = tree();
    t->scrollToItem(item);
    // The part of the row in view, as an operator sees it.
    const QRect r = t->visualItemRect(item) & t->viewport()->rect();
    // Clicks 4 pixels inside the visible right edge, at mid-height. This lands on the row's text,
    // far from the check box at its left.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
}

void DeskFixture::clickCheckBox(QTreeWidgetItem* item)
{
    CTreeCtrlE* t = tree();
    t->scrollToItem(item);
    // Rebuilds a style option like the view's own, so the style reports where it draws the check
    // indicator. A 16x16 decoration size stands in when the tree has no valid icon size.
    QStyleOptionViewItem opt;
    opt.initFrom(t->viewport());
    opt.rect = t->visualItemRect(item);
    opt.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                    QStyleOptionViewItem::HasDisplay;
    opt.decorationSize = t->iconSize().isValid() ? t->iconSize() : QSize(16, 16);
    opt.widget = t;
    const QRect check = t->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, t);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, check.center());
}

void DeskFixture::rightClickTree(QTreeWidgetItem* item)
{
    CTreeCtrlE* t = tree();
    QPoint pos;
    if (item) {
        t->scrollToItem(item);
        pos = t->visualItemRect(item).center();
    } else {
        // With no item, the click goes 5 pixels above the bottom of the viewport, centred, as a
        // spot free of rows.
        pos = QPoint(t->viewport()->width() / 2, t->viewport()->height() - 5);
    }
    // Emitting the signal runs the tree's context-menu handling directly, without a mouse event.
    // Any menu it shows reaches PopupRecorder.
    emit t->customContextMenuRequested(pos);
}

void DeskFixture::editPersonText(QTreeWidgetItem* item, const QString& text)
{
    tree()->setCurrentItem(item);
    tree()->editItem(item, 0);
    // The editor must exist right after editItem. It is treated as a QLineEdit.
    QWidget* editor = labelEditor();
    if (!editor) throw std::runtime_error("no label editor");
    auto* line = static_cast<QLineEdit*>(editor);
    line->selectAll();
    line->setText(text);
    QTest::keyClick(line, Qt::Key_Return);
    // Lets the handling queued by the Return key run before the caller checks the result.
    QCoreApplication::processEvents();
}

QWidget* DeskFixture::labelEditor() const
{
    return tree()->GetEditControl();
}

void DeskFixture::whenModal(std::function<void(QWidget*)> fn, int timeoutMs)
{
    // elapsed counts 10 ms ticks rather than measuring real time, so the default 20000 allows 2000
    // ticks. On timeout with no modal widget, fn is never called. The timer deletes itself either
    // way.
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, elapsed, timeoutMs] {
        QWidget* w = QApplication::activeModalWidget();
        *elapsed += 10;
        if ((w && w->isVisible()) || *elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            // Queued, so a dialog is answered from inside its own event loop,
            // never while exec() is still showing it.
            if (w) QTimer::singleShot(0, w, [w, fn] { fn(w); });
        }
    });
    timer->start(10);
}

} // namespace desktest
