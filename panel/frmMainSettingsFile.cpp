// Settings files: the open controller's settings saved to a file, and a file's settings applied
// to it after the user has seen what would change. The file, its checks and the order of sends
// are zrctl's, so a file saved here applies there and the other way round.
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "frmMain.h"
#include "host/Host.h"
#include "link/Quote.h"
#include "plot/frmPlot.h"
#include "settings/SettingsDisk.h"
#include "settings/SettingsFile.h"
#include "ui_frmMain.h"

namespace {

const QString kFilter = QStringLiteral("Settings files (*.json);;All files (*)");
// What the save dialog proposes to call the file, in the folder it opens in.
const QString kSuggestedName = QStringLiteral("settings.json");

QAction* settingsAction(QWidget* owner, const QString& text, const QKeySequence& keys) {
    auto* action = new QAction(text, owner);
    action->setShortcut(keys);
    action->setToolTip(text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                       u')');
    return action;
}

}  // namespace

void frmMain::connectSettingsFiles() {
    QAction* save = settingsAction(this, QStringLiteral("Save settings to a file..."),
                                   QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setObjectName(QStringLiteral("saveSettingsFile"));
    QAction* apply = settingsAction(this, QStringLiteral("Apply settings from a file..."),
                                    QKeySequence(Qt::CTRL | Qt::Key_O));
    apply->setObjectName(QStringLiteral("applySettingsFile"));
    connect(save, &QAction::triggered, this, &frmMain::saveSettingsFile);
    connect(apply, &QAction::triggered, this, &frmMain::applySettingsFile);
    // The keys work anywhere in the window; the Info frame's context menu offers the same to
    // the mouse, without taking room from the designed controls.
    addActions({save, apply});
    ui->Frame6->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui->Frame6->addActions({save, apply});
    ui->Frame6->setAccessibleDescription(QStringLiteral(
        "Its context menu saves the settings to a file (Ctrl+S) or applies a "
        "settings file (Ctrl+O); About tells the version, the licence and which controller "
        "library was loaded"));
}

std::function<bool(const QString&, QString&)> frmMain::settingsExchange() {
    return [this](const QString& command, QString& reply) { return exchange(command, reply); };
}

QString frmMain::chooseSettingsFile(bool save, const QString& title) {
    // Left to itself the dialog opens in the current folder, which for a program started from a
    // shortcut is its own installed folder: the user's documents instead, or where the last
    // settings file was, as files of one bench are kept together.
    const QString folder = !settingsFolder_.isEmpty() && QFileInfo(settingsFolder_).isDir()
                               ? settingsFolder_
                               : frmPlot::saveFolder();
    const QString path = host().chooseFile(save, title, kFilter,
                                           save ? QDir(folder).filePath(kSuggestedName) : folder);
    if (!path.isEmpty()) settingsFolder_ = QFileInfo(path).absolutePath();
    return path;
}

void frmMain::saveSettingsFile() {
    const QString path = chooseSettingsFile(true, QStringLiteral("Save Settings"));
    if (path.isEmpty()) return;
    // The product text stays with the selection window; ID, VER and DN say which unit this was.
    const SettingsFile::Reading reading = SettingsFile::read(
        settingsExchange(), QString(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!reading.contents) {
        if (reading.unreadable) {
            host().warning(QStringLiteral("The controller answered ") +
                           quoted(reading.unreadable->reply) + QStringLiteral(" to ") +
                           reading.unreadable->query + QStringLiteral(", not ") +
                           reading.unreadable->rule + QStringLiteral(". Nothing was saved."));
        }
        return;
    }
    // The file dialog has asked before a file is written over.
    if (const QString why = SettingsFile::save(path, SettingsFile::write(*reading.contents), true);
        !why.isEmpty()) {
        host().warning(QStringLiteral("The settings could not be saved to ") + quotedPath(path) +
                       QStringLiteral(": ") + why);
    }
}

void frmMain::applySettingsFile() {
    const QString path = chooseSettingsFile(false, QStringLiteral("Apply Settings"));
    if (path.isEmpty()) return;
    const SettingsFile::Loaded loaded = SettingsFile::load(path);
    if (!loaded.parsed) {
        host().warning(QStringLiteral("Cannot read ") + quotedPath(path) + QStringLiteral(": ") +
                       loaded.cannotRead);
        return;
    }
    const SettingsFile::Parsed& parsed = *loaded.parsed;
    if (!parsed.contents) {
        host().warning(quotedPath(path) + QStringLiteral(": ") + parsed.refusal.text() +
                       QStringLiteral(". Nothing was sent."));
        return;
    }
    const SettingsFile::Reading reading =
        SettingsFile::read(settingsExchange(), QString(), QString());
    if (!reading.contents) {
        if (reading.unreadable) {
            host().warning(reading.unreadable->text() + QStringLiteral(". Nothing was sent."));
        }
        return;
    }
    // The device number has its own control, which asks before it changes it.
    const QList<SettingsFile::Change> changes =
        SettingsFile::differences(*reading.contents, *parsed.contents, false);
    if (changes.isEmpty()) {
        host().message(QStringLiteral("The controller already holds the settings of ") +
                       quotedPath(path) + u'.');
        return;
    }
    QString status;
    const auto moving = SettingsFile::movingOrUnknown(settingsExchange(), status);
    if (!moving) return;
    if (*moving) {
        host().warning(
            QStringLiteral("The motor is moving (or its state is unknown); no "
                           "setting was sent."));
        return;
    }
    QStringList lines;
    for (const SettingsFile::Change& c : changes) lines << c.text();
    if (!host().askYesNo(QStringLiteral("Apply these settings from ") + quotedPath(path) +
                             QStringLiteral("?\n\n") + lines.join(u'\n'),
                         QStringLiteral("Apply Settings"))) {
        return;
    }
    const SettingsFile::Applied a = SettingsFile::apply(changes, settingsExchange());
    if (a.linkFailed) return;
    if (a.failed) {
        QStringList sent;
        for (const SettingsFile::Change& c : a.took) sent << c.text();
        host().warning(a.failed->text() +
                       (a.refused ? QStringLiteral(" was refused: the controller answered ") +
                                        quoted(a.reply) + QStringLiteral(" to ") + quoted(a.command)
                                  : QStringLiteral(" did not take: the controller then holds ") +
                                        quoted(a.readBack)) +
                       QStringLiteral(".\nSent before it: ") +
                       (sent.isEmpty() ? QStringLiteral("none") : sent.join(QStringLiteral(", "))) +
                       QStringLiteral(".\nNothing after it was sent."));
    }
    // Every control shows what the controller now holds, as at start.
    readBack();
}
