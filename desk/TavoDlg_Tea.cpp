// Tea-apply list of the current conference. Each row remembers the conference
// its application came from, so handling it tells that conference's host.
#include "TavoDlg.h"

#include "CmdQueue.h"
#include "MsgBox.h"
#include "TreeCtrlE.h"

#include <QTime>
#include <QTreeWidget>

Q_DECLARE_METATYPE(std::weak_ptr<CConference>)

namespace {
constexpr int kConferenceRole = Qt::UserRole;
// The conference's table id and address when the row was listed: a reload
// gives the row to the conference that has both.
constexpr int kTableIdRole = Qt::UserRole + 1;
constexpr int kAddressRole = Qt::UserRole + 2;

std::weak_ptr<CConference> RowConference(const QTreeWidgetItem* row)
{
    return row->data(0, kConferenceRole).value<std::weak_ptr<CConference>>();
}

bool RowIs(const QTreeWidgetItem* row, const CConference* conference)
{
    return RowConference(row).lock().get() == conference;
}

// Posts the handled command for a row and deletes the row, posted or not.
void HandleRow(CTavoDlg& dlg, int index)
{
    QTreeWidgetItem* row = dlg.m_listTea->topLevelItem(index);
    if (!row) return;
    dlg.PostHandleApply(RowConference(row).lock(), row->text(0).toInt());
    delete row;
}
} // namespace

LRESULT CTavoDlg::OnTeaApply(WPARAM wParam, LPARAM lParam)
{
    auto* conference = reinterpret_cast<CConference*>(wParam);
    if (!conference || conference != m_pCurrent.get()) return 1;
    const int unitId = int(lParam);
    const QString name = conference->GetPersonName(unitId);
    const QString seat = conference->GetPersonSeat(unitId);
    const QString idText = QString::number(unitId);
    for (int i = 0; i < m_listTea->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_listTea->topLevelItem(i);
        if (row->text(0) == idText && RowIs(row, conference)) return 0;
    }
    if (name.isEmpty()) return 1;
    auto* row = new QTreeWidgetItem;
    row->setText(0, idText);
    row->setText(1, name);
    row->setText(2, QStringLiteral("Wait for handle"));
    row->setText(3, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    row->setText(4, seat);
    row->setData(0, kConferenceRole, QVariant::fromValue(std::weak_ptr<CConference>(m_pCurrent)));
    {
        auto lock = conference->Lock();
        row->setData(0, kTableIdRole, conference->m_nTableId);
        row->setData(0, kAddressRole, conference->m_strAddress);
    }
    m_listTea->insertTopLevelItem(0, row);
    return 1;
}

LRESULT CTavoDlg::OnTeaWithdrawn(WPARAM wParam, LPARAM lParam)
{
    auto* conference = reinterpret_cast<CConference*>(wParam);
    if (!conference) return 1;
    // The row of this conference's unit goes, whichever conference is current now.
    for (int i = 0; i < m_listTea->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_listTea->topLevelItem(i);
        if (row->text(0).isEmpty() || !RowIs(row, conference)) continue;
        if (row->text(0).toInt() == int(lParam)) {
            delete row;
            break;
        }
    }
    return 1;
}

void CTavoDlg::OnHandleApply()
{
    for (int i = m_listTea->topLevelItemCount() - 1; i >= 0; --i)
        if (m_listTea->topLevelItem(i)->isSelected()) HandleRow(*this, i);
}

void CTavoDlg::OnDblclkTeaList(int nItem)
{
    if (nItem >= 0 && nItem < m_listTea->topLevelItemCount()) HandleRow(*this, nItem);
}

void CTavoDlg::OnBnClickedClearTeaList()
{
    if (m_listTea->topLevelItemCount() == 0) return;
    if (tavo::TavoMessageBox(QStringLiteral("Are you sure clear all tea apply?"), QStringLiteral("Clear information"),
                             tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION, this) == tavo::IDOK)
        m_listTea->clear();
}

void CTavoDlg::PostHandleApply(const ConferencePtr& conference, int unitId)
{
    if (!conference || !FindConference(conference.get())) return;
    if (PersonPtr person = conference->FindPerson(unitId)) g_pCmdQueue->Post(QC_HANDLE_APPLY, conference, person);
}

void CTavoDlg::RemoveTeaRows(const CConference* conference)
{
    for (int i = m_listTea->topLevelItemCount() - 1; i >= 0; --i)
        if (RowIs(m_listTea->topLevelItem(i), conference)) delete m_listTea->topLevelItem(i);
}

void CTavoDlg::RebindTeaRows(const std::vector<ConferencePtr>& reloaded)
{
    for (int i = m_listTea->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = m_listTea->topLevelItem(i);
        // The conference as it is now ("Modify Conference" may have moved it),
        // else as it was when the row was listed.
        int tableId = row->data(0, kTableIdRole).toInt();
        QString address = row->data(0, kAddressRole).toString();
        if (const ConferencePtr old = RowConference(row).lock()) {
            auto lock = old->Lock();
            tableId = old->m_nTableId;
            address = old->m_strAddress;
        }
        ConferencePtr found;
        for (const ConferencePtr& c : reloaded)
            if (c->m_nTableId == tableId && c->m_strAddress == address) {
                found = c;
                break;
            }
        // The same table id at another address is another host: "handled" must not go there.
        if (found) row->setData(0, kConferenceRole, QVariant::fromValue(std::weak_ptr<CConference>(found)));
        else delete row;
    }
}
