#pragma once
// Cuts one 1-bit picture into 150-byte blocks and posts them one at a time:
// a block goes only when the host has acknowledged the previous block of the
// same picture kind. Runs in the calling (download) thread and shows its
// messages from there.
#include "CmdQueue.h"

#include <QByteArray>
#include <QString>
#include <atomic>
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

    // The stop flag of the caller's own transfer, so one transfer can be
    // stopped without stopping another. It must outlive the SendPicture calls;
    // null: nothing stops the picture but a link that goes down.
    void SetStopFlag(const std::atomic<int>* stop) { m_pStop = stop; }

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
    const std::atomic<int>* m_pStop = nullptr;
    // This picture's own copy; every block posted shares it, so it lives until
    // the last of them has been sent.
    std::shared_ptr<const QByteArray> m_picture;
    // The queue the blocks go to (the process-wide one at the call).
    CCmdQueue* m_pQueue = nullptr;
};
