#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Controller.h"
#include "StateLock.h"

namespace sim {

// A simulated controller outlives the process that opened it, as a real one does: its state lives
// in a small file, one per controller, in a folder shared by every process of the user. Only one
// process at a time has a controller open; an exclusive lock on a file beside the state says who.

// Names the controllers of one set-up: the same set-up text gives the same key, another text (or
// none at all) another key, so one set-up's controllers never load another's state.
std::string setupKey(const std::string& setupText);

class StateStore {
  public:
    // Takes controller `index`'s lock in `folder` and puts its kept state, if any, into
    // `controller`. Empty when another process has the controller open or the folder cannot be
    // used; `error` then says which (naming the holder when its lock file does), and `inUse` is
    // set for the first. A `shared` folder (see stateFolder) is used only when it is a real folder
    // of this user that no one else may enter.
    static std::unique_ptr<StateStore> attach(Controller& controller,
                                              const std::filesystem::path& folder,
                                              const std::string& key, int index, std::string& error,
                                              bool& inUse, bool shared = false);
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Writes the controller's state when it changed in a way that matters since the last write.
    // Between writes a move in progress and the winding's temperature follow from what was
    // written, so their moment-to-moment values alone do not cause a write. False when the state
    // had to be written and could not be (said once on standard error until a write succeeds).
    bool keep(const Controller& controller);

    // One exchange with the controller that stands only when its effect is kept: the reply when
    // the file holds the state the exchange left; otherwise none, as when a reply is lost, and the
    // controller put back as it was before the command. The file is the controller's memory
    // across programs, so an effect it does not hold would be undone at the next open (a STOP
    // answered OK here, the old move running again in the next program): undone at once instead,
    // the command is one that never reached the controller, which a caller that got no reply
    // must reckon with in any case.
    std::optional<std::string> exchange(Controller& controller, const std::string& command);

    const std::filesystem::path& path() const { return path_; }

  private:
    StateStore(StateLock lock, std::filesystem::path path)
        : lock_(std::move(lock)), path_(std::move(path)) {}

    StateLock lock_;  // released with the store; the state file stays for the next process
    std::filesystem::path path_;
    std::optional<Controller::State> written_;  // what the file holds, as the comparison sees it
    bool warned_ = false;
};

}  // namespace sim
