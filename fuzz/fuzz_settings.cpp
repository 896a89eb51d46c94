// The settings file reader on arbitrary bytes: it never crashes, a file it refuses says where and
// why, and a file it accepts holds only values the controller takes and reads back the same
// once written again.
#include <cstdint>

#include "Check.h"
#include "settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const SettingsFile::Parsed parsed = SettingsFile::parse(bytes);
    if (!parsed.contents) {
        CHECK(!parsed.refusal.key.isEmpty() && !parsed.refusal.rule.isEmpty());
        return 0;
    }
    const QList<SettingsFile::Field>& fields = SettingsFile::fields();
    CHECK(parsed.contents->values.size() == fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        CHECK(fields[i].setting->rule.accepts(parsed.contents->values[i]));
    }
    const SettingsFile::Parsed again = SettingsFile::parse(SettingsFile::write(*parsed.contents));
    CHECK(again.contents && *again.contents == *parsed.contents);
    return 0;
}
