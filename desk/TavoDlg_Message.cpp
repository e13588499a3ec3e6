// Short messages to all or to the checked units.
#include "TavoDlg.h"

#include "BlockSender.h"
#include "CmdQueue.h"
#include "CodePage.h"
#include "DownloadFlags.h"
#include "MsgBox.h"
#include "SendJobs.h"
#include "TextRenderer.h"
#include "TransferThread.h"
#include "TreeCtrlE.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace {

constexpr int kMaxMessageBytes = 78;
constexpr int kMaxMessageUnits = 78;  // the edit's own limit, in UTF-16 units
constexpr int kAllUnitsAbove = 10;    // more persons than this: one send to all units
constexpr int kUnitSpacingMs = 300;   // between two sends to single units
constexpr int kAnswerTimeoutMs = 5000;

const QString kWaitForHost = QStringLiteral("Wait for host handle\uFF0CPlease send short message hold on!");

// The edit's text as the units get it: its line breaks as CR LF.
QByteArray MessageAnsi(const QString& text)
{
    QString crlf = text;
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    return tavo::ToAnsi(crlf);
}

} // namespace

void CTavoDlg::ShowSendPanel(bool show)
{
    for (int id : {IDC_EDIT_MESSAGE, IDC_BUTTON_SEND_MESSAGE, IDC_GROUP_MESSAGE}) {
        if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
    }
}

void CTavoDlg::OnEnChangeMessage()
{
    const QString before = m_strMessage;
    const QString text = m_editMessage->toPlainText();
    if (MessageAnsi(text).size() <= kMaxMessageBytes && text.size() <= kMaxMessageUnits) {
        m_strMessage = text;
        return;
    }
    // Too long: the edit shows the text before the change again, with the
    // cursor where the change began.
    const int grown = text.size() - before.size();
    const int cursor = qBound(0, m_editMessage->textCursor().position() - qMax(grown, 0), int(before.size()));
    m_strMessage = before;
    UpdateData(false);
    QTextCursor c = m_editMessage->textCursor();
    c.setPosition(cursor);
    m_editMessage->setTextCursor(c);
}

void CTavoDlg::OnBnClickedSendMessage()
{
    if (!UpdateData(true)) return;
    const ConferencePtr conference = m_pCurrent;
    if (!conference) return;
    if (!conference->m_bLinkUp) {
        tavo::TavoMessageBox(QStringLiteral("This Conference is not online,can not send short message!"));
        return;
    }
    if (m_tree->NoPersonChecked(conference.get())) {
        tavo::TavoMessageBox(QStringLiteral("Please select the person who you want to send short Message!"));
        return;
    }
    if (m_strMessage.isEmpty()) {
        tavo::TavoMessageBox(QStringLiteral("The content of short message can not empty!"));
        return;
    }
    m_nCurrentDownloadWay = conference->m_nDownloadWay;
    if (m_nCurrentDownloadWay != 0 && m_nCurrentDownloadWay != 1) return;

    // The send works on copies taken now: the text, the conference and the
    // chosen units (in vector order), whatever the operator does meanwhile.
    // The UI thread is the only writer of the persons.
    const std::vector<PersonPtr>& persons = conference->m_persons;
    auto job = std::make_shared<CMessageSend>();
    job->reach = TransferReach();
    job->conference = conference;
    job->text = m_strMessage;
    job->toAll = m_tree->AllPersonsChecked(conference.get()) || int(persons.size()) > kAllUnitsAbove;
    if (!job->toAll) {
        for (const PersonPtr& p : persons)
            if (p->m_hItem && m_tree->GetCheck(p->m_hItem)) job->units.push_back(p->m_nPersonId);
    }

    if (m_nCurrentDownloadWay == 0) {
        // One message picture transfer at a time.
        if (m_hMessageThread.Running() || g_nHostAnswer == 2) {
            tavo::TavoMessageBox(kWaitForHost);
            return;
        }
        const bool timed = g_nHostAnswer == 0;
        if (timed) {
            SetTimer(TIMER_ANSWER_TIMEOUT, kAnswerTimeoutMs);
            g_nHostAnswer = 2;
        }
        auto state = m_hMessageThread.Start([job](CTransferState& state) { MessagePicturesThread(*job, state); });
        if (timed) m_answerTimed = state;
        return;
    }

    // Character way. One text serves every command of the send and lives
    // until the last of them has run. Sends go out one after another, in the
    // order made: a send made while an earlier one still spaces its frames
    // waits for it. The spacing runs off the UI thread, so the window stays
    // responsive.
    const auto text = std::make_shared<const QByteArray>(MessageAnsi(job->text));
    m_hTextThread.Start([job, text](CTransferState& state) {
        if (state.Stopped() || !job->reach.queue) return;
        CCmdQueue::Storage& queue = *job->reach.queue;
        if (job->toAll) {
            CCmdQueue::Post(queue, QC_TEXT_TO_ALL, job->conference, CmdParam(text));
            return;
        }
        for (int unitId : job->units) {
            auto record = std::make_shared<UnitTextRecord>();
            record->nUnitId = unitId;
            record->text = text;
            CCmdQueue::Post(queue, QC_TEXT_TO_UNIT, job->conference, CmdParam(std::move(record)));
            if (!state.Pause(kUnitSpacingMs)) return;
        }
    });
}

void CTavoDlg::OnAnswerTimeout()
{
    if (g_nHostAnswer != 1) {
        g_nHostAnswer = 0;
        // Stops only the message picture it guards: a person download, or a
        // text send started after that message ended, goes on.
        if (const auto timed = m_answerTimed.lock()) timed->RequestStop();
    }
    KillTimer(TIMER_ANSWER_TIMEOUT);
}

int CTavoDlg::MessagePicturesThread(const CMessageSend& job, const CTransferState& state)
{
    g_bMessageAck = 1;
    NotifyDownloadFlags();

    QByteArray picture(tavo::kMessagePictureBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(picture.data());
    tavo::RenderTextBitmap(job.text, bytes, tavo::kMessagePictureWidth, tavo::kMessagePictureHeight,
                           tavo::RENDER_MESSAGE);
    CBlockSender sender;
    job.reach.Aim(sender, state);
    if (job.toAll) {
        sender.SendPicture(bytes, 0, CBlockSender::kMessage, job.conference);
        return 1;
    }
    if (job.units.empty()) return 0;
    for (int unitId : job.units) {
        sender.SendPicture(bytes, unitId, CBlockSender::kMessage, job.conference);
        state.Pause(kUnitSpacingMs);
        if (!job.conference->m_bLinkUp || state.Stopped()) break;
    }
    return 1;
}
