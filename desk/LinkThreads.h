#pragma once
// Starts the link's long-running threads for the main dialog.
#include "Conference.h"

#include <functional>
#include <memory>
#include <vector>

class CWorkerPool;

// The ten workers on g_pCmdQueue; resetting the pointer stops them.
std::shared_ptr<CWorkerPool> CreateWorkerPool();

// The heartbeat: at once and then every 5000 ms it posts QC_HEARTBEAT for every
// conference of snapshot() whose link is up. Resetting the handle stops the
// thread and waits for it.
std::shared_ptr<void> StartHeartbeat(std::function<std::vector<ConferencePtr>()> snapshot);
