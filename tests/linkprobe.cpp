// Loads the library the way the program does and says which file the loader picked, so a test
// can check the search order: LD_LIBRARY_PATH first, then beside the executable.
#include <dlfcn.h>

#include <cstdio>

#include "RecordingHost.h"
#include "TravenoldComBinding.h"

int main() {
    RecordingHost host;
    int32_t count = -1;
    const int32_t result = TravenoldCom::GetNumDevices(&count);
    if (host.exitStatus) {
        std::printf("failed: %s\n", qPrintable(host.messages.value(0)));
        return 1;
    }
    void* lib = dlopen(TRAVENOLDCOM_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    Dl_info info{};
    if (!lib || !dladdr(dlsym(lib, "fnTravenoldComGetNumDevices"), &info)) {
        std::printf("failed: not loaded\n");
        return 1;
    }
    std::printf("result=%d count=%d file=%s\n", result, count, info.dli_fname);
    return 0;
}
