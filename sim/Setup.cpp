#include "Setup.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "AnsiText.h"
#include "recording/JsonInteger.h"

namespace sim {

using recording::shown;

namespace {

using nlohmann::json;

// Reading stops at the first fault, with the path of the key at fault in the message.
struct SetupError {
    std::string message;
};

// Never returns, so callers can use a value straight after its check. A device's microstep of 3
// gives "set-up.devices[0].settings.MX: 3 is not accepted: 1, 2, 4 or 8".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SetupError{where + ": " + what};
}

// Must run before the readers on the same object: find on a JSON value that is not an object just
// returns end, so "axis": 5 would otherwise pass as an axis made of defaults.
void onlyKeys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
    if (!obj.is_object()) fail(where, "expected an object");
    for (const auto& item : obj.items()) {
        bool known = false;
        for (const char* k : keys) known = known || item.key() == k;
        if (!known) fail(where, "unknown key \"" + item.key() + "\"");
    }
}

template <typename T>
void read(const json& obj, const char* key, const std::string& where, T& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return;
    const std::string at = where + "." + key;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) fail(at, "expected true or false, not " + shown(*it));
        out = it->template get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) fail(at, "expected a text, not " + shown(*it));
        out = it->template get<std::string>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer()) fail(at, "expected a whole number, not " + shown(*it));
        const std::optional<T> value = recording::integerIn<T>(*it);
        if (!value) fail(at, shown(*it) + " is out of range");
        out = *value;
    } else {
        // An optional position: a number, or null for an axis without that input.
        if (it->is_null()) {
            out.reset();
        } else {
            if (!it->is_number()) fail(at, "expected a number or null, not " + shown(*it));
            // Within the range the position counter reports.
            const double v = it->template get<double>();
            if (!(v >= std::numeric_limits<int32_t>::min() &&
                  v <= std::numeric_limits<int32_t>::max())) {
                fail(at, shown(*it) + " is out of range");
            }
            out = v;
        }
    }
}

// Each setting of the controller under its query, held to the rule the controller's own command
// applies, so a set-up can never put a controller in a state its own commands would refuse.
void readSettings(const json& obj, const std::string& where, Settings& out) {
    if (!obj.is_object()) fail(where, "expected an object");
    for (const auto& item : obj.items()) {
        if (!device::registerOf(item.key())) fail(where, "unknown key \"" + item.key() + "\"");
    }
    // In the order the controller is read back, so the first fault named is always the same.
    for (const std::string_view query : device::kReadBackOrder) {
        const device::Setting& s = *device::registerOf(query);
        const std::string key(query);
        const std::string at = where + "." + key;
        if (s.kind == device::Kind::Text) {
            std::string text = out.text(s);
            read(obj, key.c_str(), where, text);
            if (!device::acceptsText(text)) {
                fail(at,
                     shown(json(text)) + " is not accepted: " + std::string(device::kTextAccepted));
            }
            out.setText(s, text);
            continue;
        }
        // Each against its own rule: like the commands, either speed may lie above the other.
        int64_t value = out.number(s);
        read(obj, key.c_str(), where, value);
        if (!s.rule.accepts(value)) {
            fail(at, std::to_string(value) + " is not accepted: " + std::string(s.rule.accepted));
        }
        out.setNumber(s, static_cast<int32_t>(value));
    }
}

// A number of microseconds from 0 to one second: longer would stall every exchange, and a
// virtual clock's steps must never add up past its range.
void readMicroseconds(const json& obj, const char* key, const std::string& where, int64_t& out) {
    // A refused value is already in `out` when the check below throws; the set-up being built is
    // then dropped, so no caller of parseSetup sees it.
    read(obj, key, where, out);
    if (out < 0 || out > 1000000) {
        fail(where + "." + key, std::to_string(out) + " is not accepted: 0 to 1000000");
    }
}

// A text the library hands back to its caller, or compares with what the caller sends, in the
// code page the caller reads. One the code page cannot hold is refused here, where the file can
// say which text and where it is, not garbled later.
std::string handedOn(const std::string& text, const std::string& at) {
    std::string bad;
    std::optional<std::string> converted = toAnsi(text, &bad);
    if (!converted) {
        fail(at, shown(json(text)) + " is not accepted: " + bad + " is not in " + ansiName());
    }
    return *converted;
}

std::set<std::string> readList(const json& obj, const char* key, const std::string& where) {
    std::set<std::string> out;
    auto it = obj.find(key);
    if (it == obj.end()) return out;
    if (!it->is_array()) fail(where + "." + key, "expected a list of commands");
    for (size_t i = 0; i < it->size(); ++i) {
        const json& v = (*it)[i];
        if (!v.is_string()) fail(where + "." + key, "expected a list of commands");
        out.insert(
            handedOn(v.get<std::string>(), where + "." + key + "[" + std::to_string(i) + "]"));
    }
    return out;
}

std::map<std::string, std::string> readMap(const json& obj, const char* key,
                                           const std::string& where) {
    std::map<std::string, std::string> out;
    auto it = obj.find(key);
    if (it == obj.end()) return out;
    if (!it->is_object()) fail(where + "." + key, "expected an object of command: reply");
    for (const auto& item : it->items()) {
        const std::string at = where + "." + key + "." + item.key();
        if (!item.value().is_string()) fail(at, "expected a text");
        const std::string command = handedOn(item.key(), where + "." + key);
        out[command] = handedOn(item.value().get<std::string>(), at);
    }
    return out;
}

DeviceSetup readDevice(const json& d, const std::string& where) {
    DeviceSetup dev;
    onlyKeys(
        d, where,
        {"product", "failOpen", "settings", "axis", "replies", "faults", "virtualClockStepUs"});
    read(d, "product", where, dev.product);
    dev.product = handedOn(dev.product, where + ".product");
    read(d, "failOpen", where, dev.failOpen);
    readMicroseconds(d, "virtualClockStepUs", where, dev.virtualClockStepUs);
    if (auto s = d.find("settings"); s != d.end()) {
        readSettings(*s, where + ".settings", dev.settings);
    }
    if (auto a = d.find("axis"); a != d.end()) {
        const std::string at = where + ".axis";
        onlyKeys(*a, at, {"position", "home", "minusLimit", "plusLimit"});
        std::optional<double> position = dev.axis.position;
        read(*a, "position", at, position);
        if (!position) fail(at + ".position", "expected a number");
        dev.axis.position = *position;
        read(*a, "home", at, dev.axis.home);
        read(*a, "minusLimit", at, dev.axis.minusLimit);
        read(*a, "plusLimit", at, dev.axis.plusLimit);
        if (dev.axis.minusLimit && dev.axis.plusLimit &&
            *dev.axis.minusLimit >= *dev.axis.plusLimit) {
            fail(at, "minusLimit must lie below plusLimit");
        }
    }
    dev.replies = readMap(d, "replies", where);
    if (auto f = d.find("faults"); f != d.end()) {
        const std::string at = where + ".faults";
        onlyKeys(*f, at, {"noReplyTo", "garbageTo", "unterminatedTo", "noReplyFrom"});
        dev.faults.noReplyTo = readList(*f, "noReplyTo", at);
        dev.faults.garbageTo = readMap(*f, "garbageTo", at);
        dev.faults.unterminatedTo = readList(*f, "unterminatedTo", at);
        read(*f, "noReplyFrom", at, dev.faults.noReplyFrom);
        if (dev.faults.noReplyFrom < 0) {
            fail(at + ".noReplyFrom", std::to_string(dev.faults.noReplyFrom) + " is negative");
        }
    }
    return dev;
}

}  // namespace

// Gives the same result as parsing {"devices": [{}]}: everything comes from the member
// initialisers.
SimSetup defaultSetup() {
    SimSetup setup;
    setup.devices.emplace_back();
    return setup;
}

std::optional<SimSetup> parseSetup(const std::string& text, std::string& error) {
    try {
        const json root = recording::parseShallow(text);
        onlyKeys(root, "set-up", {"failCount", "latencyUs", "devices"});
        SimSetup setup;
        read(root, "failCount", "set-up", setup.failCount);
        readMicroseconds(root, "latencyUs", "set-up", setup.latencyUs);
        auto devices = root.find("devices");
        if (devices == root.end() || !devices->is_array()) {
            fail("set-up.devices", "expected a list of devices");
        }
        for (size_t i = 0; i < devices->size(); ++i) {
            setup.devices.push_back(
                readDevice((*devices)[i], "set-up.devices[" + std::to_string(i) + "]"));
        }
        return setup;
    } catch (const SetupError& e) {
        error = e.message;
    } catch (const recording::TooDeep& e) {
        error = "set-up: " + e.message();
    } catch (const json::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace sim
