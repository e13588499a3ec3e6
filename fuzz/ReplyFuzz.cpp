// The receive ring and reply dispatcher under arbitrary bytes in arbitrary
// chunks. The first byte picks the chunk sizes; the rest is what the host
// sent. Chunks are at most what the reader takes in one receive. A main
// window stand-in takes the reports, so the tea and unit-state paths run too.
#include "AppMessageId.h"
#include "Conference.h"
#include "DownloadFlags.h"
#include "MsgBridge.h"
#include "RecvRing.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // Reports arrive on this same thread, so they run at once.
    static auto window = std::make_shared<tavo::CMsgTarget>([](unsigned msg, std::uintptr_t w, std::intptr_t l) {
        const bool unitReport = msg == WM_TEA_APPLY || msg == WM_TEA_WITHDRAWN || msg == WM_UNIT_ACTIVE || msg == WM_UNIT_INACTIVE;
        if (unitReport && (w == 0 || l < 0 || l > 4095)) std::abort();
        if (!unitReport && msg != WM_CHECK_DONE) std::abort();
        return tavo::MsgResult(0);
    });
    tavo::SetMainMsgTarget(window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // One conference for the whole run, as the reader keeps one ring for the
    // life of the link: state carried over from earlier inputs is fair game.
    static auto conference = [] {
        auto c = std::make_shared<CConference>();
        auto p = std::make_shared<CPerson>();
        p->m_nPersonId = 7;
        c->AppendPerson(p);
        return c;
    }();
    unsigned seed = data[0];
    ++data;
    --size;
    std::size_t at = 0;
    while (at < size) {
        // Sizes from 1 to 260 (the reader's buffer), drawn from the seed.
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 260;
        if (n > size - at) n = size - at;
        conference->OnHostData(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
        // Every whole reply has been handled: fewer than five bytes wait.
        if (conference->m_pRing->Pending() >= 5) std::abort();
        at += n;
    }
    g_bNameAck = 0;
    g_bOccupationAck = 0;
    g_bMessageAck = 0;
    return 0;
}
