#pragma once
// Test kit for the desk: a temporary program directory with a fresh data.db,
// the main dialog opened on it, every message box and popup menu recorded and
// answered, and helpers to find widgets and drive the tree.
#include "HostSim.h"
#include "TavoDlg.h"
#include "TreeCtrlE.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTreeWidgetItem;

namespace desktest {

using hostsim::TestAddressQ;

// Records every message box and answers it (IDOK unless an answer was queued).
class MsgBoxRecorder {
public:
    struct Box {
        QString text;
        QString caption;
        unsigned type = 0;
        void* owner = nullptr;
    };
    MsgBoxRecorder();
    ~MsgBoxRecorder();
    void answerNext(int result) { m_answers.push_back(result); }
    // Called for each box before it is answered (e.g. to check the window state).
    std::function<void(const Box&)> onBox;
    const std::vector<Box>& boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

private:
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
};

// Records every popup menu and picks the queued command (none when nothing is queued).
class PopupRecorder {
public:
    struct Popup {
        QString name;       // object name: "menu130", "menuSystem", ...
        QStringList items;  // item texts, "-" for a separator
        QList<int> ids;     // command ids, 0 for a separator
    };
    PopupRecorder();
    ~PopupRecorder();
    void chooseNext(int commandId) { m_choices.push_back(commandId); }
    const std::vector<Popup>& popups() const { return m_popups; }
    void clear() { m_popups.clear(); }

private:
    std::vector<Popup> m_popups;
    std::deque<int> m_choices;
};

struct PersonRow {
    int personId;
    QString name;
    QString occupation;
    QString seat;
};

class DeskFixture {
public:
    DeskFixture();
    ~DeskFixture();

    QString dir() const { return m_dir.path(); }
    QString dbPath() const;

    // Runs SQL text on data.db (before or after the dialog opened).
    void sql(const QString& statements);
    // Inserts a conference row and returns its tableid.
    int addConference(const QString& name, const QString& address, int downloadWay = 0);
    void addPerson(int tableId, const PersonRow& person);
    // Rows of a query, each row's columns joined with '|'.
    QStringList rows(const QString& query) const;

    // Constructs and shows the main dialog (its initialisation runs the start-up load).
    CTavoDlg* open();
    CTavoDlg* dlg() const { return m_dlg.get(); }
    // Destroys the dialog (as the application does after it has ended).
    void destroyDialog();

    template <typename T = QWidget>
    T* find(const QString& objectName) const { return m_dlg->findChild<T*>(objectName); }
    QWidget* control(int id) const { return m_dlg->GetDlgItem(id); }
    QString paneText(int pane) const;

    CTreeCtrlE* tree() const { return m_dlg->m_tree; }
    QTreeWidgetItem* conferenceItem(int index) const;
    QTreeWidgetItem* personItem(int conference, int person) const;
    // Left click on an item (on its text, or on its check box).
    void clickItem(QTreeWidgetItem* item);
    void clickCheckBox(QTreeWidgetItem* item);
    // Right click on an item, or on the tree's free area when item is null.
    void rightClickTree(QTreeWidgetItem* item);
    // Opens the label editor on a person item, types text and presses Enter.
    void editPersonText(QTreeWidgetItem* item, const QString& text);
    QWidget* labelEditor() const;

    // Runs fn with the next modal widget once it is shown (e.g. a dialog opened by a command).
    static void whenModal(std::function<void(QWidget*)> fn, int timeoutMs = 20000);

    MsgBoxRecorder boxes;
    PopupRecorder popups;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CTavoDlg> m_dlg;
};

} // namespace desktest
