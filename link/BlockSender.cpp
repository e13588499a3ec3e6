#include "BlockSender.h"

#include "DownloadFlags.h"
#include "MsgBox.h"

#include <chrono>
#include <thread>

namespace {
// Between acknowledgements the loop re-checks the link and the stop flag this
// often; an acknowledgement wakes it at once.
constexpr int kRecheckMs = 1;
// Before sleeping, the loop watches for the acknowledgement this long.
constexpr int kWatchUs = 200;
} // namespace

void CBlockSender::SendPicture(const unsigned char* picture, int target, int kind, ConferencePtr conference,
                               void* owner)
{
    if (!picture) return;
    m_nTotal = 0;
    m_nOffset = 0;
    m_nBlockNo = 0;
    m_picture.reset();
    m_pConference = std::move(conference);
    m_nKind = kind;
    m_nTarget = target;
    m_hOwner = owner;
    m_queue = m_bOwnReach ? m_ownQueue : g_pCmdQueue ? g_pCmdQueue->SharedStorage() : nullptr;
    if (!m_pConference || !m_queue) {
        m_pConference.reset();
        return;
    }

    switch (kind) {
    case kName:
    case kOccupation:
        m_nTotal = kPersonPictureBytes;
        m_picture = std::make_shared<const QByteArray>(reinterpret_cast<const char*>(picture), m_nTotal);
        if (kind == kName)
            SendNameBlocks();
        else
            SendOccupationBlocks();
        break;
    case kMessage:
        m_nTotal = kMessagePictureBytes;
        m_picture = std::make_shared<const QByteArray>(reinterpret_cast<const char*>(picture), m_nTotal);
        SendMessageBlocks();
        break;
    default: break;
    }
    // The blocks still queued keep their own reference to the copy.
    m_picture.reset();
    m_pConference.reset();
    m_queue.reset();
}

void CBlockSender::SetStopFlag(const std::atomic<int>* stop)
{
    if (stop)
        m_stopped = [stop] { return stop->load() != 0; };
    else
        m_stopped = nullptr;
}

void CBlockSender::SetQueueAndWindow(std::shared_ptr<CCmdQueue::Storage> queue,
                                     std::shared_ptr<tavo::CMsgTarget> window)
{
    m_ownQueue = std::move(queue);
    m_ownWindow = std::move(window);
    m_bOwnReach = true;
}

void CBlockSender::ShowBox(const QString& text) const
{
    if (m_bOwnReach)
        tavo::TavoMessageBoxIn(m_ownWindow, text, QStringLiteral("Tips"), tavo::MB_OK, m_hOwner);
    else
        tavo::TavoMessageBox(text, QStringLiteral("Tips"), tavo::MB_OK, m_hOwner);
}

void CBlockSender::SendNameBlocks()
{
    SendBlocks(g_bNameAck, QC_NAME_BLOCK, QString(),
               QStringLiteral("Network disconnect\uFF0Cupdate personel information fail!"));
}

void CBlockSender::SendOccupationBlocks()
{
    SendBlocks(g_bOccupationAck, QC_OCCUPATION_BLOCK, QString(),
               QStringLiteral("Network disconnect\uFF0Cupdate personel information fail!"));
}

void CBlockSender::SendMessageBlocks()
{
    SendBlocks(g_bMessageAck, QC_MESSAGE_BLOCK, QStringLiteral("Host can not answer, send short message fail!"),
               QStringLiteral("Network disconnect, send short message fail!"));
}

void CBlockSender::SendBlocks(std::atomic<int>& ack, int code, const QString& stopText, const QString& downText)
{
    if (!m_picture || !m_pConference || !m_queue) return;
    CConference& conference = *m_pConference;
    for (;;) {
        if (StopRequested()) {
            if (!stopText.isEmpty()) ShowBox(stopText);
            return;
        }
        if (!conference.m_bLinkUp) {
            ShowBox(downText);
            return;
        }
        int expected = 1;
        if (ack.compare_exchange_strong(expected, 0)) {
            auto rec = std::make_shared<BlockRecord>();
            rec->nTarget = m_nTarget;
            rec->picture = m_picture;
            rec->pData = reinterpret_cast<const unsigned char*>(m_picture->constData()) + m_nOffset;
            rec->nBlockNo = m_nBlockNo++;
            const bool last = m_nOffset >= m_nTotal - kBlockSize;
            rec->nLength = last ? m_nTotal - m_nOffset : kBlockSize;
            CCmdQueue::Post(*m_queue, code, m_pConference, CmdParam(std::move(rec)));
            m_nOffset += kBlockSize;
            // The last block's acknowledgement is not awaited: the next
            // picture of this kind waits for it at its first block.
            if (last) return;
        }
        // The acknowledgement mostly comes within a loopback round trip: watch
        // for it a little while (yielding the CPU) before going to sleep, which
        // saves a thread wake-up per block.
        const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kWatchUs);
        while (ack.load() != 1 && !StopRequested() && std::chrono::steady_clock::now() < watchUntil)
            std::this_thread::yield();
        WaitDownloadFlags([this, &ack] { return ack.load() == 1 || StopRequested(); }, kRecheckMs);
    }
}

bool CBlockSender::StopRequested() const
{
    return m_stopped && m_stopped();
}
