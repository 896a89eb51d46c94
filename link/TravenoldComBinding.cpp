#include "TravenoldComBinding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "LoadError.h"
#include "Record.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace TravenoldCom {

namespace {

// Which table calls go to: none yet (load on first use), the loaded library, or a test's.
const Api* active = nullptr;
Api loaded;
QString libraryName = QStringLiteral(TRAVENOLDCOM_LIBRARY_NAME);
QString failedLoad;  // why the library could not be loaded, once tried
QString loadedFile;  // the file the calls go to, once loaded

#if defined(_WIN32)
// The application directory and system directories only: never the current directory, where
// a planted DLL of the same name would otherwise be picked up. The name goes wide: in the ANSI
// code page a name it cannot spell would load another file or none.
void* openLibrary(const QString& fileName, LoadFailure& failure) {
    HMODULE h = LoadLibraryExW(reinterpret_cast<const wchar_t*>(fileName.utf16()), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) {
        // The system's own words for it, and the code, which is what a search finds. Its words
        // may hold inserts ("%1"), left as they are: nothing fills them.
        failure.code = GetLastError();
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, failure.code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        failure.reason = QString::fromWCharArray(text ? text : L"").trimmed();
        if (text) LocalFree(text);
    }
    return reinterpret_cast<void*>(h);
}
void* findSymbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
QString fileOf(void* lib) {
    // A long path is cut to the buffer without an error: the buffer is the longest path there is.
    std::wstring path(32768, L'\0');
    const DWORD n =
        GetModuleFileNameW(static_cast<HMODULE>(lib), path.data(), static_cast<DWORD>(path.size()));
    return QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), static_cast<int>(n)));
}
QString programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(path, static_cast<int>(n))).absolutePath();
}
// The places the load above searched, in its order.
void findPlaces(LoadFailure& failure) {
    failure.programFolder = programFolder();
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    failure.systemFolder =
        QDir::fromNativeSeparators(QString::fromWCharArray(path, static_cast<int>(n)));
    // The message offers the simulated controller this copy has, or says how to add it.
    const QString simulator =
        failure.programFolder + QStringLiteral("/simulator/") + failure.fileName;
    if (QFileInfo(simulator).isFile()) failure.simulatorAt = simulator;
}
QString loadMessage(const LoadFailure& failure) { return windowsLoadMessage(failure); }
constexpr bool kWindows = true;
#else
// The loader searches LD_LIBRARY_PATH, then the run path ($ORIGIN) of the object that calls it,
// so the call must come from our own code: a load from inside a Qt library would not search our
// run path. dlmopen into the base namespace is dlopen, and unlike dlopen it is not wrapped by
// the sanitizers' runtime, which would otherwise become the caller whose run path is searched.
void* openLibrary(const QString& fileName, LoadFailure& failure) {
    void* h = dlmopen(LM_ID_BASE, QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) failure.reason = QString::fromLocal8Bit(dlerror());
    return h;
}
void* findSymbol(void* lib, const char* name) { return dlsym(lib, name); }
// The path the loader found the library at, which a bare name does not tell.
QString fileOf(void* lib) {
    link_map* map = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    return QFileInfo(QString::fromLocal8Bit(map->l_name)).absoluteFilePath();
}
// The places the programs' run path names (app/ and cli/): beside the program, then the private
// folder of an install; LD_LIBRARY_PATH before both.
void findPlaces(LoadFailure& failure) {
    failure.programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    failure.privateFolder = QDir::cleanPath(failure.programFolder + QStringLiteral("/../") +
                                            QStringLiteral(TRAVENOLDZR_PRIVATE_LIBDIR));
    const QString path = qEnvironmentVariable("LD_LIBRARY_PATH");
    failure.pathFolders = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}
QString loadMessage(const LoadFailure& failure) { return linuxLoadMessage(failure); }
constexpr bool kWindows = false;
#endif

// What the user needs to know of a failed load beyond the loader's words: where it looked, and
// whether a file was there and of which word size.
void describeFailure(LoadFailure& failure) {
    failure.programBits = static_cast<int>(sizeof(void*) * 8);
    QStringList candidates;
    if (isBareName(failure.fileName, kWindows)) {
        findPlaces(failure);
        for (const QString& folder : failure.pathFolders) candidates << folder;
        candidates << failure.programFolder << failure.systemFolder << failure.privateFolder;
        for (QString& folder : candidates) {
            if (!folder.isEmpty()) folder += QLatin1Char('/') + failure.fileName;
        }
    } else {
        candidates << failure.fileName;
    }
    for (const QString& file : candidates) {
        if (file.isEmpty() || !QFileInfo(file).isFile()) continue;
        failure.foundAt = file;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) failure.libraryBits = imageBits(f.read(4096));
        break;
    }
}

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& slot, const QString& fileName, QString& error) {
    slot = reinterpret_cast<Fn>(findSymbol(lib, name));
    if (!slot) {
        error = QStringLiteral("The library %1 has no function %2.")
                    .arg(fileName, QString::fromLatin1(name));
    }
    return slot != nullptr;
}

// The table to call through, loading the library on the first call. Null after a failed load,
// which is not tried again: the program has been told by then.
const Api* api() {
    if (active) {
        // Whichever table answers is recorded, a test's as much as a library's.
        Record::begin(reinterpret_cast<const void*>(active->fnTravenoldComOpen));
        return active;
    }
    if (!failedLoad.isEmpty()) return nullptr;
    if (!load(libraryName, loaded, failedLoad)) {
        if (failedLoad.isEmpty()) failedLoad = QStringLiteral("Cannot load the library.");
        return nullptr;
    }
    active = &loaded;
    Record::begin(reinterpret_cast<const void*>(active->fnTravenoldComOpen));
    return active;
}

}  // namespace

bool load(const QString& fileName, Api& api, QString& error) {
    LoadFailure failure;
    void* lib = openLibrary(fileName, failure);
    if (!lib) {
        failure.fileName = fileName;
        describeFailure(failure);
        error = loadMessage(failure);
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
    loadedFile = fileOf(lib);
    return true;
}

QString loadError() { return failedLoad; }

QString loadedFrom() {
    if (active && active != &loaded)
        return QStringLiteral("(a table installed in place of the library)");
    return active ? loadedFile : QString();
}

void install(const Api* table) {
    active = table;
    failedLoad.clear();
}

void useLibrary(const QString& fileName) {
    libraryName = fileName;
    active = nullptr;
    failedLoad.clear();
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
