#pragma once
/* What the simulated reader lets tests observe beyond the card file itself. */
#include "dcic32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How many times the beeper has sounded in this process. */
DCIC32_API uint32_t IC_SimBeepCount(void);

#ifdef __cplusplus
}
#endif
