#pragma once
/* What the simulated reader lets tests observe beyond the card file itself. */
#include "dcic32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How many times the beeper has sounded in this process. */
DCIC32_API uint32_t IC_SimBeepCount(void);

/* Runs before every IC_Read (writing 0) and IC_Write (writing 1), outside the
   reader's lock, so that a test can take the card out or swap it in the
   middle of an operation. A negative result fails that call with it, card
   untouched, as a reader fault would; 0 lets the call go on. NULL: none. */
typedef int16_t (*IC_SimTransferHook)(void* context, int writing);
DCIC32_API void IC_SimSetTransferHook(IC_SimTransferHook hook, void* context);

#ifdef __cplusplus
}
#endif
