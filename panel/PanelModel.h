#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// What the controller said, as the panel keeps it: the polling tick writes the status it reads,
// every other exchange the reply it got. The demonstration and every other decision read this,
// never a widget; the presenter shows it on the screen at the screen's pace. No widgets here.
class PanelModel {
  public:
    // The polled status, as the Status frame shows it. Empty until the first tick has read it.
    struct Status {
        QString current, position;    // in decimal, or the reply as it came when beyond 32 bits
        std::optional<int32_t> word;  // the motion status word; none until one could be read
        QString state;                // "IDLE", "ACCEL", ... for the word
        bool home = false, plusLimit = false, minusLimit = false;
    };
    const Status& status() const { return status_; }

    // A tick's replies, read as the display reads them.
    void currentRead(const QString& reply);
    void positionRead(const QString& reply);
    // False, changing nothing, for a word that cannot be read (beyond the 32-bit range): the
    // window keeps what it showed, and nothing may be decided from it.
    bool statusRead(const QString& reply);

    // The motor stands, by the last word read: the demonstration may send its next move.
    bool idle() const;
    // The motor runs, by the last word read (constant speed, accelerating or decelerating).
    bool moving() const;

    // The last reply to each kind of command sent (a kind being the command without its value:
    // "X", "HSPD=", "J+"), newest first, and whether the controller refused it.
    struct Exchange {
        QString command, reply;
        bool refused = false;
    };
    // False when it is what the last command of its kind got: nothing to show anew.
    bool replied(const QString& command, const QString& reply);
    const QList<Exchange>& replies() const { return replies_; }
    std::optional<Exchange> lastReplyTo(const QString& command) const;
    // The kinds whose last reply was a refusal, newest first: a refusal stands until a command
    // of its kind is accepted.
    QList<Exchange> refusals() const;
    // A refusal in words: the command, the reply and what it means where that is known. Both
    // texts as they came, control characters escaped.
    static QString describe(const Exchange& e);

    // The demonstration's moves: the last one's reply, and how many times in a row the
    // controller has refused the step it is on.
    struct DemoMoves {
        int step = 0;  // the location the last move went to, 1 to 3
        Exchange last;
        int refusedInARow = 0;
    };
    void demoReplied(int step, const QString& command, const QString& reply);
    void demoStarted() { demo_ = {}; }
    const DemoMoves& demoMoves() const { return demo_; }

    // Whether the controller refused the command by this reply (device/CommandLanguage.h).
    static bool isRefusal(const QString& command, const QString& reply);

    // What kind of command this is: the part before its value.
    static QString kindOf(const QString& command);

  private:
    Status status_;
    QList<Exchange> replies_;
    DemoMoves demo_;
};
