#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a session's first line says about where it was recorded, found out the same way by both
// writers of the recording format (the binding's recorder and the stand-in's trace), so the two
// describe one session alike. No Qt, as the stand-in has none. Texts are UTF-8.
namespace recording {

// The system and the processor: "Debian GNU/Linux 12 (bookworm) x86_64".
std::string platformName();

// The file the library holding `anyFunction` was loaded from, and its file version where the
// system keeps one (Windows); each none when the system does not say.
struct LibraryFile {
    std::optional<std::string> path, version;
};
LibraryFile libraryFile(const void* anyFunction);

// The running program's file name, without ".exe"; "?" when the system does not say.
std::string programName();

int64_t processId();

// The wall-clock time now, UTC: "2026-12-16T06:10:35Z".
std::string utcNow();

}  // namespace recording
