#pragma once
// A main-window stand-in for the benchmarks: the real conference tree on the
// offscreen platform, shown, with handlers that do what the main dialog's do
// for unit states, tea requests and check done. Run on the UI thread.
#include "AppMessageId.h"
#include "Conference.h"
#include "ImageStrip.h"
#include "MsgBridge.h"
#include "TreeCtrlE.h"
#include "Wait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace bench {

// A conference on address with persons 1..units.
inline ConferencePtr MakeConference(const QString& address, int units, int tableId = 1)
{
    auto c = std::make_shared<CConference>();
    c->m_nTableId = tableId;
    c->m_strName = QStringLiteral("Conference %1").arg(tableId);
    c->m_strAddress = address;
    std::vector<PersonPtr> persons;
    for (int id = 1; id <= units; ++id) {
        auto p = std::make_shared<CPerson>();
        p->m_nTableId = tableId;
        p->m_nPersonId = id;
        p->m_strName = QString::fromUtf8("代表%1").arg(id);
        p->m_strOccupation = QStringLiteral("Delegate");
        persons.push_back(p);
    }
    c->SetPersons(persons);
    return c;
}

class TreeWindow {
public:
    // expandFirst: the first conference is expanded in the tree.
    TreeWindow(std::vector<ConferencePtr> conferences, bool expandFirst)
        : m_conferences(std::move(conferences))
    {
        m_tree.SetImageList(tavo::TreeImageList());
        m_tree.FillTree(m_conferences);
        m_tree.resize(300, 600);
        m_tree.show();
        if (expandFirst && !m_conferences.empty()) m_conferences.front()->m_hItem->setExpanded(true);
        m_target = std::make_shared<tavo::CMsgTarget>(
            [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { return Handle(msg, w, l); });
        m_target->SetOwnerCheck([this](const void* owner) { return Find(owner) != nullptr; });
        tavo::SetMainMsgTarget(m_target);
    }
    ~TreeWindow()
    {
        m_target->Close();
        tavo::SetMainMsgTarget(nullptr);
    }

    std::atomic<int> states{0};
    std::atomic<int> teaRows{0};
    std::atomic<int> checksDone{0};
    CTreeCtrlE m_tree;

private:
    CConference* Find(const void* p) const
    {
        for (const ConferencePtr& c : m_conferences)
            if (c.get() == p) return c.get();
        return nullptr;
    }
    tavo::MsgResult Handle(unsigned msg, std::uintptr_t w, std::intptr_t l)
    {
        if (msg == WM_UNIT_ACTIVE || msg == WM_UNIT_INACTIVE) {
            CConference* c = Find(reinterpret_cast<const void*>(w));
            PersonPtr p = c ? c->FindPerson(int(l)) : nullptr;
            if (p && p->m_hItem)
                m_tree.SetItemImage(p->m_hItem, msg == WM_UNIT_ACTIVE ? CTreeCtrlE::IMG_PERSON : CTreeCtrlE::IMG_PERSON_GREY);
            ++states;
        } else if (msg == WM_TEA_APPLY) {
            ++teaRows;
        } else if (msg == WM_CHECK_DONE) {
            ++checksDone;
        }
        return 0;
    }

    std::vector<ConferencePtr> m_conferences;
    std::shared_ptr<tavo::CMsgTarget> m_target;
};

} // namespace bench
