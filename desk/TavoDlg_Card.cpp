// IC card: the reader check, the single-card operations and the batch writers.
#include "CardBatch.h"
#include "CardRecord.h"
#include "CodePage.h"
#include "MsgBox.h"
#include "TavoDlg.h"
#include "TreeCtrlE.h"
#include "WaitDlg.h"
#include "dcic32.h"

#include <QPushButton>

std::atomic<int> g_nCardDownloadWay{0};
unsigned char g_bCardPanelHidden = 1;

namespace {

const QString kTips = QStringLiteral("Tips");

// What one batch thread keeps for itself.
struct WalkState {
    bool first = false; // the first checked person has been taken
    bool found = false; // a checked person has been met
};

// A child item of the tree, found again by position on every call.
struct ItemPos {
    int root;
    int child;
};

QTreeWidgetItem* ChildAt(CTavoDlg* dlg, ItemPos pos)
{
    QTreeWidgetItem* root = dlg->m_tree->topLevelItem(pos.root);
    return root ? root->child(pos.child) : nullptr;
}

// Runs fn on the main dialog's thread; false once the wait dialog has closed.
template <typename Fn>
bool OnUi(const std::shared_ptr<CCardBatch>& batch, Fn fn)
{
    return batch->ui->Call(fn);
}

// The poll of the stop request (zero time-out); an abandoned batch stops too.
bool StopRequested(const std::shared_ptr<CCardBatch>& batch)
{
    if (batch->quit->Wait(0)) {
        batch->quit->Reset();
        return true;
    }
    return batch->abandoned.load();
}

// Whether the child at pos exists (false: past the last one) and is checked.
bool QueryChild(CTavoDlg* dlg, const std::shared_ptr<CCardBatch>& batch, ItemPos pos, bool* exists, bool* checked)
{
    return OnUi(batch, [&] {
        QTreeWidgetItem* item = ChildAt(dlg, pos);
        *exists = item != nullptr;
        *checked = item && dlg->m_tree->GetCheck(item);
    });
}

// Writes the card of one checked person: waits for the previous card to be
// taken out and a card to come in, writes the record and shows the result.
// A card the reader refuses is reported and the same person is offered again
// with the next card. False when the batch was stopped.
bool WriteCheckedPerson(CTavoDlg* dlg, const std::shared_ptr<CCardBatch>& batch, WalkState& st, ItemPos pos,
                        unsigned char marker, const QString& suffix)
{
    st.found = true;
    for (;;) {
        for (;;) {
            if (StopRequested(batch)) return false;
            if (IC_Status(batch->reader) == 1 || !st.first) break;
        }
        if (st.first) {
            if (!OnUi(batch, [&] { dlg->m_waitDlg->SetPrompt(QStringLiteral("Please insert another card! ")); }))
                return false;
        } else {
            st.first = true; // the card found by the start's check
        }
        while (IC_Status(batch->reader) == 1) {
            if (StopRequested(batch)) return false;
            batch->wake.Wait(1000);
        }
        QString text;
        bool exists = false;
        if (!OnUi(batch, [&] {
                if (QTreeWidgetItem* item = ChildAt(dlg, pos)) {
                    exists = true;
                    text = item->text(0);
                    dlg->m_tree->SelectItem(item);
                }
            }))
            return false;
        if (!exists) return true;
        if (tavo::WriteCardRecord(batch->reader, text, marker)) {
            const bool shown = OnUi(batch, [&] { dlg->m_waitDlg->SetPrompt(text + suffix); });
            tavo::CardBeep(batch->reader);
            return shown;
        }
        const QString why = tavo::CardCheckMessage(tavo::CardFailure(batch->reader));
        if (!OnUi(batch, [&] { dlg->m_waitDlg->SetPrompt(why); })) return false;
    }
}

// A card that refused a read or a write, told as the reader check would.
void ShowCardFailure(QWidget* owner, int reader)
{
    tavo::TavoMessageBox(tavo::CardCheckMessage(tavo::CardFailure(reader)), kTips, tavo::MB_OK, owner);
}

// Sets the wait dialog's end state after a complete walk.
void Finish(CTavoDlg* dlg, const std::shared_ptr<CCardBatch>& batch, const WalkState& st)
{
    OnUi(batch, [&] {
        dlg->m_waitDlg->setWindowTitle(kTips);
        dlg->m_waitDlg->SetFinished(st.found ? QStringLiteral("Write card has finished,please enter ok!")
                                             : QStringLiteral("Please select person who you want to write card!"));
    });
}

// The result suffix of the all-conferences writer, as the code page shows it.
QString AllCardsSuffix()
{
    return tavo::FromAnsi(tavo::ToAnsi(QStringLiteral(" \u5199\u5165\u6210\u529F")));
}

} // namespace

bool CTavoDlg::CheckCardReader()
{
    const tavo::CardCheck check = tavo::CheckCard(&m_nCardReader, &m_nCardStatus);
    if (check == tavo::CardCheck::Ok) return true;
    tavo::TavoMessageBox(tavo::CardCheckMessage(check), kTips, tavo::MB_OK, this);
    return false;
}

bool CTavoDlg::CardThreadDone()
{
    if (!m_hCardThread.joinable()) return true;
    // A batch whose wait dialog is still open keeps the reader.
    if (m_cardBatch && !m_cardBatch->abandoned.load()) return false;
    m_hCardThread.join();
    return true;
}

void CTavoDlg::StopCardThread()
{
    if (m_cardBatch) {
        m_cardBatch->abandoned = true;
        m_cardBatch->ui->Close();
        m_cardBatch->wake.Set();
    }
    if (m_hCardThread.joinable()) m_hCardThread.join();
}

void CTavoDlg::OnBnClickedClearCard()
{
    if (!CardThreadDone() || !CheckCardReader()) return;
    if (!tavo::ClearCardRecord(m_nCardReader)) {
        ShowCardFailure(this, m_nCardReader);
        return;
    }
    tavo::CardBeep(m_nCardReader);
}

void CTavoDlg::OnBnClickedReadCard()
{
    if (!CardThreadDone() || !CheckCardReader()) return;
    QString text;
    switch (tavo::ReadCardRecord(m_nCardReader, &text)) {
    case tavo::CardRead::Record:
        tavo::TavoMessageBox(text, QStringLiteral("Person information"), tavo::MB_OK, this);
        break;
    case tavo::CardRead::Empty:
        tavo::TavoMessageBox(QStringLiteral("This is a empty card\uFF0Ccan not read!"), kTips, tavo::MB_OK, this);
        break;
    case tavo::CardRead::Failed:
        ShowCardFailure(this, m_nCardReader);
        break;
    }
}

void CTavoDlg::OnWriteCard()
{
    HTREEITEM item = m_tree->GetSelectedItem();
    if (!item || !CardThreadDone() || !CheckCardReader()) return;
    if (!tavo::WriteCardRecord(m_nCardReader, item->text(0), 0x00)) {
        ShowCardFailure(this, m_nCardReader);
        return;
    }
    tavo::CardBeep(m_nCardReader);
}

void CTavoDlg::OnBnClickedWriteCard()
{
    StartCardBatch(&CTavoDlg::WriteAllCardsThread);
}

void CTavoDlg::OnSmartWriteCard()
{
    StartCardBatch(&CTavoDlg::WriteConferenceCardsThread);
}

void CTavoDlg::StartCardBatch(int (*threadProc)(CTavoDlg*))
{
    if (!CardThreadDone() || !CheckCardReader()) return;
    if (threadProc == &CTavoDlg::WriteConferenceCardsThread)
        g_nCardDownloadWay = m_pCurrent ? m_pCurrent->m_nDownloadWay : m_nCurrentDownloadWay;
    if (!m_hQuitEvent) m_hQuitEvent = std::make_shared<tavo::CEvent>();
    m_hQuitEvent->Reset(); // a stop request left from the last batch does not end this one
    auto batch = std::make_shared<CCardBatch>();
    batch->ui = std::make_shared<tavo::CMsgTarget>([](unsigned, WPARAM, LPARAM) { return LRESULT(0); });
    batch->quit = m_hQuitEvent;
    batch->reader = m_nCardReader;
    m_cardBatch = batch;
    if (!m_waitDlg) m_waitDlg = std::make_shared<CWaitDlg>();
    m_hCardThread = std::thread(threadProc, this);
    m_waitDlg->DoModal(this);
    batch->abandoned = true;
    batch->ui->Close();
    batch->wake.Set();
}

LRESULT CTavoDlg::OnStopCardWrite(WPARAM, LPARAM)
{
    if (m_hQuitEvent) m_hQuitEvent->Set();
    return 0;
}

void CTavoDlg::OnBnClickedCardOp()
{
    const bool show = g_bCardPanelHidden == 1;
    for (int id : {IDC_BUTTON_WRITE_CARD, IDC_BUTTON_CLEAR_CARD, IDC_BUTTON_READ_CARD})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(IDC_BUTTON_CARD_OP)))
        b->setText(show ? QStringLiteral("Card OP<<") : QStringLiteral("Card OP>>"));
    g_bCardPanelHidden = show ? 0 : 1;
}

int CTavoDlg::WriteAllCardsThread(CTavoDlg* dlg)
{
    const std::shared_ptr<CCardBatch> batch = dlg->m_cardBatch;
    const QString suffix = AllCardsSuffix();
    WalkState st;
    for (int r = 0;; ++r) {
        bool exists = false;
        bool isConference = false;
        int way = 0;
        if (!OnUi(batch, [&] {
                QTreeWidgetItem* root = dlg->m_tree->topLevelItem(r);
                exists = root != nullptr;
                if (CConference* c = root ? CTreeCtrlE::GetItemConference(root) : nullptr) {
                    isConference = true;
                    way = c->m_nDownloadWay;
                }
            }))
            return 0;
        if (!exists) break;
        if (!isConference) continue;
        g_nCardDownloadWay = way;
        const unsigned char marker = tavo::CardMarkerForDownloadWay(g_nCardDownloadWay);
        for (int c = 0;; ++c) {
            bool checked = false;
            if (!QueryChild(dlg, batch, {r, c}, &exists, &checked)) return 0;
            if (!exists) break;
            if (checked && !WriteCheckedPerson(dlg, batch, st, {r, c}, marker, suffix)) return 0;
        }
    }
    Finish(dlg, batch, st);
    return 1;
}

int CTavoDlg::WriteConferenceCardsThread(CTavoDlg* dlg)
{
    const std::shared_ptr<CCardBatch> batch = dlg->m_cardBatch;
    const unsigned char marker = tavo::CardMarkerForDownloadWay(g_nCardDownloadWay);
    const QString suffix = QStringLiteral(" Write Success");
    WalkState st;
    int root = -1; // only root items have children
    if (!OnUi(batch, [&] {
            if (HTREEITEM sel = dlg->m_tree->GetSelectedItem()) root = dlg->m_tree->indexOfTopLevelItem(sel);
        }))
        return 0;
    for (int c = 0; root >= 0; ++c) {
        bool exists = false;
        bool checked = false;
        if (!QueryChild(dlg, batch, {root, c}, &exists, &checked)) return 0;
        if (!exists) break;
        if (checked && !WriteCheckedPerson(dlg, batch, st, {root, c}, marker, suffix)) return 0;
    }
    Finish(dlg, batch, st);
    return 1;
}
