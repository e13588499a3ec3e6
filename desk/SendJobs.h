#pragma once
// What one person download or one short message sends, taken on the UI thread
// when it starts, so nothing the operator does meanwhile (another conference,
// other check boxes, a new text, a deletion) changes or breaks it. The
// transfer's thread may be left to finish alone when the window goes, so the
// job also holds what the thread reaches: the command queue's storage and the
// window's message target (closed when the window goes).
#include "BlockSender.h"
#include "CmdQueue.h"
#include "Conference.h"
#include "MsgBridge.h"
#include "TransferThread.h"

#include <QString>
#include <memory>
#include <vector>

struct CTransferReach {
    std::shared_ptr<CCmdQueue::Storage> queue;
    std::shared_ptr<tavo::CMsgTarget> window;

    // A picture sender of the transfer: it stops with the transfer and
    // reaches only these.
    void Aim(CBlockSender& sender, const CTransferState& state) const
    {
        sender.SetStopCheck([&state] { return state.Stopped(); });
        sender.SetQueueAndWindow(queue, window);
    }
};

struct CPersonDownload {
    CTransferReach reach;
    ConferencePtr conference;
    std::vector<CPerson> persons; // the chosen persons, in vector order
};

struct CMessageSend {
    CTransferReach reach;
    ConferencePtr conference;
    QString text;
    bool toAll = false;     // one send to every unit
    std::vector<int> units; // else these unit ids, in vector order
};
