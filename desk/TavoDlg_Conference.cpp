// Conference and person commands: add, change, delete and reconnect conferences, add, change and delete persons.
// Each change goes to memory, the database and the tree in a fixed order; host
// commands go through the queue.
#include "TavoDlg.h"

#include "CmdQueue.h"
#include "ConferenceStore.h"
#include "Dlg_TableSet.h"
#include "MsgBox.h"
#include "SqlDb.h"
#include "TreeCtrlE.h"

namespace {
bool Ask(QWidget* owner, const QString& text)
{
    return tavo::TavoMessageBox(text, QStringLiteral("Tips"), tavo::MB_OKCANCEL, owner) == tavo::IDOK;
}

// The fields the setup dialog edits, as a conference held them before a change.
struct SetupFields {
    QString m_strAddress, m_strName;
    int m_nDisplayOption, m_nTeaOption, m_nMoveEffect, m_nDownloadWay;
};

// The setup fields of from (the dialog, or fields kept earlier) into the
// conference, under its lock.
template <typename From>
void CopySetupFields(CConference& c, const From& from)
{
    auto lock = c.Lock();
    c.m_strAddress = from.m_strAddress;
    c.m_strName = from.m_strName;
    c.m_nDisplayOption = from.m_nDisplayOption;
    c.m_nTeaOption = from.m_nTeaOption;
    c.m_nMoveEffect = from.m_nMoveEffect;
    c.m_nDownloadWay = from.m_nDownloadWay;
}

SetupFields KeepSetupFields(const CConference& c)
{
    auto lock = c.Lock();
    return {c.m_strAddress, c.m_strName, c.m_nDisplayOption, c.m_nTeaOption, c.m_nMoveEffect, c.m_nDownloadWay};
}

int RepeatsBefore(const std::vector<ConferencePtr>& conferences, const CPerson& person)
{
    for (const ConferencePtr& c : conferences)
        if (c->m_nTableId == person.m_nTableId) return c->RepeatsBefore(person);
    return 0;
}
} // namespace

void CTavoDlg::OnOK()
{
    HTREEITEM item = m_tree->GetSelectedItem();
    if (CTreeCtrlE::GetItemDepth(item) != 1) return;
    AddPerson(CTreeCtrlE::GetItemConference(item->parent()));
}

void CTavoDlg::OnAddConference()
{
    CDlg_TableSet dlg(this);
    dlg.m_pConferences = &m_conferences;
    if (!m_conferences.empty()) {
        // Propose the first conference's network: its address with the last field 0.
        const QString first = m_conferences.front()->m_strAddress;
        const int dot = first.lastIndexOf(QLatin1Char('.'));
        dlg.m_strAddress = (dot >= 0 ? first.left(dot) : QString()) + QStringLiteral(".0");
    }
    if (dlg.DoModal() != tavo::IDOK) return;

    if (FindConferenceByAddress(dlg.m_strAddress)) {
        Tip(this, QStringLiteral("IP address repeat, please input again!"));
        return;
    }
    auto conference = std::make_shared<CConference>();
    CopySetupFields(*conference, dlg);
    {
        std::lock_guard<std::mutex> lock(m_conferencesMutex);
        m_conferences.push_back(conference);
    }
    try {
        g_pStore->InsertConference(conference.get());
    } catch (const CSqlException& e) {
        // Without its row the conference would vanish at the next start: take it back.
        {
            std::lock_guard<std::mutex> lock(m_conferencesMutex);
            std::erase(m_conferences, conference);
        }
        ReportDbError(e, this);
        return;
    }
    SelectConference(conference.get());
    m_tree->AddConferenceItem(conference.get());
    g_pCmdQueue->Post(QC_CONNECT, conference);
}

void CTavoDlg::OnModifyConference()
{
    ConferencePtr conference = SelectedConference();
    if (!conference) return;
    CDlg_TableSet dlg(this);
    dlg.LoadFromConference(conference.get());
    dlg.m_pConferences = &m_conferences;
    if (dlg.DoModal() != tavo::IDOK) return;

    const QString oldAddress = conference->m_strAddress;
    const QString newAddress = dlg.m_strAddress;
    const bool freeAddress = !FindConferenceByAddress(newAddress);
    if (!freeAddress && newAddress != oldAddress) {
        Tip(this, QStringLiteral("IP address repeat，please input again!"));
        return;
    }
    // The row first: a change data.db did not take is taken back, so memory,
    // tree and status bar never show what the next start would not find.
    const SetupFields before = KeepSetupFields(*conference);
    CopySetupFields(*conference, dlg);
    try {
        g_pStore->UpdateConference(conference.get());
    } catch (const CSqlException& e) {
        CopySetupFields(*conference, before);
        ReportDbError(e, this);
        return;
    }
    m_tree->UpdateConferenceItem(conference.get());
    if (conference == m_pCurrent) SetStatusText(0, conference->m_strAddress);
    if (freeAddress) {
        // The connect closes the old link and sends the options to the new host.
        g_pCmdQueue->Post(QC_CONNECT, conference);
    } else {
        g_pCmdQueue->Post(QC_DISPLAY_OPTION, conference, conference->m_nDisplayOption);
        g_pCmdQueue->Post(QC_TEA_OPTION, conference, conference->m_nTeaOption);
        g_pCmdQueue->Post(QC_MOVE_EFFECT, conference, conference->m_nMoveEffect);
    }
}

void CTavoDlg::OnDeleteConference()
{
    HTREEITEM item = m_tree->GetSelectedItem();
    ConferencePtr conference = SelectedConference();
    if (!conference) return;
    if (!Ask(this, QStringLiteral("Are you sure delete this Conference?"))) return;
    try {
        g_pStore->DeleteConference(conference->m_nTableId);
    } catch (const CSqlException& e) {
        ReportDbError(e, this);
        return;
    }
    RemoveConference(conference.get());
    {
        // The items go with the tree item; late reports for this conference must not reach them.
        auto lock = conference->Lock();
        conference->m_hItem = nullptr;
        for (const PersonPtr& p : conference->m_persons) p->m_hItem = nullptr;
    }
    m_tree->DeleteItemIfAny(item);
    if (conference == m_pCurrent) {
        m_pCurrent.reset();
        if (!m_conferences.empty()) SelectConference(m_conferences.front().get());
    }
    m_tree->setFocus();
}

void CTavoDlg::OnConnectHost()
{
    if (!m_bLoaded) return;
    if (ConferencePtr conference = SelectedConference()) g_pCmdQueue->Post(QC_CONNECT, conference);
}

void CTavoDlg::OnAddPerson()
{
    if (ConferencePtr conference = SelectedConference()) AddPerson(conference.get());
}

void CTavoDlg::OnDeletePerson()
{
    if (!Ask(this, QStringLiteral("Are you sure delete this personnel information?"))) return;
    HTREEITEM item = m_tree->GetSelectedItem();
    CPerson* person = CTreeCtrlE::GetItemPerson(item);
    if (!person) return;
    try {
        g_pStore->DeletePerson(person->m_nPersonId, person->m_nTableId,
                               RepeatsBefore(ConferencesSnapshot(), *person));
    } catch (const CSqlException& e) {
        ReportDbError(e, this);
        return;
    }
    HTREEITEM personItem = person->m_hItem;
    person->m_hItem = nullptr;
    m_tree->DeleteItemIfAny(personItem);
    FreePerson(person);
}

void CTavoDlg::OnModifyPerson()
{
    HTREEITEM item = m_tree->GetSelectedItem();
    if (CPerson* person = CTreeCtrlE::GetItemPerson(item)) m_tree->EditPersonLabel(person);
}

ConferencePtr CTavoDlg::FindConferenceByAddress(const QString& address) const
{
    std::lock_guard<std::mutex> lock(m_conferencesMutex);
    for (const ConferencePtr& c : m_conferences)
        if (c->m_strAddress == address) return c;
    return nullptr;
}

void CTavoDlg::AddPerson(CConference* conference)
{
    if (!conference) return;
    auto person = std::make_shared<CPerson>();
    person->m_nTableId = conference->m_nTableId;
    try {
        person->m_nPersonId = g_pStore->NextFreePersonId(conference->m_nTableId);
    } catch (const CSqlException& e) {
        ReportDbError(e, this);
        return;
    }
    person->m_strName = QStringLiteral("Name");
    person->m_strOccupation = QStringLiteral("Occupation");
    m_tree->AddPersonItem(conference->m_hItem, person.get());
    try {
        g_pStore->InsertPerson(person.get(), conference->m_nTableId);
    } catch (const CSqlException& e) {
        // The editor opened on the new item goes first, untaken: deleting the
        // item under it would end the edit and update a row that was never stored.
        m_tree->CancelLabelEdit();
        HTREEITEM item = person->m_hItem;
        person->m_hItem = nullptr;
        m_tree->DeleteItemIfAny(item);
        ReportDbError(e, this);
        return;
    }
    conference->AppendPerson(person);
}

void CTavoDlg::RemoveConference(CConference* conference)
{
    ConferencePtr gone;
    {
        std::lock_guard<std::mutex> lock(m_conferencesMutex);
        for (auto it = m_conferences.begin(); it != m_conferences.end(); ++it) {
            if (it->get() == conference) {
                gone = *it;
                m_conferences.erase(it);
                break;
            }
        }
    }
    if (!gone) return;
    // Its tea rows go too, also those listed while the question was open.
    RemoveTeaRows(conference);
    // Nothing more reaches its host from here on; the worker closes the link
    // and a connect still queued for it finds it retired and does nothing.
    gone->BeginRetire();
    g_pCmdQueue->Post(QC_DELETE_CONFERENCE, gone);
}

void CTavoDlg::FreePerson(CPerson* person)
{
    if (!person) return;
    const int tableId = person->m_nTableId;
    for (const ConferencePtr& c : ConferencesSnapshot())
        if (c->m_nTableId == tableId && c->RemovePerson(person)) return;
}

void CTavoDlg::FreePersons(CConference* conference)
{
    if (!conference) return;
    auto lock = conference->Lock();
    while (!conference->m_persons.empty()) {
        conference->m_persons.back()->m_hItem = nullptr;
        conference->m_persons.pop_back();
    }
}
