/*
 * Asks the operating system for the facts that identify a recording session: the platform, a
 * library's file, the program's name, its process number and the time. Each function has a Windows
 * branch and one for other systems, chosen when compiled. No state is shared, so they can be
 * called in any order. A lookup that fails reports no error: it falls back to a less exact name,
 * "?" or "unknown", or leaves an optional field empty, so callers must expect those values.
 */
#include "SessionFacts.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#endif

namespace recording {

namespace {

#if defined(_WIN32)
std::string utf8(const wchar_t* text, size_t n) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text never reaches it.
    if (n == 0) return {};
    // The first call only measures. As `n` leaves out the terminator, the size does too, and the
    // result ends without a stray zero byte.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr,
                            nullptr);
    }
    return out;
}

// A module's file name; empty when it does not fit or the system does not say.
std::wstring moduleFile(HMODULE module) {
    wchar_t name[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
    // A path that does not fit is cut and the buffer's full size returned, so `n` equal to that
    // size means a truncated name, not a usable one.
    if (n == 0 || n >= std::size(name)) return {};
    return std::wstring(name, n);
}

// The version Windows gives the program is the one its manifest asks for; the kernel's own
// call gives the one it runs on.
std::string windowsName() {
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    // The call reads this size to tell which structure it was given, so it must be set first.
    v.dwOSVersionInfoSize = sizeof v;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void (*)()>(
                                 GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    // Zero is the success status; anything else leaves no version to rely on, so the bare name
    // goes out.
    if (!get || get(&v) != 0) return "Windows";
    const std::string number = std::to_string(v.dwMajorVersion) + "." +
                               std::to_string(v.dwMinorVersion) + "." +
                               std::to_string(v.dwBuildNumber);
    // Windows 11 still calls itself 10, from build 22000 on.
    std::string name = "Windows";
    // Build 10.0.22631 gives "Windows 11 (10.0.22631)" and 10.0.19045 gives "Windows 10
    // (10.0.19045)"; another major version gets the number alone, as in "Windows (6.1.7601)".
    if (v.dwMajorVersion == 10) name += v.dwBuildNumber >= 22000 ? " 11" : " 10";
    return name + " (" + number + ")";
}

std::string processorName() {
    SYSTEM_INFO info{};
    // The native call describes the machine even to a 32-bit program on 64-bit Windows, where
    // GetSystemInfo would describe the emulated processor.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x86_64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "i386";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "arm64";
        default:
            return "unknown";
    }
}
#else
// PRETTY_NAME of os-release(5), its quotes and backslashes taken off.
std::optional<std::string> osReleaseName() {
    // The first file with a non-empty name wins. One that cannot be opened yields no lines, so the
    // loop moves on to the next.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        constexpr std::string_view key = "PRETTY_NAME=";
        for (std::string text; std::getline(in, text);) {
            if (text.compare(0, key.size(), key) != 0) continue;
            std::string value;
            for (size_t i = key.size(); i < text.size(); ++i) {
                const char c = text[i];
                // The character after a backslash is kept whatever it is, so \" leaves a quote in
                // the name. A backslash ending the line has nothing to escape and is kept itself.
                if (c == '\\' && i + 1 < text.size()) {
                    value += text[++i];
                } else if (c != '"' && c != '\'') {
                    value += c;
                }
            }
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}
#endif

}  // namespace

std::string platformName() {
#if defined(_WIN32)
    return windowsName() + " " + processorName();
#else
    utsname u{};
    // Without uname the processor is unknown too, so the name stands alone.
    if (::uname(&u) != 0) return osReleaseName().value_or("?");
    return osReleaseName().value_or(std::string(u.sysname) + " " + u.release) + " " + u.machine;
#endif
}

LibraryFile libraryFile([[maybe_unused]] const void* anyFunction) {
    LibraryFile file;
#if defined(_WIN32)
    HMODULE module = nullptr;
    // Any address inside the module identifies it. The reference count is left unchanged, so the
    // handle needs no FreeLibrary and does not keep the library loaded.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(anyFunction), &module)) {
        return file;
    }
    const std::wstring name = moduleFile(module);
    if (name.empty()) return file;
    // Set before the version is looked up, so each later return still gives the path.
    file.path = utf8(name.data(), name.size());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0) return file;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(name.c_str(), 0, size, data.data())) return file;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    // `info` points into `data`, so it is valid only while that buffer lives.
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) && info &&
        infoSize >= sizeof *info) {
        file.version = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                       std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                       std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                       std::to_string(LOWORD(info->dwFileVersionLS));
    }
#else
    // A shared object carries no version the system reads back.
    Dl_info info{};
    if (anyFunction && dladdr(anyFunction, &info) && info.dli_fname && *info.dli_fname) {
        file.path = info.dli_fname;
    }
#endif
    return file;
}

std::string programName() {
#if defined(_WIN32)
    std::wstring name = moduleFile(nullptr);
    // With no separator, npos + 1 wraps to 0 and the whole name is kept.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    // The case of the extension is ignored, so "Tool.EXE" gives "Tool"; a file called just ".exe"
    // keeps its name.
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name.empty() ? "?" : utf8(name.data(), name.size());
#else
    char path[PATH_MAX];
    // readlink writes no terminator, so the text's length comes from `n` alone.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "?";
    const std::string_view file(path, static_cast<size_t>(n));
    const std::string name(file.substr(file.find_last_of('/') + 1));
    return name.empty() ? "?" : name;
#endif
}

int64_t processId() {
#if defined(_WIN32)
    return static_cast<int64_t>(GetCurrentProcessId());
#else
    return ::getpid();
#endif
}

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    // Microsoft's gmtime_s takes the result first, the reverse of gmtime_r.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace recording
