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

    // The last reply to each kind of command sent (a kind being the command without its value:
    // "X", "HSPD=", "J+"), newest first: kept so that what the controller refused has a place to
    // be shown from. Nothing on the screen shows them yet.
    struct Exchange {
        QString command, reply;
    };
    void replied(const QString& command, const QString& reply);
    const QList<Exchange>& replies() const { return replies_; }
    std::optional<Exchange> lastReplyTo(const QString& command) const;

    // What kind of command this is: the part before its value.
    static QString kindOf(const QString& command);

  private:
    Status status_;
    QList<Exchange> replies_;
};
