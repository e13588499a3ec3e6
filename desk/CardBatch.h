#pragma once
// What a card batch shares between the main dialog's thread and its
// card-writing thread, and the process-wide card state.
#include "Event.h"
#include "MsgBridge.h"

#include <atomic>
#include <memory>

// Download way of the conference whose cards are being written (0 pictures,
// 1 text); chooses the marker byte.
extern std::atomic<int> g_nCardDownloadWay;
// 1 while the card buttons are hidden.
extern unsigned char g_bCardPanelHidden;

struct CCardBatch {
    // The tree and the wait dialog, reached only through this target; closed
    // when the wait dialog closes, so later updates from the thread go nowhere.
    std::shared_ptr<tavo::CMsgTarget> ui;
    std::shared_ptr<tavo::CEvent> quit;   // the stop request ("QUIT")
    tavo::CEvent wake;                    // cuts the thread's pause short once abandoned
    std::atomic<bool> abandoned{false};   // the wait dialog has closed
    int reader = -1;                      // reader handle of the start's check
};
