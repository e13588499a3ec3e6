#pragma once
// The program's one main window: conference tree, tea-apply list, send panel,
// card panel and status bar. It owns the conference list and the workers and
// routes every menu command, button, notification and program message to its
// handler. Handlers of each area live in TavoDlg_<Area>.cpp.
#include "AppMessageId.h"
#include "Conference.h"
#include "MsgBridge.h"
#include "Resource.h"
#include "TransferThread.h"

#include <QBasicTimer>
#include <QDialog>
#include <QPoint>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QAction;
class QEventLoop;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class QGroupBox;
class CTreeCtrlE;
class CWorkerPool;
class HeartbeatThread;
class CWaitDlg;
struct CCardBatch;
class CDlg_Send;
struct CPersonDownload;
struct CMessageSend;
struct CTransferReach;
class CTavoDlgAutoProxy;
class CSqlException;
namespace tavo { class CEvent; }
namespace Ui { class TavoDlg; }

// Window-message parameter types, as the senders use them.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class CTavoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTavoDlg(QWidget* parent = nullptr);
    ~CTavoDlg() override;

    // The running main dialog (nullptr when there is none).
    static CTavoDlg* MainWnd();

    // Runs the initialisation once and shows the dialog modally / modelessly (tests).
    int DoModal();
    void Create();

    // ===================================================================
    // Members (other areas read and write these directly)
    // ===================================================================
    // Every conference, in load and append order. Only the UI thread changes the
    // list, and only while holding m_conferencesMutex; other threads use
    // ConferencesSnapshot().
    std::vector<ConferencePtr> m_conferences;
    mutable std::mutex m_conferencesMutex;
    std::shared_ptr<CWorkerPool> m_pPool;          // the ten workers
    int m_nCardReader = -1;                        // last IC_InitComm result
    int m_nCardStatus = -1;                        // last IC_Status result
    std::shared_ptr<tavo::CEvent> m_hQuitEvent;    // stop event of a card batch
    std::thread m_hCardThread;                     // card-writing thread (joined on destruction)
    std::shared_ptr<HeartbeatThread> m_hHeartbeat; // running heartbeat; reset() stops and joins it
    CTransferThread m_hMessageThread;              // short-message transfers, one at a time (stopped and waited for on destruction)
    std::weak_ptr<CTransferState> m_answerTimed;   // the message transfer the answer time-out guards
    CTransferThread m_hTextThread;                 // Character-way short messages, one after another, in order
    std::shared_ptr<CWaitDlg> m_waitDlg;           // card-writing wait dialog (made by the card area)
    bool m_bLoaded = false;                        // the start-up load has run
    std::shared_ptr<CDlg_Send> m_sendDlg;          // Data Download dialog (made by the download area)
    int m_nCurrentDownloadWay = 0;                 // copy of the current conference's download way
    CTavoDlgAutoProxy* m_pAutoProxy = nullptr;     // attached automation object
    QStatusBar* m_wndStatusBar = nullptr;          // three panes: m_statusPanes[0..2]
    QLabel* m_statusPanes[3] = {nullptr, nullptr, nullptr};
    QTreeWidget* m_listTea = nullptr;              // tea-apply list, control 1003
    CTreeCtrlE* m_tree = nullptr;                  // conference and person tree, control 1013
    QPushButton* m_btnImport = nullptr;            // control 1001
    ConferencePtr m_pCurrent;                      // the current conference, or null
    QPlainTextEdit* m_editMessage = nullptr;       // short-message edit, control 1016
    QString m_strMessage;                          // text of 1016, at most 78 characters

    // A copy of the conference list (for the heartbeat and other threads).
    std::vector<ConferencePtr> ConferencesSnapshot() const;
    // Shared pointer of a conference of the list (null when it is not in it).
    ConferencePtr FindConference(const CConference* conference) const;

    // Control by its dialog id (1001 ... 1022), or nullptr.
    QWidget* GetDlgItem(int id) const;

    // ===================================================================
    // Shell: window, menus, timers, closing (TavoDlg.cpp)
    // ===================================================================
    bool OnInitDialog();
    // Exchanges edit 1016 with m_strMessage; on saving refuses more than 78 characters.
    bool UpdateData(bool bSaveAndValidate = true);
    void OnSysCommand(unsigned nID);
    void OnClose();
    void OnCancel();
    bool CanExit();
    // Ends the dialog after the last automation object was released; with a
    // box open it waits for the box over a hidden window, and leaves a shown
    // window to the operator.
    void EndFromAutomation();
    void OnRclickTree(const QPoint& clientPos);
    void OnRclickTeaList(const QPoint& clientPos);
    LRESULT OnCheckDone(WPARAM wParam, LPARAM lParam);
    int FreeAllConferences();

    // Program window messages (AppMessageId), run on the UI thread.
    LRESULT WindowProc(unsigned message, WPARAM wParam, LPARAM lParam);
    // Menu and button commands by id; false for an unknown id.
    bool OnCommand(int nID);

    // Window timers by AppMessageId timer id (setting a running id restarts it).
    void SetTimer(unsigned nIDEvent, int elapseMs);
    void KillTimer(unsigned nIDEvent);
    bool IsTimerActive(unsigned nIDEvent) const;

    // Context menu of the given resource id (130, 131, 133, 134), built fresh.
    static QMenu* LoadContextMenu(int menuId, QWidget* parent);
    // Shows menu menuId at the screen position and runs the chosen command.
    void TrackContextMenu(int menuId, const QPoint& globalPos);

    // Shows SQLite's message for a failed database step; the program goes on.
    static void ReportDbError(const CSqlException& e, void* owner = nullptr);
    // A "Tips" box with OK only.
    static void Tip(QWidget* owner, const QString& text);
    // The conference of the selected tree item when that is a conference item (else null).
    ConferencePtr SelectedConference() const;

    // ===================================================================
    // Start-up load, current conference, online poll (TavoDlg.cpp)
    // ===================================================================
    int LoadAndConnectAll();
    // Puts loaded conferences in place of the ones shown and connects them (the
    // end of the start-up load, and of "Import data", which loads them itself).
    void ConnectLoaded(std::vector<ConferencePtr> loaded);
    // Opens data.db unless the store is open; false (the error shown) when it cannot be opened.
    bool OpenStore();
    void SelectConference(CConference* conference);
    void SetStatusText(int pane, const QString& text);
    void OnTimer(unsigned nIDEvent);
    LRESULT OnTreeClick(WPARAM wParam, LPARAM lParam);

    // ===================================================================
    // Conference and person commands (TavoDlg_Conference.cpp)
    // ===================================================================
    void OnOK();                       // Enter
    void OnAddConference();            // 32781
    void OnDeleteConference();         // 32782
    void OnModifyConference();         // 32783
    void OnConnectHost();              // 32793
    void OnAddPerson();                // 32775
    void OnDeletePerson();             // 32776
    void OnModifyPerson();             // 32777
    ConferencePtr FindConferenceByAddress(const QString& address) const;
    void AddPerson(CConference* conference);
    void RemoveConference(CConference* conference);
    void FreePerson(CPerson* person);
    void FreePersons(CConference* conference);

    // ===================================================================
    // Unit commands (TavoDlg_Units.cpp)
    // ===================================================================
    void OnOpenUnit();                 // 32811
    void OnCloseUnit();                // 32798
    void OnCheckUnit();                // 32800
    void OnSaveCard();                 // 32808 (host)
    void OnClearCard();                // 32810 (host)
    LRESULT OnUnitActive(WPARAM wParam, LPARAM lParam);
    LRESULT OnUnitInactive(WPARAM wParam, LPARAM lParam);
    LRESULT OnSaveCardDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnClearCardDone(WPARAM wParam, LPARAM lParam);

    // ===================================================================
    // Tea-apply list (TavoDlg_Tea.cpp)
    // ===================================================================
    LRESULT OnTeaApply(WPARAM wParam, LPARAM lParam);
    LRESULT OnTeaWithdrawn(WPARAM wParam, LPARAM lParam);
    void OnHandleApply();              // 32791
    void OnDblclkTeaList(int nItem);   // row index, -1 beside the rows
    void OnBnClickedClearTeaList();    // 1009
    // For the conference a row came from (nothing when it has left the list).
    void PostHandleApply(const ConferencePtr& conference, int unitId);
    // The rows of a conference that has left the list: nothing could handle them.
    void RemoveTeaRows(const CConference* conference);
    // Before a start-up load replaces the conferences: each row moves to the
    // reloaded conference with its conference's table id and address; a row
    // without one is removed.
    void RebindTeaRows(const std::vector<ConferencePtr>& reloaded);

    // ===================================================================
    // Person download (TavoDlg_Download.cpp)
    // ===================================================================
    void OnBnClickedUpdatePerson();    // 1011
    LRESULT OnPersonsSent(WPARAM wParam, LPARAM lParam);
    // What a transfer started now reaches: the queue's storage and this
    // window's message target.
    CTransferReach TransferReach() const;
    // Sends the job's pictures and reports its percentage to progress.
    static int PersonPicturesThread(const CPersonDownload& job, const CTransferState& state, tavo::CMsgTarget& progress);

    // Text-to-picture renderer (defined by the renderer's source file).
    void RenderTextBitmap(const QString& text, unsigned char* buffer, int width, int height, int mode);

    // ===================================================================
    // Short messages (TavoDlg_Message.cpp)
    // ===================================================================
    void OnBnClickedSendMessage();     // 1015
    void OnEnChangeMessage();          // EN_CHANGE of 1016
    void ShowSendPanel(bool show);
    static int MessagePicturesThread(const CMessageSend& job, const CTransferState& state);
    // TIMER_ANSWER_TIMEOUT: no message-picture block acknowledged in time.
    void OnAnswerTimeout();
    // Stops the person download and the short-message transfer and waits for them a bounded time.
    void StopPictureTransfers();

    // ===================================================================
    // IC card, single and batch (TavoDlg_Card.cpp)
    // ===================================================================
    void OnWriteCard();                // 32802
    void OnSmartWriteCard();           // 32806
    void OnBnClickedWriteCard();       // 1018
    void OnBnClickedClearCard();       // 1019 (card in the reader)
    void OnBnClickedReadCard();        // 1020
    void OnBnClickedCardOp();          // 1006
    LRESULT OnStopCardWrite(WPARAM wParam, LPARAM lParam);
    bool CheckCardReader();
    static int WriteAllCardsThread(CTavoDlg* dlg);
    static int WriteConferenceCardsThread(CTavoDlg* dlg);
    // The reader check, the event, the thread and the wait dialog of a batch.
    void StartCardBatch(int (*threadProc)(CTavoDlg*));
    // True when no card thread runs any more (an ended one is joined); false
    // while a batch's wait dialog is still open.
    bool CardThreadDone();
    // Ends the card thread of a batch whatever its state, and waits for it.
    void StopCardThread();
    std::shared_ptr<CCardBatch> m_cardBatch;       // the last batch, shared with its thread

    // ===================================================================
    // Persons spreadsheet (TavoDlg_Xls.cpp)
    // ===================================================================
    void OnBnClickedImport();          // 1001
    void OnBnClickedExport();          // 1002
    int ImportPersonsXls(const QString& path);
    int ExportPersonsXls(const QString& path);

    // ===================================================================
    // Database backup and import (TavoDlg_Backup.cpp)
    // ===================================================================
    void OnBackupData();               // 32786
    void OnImportData();               // 32787

    // Popup menus go through one function so tests can see and answer each one.
    // The implementation gets the built menu and the screen position and returns
    // the chosen action (nullptr: none).
    using PopupMenuImpl = std::function<QAction*(QMenu* menu, const QPoint& globalPos)>;
    static PopupMenuImpl SetPopupMenuImpl(PopupMenuImpl impl);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void ShowSystemMenu(const QPoint& globalPos);
    void setConferenceImage(CConference* conference, int image);
    // Marks the first load done and runs the heartbeat and the online poll.
    void startPolling();

    std::unique_ptr<Ui::TavoDlg> m_ui;
    std::shared_ptr<tavo::CMsgTarget> m_msgTarget;
    std::map<unsigned, QBasicTimer> m_timers;
    bool m_bInitDone = false;
    // Hidden by a close while an automation object holds the dialog; the
    // modal run waits in m_pHiddenLoop until that object is released.
    bool m_bHiddenForClient = false;
    QEventLoop* m_pHiddenLoop = nullptr;
    // The last object went while the window was hidden: the modal run ends
    // once it is back in its own loop, that is, after every box over it closed.
    bool m_bEndOwed = false;
    // Ends the dialog now (the run returns).
    void EndNow();
};
