#include "HostSim.h"
