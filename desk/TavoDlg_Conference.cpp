// Conference and person commands: add, change, delete and reconnect conferences, add, change and delete persons.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnOK()
{
}

void CTavoDlg::OnAddConference()
{
}

void CTavoDlg::OnDeleteConference()
{
}

void CTavoDlg::OnModifyConference()
{
}

void CTavoDlg::OnConnectHost()
{
}

void CTavoDlg::OnAddPerson()
{
}

void CTavoDlg::OnDeletePerson()
{
}

void CTavoDlg::OnModifyPerson()
{
}

ConferencePtr CTavoDlg::FindConferenceByAddress(const QString& address) const
{
    return nullptr;
}

void CTavoDlg::AddPerson(CConference* conference)
{
}

void CTavoDlg::RemoveConference(CConference* conference)
{
}

void CTavoDlg::FreePerson(CPerson* person)
{
}

void CTavoDlg::FreePersons(CConference* conference)
{
}
