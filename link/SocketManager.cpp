/*
 * Passes each received chunk to the owning conference's host-data path and, on shut-down, wakes
 * its report queue and send gate.
 */
#include "SocketManager.h"

#include "Conference.h"

void CSocketManager::OnBytesReceived(const unsigned char* data, int count)
{
    if (m_pOwner) m_pOwner->OnHostData(reinterpret_cast<const char*>(data), count);
}

void CSocketManager::OnLinkEvent(int, const CNetAddr*) {}

void CSocketManager::OnShutDown()
{
    if (!m_pOwner) return;
    m_pOwner->m_reports.Wake();
    m_pOwner->m_sendGate.Wake();
}
