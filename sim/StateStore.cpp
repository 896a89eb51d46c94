#include "StateStore.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "StateFile.h"
#include "StateFolder.h"
#include "recording/ByteEscape.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: stable across builds and platforms, which std::hash is not.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The state with what follows from the rest between writes left out.
Controller::State fingerprint(Controller::State s) {
    s.temperature = 0;
    s.thermalTime = 0;
    if (s.motion.active) s.motion.position = 0;
    if (!s.virtualClock) s.clockUs = 0;
    return s;
}

}  // namespace

std::string setupKey(const std::string& setupText) {
    if (setupText.empty()) return "default";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(setupText)));
    return hex;
}

std::unique_ptr<StateStore> StateStore::attach(Controller& controller, const fs::path& folder,
                                               const std::string& key, int index,
                                               std::string& error, bool& inUse, bool shared) {
    inUse = false;
    if (!prepareStateFolder(folder, shared, error)) return nullptr;
    const fs::path& dir = folder;
    const std::string base = key + "-" + std::to_string(index);
    std::string reason;
    std::optional<StateLock> lock = StateLock::take(dir / (base + ".lock"), inUse, reason);
    if (!lock) {
        error = inUse ? "controller " + std::to_string(index) + " is in use by " + reason
                      : "cannot lock the state of controller " + std::to_string(index) + " in " +
                            recording::shownPath(folder) + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<StateStore> store(new StateStore(std::move(*lock), dir / (base + ".state")));

    bool exists = false;
    std::string why;
    const std::optional<std::string> text = readStateFile(store->path_, exists, why);
    if (exists) {
        std::optional<Controller::State> kept;
        if (text) kept = decodeState(*text, why);
        const Controller::State fresh = controller.state();
        if (!kept) {
            // A torn, foreign or refused file must not stop the controller: it starts as if
            // powered up, and the next write replaces the file (a link itself, not its target).
            std::fprintf(stderr, "TravenoldCom: ignoring the unreadable state %s: %s\n",
                         recording::shownPath(store->path_).c_str(), why.c_str());
        } else if (kept->virtualClock == fresh.virtualClock &&
                   (kept->virtualClock ||
                    (kept->clockUs <= fresh.clockUs && keptBoot(*text) == bootId()))) {
            // Another boot, or a kept time ahead of the monotonic clock, means the machine
            // restarted since: the controller has been powered off, and starts afresh like one.
            controller.restore(*kept);
        }
    }
    store->keep(controller);
    return store;
}

bool StateStore::keep(const Controller& controller) {
    const Controller::State s = controller.state();
    Controller::State mark = fingerprint(s);
    // Compared field by field: this runs at every exchange, so it must cost next to nothing.
    if (written_ && mark == *written_) return true;
    std::string why;
    if (replaceFile(path_, encodeState(s), why)) {
        written_ = std::move(mark);
        warned_ = false;
        return true;
    }
    if (!warned_) {
        warned_ = true;
        std::fprintf(stderr,
                     "TravenoldCom: cannot write the state %s: %s; an exchange whose effect "
                     "cannot be kept gets no reply\n",
                     recording::shownPath(path_).c_str(), why.c_str());
    }
    return false;
}

std::optional<std::string> StateStore::exchange(Controller& controller,
                                                const std::string& command) {
    const Controller::State before = controller.state();
    std::optional<std::string> reply = controller.exchange(command);
    if (keep(controller)) return reply;
    controller.restore(before);
    return std::nullopt;
}

}  // namespace sim
