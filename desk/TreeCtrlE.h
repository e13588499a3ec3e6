#pragma once
// The conference and person tree: conferences as root items, their persons as
// children, check boxes, state images and in-place editing of a person's
// "[id][name][occupation]" text. The tree holds no records; items point at the
// CConference / CPerson they show and each record's m_hItem points back.
#include "Conference.h"

#include <QIcon>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

using HTREEITEM = QTreeWidgetItem*;

class QLineEdit;

class CTreeCtrlE : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTreeCtrlE(QWidget* parent = nullptr);
    ~CTreeCtrlE() override;

    // Images of the strip that the tree uses.
    enum Image { IMG_PERSON = 0, IMG_PERSON_GREY = 1, IMG_CURRENT = 10, IMG_ONLINE = 11, IMG_OFFLINE = 12, IMG_CLOSED = 13 };

    // The text of the item at the moment the current label edit began.
    QString m_strOldText;

    // --- filling (1 on success, 0 when a required argument is null) ---------
    int FillTree(const std::vector<ConferencePtr>& conferences);
    int AddConferenceItem(CConference* conference);
    int UpdateConferenceItem(CConference* conference);
    int AddPersonItem(HTREEITEM conferenceItem, CPerson* person);
    int AddPersonItems(CConference* conference);
    int DeleteItemIfAny(HTREEITEM item);
    int EditPersonLabel(CPerson* person);

    // --- queries ------------------------------------------------------------
    static int GetItemDepth(HTREEITEM item);
    static HTREEITEM GetRootOf(HTREEITEM item);
    int NoPersonChecked(const CConference* conference) const;
    int AllPersonsChecked(const CConference* conference) const;
    static int IsValidItemText(const QString& text);
    static int ParseItemId(const QString& text);
    static QString ParseItemName(const QString& text);
    static QString ParseItemOccupation(const QString& text);
    static int IsAllDigits(const QString& text);

    static QString ConferenceItemText(const CConference& conference);
    static QString PersonItemText(const CPerson& person);

    // --- item access --------------------------------------------------------
    // Item data: the conference of a depth-0 item, the person of a depth-1 item.
    static void* GetItemData(HTREEITEM item);
    static void SetItemData(HTREEITEM item, void* data);
    static CConference* GetItemConference(HTREEITEM item); // null unless a conference item
    static CPerson* GetItemPerson(HTREEITEM item);          // null unless a person item
    void SetItemImage(HTREEITEM item, int image);
    static int GetItemImage(HTREEITEM item);                // -1 when none was set
    bool GetCheck(HTREEITEM item) const;
    void SetCheck(HTREEITEM item, bool checked);
    HTREEITEM HitTest(const QPoint& clientPos) const;       // viewport coordinates
    void SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;
    // The label-editing style of the whole control.
    void SetEditLabels(bool on);
    bool EditLabels() const { return m_bEditLabels; }
    // The open label editor, or nullptr.
    QWidget* GetEditControl() const;
    // Closes an open label editor without taking its text (the records may be going).
    void CancelLabelEdit();

    // The 16 x 16 images of the strip (index 0..13).
    void SetImageList(const std::vector<QIcon>& images);

    // Synchronous notification of the parent window (WM_TREE_CLICK).
    using ParentNotify = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;
    void SetParentNotify(ParentNotify notify) { m_notify = std::move(notify); }

    // Label-edit steps, called by the item delegate.
    void OnBeginLabelEdit(HTREEITEM item);
    void OnEndLabelEdit(HTREEITEM item, const QString* newText);

    // Items measured for the column width since the tree was made (tests).
    long long MeasureCount() const { return m_nMeasured; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The one column is as wide as the widest item shown. An item is measured
    // when it joins the tree or its text changes, never for a new image or
    // check state, so those cost the same in a tree of any size. The children
    // of a parent never shown are measured only once it is expanded.
    struct ChildWidths {
        std::map<int, int> count; // width -> children that wide
        bool measured = false;
    };
    void onRowsInserted(const QModelIndex& parent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void onModelReset();
    void onExpanded();
    // Measures the children of every parent now shown for the first time.
    bool measureShownParents();
    // An item joins or leaves its parent's counts (its own children go with it).
    void addWidth(QTreeWidgetItem* item, ChildWidths& widths);
    void forgetWidth(QTreeWidgetItem* item, ChildWidths* widths);
    void measureChildren(const QTreeWidgetItem* parent, ChildWidths& widths);
    int measure(QTreeWidgetItem* item);
    bool isShown(const QTreeWidgetItem* parent) const; // its children are in view
    void fitColumn();
    // After a label edit: the column fits the texts and the tree goes back to
    // where it was scrolled when the edit began.
    void settleAfterEdit();
    std::unordered_map<const QTreeWidgetItem*, int> m_itemWidth;
    std::unordered_map<const QTreeWidgetItem*, ChildWidths> m_childWidths; // nullptr: the top level
    long long m_nMeasured = 0;

    friend class CTreeItemDelegate;
    void refuse(HTREEITEM item, const QString& message);
    // Shows the text the edit began with again, in the item and not in the
    // editor; then (a message, say) runs once the editor has closed.
    void restoreOldText(HTREEITEM item, std::function<void()> then = {});
    // Scrolls the tree so that the label editor's caret stays in sight.
    void KeepCaretInView(QLineEdit* edit);
    void onConferenceCheckClick(HTREEITEM item);
    // 1 when every person with an item has the given check state.
    int everyPersonIs(const CConference* conference, bool checked) const;
    // A new item, not yet in the tree; add it with its children in one step.
    QTreeWidgetItem* makeItem(const QString& text, int image, void* data, bool editable);
    // Items for the conference's persons, not yet in the tree; each person's
    // m_hItem points at its item.
    QList<QTreeWidgetItem*> makePersonItems(const CConference& conference);

    std::vector<QIcon> m_images;
    ParentNotify m_notify;
    bool m_bEditLabels = true;
    bool m_bInEndEdit = false;
    QWidget* m_editor = nullptr;
    QWidget* m_committing = nullptr;    // the editor whose text is being taken
    QWidget* m_closingEditor = nullptr; // the refused editor the view is about to close
    std::function<void()> m_afterClose; // what follows once it has closed
    int m_nScrollBeforeEdit = -1; // the horizontal position when the edit began; -1: none to go back to
};
