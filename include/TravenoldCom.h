/* The C interface of the TravenoldCom USB library on this platform: six functions, every value
 * 32 bits, buffers by address. Our stand-in library exports exactly these; the program's binding
 * resolves them by name.
 *
 * The stand-in's simulated controllers use these units: positions in steps, speeds in steps/s,
 * acceleration in steps/s^2, currents in mA, temperature in degrees Celsius (device/SettingTable.h
 * and device/CommandLanguage.h hold the commands that carry them). Each speed is checked against
 * its own range (1 to 1000000) only, so the two may be set in either order; a move whose low speed
 * lies above its high speed starts and ends at the high speed. TRAVENOLDCOM_SIM names an optional
 * JSON set-up file and TRAVENOLDCOM_TRACE an optional trace file; docs/simulator.md describes both.
 */
#ifndef TRAVENOLDCOM_H
#define TRAVENOLDCOM_H

#include <stdint.h>

#if defined(_WIN32)
#define TRAVENOLDCOM_CALL __stdcall
#define TRAVENOLDCOM_EXPORT __declspec(dllexport)
#else
#define TRAVENOLDCOM_CALL
#define TRAVENOLDCOM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name as the loader looks it up. */
#if defined(_WIN32)
#define TRAVENOLDCOM_LIBRARY_NAME "TravenoldCom.dll"
#else
#define TRAVENOLDCOM_LIBRARY_NAME "libTravenoldCom.so"
#endif

/* Exchange frames are fixed: one 64-byte command, one 64-byte reply. */
#define TRAVENOLDCOM_FRAME_SIZE 64
/* Product texts are written zero-terminated into a buffer of this many bytes. */
#define TRAVENOLDCOM_PRODUCT_BUFFER_SIZE 257

/* Every function returns 1 on success and 0 on failure, and writes nothing through its pointers
 * when it fails. The stand-in library answers any argument a caller can pass: null pointers,
 * handles never opened or already closed, indexes out of range, negative lengths. Calls from
 * several threads are answered one at a time. */

/* *count receives the number of attached controllers. 0 when count is null or no controller can
 * be counted. */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComGetNumDevices_t)(int32_t* count);
/* Writes the zero-terminated product text of controller `index` (0 to count - 1) into `buffer`,
 * which holds TRAVENOLDCOM_PRODUCT_BUFFER_SIZE bytes; options is always 0. 0 for an index out of
 * range or a null buffer. */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComGetProductString_t)(int32_t index, char* buffer,
                                                                     int32_t options);
/* Read and write time-outs; the stand-in accepts any values and always returns 1. */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComSetTimeouts_t)(int32_t readTimeout,
                                                                int32_t writeTimeout);
/* On success *handle receives the controller's handle. 0 for an index out of range, a null
 * handle pointer, or a controller already open. */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComOpen_t)(int32_t index, int32_t* handle);
/* Sends the first commandLength bytes of `command` (1 to TRAVENOLDCOM_FRAME_SIZE; the command
 * ends at its first zero byte) and writes at most replyLength reply bytes, never more than
 * TRAVENOLDCOM_FRAME_SIZE, followed by a zero byte when shorter. 1 after a reply. 0, leaving
 * `reply` untouched, when the controller does not answer, the handle is not open, either buffer
 * is null, commandLength lies outside 1 to TRAVENOLDCOM_FRAME_SIZE or replyLength is not
 * positive; only the first of these reaches the controller. */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComSendRecv_t)(int32_t handle, char* command,
                                                             int32_t commandLength,
                                                             int32_t replyLength, char* reply);
/* Releases the controller: 1, after which the handle answers nothing; 0 for a handle that is not
 * open (never opened, or closed already). */
typedef int32_t(TRAVENOLDCOM_CALL* fnTravenoldComClose_t)(int32_t handle);

#ifdef TRAVENOLDCOM_BUILDING
#define TRAVENOLDCOM_API TRAVENOLDCOM_EXPORT
#else
#define TRAVENOLDCOM_API
#endif

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComGetNumDevices(int32_t* count);
TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComGetProductString(int32_t index,
                                                                          char* buffer,
                                                                          int32_t options);
TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComSetTimeouts(int32_t readTimeout,
                                                                     int32_t writeTimeout);
TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComOpen(int32_t index, int32_t* handle);
TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComSendRecv(int32_t handle, char* command,
                                                                  int32_t commandLength,
                                                                  int32_t replyLength, char* reply);
TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComClose(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
