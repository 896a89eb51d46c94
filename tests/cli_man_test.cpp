// zrctl's man page is written by hand; its lists of commands, settings, options and exit
// statuses must still be the ones the program runs on, which come from the command table.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "cli/CommandTable.h"

namespace {

using namespace zrctl;

QStringList page() {
    QFile file(QStringLiteral(ZRCTL_MAN_PAGE));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n');
}

// The lines of one section, from its heading to the next.
QStringList section(const QString& title) {
    const QStringList lines = page();
    const qsizetype start = lines.indexOf(QStringLiteral(".SH ") + title);
    if (start < 0) return {};
    QStringList body;
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(".SH "); ++i) {
        body << lines[i];
    }
    return body;
}

// The words of each entry's tag (the line after .TP), as a reader sees them: without the font
// macro, quotes and font changes, with the escaped minus signs as minus signs.
QList<QStringList> tags(const QString& title) {
    const QStringList lines = section(title);
    QList<QStringList> found;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != QLatin1String(".TP")) continue;
        QString tag = lines[i + 1].section(u' ', 1);
        tag.remove(u'"').remove(QRegularExpression(QStringLiteral(R"(\\f[BIR])")));
        tag.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        found << tag.split(QRegularExpression(QStringLiteral(R"([\s\[\]]+)")), Qt::SkipEmptyParts);
    }
    return found;
}

std::string joined(const QStringList& list) { return list.join(u' ').toStdString(); }

// A command's options as the page's synopsis shows them: the motion profile as PROFILE.
QStringList optionWords(const Command& c) {
    QStringList words;
    for (const OptionEntry& o : options()) {
        if (!(c.options & o.option)) continue;
        const QString word = o.profile ? QStringLiteral("PROFILE") : QLatin1String(o.name);
        if (!words.contains(word)) words << word;
    }
    return words;
}

TEST(ManPage, ListsTheCommandsTheirSettingsAndOptions) {
    ASSERT_FALSE(section(QStringLiteral("COMMANDS")).isEmpty()) << ZRCTL_MAN_PAGE;
    QStringList listed, table, settings, settingsInTable;
    QMap<QString, QStringList> options, optionsInTable;
    for (const QStringList& tag : tags(QStringLiteral("COMMANDS"))) {
        const QString& name = tag.value(0);
        if (listed.isEmpty() || listed.last() != name) listed << name;
        const Command* c = findCommand(name);
        if (c && !c->settings.empty()) {
            settings << name + u' ' + tag.value(1);
        } else {
            options[name] = tag.filter(QRegularExpression(QStringLiteral("^(--|PROFILE$)")));
        }
    }
    for (const Command& c : commands()) {
        const QString name = QLatin1String(c.name);
        table << name;
        if (c.settings.empty()) optionsInTable[name] = optionWords(c);
        for (const Setting* s : c.settings) {
            settingsInTable << name + u' ' + QString::fromUtf8(s->name.data(), s->name.size());
        }
    }
    EXPECT_EQ(joined(listed), joined(table));
    EXPECT_EQ(joined(settings), joined(settingsInTable));
    for (auto it = optionsInTable.cbegin(); it != optionsInTable.cend(); ++it) {
        EXPECT_EQ(joined(options.value(it.key())), joined(it.value())) << it.key().toStdString();
    }
}

TEST(ManPage, ListsTheExitStatuses) {
    QStringList listed, table;
    for (const QStringList& tag : tags(QStringLiteral("EXIT STATUS"))) listed << tag.join(u' ');
    for (const ExitStatus& s : kExitStatuses) table << QString::number(s.value);
    EXPECT_FALSE(table.isEmpty());
    EXPECT_EQ(joined(listed), joined(table));
}

// Every key the JSON output has, under its command, in the table's order.
TEST(ManPage, ListsTheJsonKeys) {
    QStringList listed, table;
    for (const QStringList& tag : tags(QStringLiteral("JSON"))) listed << tag.join(u' ');
    for (const JsonKey& k : jsonKeys()) {
        table << k.command + u' ' + k.key;
    }
    EXPECT_FALSE(table.isEmpty());
    EXPECT_EQ(joined(listed), joined(table));
}

}  // namespace
