// Person download: records or pictures of the current conference's persons.
#include "TavoDlg.h"

#include "BlockSender.h"
#include "CmdQueue.h"
#include "Dlg_Send.h"
#include "DownloadFlags.h"
#include "MsgBox.h"
#include "TextRenderer.h"
#include "TreeCtrlE.h"

#include <QByteArray>
#include <algorithm>

namespace {

const QString kUpdateSuccess = QStringLiteral("Update personnel information success!");
const QString kUpdateOffline = QStringLiteral("This Conference is not online\uFF0Ccan not update personnel information!");
// How long closing waits for a picture thread to notice its stop.
constexpr int kStopWaitMs = 3000;

} // namespace

void CTavoDlg::OnBnClickedUpdatePerson()
{
    const ConferencePtr conference = m_pCurrent;
    if (!conference) return;
    if (!conference->m_bLinkUp) {
        tavo::TavoMessageBox(kUpdateOffline);
        return;
    }
    m_nCurrentDownloadWay = conference->m_nDownloadWay;
    // The UI thread is the only writer of the persons: no lock needed to read them here.
    const std::vector<PersonPtr>& persons = conference->m_persons;
    if (persons.empty()) return;

    const bool everyone = m_tree->AllPersonsChecked(conference.get()) || m_tree->NoPersonChecked(conference.get());
    auto chosen = [&](const CPerson& p) { return everyone || (p.m_hItem && m_tree->GetCheck(p.m_hItem)); };

    if (m_nCurrentDownloadWay == 1) {
        if (everyone) {
            g_pCmdQueue->Post(QC_SEND_ALL_PERSONS, conference);
            return;
        }
        // The last record to go reports for all of them with WM_PERSONS_SENT.
        const auto tally = std::make_shared<CmdTally>(
            static_cast<int>(std::count_if(persons.begin(), persons.end(), [&](const PersonPtr& p) { return chosen(*p); })));
        for (const PersonPtr& p : persons) {
            if (!chosen(*p)) continue;
            // The worker sends a copy, so later edits cannot change the record on its way.
            auto copy = std::make_shared<CPerson>(*p);
            copy->m_hItem = nullptr;
            g_pCmdQueue->Post(QC_SEND_PERSON, conference, CmdParam(std::move(copy), tally));
        }
        return;
    }
    if (m_nCurrentDownloadWay != 0) return;

    auto job = std::make_shared<CPersonDownload>();
    job->reach = TransferReach();
    job->conference = conference;
    for (const PersonPtr& p : persons) {
        if (!chosen(*p)) continue;
        job->persons.push_back(*p);
        job->persons.back().m_hItem = nullptr;
    }
    // Owned by the main window like any of its dialogs, so it opens over it.
    if (!m_sendDlg) m_sendDlg = std::make_shared<CDlg_Send>(this);
    m_sendDlg->m_pMainDlg = this;
    m_sendDlg->m_job = job;
    if (m_sendDlg->DoModal() == tavo::IDOK)
        tavo::TavoMessageBox(kUpdateSuccess);
    else
        m_sendDlg->StopDownload();
}

// wParam 0: a record never reached the host (the link went down on its way),
// whether all persons or the checked ones were sent.
LRESULT CTavoDlg::OnPersonsSent(WPARAM wParam, LPARAM)
{
    tavo::TavoMessageBox(wParam ? kUpdateSuccess : kUpdateOffline);
    return 0;
}

int CTavoDlg::PersonPicturesThread(const CPersonDownload& job, const CTransferState& state, tavo::CMsgTarget& progress)
{
    g_bNameAck = 1;
    g_bOccupationAck = 1;
    NotifyDownloadFlags();

    CConference& conference = *job.conference;
    const int total = static_cast<int>(job.persons.size());
    QByteArray picture(tavo::kPersonPictureBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(picture.data());
    auto send = [&](const QString& text, int unitId, int kind) {
        picture.fill('\0');
        tavo::RenderTextBitmap(text, bytes, tavo::kPersonPictureWidth, tavo::kPersonPictureHeight,
                               kind == CBlockSender::kName ? tavo::RENDER_NAME : tavo::RENDER_OCCUPATION);
        CBlockSender sender;
        job.reach.Aim(sender, state);
        sender.SendPicture(bytes, unitId, kind, job.conference);
        return conference.m_bLinkUp && !state.Stopped();
    };

    int done = 0;
    for (const CPerson& person : job.persons) {
        if (!send(person.m_strName, person.m_nPersonId, CBlockSender::kName)) return 1;
        if (!send(person.m_strOccupation, person.m_nPersonId, CBlockSender::kOccupation)) return 1;
        ++done;
        // Truncated, as the bar shows it: the 29th of 100 is 28 (0.29 * 100 < 29 in doubles).
        const int percent = static_cast<int>(static_cast<double>(done) / total * 100.0);
        progress.Send(WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(percent));
    }
    return 1;
}

CTransferReach CTavoDlg::TransferReach() const
{
    return {g_pCmdQueue ? g_pCmdQueue->SharedStorage() : nullptr, m_msgTarget};
}

void CTavoDlg::StopPictureTransfers()
{
    if (m_sendDlg) m_sendDlg->m_hThread.Finish(kStopWaitMs);
    m_hMessageThread.Finish(kStopWaitMs);
    m_hTextThread.Finish(kStopWaitMs); // it posts to the queue, which goes next
}
