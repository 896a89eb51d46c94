#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "host/Host.h"

// A Host for tests: records every box and the end of the program instead of blocking or
// exiting, and answers Yes/No questions and file dialogs from a script.
class RecordingHost : public Host {
  public:
    RecordingHost() { installHost(this); }
    ~RecordingHost() override { installHost(nullptr); }

    QStringList messages;   // texts of OK boxes, in order
    QStringList titles;     // their titles
    QList<Kind> kinds;      // and their kinds
    QStringList questions;  // texts of Yes/No boxes
    QStringList questionTitles;
    std::deque<bool> answers;            // Yes (true) or No for the next questions; No when empty
    std::deque<bool> dismissedMeansYes;  // for each question, what leaving it unanswered means
    std::optional<int> exitStatus;
    QStringList files;         // the files the next dialogs choose; none when it runs out
    QStringList dialogTitles;  // the titles of the file dialogs, in order
    QStringList dialogStarts;  // what each proposed first: "save: " or "read: ", then the start
    // Runs while a box is open, as the event loop of a real modal box would run timers.
    std::function<void()> whileOpen;

  protected:
    void showMessage(const QString& text, const QString& title, Kind kind) override {
        messages << text;
        titles << title;
        kinds << kind;
        if (whileOpen) whileOpen();
    }
    bool showYesNo(const QString& text, const QString& title, IfDismissed dismissed) override {
        questions << text;
        questionTitles << title;
        dismissedMeansYes.push_back(dismissed == IfDismissed::Yes);
        if (whileOpen) whileOpen();
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    QString showFileDialog(bool save, const QString& title, const QString&,
                           const QString& start) override {
        dialogTitles << title;
        dialogStarts << (save ? QStringLiteral("save: ") : QStringLiteral("read: ")) + start;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    void exitProcess(int status) override {
        if (!exitStatus) exitStatus = status;
    }
};
