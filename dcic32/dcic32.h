#pragma once
/* The IC card reader: open the reader, ask for a card, check the card type,
   read and write card bytes, sound the beeper. All results are plain numbers;
   negative means failure. */
#include <stdint.h>

#if defined(DCIC32_BUILD)
#define DCIC32_API __attribute__((visibility("default")))
#else
#define DCIC32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the reader on a port (100: the USB reader). Negative when there is no
   reader; otherwise the handle for every later call. Opening a port that is
   open already reopens it and returns the same handle. */
DCIC32_API int32_t IC_InitComm(int32_t port);
/* 0: a card is present, 1: no card, negative: reader error. */
DCIC32_API int16_t IC_Status(int32_t handle);
/* 0 when the card is a 24C64 memory card (8192 bytes), negative otherwise.
   A successful check sets the reader up for that card type. */
DCIC32_API int16_t IC_Check_24C64(int32_t handle);
/* Reads length bytes from the card at offset into buffer; 0 on success. */
DCIC32_API int16_t IC_Read(int32_t handle, uint16_t offset, uint16_t length, unsigned char* buffer);
/* Writes length bytes at offset; 0 on success. */
DCIC32_API int16_t IC_Write(int32_t handle, uint16_t offset, uint16_t length, const unsigned char* data);
/* Sounds the beeper; 0 on success. */
DCIC32_API int16_t IC_DevBeep(int32_t handle, uint16_t duration);

#ifdef __cplusplus
}
#endif
