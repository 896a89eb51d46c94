// The six functions of the TravenoldCom library, answered by simulated ZR controllers.
// TRAVENOLDCOM_SIM names an optional JSON set-up file; TRAVENOLDCOM_TRACE an optional file that
// receives one line per call, in the session recording's format; TRAVENOLDCOM_STATE the folder
// where the controllers keep their state; TRAVENOLDCOM_REPLAY a session recording that answers in
// place of the controllers.
#define TRAVENOLDCOM_BUILDING
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnsiText.h"
#include "Controller.h"
#include "Environment.h"
#include "Replay.h"
#include "Setup.h"
#include "StateFolder.h"
#include "StateStore.h"
#include "Trace.h"
#include "device/CommandLanguage.h"
#include "include/TravenoldCom.h"
#include "recording/ByteEscape.h"
#include "recording/InputFile.h"
#include "recording/RecordLine.h"
#include "recording/SessionFacts.h"

namespace {

using sim::Controller;
using sim::environmentPath;
using sim::SimSetup;

// Handles are offset from indexes so a handle is never mistaken for an index.
constexpr int32_t kHandleBase = 100;

// A set-up describes at most the controllers the programs list; one at its fullest (every
// setting, the axis, a product text of 255 bytes each written as a six-character escape) takes
// under 2 KB, so 4 KB a controller leaves as much again for fixed replies and faults. A larger
// file is no set-up the programs could use, and is refused before it is held in memory.
constexpr size_t kMostSetupBytes = size_t{device::kMaxControllers} * 4096;

struct Device {
    sim::DeviceSetup setup;
    std::unique_ptr<Controller> controller;  // present while open
    std::unique_ptr<sim::StateStore> state;  // holds the controller's lock while open
};

struct Library {
    std::mutex mutex;
    bool ready = false;
    bool broken = false;  // the set-up file could not be used: every call fails
    SimSetup setup;
    std::vector<Device> devices;
    std::unique_ptr<sim::Trace> trace;
    std::unique_ptr<sim::Replay> replay;
    std::string stateKey = sim::setupKey({});

    void init() {
        if (ready) return;
        ready = true;
        if (const std::optional<std::filesystem::path> path =
                environmentPath("TRAVENOLDCOM_TRACE")) {
            std::string error;
            // The program cannot tell the library its version; the library knows its own file.
            const recording::LibraryFile self =
                recording::libraryFile(reinterpret_cast<const void*>(&fnTravenoldComGetNumDevices));
            recording::SessionStart start;
            start.program = recording::programName();
            start.platform = recording::platformName();
            start.library = self.path;
            start.libraryVersion = self.version;
            trace = sim::Trace::open(*path, std::move(start), error);
            if (!trace) {
                std::fprintf(stderr, "TravenoldCom: cannot write trace file %s: %s\n",
                             recording::shownPath(*path).c_str(), error.c_str());
            }
        }
        if (const std::optional<std::filesystem::path> path =
                environmentPath("TRAVENOLDCOM_REPLAY")) {
            startReplay(*path);
            return;
        }
        const std::optional<std::filesystem::path> path = environmentPath("TRAVENOLDCOM_SIM");
        if (!path) {
            setup = sim::defaultSetup();
        } else {
            std::string error;
            std::optional<SimSetup> parsed;
            const std::optional<std::string> text =
                recording::readWholeFile(*path, kMostSetupBytes, error);
            if (text) parsed = sim::parseSetup(*text, error);
            if (!parsed) {
                // Loud, never a silent fall-back: the caller sees the count call fail.
                std::fprintf(stderr, "TravenoldCom: simulator set-up %s: %s\n",
                             recording::shownPath(*path).c_str(), error.c_str());
                broken = true;
                return;
            }
            setup = *parsed;
            stateKey = sim::setupKey(*text);
        }
        for (const auto& d : setup.devices) devices.push_back(Device{d, nullptr, nullptr});
    }

    void startReplay(const std::filesystem::path& path) {
        const auto isSet = [](const char* name) {
            const char* v = std::getenv(name);
            return v && std::strcmp(v, "1") == 0;
        };
        const char* mode = std::getenv("TRAVENOLDCOM_REPLAY_MODE");
        sim::Replay::Options options;
        options.pace = isSet("TRAVENOLDCOM_REPLAY_PACE");
        options.loose = mode && std::strcmp(mode, "loose") == 0;
        if (mode && *mode && !options.loose && std::strcmp(mode, "strict") != 0) {
            std::fprintf(stderr, "TravenoldCom: TRAVENOLDCOM_REPLAY_MODE is strict or loose\n");
            broken = true;
            return;
        }
        std::string error;
        std::optional<recording::Break> cut;
        // One session a run: the first, or the one asked for.
        replay = sim::Replay::open(path, std::getenv("TRAVENOLDCOM_REPLAY_SESSION"), options, error,
                                   cut);
        if (!replay) {
            // As a set-up file that cannot be used: loud, and the count call fails.
            std::fprintf(stderr, "TravenoldCom: replay %s: %s\n",
                         recording::shownPath(path).c_str(), error.c_str());
            broken = true;
            return;
        }
        // A recording cut short by a crash is the one a user sends: what it holds before the
        // break is replayed, and the break is told once, here.
        if (cut) {
            std::fprintf(stderr,
                         "TravenoldCom: replay %s: %s; the session is replayed up to the line "
                         "before it\n",
                         recording::shownPath(path).c_str(), cut->text().c_str());
        }
    }

    Device* byIndex(int32_t index) {
        if (index < 0 || static_cast<size_t>(index) >= devices.size()) return nullptr;
        return &devices[static_cast<size_t>(index)];
    }

    Device* byHandle(int32_t handle) {
        // Checked before the subtraction, which would overflow for handles near the smallest
        // value.
        if (handle < kHandleBase) return nullptr;
        Device* d = byIndex(handle - kHandleBase);
        return d && d->controller ? d : nullptr;
    }

    // The line's keys are made only when there is a trace to write them to: they read the
    // caller's buffers, which a call without a trace need not touch.
    template <typename Keys>
    void log(Keys keys) {
        if (trace) trace->write(keys());
    }
};

Library& lib() {
    static Library instance;
    return instance;
}

}  // namespace

extern "C" {

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComGetNumDevices(int32_t* count) {
    Library& l = lib();
    std::lock_guard lock(l.mutex);
    l.init();
    int32_t result = 0;
    if (l.replay && count) {
        result = l.replay->getNumDevices(*count);
    } else if (!l.replay && !l.broken && !l.setup.failCount && count) {
        *count = static_cast<int32_t>(l.devices.size());
        result = 1;
    }
    l.log([&] { return recording::getNumDevicesKeys(count, result); });
    return result;
}

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComGetProductString(int32_t index,
                                                                          char* buffer,
                                                                          int32_t options) {
    Library& l = lib();
    std::lock_guard lock(l.mutex);
    l.init();
    int32_t result = 0;
    std::string product;
    if (l.replay && buffer) {
        result = l.replay->getProductString(index, product);
        product = product.substr(0, TRAVENOLDCOM_PRODUCT_BUFFER_SIZE - 1);
        if (result) std::memcpy(buffer, product.c_str(), product.size() + 1);
    } else if (Device* d = l.broken ? nullptr : l.byIndex(index); d && buffer) {
        product = sim::ansiPrefix(d->setup.product, TRAVENOLDCOM_PRODUCT_BUFFER_SIZE - 1);
        std::memcpy(buffer, product.c_str(), product.size() + 1);
        result = 1;
    }
    l.log([&] { return recording::getProductStringKeys(index, buffer, options, result); });
    return result;
}

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComSetTimeouts(int32_t readTimeout,
                                                                     int32_t writeTimeout) {
    Library& l = lib();
    std::lock_guard lock(l.mutex);
    l.init();
    const int32_t result = l.replay ? l.replay->setTimeouts(readTimeout, writeTimeout) : 1;
    l.log([&] { return recording::setTimeoutsKeys(readTimeout, writeTimeout, result); });
    return result;
}

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComOpen(int32_t index, int32_t* handle) {
    Library& l = lib();
    std::lock_guard lock(l.mutex);
    l.init();
    int32_t result = 0;
    Device* d = l.broken ? nullptr : l.byIndex(index);
    if (l.replay && handle) {
        result = l.replay->open(index, *handle);
    } else if (d && handle && !d->setup.failOpen && !d->controller) {
        auto controller = std::make_unique<Controller>(d->setup);
        std::string error;
        bool inUse = false;
        bool shared = false;
        const std::filesystem::path folder = sim::stateFolder(&shared);
        d->state =
            sim::StateStore::attach(*controller, folder, l.stateKey, index, error, inUse, shared);
        if (d->state) {
            d->controller = std::move(controller);
            *handle = kHandleBase + index;
            result = 1;
        } else {
            std::fprintf(stderr, "TravenoldCom: %s\n", error.c_str());
        }
    }
    l.log([&] { return recording::openKeys(index, handle, result); });
    return result;
}

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComSendRecv(int32_t handle, char* command,
                                                                  int32_t commandLength,
                                                                  int32_t replyLength,
                                                                  char* reply) {
    Library& l = lib();
    std::unique_lock lock(l.mutex);
    l.init();
    Device* d = l.byHandle(handle);
    // A call the frame cannot carry sends nothing: no command buffer, no reply buffer, a command
    // length outside 1..64 or no room for a reply. Only the length given is read, and at most
    // one frame of reply is written.
    const bool sendable = command && reply && commandLength > 0 &&
                          commandLength <= TRAVENOLDCOM_FRAME_SIZE && replyLength > 0;
    const size_t sent = sendable ? static_cast<size_t>(commandLength) : 0;
    // The command is the frame's bytes up to its first zero byte.
    const size_t textLength = sendable ? strnlen(command, sent) : 0;
    const std::string text(sendable ? command : "", textLength);
    std::optional<std::string> answer;
    int32_t replayed = 0;
    if (l.replay && sendable) {
        std::optional<recording::ReplayDivergence> divergence;
        answer = l.replay->exchange(handle, text, replayed, divergence);
        if (divergence) {
            std::fprintf(stderr, "TravenoldCom: replay diverged at %s\n",
                         recording::describe(*divergence).c_str());
            l.log([&] { return recording::divergenceKeys(*divergence); });
        }
    } else if (d && sendable) {
        if (l.setup.latencyUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(l.setup.latencyUs));
        }
        answer = d->state->exchange(*d->controller, text);
    }
    int32_t result = 0;
    if (answer) {
        const size_t room =
            std::min<size_t>(static_cast<size_t>(replyLength), TRAVENOLDCOM_FRAME_SIZE);
        const size_t n = std::min(answer->size(), room);
        std::memcpy(reply, answer->data(), n);
        if (n < room) reply[n] = '\0';
        result = l.replay ? replayed : 1;
    } else if (l.replay && sendable) {
        // A recorded call that failed without a reply fails the same way.
        result = replayed;
    }
    // The line a recording of this call has, from the buffers as the caller gets them back; a
    // reply only where one was written.
    l.log([&] {
        std::string keys = recording::sendRecvKeys(handle, command, commandLength, replyLength,
                                                   answer ? reply : nullptr, result);
        if (d && d->setup.virtualClockStepUs > 0) {
            keys += recording::simUsKey(d->controller->clock().nowUs());
        }
        return keys;
    });
    return result;
}

TRAVENOLDCOM_API int32_t TRAVENOLDCOM_CALL fnTravenoldComClose(int32_t handle) {
    Library& l = lib();
    std::lock_guard lock(l.mutex);
    l.init();
    int32_t result = 0;
    if (l.replay) {
        result = l.replay->close(handle);
    } else if (Device* d = l.byHandle(handle)) {
        d->controller.reset();
        d->state.reset();
        result = 1;
    }
    l.log([&] { return recording::closeKeys(handle, result); });
    return result;
}

}  // extern "C"
