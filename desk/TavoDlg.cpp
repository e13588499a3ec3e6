#include "TavoDlg.h"

#include "AboutDlg.h"
#include "CardBatch.h"
#include "CmdQueue.h"
#include "DialogFit.h"
#include "DialogFrame.h"
#include "ConferenceStore.h"
#include "DownloadFlags.h"
#include "Event.h"
#include "Automation.h"
#include "Heartbeat.h"
#include "WorkerPool.h"
#include "ImageStrip.h"
#include "MsgBox.h"
#include "TavoApp.h"
#include "TextRenderer.h"
#include "TreeCtrlE.h"
#include "ui_TavoDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimerEvent>
#include <QTreeWidget>

namespace {

CTavoDlg* g_pMainWnd = nullptr;
CTavoDlg::PopupMenuImpl g_popupImpl;

constexpr int kOnlinePollMs = 3500;
constexpr int kMaxMessageChars = 78;

struct MenuItem {
    int id; // 0 = separator
    const char* text;
};

std::vector<MenuItem> menuItems(int menuId)
{
    switch (menuId) {
    case IDR_MENU_TREE:
        return {{ID_ADD_CONFERENCE, "Add new Conference"}, {0, nullptr},
                {ID_BACKUP_DATA, "Backup data"}, {ID_IMPORT_DATA, "Import data"}};
    case IDR_MENU_CONFERENCE:
        return {{ID_ADD_PERSON, "Add person"}, {0, nullptr},
                {ID_DELETE_CONFERENCE, "Delete Conference"}, {ID_MODIFY_CONFERENCE, "Modify Conference"}, {0, nullptr},
                {ID_SAVE_CARD, "Save card"}, {ID_CLEAR_CARD, "Clear card"}, {0, nullptr},
                {ID_OPEN_UNIT, "Open unit"}, {ID_CLOSE_UNIT, "Close unit"}, {0, nullptr},
                {ID_SMART_WRITE_CARD, "Smart write card"}, {ID_CHECK_UNIT, "Check unit"}, {ID_CONNECT_HOST, "Connect host"}};
    case IDR_MENU_PERSON:
        return {{ID_DELETE_PERSON, "Delete person"}, {ID_MODIFY_PERSON, "Modify Person"}, {ID_WRITE_CARD, "Write Card"}};
    case IDR_MENU_TEA:
        return {{ID_HANDLE_APPLY, "Handle apply"}};
    default:
        return {};
    }
}

QAction* runPopup(QMenu* menu, const QPoint& globalPos)
{
    if (g_popupImpl) return g_popupImpl(menu, globalPos);
    return menu->exec(globalPos);
}

} // namespace

// Status-bar texts of the string table.
static const char* const kIndicatorConference = "Current Conference：192.168.1.10";
static const char* const kIndicatorState = "State：Connected";
static const char* const kIndicatorWeb = "https://tavo.example.org";
static const char* const kAboutMenuText = "&About Tavo...";

CTavoDlg::CTavoDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TavoDlg>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    tavo::FitToTexts(this);
    m_listTea = m_ui->listTea;
    m_tree = m_ui->treeConference;
    m_btnImport = m_ui->btnImport;
    m_editMessage = m_ui->editMessage;
    setWindowIcon(tavo::AppIcon());
    m_pAutoProxy = nullptr;

    g_pStore = new CConferenceStore();
    g_pCmdQueue = new CCmdQueue();
    // Program messages from every thread arrive here. The workers, and every
    // transfer, keep this target for their reports: the window closes it when
    // it goes, so a thread that outlives the window never reaches a later one.
    m_msgTarget = std::make_shared<tavo::CMsgTarget>(
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { return WindowProc(msg, w, l); });
    m_pPool = std::make_shared<CWorkerPool>(g_pCmdQueue, m_msgTarget);
    m_pCurrent.reset();
    g_bCardPanelHidden = 1; // the form's card buttons start hidden
    g_pMainWnd = this;
}

CTavoDlg::~CTavoDlg()
{
    // An open label edit must not commit into persons that are about to go.
    m_tree->CancelLabelEdit();
    // No thread reaches this window any more.
    if (m_msgTarget) {
        m_msgTarget->Close();
        if (tavo::MainMsgTarget() == m_msgTarget) tavo::SetMainMsgTarget(nullptr);
    }
    if (m_pAutoProxy) m_pAutoProxy->m_pDialog = nullptr;
    m_hHeartbeat.reset(); // stops and joins the heartbeat
    // The picture and card threads are told to stop and waited for before the
    // queue and the conferences go.
    StopPictureTransfers();
    if (m_hQuitEvent) m_hQuitEvent->Set();
    StopCardThread();

    // The links go first: a series or connect still running on a worker ends
    // at once, so the pool below need not wait for any of them.
    FreeAllConferences();
    delete g_pStore;
    g_pStore = nullptr;
    m_pPool.reset();
    delete g_pCmdQueue;
    g_pCmdQueue = nullptr;
    if (g_pMainWnd == this) g_pMainWnd = nullptr;
}

CTavoDlg* CTavoDlg::MainWnd()
{
    return g_pMainWnd;
}

CTavoDlg::PopupMenuImpl CTavoDlg::SetPopupMenuImpl(PopupMenuImpl impl)
{
    PopupMenuImpl old = std::move(g_popupImpl);
    g_popupImpl = std::move(impl);
    return old;
}

int CTavoDlg::DoModal()
{
    if (!m_bInitDone) OnInitDialog();
    const int result = exec();
    // Hiding a modal dialog ends exec(); the dialog lives on, hidden, until
    // the automation object that holds it is released.
    while (m_bHiddenForClient) {
        // Back here, no box of the program is open any more. An end owed
        // meanwhile is settled now, unless a new client holds the window.
        if (m_bEndOwed && !m_pAutoProxy) {
            EndNow();
            break;
        }
        m_bEndOwed = false;
        QEventLoop wait;
        m_pHiddenLoop = &wait;
        wait.exec();
        m_pHiddenLoop = nullptr;
    }
    return result;
}

void CTavoDlg::Create()
{
    if (!m_bInitDone) OnInitDialog();
    show();
}

QWidget* CTavoDlg::GetDlgItem(int id) const
{
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("ctrlId").toInt() == id) return w;
    return nullptr;
}

std::vector<ConferencePtr> CTavoDlg::ConferencesSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_conferencesMutex);
    return m_conferences;
}

ConferencePtr CTavoDlg::FindConference(const CConference* conference) const
{
    std::lock_guard<std::mutex> lock(m_conferencesMutex);
    for (const ConferencePtr& c : m_conferences)
        if (c.get() == conference) return c;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

bool CTavoDlg::OnInitDialog()
{
    m_bInitDone = true;
    UpdateData(false);

    // The readers' reports are queued: one whose conference was deleted or
    // replaced by a reload before its turn is dropped.
    m_msgTarget->SetOwnerCheck(
        [this](const void* owner) { return FindConference(static_cast<const CConference*>(owner)) != nullptr; });
    tavo::SetMainMsgTarget(m_msgTarget);

    // The system menu's "About" entry: right click on the dialog's free area, or Alt+Space.
    auto* sysMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(sysMenuKey, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    // Status bar: three panes of 200, 300 and 300 pixels over the bottom 20 pixels.
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    m_wndStatusBar->setProperty("ctrlId", IDC_STATUS_BAR);
    m_wndStatusBar->setSizeGripEnabled(false);
    const char* const indicators[3] = {kIndicatorConference, kIndicatorState, kIndicatorWeb};
    const int widths[3] = {200, 300, 300};
    for (int i = 0; i < 3; ++i) {
        m_statusPanes[i] = new QLabel(QString::fromUtf8(indicators[i]), m_wndStatusBar);
        m_statusPanes[i]->setObjectName(QStringLiteral("statusPane%1").arg(i));
        m_statusPanes[i]->setFixedWidth(widths[i]);
        m_wndStatusBar->addWidget(m_statusPanes[i]);
    }
    m_wndStatusBar->setGeometry(0, height() - 20, width(), 20);
    m_wndStatusBar->lower();

    // Tea list columns.
    m_listTea->setColumnCount(5);
    m_listTea->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Apply state"),
                                QStringLiteral("Time of apply tea"), QStringLiteral("Seat number")});
    const int teaWidths[5] = {40, 80, 90, 100, 157};
    for (int i = 0; i < 5; ++i) m_listTea->setColumnWidth(i, teaWidths[i]);
    m_listTea->header()->setStretchLastSection(false);
    m_listTea->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listTea->setContextMenuPolicy(Qt::CustomContextMenu);

    m_tree->SetImageList(tavo::TreeImageList());
    m_tree->SetParentNotify([this](unsigned msg, std::uintptr_t w, std::intptr_t l) { return WindowProc(msg, w, l); });
    m_btnImport->setToolTip(QStringLiteral("Please according to the install directory example.xls file to import"));

    // Routing of controls to their handlers.
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CTavoDlg::OnRclickTree);
    connect(m_listTea, &QWidget::customContextMenuRequested, this, &CTavoDlg::OnRclickTeaList);
    connect(m_listTea, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnDblclkTeaList(m_listTea->indexOfTopLevelItem(item)); });
    const std::pair<QPushButton*, int> buttons[] = {
        {m_ui->btnImport, IDC_BUTTON_IMPORT}, {m_ui->btnExport, IDC_BUTTON_EXPORT},
        {m_ui->btnUpdatePerson, IDC_BUTTON_UPDATE_PERSON}, {m_ui->btnSendMessage, IDC_BUTTON_SEND_MESSAGE},
        {m_ui->btnClearTea, IDC_BUTTON_CLEAR_TEA}, {m_ui->btnWriteCard, IDC_BUTTON_WRITE_CARD},
        {m_ui->btnClearCard, IDC_BUTTON_CLEAR_CARD}, {m_ui->btnReadCard, IDC_BUTTON_READ_CARD},
        {m_ui->btnCardOp, IDC_BUTTON_CARD_OP}};
    for (const auto& [button, id] : buttons)
        connect(button, &QPushButton::clicked, this, [this, id = id] { OnCommand(id); });
    connect(m_editMessage, &QPlainTextEdit::textChanged, this, &CTavoDlg::OnEnChangeMessage);

    ShowSendPanel(true);
    LoadAndConnectAll();
    return true;
}

bool CTavoDlg::UpdateData(bool bSaveAndValidate)
{
    if (!bSaveAndValidate) {
        m_editMessage->setPlainText(m_strMessage);
        return true;
    }
    const QString text = m_editMessage->toPlainText();
    if (text.size() > kMaxMessageChars) {
        tavo::TavoMessageBox(QStringLiteral("Enter no more than %1 characters.").arg(kMaxMessageChars),
                             QStringLiteral("Tavo"), tavo::MB_OK | tavo::MB_ICONWARNING, this);
        m_editMessage->setFocus();
        return false;
    }
    m_strMessage = text;
    return true;
}

void CTavoDlg::RenderTextBitmap(const QString& text, unsigned char* buffer, int width, int height, int mode)
{
    tavo::RenderTextBitmap(text, buffer, width, height, mode);
}

void CTavoDlg::ReportDbError(const CSqlException& e, void* owner)
{
    tavo::TavoMessageBox(e.ErrorMessage(), QStringLiteral("Tips"), tavo::MB_OK | tavo::MB_ICONWARNING, owner);
}

void CTavoDlg::Tip(QWidget* owner, const QString& text)
{
    tavo::TavoMessageBox(text, QStringLiteral("Tips"), tavo::MB_OK, owner);
}

ConferencePtr CTavoDlg::SelectedConference() const
{
    return FindConference(CTreeCtrlE::GetItemConference(m_tree->GetSelectedItem()));
}

// ---------------------------------------------------------------------------
// Message routing
// ---------------------------------------------------------------------------

LRESULT CTavoDlg::WindowProc(unsigned message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TREE_CLICK: return OnTreeClick(wParam, lParam);
    case WM_TEA_APPLY: return OnTeaApply(wParam, lParam);
    case WM_TEA_WITHDRAWN: return OnTeaWithdrawn(wParam, lParam);
    case WM_UNIT_ACTIVE: return OnUnitActive(wParam, lParam);
    case WM_UNIT_INACTIVE: return OnUnitInactive(wParam, lParam);
    case WM_CHECK_DONE: return OnCheckDone(wParam, lParam);
    case WM_PERSONS_SENT: return OnPersonsSent(wParam, lParam);
    case WM_SAVE_CARD_DONE: return OnSaveCardDone(wParam, lParam);
    case WM_CLEAR_CARD_DONE: return OnClearCardDone(wParam, lParam);
    case WM_STOP_CARD_WRITE: return OnStopCardWrite(wParam, lParam);
    default: return 0;
    }
}

bool CTavoDlg::OnCommand(int nID)
{
    switch (nID) {
    case ID_ADD_CONFERENCE: OnAddConference(); break;
    case ID_BACKUP_DATA: OnBackupData(); break;
    case ID_IMPORT_DATA: OnImportData(); break;
    case ID_ADD_PERSON: OnAddPerson(); break;
    case ID_DELETE_CONFERENCE: OnDeleteConference(); break;
    case ID_MODIFY_CONFERENCE: OnModifyConference(); break;
    case ID_SAVE_CARD: OnSaveCard(); break;
    case ID_CLEAR_CARD: OnClearCard(); break;
    case ID_OPEN_UNIT: OnOpenUnit(); break;
    case ID_CLOSE_UNIT: OnCloseUnit(); break;
    case ID_SMART_WRITE_CARD: OnSmartWriteCard(); break;
    case ID_CHECK_UNIT: OnCheckUnit(); break;
    case ID_CONNECT_HOST: OnConnectHost(); break;
    case ID_DELETE_PERSON: OnDeletePerson(); break;
    case ID_MODIFY_PERSON: OnModifyPerson(); break;
    case ID_WRITE_CARD: OnWriteCard(); break;
    case ID_HANDLE_APPLY: OnHandleApply(); break;
    case IDC_BUTTON_IMPORT: OnBnClickedImport(); break;
    case IDC_BUTTON_EXPORT: OnBnClickedExport(); break;
    case IDC_BUTTON_UPDATE_PERSON: OnBnClickedUpdatePerson(); break;
    case IDC_BUTTON_SEND_MESSAGE: OnBnClickedSendMessage(); break;
    case IDC_BUTTON_CLEAR_TEA: OnBnClickedClearTeaList(); break;
    case IDC_BUTTON_WRITE_CARD: OnBnClickedWriteCard(); break;
    case IDC_BUTTON_CLEAR_CARD: OnBnClickedClearCard(); break;
    case IDC_BUTTON_READ_CARD: OnBnClickedReadCard(); break;
    case IDC_BUTTON_CARD_OP: OnBnClickedCardOp(); break;
    default: return false;
    }
    return true;
}

LRESULT CTavoDlg::OnCheckDone(WPARAM, LPARAM)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Context menus
// ---------------------------------------------------------------------------

QMenu* CTavoDlg::LoadContextMenu(int menuId, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("menu%1").arg(menuId));
    for (const MenuItem& item : menuItems(menuId)) {
        if (!item.id) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(item.text));
        a->setObjectName(QStringLiteral("cmd%1").arg(item.id));
        a->setData(item.id);
    }
    return menu;
}

void CTavoDlg::TrackContextMenu(int menuId, const QPoint& globalPos)
{
    std::unique_ptr<QMenu> menu(LoadContextMenu(menuId, this));
    QAction* chosen = runPopup(menu.get(), globalPos);
    const int cmd = chosen ? chosen->data().toInt() : 0;
    menu.reset();
    if (cmd) OnCommand(cmd);
}

void CTavoDlg::OnRclickTree(const QPoint& clientPos)
{
    HTREEITEM item = m_tree->HitTest(clientPos);
    if (item) m_tree->SelectItem(item); // the current conference stays
    int menuId = IDR_MENU_TREE;
    switch (CTreeCtrlE::GetItemDepth(item)) {
    case 0: menuId = IDR_MENU_CONFERENCE; break;
    case 1: menuId = IDR_MENU_PERSON; break;
    default: break;
    }
    TrackContextMenu(menuId, m_tree->viewport()->mapToGlobal(clientPos));
}

void CTavoDlg::OnRclickTeaList(const QPoint& clientPos)
{
    if (m_listTea->topLevelItemCount() < 1) return;
    TrackContextMenu(IDR_MENU_TEA, m_listTea->viewport()->mapToGlobal(clientPos));
}

void CTavoDlg::ShowSystemMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuSystem"));
    QAction* about = menu.addAction(QString::fromUtf8(kAboutMenuText));
    about->setObjectName(QStringLiteral("cmdAbout"));
    about->setData(IDM_ABOUTBOX);
    QAction* chosen = runPopup(&menu, globalPos);
    if (chosen) OnSysCommand(chosen->data().toUInt());
}

void CTavoDlg::contextMenuEvent(QContextMenuEvent* event)
{
    ShowSystemMenu(event->globalPos());
}

void CTavoDlg::OnSysCommand(unsigned nID)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    }
}

// ---------------------------------------------------------------------------
// Keyboard and closing
// ---------------------------------------------------------------------------

void CTavoDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: // swallowed
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        event->accept();
        if (!tavo::PressFocusedButton(this, event)) OnOK();
        return;
    }
    default:
        QDialog::keyPressEvent(event);
    }
}

void CTavoDlg::accept()
{
    OnOK(); // Enter never ends the dialog
}

void CTavoDlg::reject()
{
    OnCancel();
}

void CTavoDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnClose();
}

void CTavoDlg::OnClose()
{
    if (tavo::TavoMessageBox(QStringLiteral("Are you sure close soft?"), QStringLiteral("Tips"), tavo::MB_OKCANCEL,
                             this) != tavo::IDOK)
        return;
    if (CanExit()) OnCancel();
}

void CTavoDlg::OnCancel()
{
    if (!CanExit()) return;
    if (m_msgTarget) m_msgTarget->Close(); // pending and later reports return at once
    QDialog::reject();
}

void CTavoDlg::EndFromAutomation()
{
    // The last automation object has gone: the window ends unless another
    // dialog of the program is open over it.
    if (m_bHiddenForClient) {
        // Nobody can close a hidden window, so the end must not be lost. The
        // wait loop returns once every box running inside it has closed
        // (whatever kind of box it is); DoModal then ends the dialog.
        m_bEndOwed = true;
        if (m_pHiddenLoop) {
            m_pHiddenLoop->quit();
            return;
        }
    }
    // A box over a shown window: the operator closes the window afterwards.
    // Over a hidden one whose exec() has not returned yet: DoModal settles it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) return;
    EndNow();
}

void CTavoDlg::EndNow()
{
    if (m_msgTarget) m_msgTarget->Close();
    m_bHiddenForClient = false;
    m_bEndOwed = false;
    if (m_pHiddenLoop) m_pHiddenLoop->quit();
    QDialog::done(QDialog::Rejected);
}

bool CTavoDlg::CanExit()
{
    if (m_pAutoProxy) {
        m_bHiddenForClient = true;
        hide();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

void CTavoDlg::SetTimer(unsigned nIDEvent, int elapseMs)
{
    m_timers[nIDEvent].start(elapseMs, this);
}

void CTavoDlg::KillTimer(unsigned nIDEvent)
{
    auto it = m_timers.find(nIDEvent);
    if (it != m_timers.end()) it->second.stop();
}

bool CTavoDlg::IsTimerActive(unsigned nIDEvent) const
{
    auto it = m_timers.find(nIDEvent);
    return it != m_timers.end() && it->second.isActive();
}

void CTavoDlg::timerEvent(QTimerEvent* event)
{
    for (auto& [id, timer] : m_timers) {
        if (timer.timerId() == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(event);
}

// ---------------------------------------------------------------------------
// Conferences: start-up load, current conference, online poll
// ---------------------------------------------------------------------------

int CTavoDlg::FreeAllConferences()
{
    std::vector<ConferencePtr> gone;
    {
        std::lock_guard<std::mutex> lock(m_conferencesMutex);
        gone.swap(m_conferences);
    }
    // Every link is stopped here, before anything new connects, and never comes
    // back. They all begin to stop at once (connects give up, series end at
    // their next frame), so their settle pauses overlap instead of adding up.
    for (const ConferencePtr& c : gone) c->BeginRetire();
    // Last first. The object itself goes through the queue as a deleted
    // conference does, when the last command naming it has run.
    while (!gone.empty()) {
        gone.back()->m_hItem = nullptr;
        gone.back()->Retire();
        if (g_pCmdQueue && m_pPool) g_pCmdQueue->Post(QC_DELETE_CONFERENCE, gone.back());
        gone.pop_back();
    }
    return 1;
}

bool CTavoDlg::OpenStore()
{
    // The store stays open on data.db for the program's life.
    if (g_pStore->IsOpen()) return true;
    try {
        g_pStore->Open(QDir(CTavoApp::AppDir()).filePath(QStringLiteral("data.db")));
        return true;
    } catch (const CSqlException& e) {
        ReportDbError(e, this);
        return false;
    }
}

int CTavoDlg::LoadAndConnectAll()
{
    // The whole file is read before anything is replaced: a load that fails
    // leaves the conferences, tree, links, current conference and tea rows as
    // they were, and returns 0.
    std::vector<ConferencePtr> loaded;
    bool ok = OpenStore();
    if (ok) {
        try {
            g_pStore->LoadConferences(loaded);
        } catch (const CSqlException& e) {
            ok = false;
            loaded.clear(); // never connected: nothing else holds them
            ReportDbError(e, this);
        }
    }
    if (ok) ConnectLoaded(std::move(loaded));
    // The first load starts the poll and the heartbeat even when it failed.
    else if (!m_bLoaded) startPolling();
    return ok ? 1 : 0;
}

void CTavoDlg::ConnectLoaded(std::vector<ConferencePtr> loaded)
{
    m_pCurrent.reset();
    m_tree->CancelLabelEdit();
    RebindTeaRows(loaded); // while the rows' old conferences are still in the list
    FreeAllConferences();
    {
        std::lock_guard<std::mutex> lock(m_conferencesMutex);
        m_conferences = loaded;
    }
    m_tree->FillTree(loaded);
    if (!loaded.empty()) SelectConference(loaded.front().get());
    for (const ConferencePtr& c : loaded) g_pCmdQueue->Post(QC_CONNECT, c);
    startPolling();
}

void CTavoDlg::startPolling()
{
    m_bLoaded = true;
    if (!m_hHeartbeat) m_hHeartbeat = std::make_shared<HeartbeatThread>([this] { return ConferencesSnapshot(); });
    SetTimer(TIMER_ONLINE_POLL, kOnlinePollMs);
}

void CTavoDlg::setConferenceImage(CConference* conference, int image)
{
    if (conference && conference->m_hItem) m_tree->SetItemImage(conference->m_hItem, image);
}

void CTavoDlg::SelectConference(CConference* conference)
{
    if (m_conferences.empty()) return;
    if (ConferencePtr found = FindConference(conference)) {
        if (m_pCurrent && m_pCurrent->m_hItem) {
            const bool online = m_statusPanes[1]->text() == QLatin1String("State: Online");
            setConferenceImage(m_pCurrent.get(), online ? CTreeCtrlE::IMG_ONLINE : CTreeCtrlE::IMG_OFFLINE);
        }
        m_pCurrent = found;
        SetStatusText(0, found->m_strAddress);
        const bool online = found->m_hItem && CTreeCtrlE::GetItemImage(found->m_hItem) == CTreeCtrlE::IMG_ONLINE;
        SetStatusText(1, online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    }
    if (m_pCurrent) setConferenceImage(m_pCurrent.get(), CTreeCtrlE::IMG_CURRENT);
}

void CTavoDlg::SetStatusText(int pane, const QString& text)
{
    if (pane < 0 || pane > 1 || !m_statusPanes[pane]) return;
    m_statusPanes[pane]->setText(pane == 0 ? QStringLiteral("Current Conference: %1").arg(text)
                                           : QStringLiteral("State: %1").arg(text));
    m_statusPanes[pane]->repaint();
}

void CTavoDlg::OnTimer(unsigned nIDEvent)
{
    if (nIDEvent == TIMER_ONLINE_POLL) {
        for (const ConferencePtr& c : ConferencesSnapshot()) {
            const bool heard = c->TakeHeard();
            if (c == m_pCurrent) {
                SetStatusText(1, heard ? QStringLiteral("Online") : QStringLiteral("Offline"));
            } else {
                const int image = heard ? CTreeCtrlE::IMG_ONLINE : CTreeCtrlE::IMG_OFFLINE;
                if (c->m_hItem && CTreeCtrlE::GetItemImage(c->m_hItem) != image) setConferenceImage(c.get(), image);
            }
        }
    } else if (nIDEvent == TIMER_ANSWER_TIMEOUT) {
        OnAnswerTimeout();
    }
}

LRESULT CTavoDlg::OnTreeClick(WPARAM wParam, LPARAM)
{
    // The tree passes the item under the click.
    HTREEITEM item = reinterpret_cast<HTREEITEM>(wParam);
    if (!item) return 1;
    m_tree->SelectItem(item);
    HTREEITEM root = CTreeCtrlE::GetRootOf(item);
    if (!root) return 0;
    if (CConference* c = CTreeCtrlE::GetItemConference(root)) SelectConference(c);
    return 0;
}
