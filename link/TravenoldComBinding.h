#pragma once

#include <QString>

#include "include/TravenoldCom.h"

// The binding to the TravenoldCom library: six functions resolved by name on the first call.
// Nothing but the selection window's start-up calls and SendCommand calls these.
namespace TravenoldCom {

struct Api {
    fnTravenoldComGetNumDevices_t fnTravenoldComGetNumDevices = nullptr;
    fnTravenoldComGetProductString_t fnTravenoldComGetProductString = nullptr;
    fnTravenoldComSetTimeouts_t fnTravenoldComSetTimeouts = nullptr;
    fnTravenoldComOpen_t fnTravenoldComOpen = nullptr;
    fnTravenoldComSendRecv_t fnTravenoldComSendRecv = nullptr;
    fnTravenoldComClose_t fnTravenoldComClose = nullptr;
};

// Loads `fileName` through the system's loader and resolves the six functions. On failure
// returns false and says why in `error` (the library's name and the loader's reason). Windows'
// loader is given the name wide, so a name outside the ANSI code page loads as it is.
bool load(const QString& fileName, Api& api, QString& error);

// Why the library could not be loaded, in the words the user is to read; empty while it could
// be or has not been tried.
QString loadError();

// The file the library was loaded from; empty before it is.
QString loadedFrom();

// Puts a table in place of the library (tests); a null table returns to loading the library.
void install(const Api* api);

// The file the first call loads: the library's own name unless a test, or the program's
// --library option (libraryFileName in link/LibraryOption.h), names another.
void useLibrary(const QString& fileName);

// The calls as the program makes them. The library is loaded on the first of them; when it
// cannot be, that call and every later one report failure (0, nothing written) and loadError()
// says why: what the program does about it is the program's.
int32_t GetNumDevices(int32_t* count);
int32_t GetProductString(int32_t index, char* buffer, int32_t options);
int32_t SetTimeouts(int32_t readTimeout, int32_t writeTimeout);
int32_t Open(int32_t index, int32_t* handle);
int32_t SendRecv(int32_t handle, char* command, int32_t commandLength, int32_t replyLength,
                 char* reply);
int32_t Close(int32_t handle);

}  // namespace TravenoldCom
