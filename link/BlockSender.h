#pragma once
// Cuts one 1-bit picture into 150-byte blocks and posts them one at a time:
// a block goes only when the host has acknowledged the previous block of the
// same picture kind. Runs in the calling (download) thread and shows its
// messages from there.
#include "CmdQueue.h"
#include "MsgBridge.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class CBlockSender {
public:
    enum Kind { kName = 0, kOccupation = 1, kMessage = 2 };
    static constexpr int kBlockSize = 150;
    static constexpr int kPersonPictureBytes = 2048; // 256 x 64
    static constexpr int kMessagePictureBytes = 1280; // 320 x 32

    // Sends one picture of the kind to the target unit (0 = all units, message
    // pictures only) and returns when its last block is posted, the link is
    // found down or the stop flag is found set. picture must hold the kind's
    // size; nothing is sent for a null picture, a null conference or an
    // unknown kind. owner is the owner window of the message boxes.
    void SendPicture(const unsigned char* picture, int target, int kind, ConferencePtr conference,
                     void* owner = nullptr);

    // What stops the caller's own transfer, so one transfer can be stopped
    // without stopping another. It must stay callable through the SendPicture
    // calls; none: nothing stops the picture but a link that goes down.
    void SetStopCheck(std::function<bool()> stopped) { m_stopped = std::move(stopped); }
    // The same with a flag, which must outlive the SendPicture calls.
    void SetStopFlag(const std::atomic<int>* stop);

    // Where the blocks go and where the boxes show. A thread that may be left
    // to finish alone gives what it owns: the queue's storage and its window's
    // message target, which the window closes when it goes, so that nothing
    // reaches a later window. Unset: the process-wide queue and the main
    // window as they are at the call.
    void SetQueueAndWindow(std::shared_ptr<CCmdQueue::Storage> queue, std::shared_ptr<tavo::CMsgTarget> window);

    // The block loops of the three kinds.
    void SendNameBlocks();
    void SendOccupationBlocks();
    void SendMessageBlocks();

private:
    void SendBlocks(std::atomic<int>& ack, int code, const QString& stopText, const QString& downText);
    bool StopRequested() const;

    int m_nTotal = 0;
    int m_nOffset = 0;
    int m_nBlockNo = 0;
    int m_nKind = 0;
    int m_nTarget = 0;
    ConferencePtr m_pConference;
    void* m_hOwner = nullptr;
    std::function<bool()> m_stopped;
    // This picture's own copy; every block posted shares it, so it lives until
    // the last of them has been sent.
    std::shared_ptr<const QByteArray> m_picture;
    // The queue the blocks go to and the window the boxes show in: the ones
    // given, or the process-wide ones at the call.
    std::shared_ptr<CCmdQueue::Storage> m_ownQueue;
    std::shared_ptr<tavo::CMsgTarget> m_ownWindow;
    bool m_bOwnReach = false;
    std::shared_ptr<CCmdQueue::Storage> m_queue; // for the picture being sent
    void ShowBox(const QString& text) const;
};
