// Loads the library the way the program does and says which file the loader picked, so a test
// can check the search order: LD_LIBRARY_PATH first, then beside the executable (Linux); the
// executable's folder, then the system folders, never the current folder (Windows).
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>

#include "link/TravenoldComBinding.h"

namespace {

// The file the library was loaded from, or empty.
QString loadedFile() {
#if defined(_WIN32)
    HMODULE lib = GetModuleHandleA(TRAVENOLDCOM_LIBRARY_NAME);
    wchar_t path[MAX_PATH];
    const DWORD n = lib ? GetModuleFileNameW(lib, path, MAX_PATH) : 0;
    return QString::fromWCharArray(path, static_cast<int>(n));
#else
    void* lib = dlopen(TRAVENOLDCOM_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    Dl_info info{};
    if (!lib || !dladdr(dlsym(lib, "fnTravenoldComGetNumDevices"), &info)) return {};
    return QString::fromLocal8Bit(info.dli_fname);
#endif
}

}  // namespace

int main() {
    int32_t count = -1;
    const int32_t result = TravenoldCom::GetNumDevices(&count);
    if (const QString error = TravenoldCom::loadError(); !error.isEmpty()) {
        std::printf("failed: %s\n", qPrintable(error));
        return 1;
    }
    const QString file = loadedFile();
    if (file.isEmpty()) {
        std::printf("failed: not loaded\n");
        return 1;
    }
    std::printf("result=%d count=%d file=%s\n", result, count, qPrintable(file));
    return 0;
}
