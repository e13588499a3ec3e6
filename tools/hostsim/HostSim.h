#pragma once
// Conference-host simulator (placeholder until the simulator lands).
class CHostSim {
};
