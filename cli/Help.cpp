// The help texts: the tool's and one per command, laid out from the command table.
#include "CommandTable.h"
#include "Request.h"
#include "link/CommandSet.h"

namespace zrctl {

namespace {

const char* const kIntro = R"(Usage: zrctl [-d INDEX] COMMAND [ARGUMENTS] [OPTIONS]

Talks to a ZR stepper controller through the TravenoldCom library, for scripts
and test rigs. Without -d the only ZR controller attached is used.

Commands:
)";

const char* const kOptions = R"(
PROFILE: --high H, --low L, --accel A send HSPD=, LSPD=, ACC= before the motion.
Options: -d, --device INDEX   the controller's index as 'zrctl list' shows it
         --id TEXT            the controller that answers ID with TEXT
         --device-number TEXT the controller that answers DN with TEXT
         --lock-wait SECONDS  while another program holds the controller, try
                              again until this time runs out
         --json               output and errors as JSON (before a command: any
                              command)
         --record FILE        record every library call to FILE (before a
                              command)
         --library PATH       load the library from exactly PATH, which must be
                              absolute, in place of the usual search (before a
                              command)
         -h, --help           help; 'zrctl COMMAND --help' for a command
         --version            the version

A number is whole (a sign and decimal digits, within 32 bits): a fraction or an
exponent is a usage error, and nothing is sent. SECONDS may have a fraction, to
the millisecond.

Exit status:
)";

// Windows has no manual pages: there the help is all there is.
const char* const kClosing = R"(
The simulated controller keeps its state in the folder named by
TRAVENOLDCOM_STATE; deleting that folder while no program has a controller open
is a power cycle.
)"
#if defined(_WIN32)
                             "Unless TRAVENOLDCOM_STATE names one, the folder is\n"
                             "%LOCALAPPDATA%\\TravenoldZR\\travenoldcom.\n"
#else
                             "See zrctl(1).\n"
#endif
    ;

// Help lines stay within this width; a longer list of alternatives goes on under a bar.
constexpr qsizetype kWidth = 80;
// Where a command's summary starts in the tool's help.
constexpr qsizetype kSummaryColumn = 40;

// Its options as a usage line shows them; a brief one shows the motion profile as PROFILE.
QString optionWords(const Command& c, bool brief) {
    QString text;
    bool profile = false;
    for (const OptionEntry& o : options()) {
        if (!(c.options & o.option)) continue;
        if (brief && o.profile) {
            if (!profile) text += QStringLiteral(" [PROFILE]");
            profile = true;
        } else {
            text += QStringLiteral(" [") + QLatin1String(o.name) +
                    (o.value ? u' ' + QLatin1String(o.value) : QString()) + u']';
        }
    }
    return text;
}

QString synopsis(const Command& c, bool brief) {
    QString text = QLatin1String(c.name);
    if (*c.arguments) text += u' ' + QLatin1String(c.arguments);
    return text + optionWords(c, brief);
}

// Alternatives joined by bars, broken where a line would grow past the width.
QString alternatives(const QStringList& parts) {
    QString text = QStringLiteral("  ");
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            const QString bar = QStringLiteral(" | ");
            if (text.size() - lineStart + bar.size() + parts[i].size() > kWidth) {
                lineStart = text.size() + 1;
                text += QStringLiteral("\n      | ");
            } else {
                text += bar;
            }
        }
        text += parts[i];
    }
    return text;
}

// A line past the width broken at its blanks, going on below from `column`: the summaries and
// the settings' effects keep to their column.
QString hanging(QString text, qsizetype column) {
    for (;;) {
        const qsizetype lineStart = text.lastIndexOf(u'\n') + 1;
        if (text.size() - lineStart <= kWidth) return text;
        const qsizetype at = text.lastIndexOf(u' ', lineStart + kWidth);
        if (at <= lineStart + column) return text;
        text.replace(at, 1, u'\n' + QString(column, u' '));
    }
}

// A line past the width broken before an option's bracket, going on indented.
QString wrapped(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() <= kWidth) continue;
        const qsizetype at = lines[i].lastIndexOf(QStringLiteral(" ["), kWidth - 1);
        if (at <= 6) continue;
        lines.insert(i + 1, QStringLiteral("      ") + lines[i].mid(at + 1));
        lines[i].truncate(at);
    }
    return lines.join(u'\n');
}

// The controller's queries a help text names in its words: {read-back}, the read-back's in
// order; {identity} and {file}, what a settings file's source and settings are read from.
QString withQueries(QString text) {
    QStringList readBack, identity, file;
    for (const std::string_view q : device::kReadBackOrder) readBack << CommandSet::text(q);
    for (const Setting& s : device::kSettings) {
        const QString query = CommandSet::text(s.query);
        if (s.kind == device::Kind::Text) identity << query;
        // A word's bits are read together.
        const QString read = s.kind == device::Kind::Bit
                                 ? QStringLiteral("the ") + query + QStringLiteral(" bits")
                                 : query;
        if (s.inFile() && !file.contains(read)) file << read;
    }
    return text.replace(QStringLiteral("{read-back}"), readBack.join(QStringLiteral(", ")))
        .replace(QStringLiteral("{identity}"), identity.join(QStringLiteral(", ")))
        .replace(QStringLiteral("{file}"), file.join(QStringLiteral(", ")));
}

// A setting as a usage line shows it: its name and its value's words.
QString usage(const Setting& s) {
    return CommandSet::text(s.name) + u' ' + CommandSet::text(s.usage);
}

QString commandList() {
    QString text;
    QStringList line;
    for (const Command& c : commands()) {
        if (c.settings.empty()) {
            line << synopsis(c, true);
        } else {
            // The settings in place of the words that stand for them.
            line << QLatin1String(c.name) + u' ' + usage(*c.settings.front());
            for (const Setting* s : c.settings.subspan(1)) line << usage(*s);
        }
        if (c.sharesLine) continue;
        QString entry = wrapped(alternatives(line));
        if (*c.summary) {
            // A summary never runs into the words before it: past its column, it goes below.
            qsizetype lastLine = entry.size() - entry.lastIndexOf(u'\n') - 1;
            if (lastLine >= kSummaryColumn) {
                entry += u'\n';
                lastLine = 0;
            }
            entry =
                hanging(entry + QString(kSummaryColumn - lastLine, u' ') + QLatin1String(c.summary),
                        kSummaryColumn);
        }
        text += entry + u'\n';
        line.clear();
    }
    return text;
}

// Prose filled to the width: the texts are written as paragraphs, and where their lines break is
// this file's business. A paragraph with an indented line is laid out already and kept.
QString filled(const QString& text) {
    QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    for (QString& paragraph : paragraphs) {
        if (paragraph.startsWith(u' ') || paragraph.contains(QStringLiteral("\n "))) continue;
        const QStringList words = paragraph.simplified().split(u' ', Qt::SkipEmptyParts);
        QString filledText;
        qsizetype lineStart = 0;
        for (const QString& word : words) {
            if (filledText.size() > lineStart) {
                if (filledText.size() - lineStart + 1 + word.size() > kWidth) {
                    filledText += u'\n';
                    lineStart = filledText.size();
                } else {
                    filledText += u' ';
                }
            }
            filledText += word;
        }
        // The text's own ending stays: the last paragraph ends with a line feed.
        if (paragraph.endsWith(u'\n')) filledText += u'\n';
        paragraph = filledText;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString exitStatusList() {
    QString text;
    for (const ExitStatus& s : kExitStatuses) {
        QString meaning = QString::fromUtf8(s.meaning);
        meaning.replace(u'\n', QStringLiteral("\n       "));
        text += QStringLiteral("  ") + QString::number(s.value).leftJustified(5) + meaning + u'\n';
    }
    return text;
}

QString settingList(const Command& c) {
    QString text;
    for (const Setting* s : c.settings) {
        const QString head = QStringLiteral("  ") + usage(*s).leftJustified(26);
        text += hanging(head + effectOf(*s), head.size()) + u'\n';
    }
    return text;
}

}  // namespace

QString helpText(const QString& command) {
    if (command.isEmpty()) {
        return QString::fromUtf8(kIntro) + commandList() + QString::fromUtf8(kOptions) +
               exitStatusList() + QString::fromUtf8(kClosing);
    }
    const Command* c = findCommand(command);
    if (!c) return {};
    QString text = QStringLiteral("Usage: zrctl ") +
                   (c->onController ? QStringLiteral("[-d INDEX] ") : QString()) +
                   synopsis(*c, false);
    text = wrapped(text) + QStringLiteral("\n\n");
    if (c->settings.empty()) return text + filled(withQueries(QString::fromUtf8(c->help)));
    // The settings' other names, as the controller's table gives them.
    QStringList keys;
    for (const Setting* s : c->settings) keys << CommandSet::text(s->key);
    const QString last = keys.takeLast();
    return text + settingList(*c) + u'\n' +
           filled(QString::fromUtf8(c->help) +
                  QStringLiteral("The JSON names of the settings (get --json, settings files) "
                                 "are ") +
                  keys.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last +
                  QStringLiteral(".\n"));
}

}  // namespace zrctl
