#include "TravenoldComBinding.h"

#include "Host.h"
#include "Record.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace TravenoldCom {

namespace {

// Which table calls go to: none yet (load on first use), the loaded library, or a test's.
const Api* active = nullptr;
Api loaded;
const char* libraryName = TRAVENOLDCOM_LIBRARY_NAME;

#if defined(_WIN32)
// The application directory and system directories only: never the current directory, where
// a planted DLL of the same name would otherwise be picked up.
void* openLibrary(const char* fileName, QString& reason) {
    HMODULE h = LoadLibraryExA(fileName, nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) {
        // The system's own words for it, and the code, which is what a search finds.
        const DWORD code = GetLastError();
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        reason = QString::fromWCharArray(text ? text : L"").trimmed();
        if (text) LocalFree(text);
        reason = reason.isEmpty() ? QStringLiteral("system error %1").arg(code)
                                  : QStringLiteral("%1 (%2)").arg(reason).arg(code);
    }
    return reinterpret_cast<void*>(h);
}
void* findSymbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
// The loader searches LD_LIBRARY_PATH, then the run path ($ORIGIN) of the object that calls it,
// so the call must come from our own code: a load from inside a Qt library would not search our
// run path. dlmopen into the base namespace is dlopen, and unlike dlopen it is not wrapped by
// the sanitizers' runtime, which would otherwise become the caller whose run path is searched.
void* openLibrary(const char* fileName, QString& reason) {
    void* h = dlmopen(LM_ID_BASE, fileName, RTLD_NOW | RTLD_LOCAL);
    if (!h) reason = QString::fromLocal8Bit(dlerror());
    return h;
}
void* findSymbol(void* lib, const char* name) { return dlsym(lib, name); }
#endif

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& slot, const char* fileName, QString& error) {
    slot = reinterpret_cast<Fn>(findSymbol(lib, name));
    if (!slot) {
        error = QStringLiteral("The library %1 has no function %2.")
                    .arg(QString::fromLocal8Bit(fileName), QString::fromLatin1(name));
    }
    return slot != nullptr;
}

// The table to call through, loading the library on the first call. Null after a failed
// load that the Host let return.
const Api* api() {
    if (active) {
        // Whichever table answers is recorded, a test's as much as a library's.
        Record::begin(reinterpret_cast<const void*>(active->fnTravenoldComOpen));
        return active;
    }
    QString error;
    if (!load(libraryName, loaded, error)) {
        host().message(error);
        host().endProgram(kExitFatal);
        return nullptr;
    }
    active = &loaded;
    Record::begin(reinterpret_cast<const void*>(active->fnTravenoldComOpen));
    return active;
}

}  // namespace

bool load(const char* fileName, Api& api, QString& error) {
    QString reason;
    void* lib = openLibrary(fileName, reason);
    if (!lib) {
        error = QStringLiteral("Cannot load the library %1: %2")
                    .arg(QString::fromLocal8Bit(fileName), reason);
        return false;
    }
    Api found;
    // The library stays loaded for the life of the process: nothing is called after Close.
    if (!resolve(lib, "fnTravenoldComGetNumDevices", found.fnTravenoldComGetNumDevices, fileName,
                 error) ||
        !resolve(lib, "fnTravenoldComGetProductString", found.fnTravenoldComGetProductString,
                 fileName, error) ||
        !resolve(lib, "fnTravenoldComSetTimeouts", found.fnTravenoldComSetTimeouts, fileName,
                 error) ||
        !resolve(lib, "fnTravenoldComOpen", found.fnTravenoldComOpen, fileName, error) ||
        !resolve(lib, "fnTravenoldComSendRecv", found.fnTravenoldComSendRecv, fileName, error) ||
        !resolve(lib, "fnTravenoldComClose", found.fnTravenoldComClose, fileName, error)) {
        return false;
    }
    api = found;
    return true;
}

void install(const Api* table) { active = table; }

void useLibrary(const char* fileName) {
    libraryName = fileName;
    active = nullptr;
}

int32_t GetNumDevices(int32_t* count) {
    const Api* a = api();
    const int32_t result = a ? a->fnTravenoldComGetNumDevices(count) : 0;
    if (a && Record::on()) Record::getNumDevices(count, result);
    return result;
}

int32_t GetProductString(int32_t index, char* buffer, int32_t options) {
    const Api* a = api();
    const int32_t result = a ? a->fnTravenoldComGetProductString(index, buffer, options) : 0;
    if (a && Record::on()) Record::getProductString(index, buffer, options, result);
    return result;
}

int32_t SetTimeouts(int32_t readTimeout, int32_t writeTimeout) {
    const Api* a = api();
    const int32_t result = a ? a->fnTravenoldComSetTimeouts(readTimeout, writeTimeout) : 0;
    if (a && Record::on()) Record::setTimeouts(readTimeout, writeTimeout, result);
    return result;
}

int32_t Open(int32_t index, int32_t* handle) {
    const Api* a = api();
    const int32_t result = a ? a->fnTravenoldComOpen(index, handle) : 0;
    if (a && Record::on()) Record::open(index, handle, result);
    return result;
}

int32_t SendRecv(int32_t handle, char* command, int32_t commandLength, int32_t replyLength,
                 char* reply) {
    const Api* a = api();
    const int32_t result =
        a ? a->fnTravenoldComSendRecv(handle, command, commandLength, replyLength, reply) : 0;
    if (a && Record::on()) {
        Record::sendRecv(handle, command, commandLength, replyLength, reply, result);
    }
    return result;
}

int32_t Close(int32_t handle) {
    const Api* a = api();
    const int32_t result = a ? a->fnTravenoldComClose(handle) : 0;
    if (a && Record::on()) Record::close(handle, result);
    return result;
}

}  // namespace TravenoldCom
