#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

// The folder where the controllers keep their state, and the file operations on it that differ
// between systems.

// Paths stay paths here, never narrow strings: on Windows a narrow path goes through a code page
// one way and UTF-8 the other, and a name outside ASCII then leads somewhere else.

// The folder named by TRAVENOLDCOM_STATE, else the user's own: on Windows travenoldcom in
// TravenoldZR in the local application data folder, where programs keep what is the user's and
// this machine's; elsewhere a per-user folder under XDG_RUNTIME_DIR, else under the temporary
// folder. `shared` is set for the last: a folder where other users may have put something of
// that name first.
std::filesystem::path stateFolder(bool* shared = nullptr);

// Makes `folder` ready to hold state, creating it private when missing. Whichever way it was
// chosen, it is used only when it is a real folder (not a link) of this user that no other user
// may write to: such a user could put in a state, or a link where a state goes. A `shared` folder
// (see stateFolder) must moreover be closed to others entirely; the parents of any other are
// created as needed. False with the reason in `error` when the folder cannot be used.
bool prepareStateFolder(const std::filesystem::path& folder, bool shared, std::string& error);

// A kept state is a small file; anything much larger was not written by the library.
inline constexpr size_t kMaxStateBytes = size_t{1} << 20;

// The whole content of the state file at `path`, read only when it is a regular file (not a link,
// not a pipe or device that could block or never end) of at most kMaxStateBytes. Empty with
// `exists` false when there is none; empty with the reason in `why` when it is refused.
std::optional<std::string> readStateFile(const std::filesystem::path& path, bool& exists,
                                         std::string& why);

// Puts `text` in the file at `path`, replacing it whole: written aside and renamed over, so a
// process killed mid-write leaves the previous content whole rather than half a file. False with
// the reason in `why` when it could not (a full folder, something in the way); what was written
// aside is removed then, so a full folder is not left fuller.
bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& why);

}  // namespace sim
