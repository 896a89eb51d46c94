#pragma once

#include <filesystem>
#include <string>

namespace sim {

// The folder where the controllers keep their state, and the file operations on it that differ
// between systems.

// The folder named by TRAVENOLDCOM_STATE, else a per-user folder under XDG_RUNTIME_DIR, else under
// the temporary folder. `shared` is set for the last: a folder where other users may have put
// something of that name first.
std::string stateFolder(bool* shared = nullptr);

// Makes `folder` ready to hold state, creating it when missing and closing it to other users. A
// `shared` folder (see stateFolder) is used only when it is a real folder of this user that no one
// else may enter. False with the reason in `error` when the folder cannot be used.
bool prepareStateFolder(const std::string& folder, bool shared, std::string& error);

// The whole content of the file at `path`; `exists` is false when it cannot be opened.
std::string readFile(const std::filesystem::path& path, bool& exists);

// Puts `text` in the file at `path`, replacing it whole: written aside and renamed over, so a
// process killed mid-write leaves the previous content whole rather than half a file.
bool replaceFile(const std::string& path, const std::string& text);

}  // namespace sim
