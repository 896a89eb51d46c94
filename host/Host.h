#pragma once

#include <QString>

// Everything that leaves the program's normal flow goes through the Host: a message box, a Yes/No
// question, a file dialog, ending the process. The program installs one that shows real modal boxes
// and exits (app/); tests install one that records, answers from a script and returns instead of
// exiting. It stands above the link, which only returns what happened: the windows decide what
// the user is told and whether the program ends.
class Host {
  public:
    virtual ~Host() = default;

    // What a message tells, which picks its box's icon: a notice; something refused or left
    // undone that the user can put right (a file not read or not saved, a value not sent); or a
    // fault the program cannot get past (the controller lost, the library not loaded).
    enum class Kind { Information, Warning, Error };
    // Modal message with an OK button only: a notice, a warning or an error.
    void message(const QString& text, const QString& title = applicationTitle());
    void warning(const QString& text, const QString& title = applicationTitle());
    void error(const QString& text, const QString& title = applicationTitle());
    // What a question left without an answer (Esc, or its close box) means.
    enum class IfDismissed { No, Yes };
    // Modal Yes/No question; true for Yes.
    bool askYesNo(const QString& text, const QString& title,
                  IfDismissed dismissed = IfDismissed::No);
    // Modal file dialog: a file to read (`save` false) or to write; empty when none was chosen.
    // `filter` names the files offered, as "Settings files (*.json)"; `start` is the file the
    // dialog first proposes, folder and name, or empty for the toolkit's own choice.
    QString chooseFile(bool save, const QString& title, const QString& filter,
                       const QString& start = {});
    // Ends the process at once with no further handler. The program's Host does not return;
    // a test's Host does, and the caller then returns without doing anything more.
    void endProgram(int status);

    // True while a modal box is open: the polling timer must not start an exchange then.
    bool modalOpen() const { return modalDepth_ > 0; }

    static QString applicationTitle() { return QStringLiteral("TravenoldZR"); }

  protected:
    virtual void showMessage(const QString& text, const QString& title, Kind kind) = 0;
    virtual bool showYesNo(const QString& text, const QString& title, IfDismissed dismissed) = 0;
    virtual void exitProcess(int status) = 0;
    // A Host without dialogs chooses no file.
    virtual QString showFileDialog(bool save, const QString& title, const QString& filter,
                                   const QString& start);

  private:
    void tell(const QString& text, const QString& title, Kind kind);

    int modalDepth_ = 0;
};

// The Host in force; there is always one (install before any window is created). Installing one
// also tells it whatever goes wrong with a session recording (link/Record.h).
Host& host();
void installHost(Host* h);

// Exit statuses: the user ended the program, or it could not continue.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitFatal = 1;
