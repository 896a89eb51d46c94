#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What a ZR controller holds, each fact once: every setting with the query that reads it, the
// command that sets it, the values the controller accepts, and the names people and files give
// it. The simulated controller enforces these rules and answers these queries, the binding
// composes its commands from them, zrctl takes its settings, help and JSON keys from them, and
// settings files their keys. A new setting is a row here (and, for the panel, a control in its
// form). No Qt: the stand-in library has none.
namespace device {

// How a setting's value reads.
enum class Kind {
    Text,    // a text, as the controller answers it
    Number,  // a whole number
    OnOff,   // 1 or 0, "on" or "off"
    Word,    // a word of 24 bits, some of whose bits are settings of their own
    Bit,     // one bit of such a word, "high" (set) or "low"
};

// The values a setting accepts, as the controller holds it.
struct Rule {
    std::string_view accepted;           // as a message names them: "0 to 3000"
    int64_t low = 0, high = 0;           // the range, both ends accepted
    std::span<const int32_t> only = {};  // when given, these values and no others

    constexpr bool accepts(int64_t v) const {
        if (only.empty()) return v >= low && v <= high;
        for (const int32_t o : only) {
            if (o == v) return true;
        }
        return false;
    }
};

inline constexpr int32_t kMicrostepDivisors[] = {1, 2, 4, 8};
inline constexpr Rule kMicrostepRule{"1, 2, 4 or 8", 0, 0, kMicrostepDivisors};
inline constexpr Rule kSpeedRule{"1 to 1000000", 1, 1000000};
inline constexpr Rule kAccelRule{"1 to 100000000", 1, 100000000};
inline constexpr Rule kCurrentRule{"0 to 3000", 0, 3000};
inline constexpr Rule kOnOffRule{"0 or 1", 0, 1};
inline constexpr Rule kWordRule{"0 to 16777215", 0, (int64_t{1} << 24) - 1};

// The texts a controller holds (its identity and device number): 1 to 32 printable ASCII
// characters, so every reply to them is a non-empty text that fits a frame.
inline constexpr std::string_view kTextAccepted = "1 to 32 printable ASCII characters";
constexpr bool acceptsText(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

struct Setting {
    std::string_view key = {};    // in settings files and JSON: "idleCurrent"
    std::string_view name = {};   // what zrctl's `set` calls it; empty for one it does not set
    std::string_view query = {};  // what the controller answers with it: "ACR"
    std::string_view set = {};    // what sets it, the value after it: "ACR="; empty: read-only
    Kind kind = Kind::Text;
    Rule rule = {};                 // what the controller holds: a Bit's is 0 or 1
    int32_t bit = 0;                // Bit: its bit of the word that `query` answers
    std::string_view unit = {};     // "mA", "steps/s"
    std::string_view meaning = {};  // "the idle current", where the key alone says too little
    std::string_view usage = {};    // how a usage line shows the value: "MA", "N"

    // A setting of its own in the controller, which the simulated controller keeps: all but the
    // bits, whose word holds them.
    constexpr bool isRegister() const { return kind != Kind::Bit; }
    // Carried by a settings file's "settings" (the texts go in its "source").
    constexpr bool inFile() const { return !name.empty() && kind != Kind::Text; }
};

// In the order settings files hold them and apply sends them, then the identity.
inline constexpr Setting kSettings[] = {
    {.key = "microstep",
     .name = "microstep",
     .query = "MX",
     .set = "MX=",
     .kind = Kind::Number,
     .rule = kMicrostepRule,
     .usage = "1|2|4|8"},
    {.key = "polarity",
     .query = "POL",
     .set = "POL= ",
     .kind = Kind::Word,
     .rule = kWordRule,
     .meaning = "the POL word"},
    {.key = "direction",
     .name = "direction",
     .query = "POL",
     .set = "POL= ",
     .kind = Kind::Bit,
     .rule = kOnOffRule,
     .bit = 1,
     .meaning = "the direction bit",
     .usage = "high|low"},
    {.key = "limitPolarity",
     .name = "limit-polarity",
     .query = "POL",
     .set = "POL= ",
     .kind = Kind::Bit,
     .rule = kOnOffRule,
     .bit = 2,
     .meaning = "the limit bit",
     .usage = "high|low"},
    {.key = "power",
     .name = "power",
     .query = "EO",
     .set = "EO=",
     .kind = Kind::OnOff,
     .rule = kOnOffRule,
     .usage = "on|off"},
    {.key = "current",
     .name = "current",
     .query = "CUR",
     .set = "CUR=",
     .kind = Kind::Number,
     .rule = kCurrentRule,
     .unit = "mA",
     .meaning = "the running current",
     .usage = "MA"},
    {.key = "idleCurrent",
     .name = "idle-current",
     .query = "ACR",
     .set = "ACR=",
     .kind = Kind::Number,
     .rule = kCurrentRule,
     .unit = "mA",
     .meaning = "the idle current",
     .usage = "MA"},
    {.key = "highSpeed",
     .name = "high-speed",
     .query = "HSPD",
     .set = "HSPD=",
     .kind = Kind::Number,
     .rule = kSpeedRule,
     .unit = "steps/s",
     .usage = "N"},
    {.key = "lowSpeed",
     .name = "low-speed",
     .query = "LSPD",
     .set = "LSPD=",
     .kind = Kind::Number,
     .rule = kSpeedRule,
     .unit = "steps/s",
     .usage = "N"},
    {.key = "accel",
     .name = "accel",
     .query = "ACC",
     .set = "ACC=",
     .kind = Kind::Number,
     .rule = kAccelRule,
     .unit = "steps/s²",
     .usage = "N"},
    {.key = "id", .query = "ID", .kind = Kind::Text},
    {.key = "version", .query = "VER", .kind = Kind::Text},
    {.key = "deviceNumber",
     .name = "device-number",
     .query = "DN",
     .set = "DN=",
     .kind = Kind::Text,
     .meaning = "the device number",
     .usage = "TEXT"},
};
inline constexpr size_t kSettingCount = std::size(kSettings);

// The order the controller is read back in, by query: the panel at its start and zrctl's `get`
// ask in it, identity first.
inline constexpr std::string_view kReadBackOrder[] = {"ID",   "VER",  "DN",  "MX",  "POL", "EO",
                                                      "HSPD", "LSPD", "ACC", "CUR", "ACR"};

// Every setting of its own is read back, once.
consteval bool readBackOnceEach() {
    size_t registers = 0;
    for (const Setting& s : kSettings) {
        if (!s.isRegister()) continue;
        ++registers;
        if (std::count(std::begin(kReadBackOrder), std::end(kReadBackOrder), s.query) != 1) {
            return false;
        }
    }
    return registers == std::size(kReadBackOrder);
}
static_assert(readBackOnceEach(), "kReadBackOrder names each setting of its own once");

// A row by its key, for code that means one setting in particular; a key that is not there
// does not compile.
consteval const Setting& named(std::string_view key) {
    for (const Setting& s : kSettings) {
        if (s.key == key) return s;
    }
    throw "no setting has this key";
}

// Its place in kSettings, for tables kept alongside.
constexpr size_t indexOf(const Setting& s) { return static_cast<size_t>(&s - kSettings); }

// The setting of its own that `query` reads (a Bit's word), or null.
constexpr const Setting* registerOf(std::string_view query) {
    for (const Setting& s : kSettings) {
        if (s.query == query && s.isRegister()) return &s;
    }
    return nullptr;
}

}  // namespace device
