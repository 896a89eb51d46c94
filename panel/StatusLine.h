#pragma once

#include <QLabel>
#include <QString>

// A line of text under the frames that always says all of what it was given: when the text is
// wider than the line it is shown cut in its middle, and the whole text is its tooltip and what
// assistive technology reads. Plain text only: it shows controller text.
//
// An announced line (the refusal line) is heard without the user going to look for it: it is a
// notification, told once each time it says something new, and hidden while it has nothing to
// say. One that is not announced (the demonstration's) is read where it stands.
class StatusLine : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool announced READ announced WRITE setAnnounced)

  public:
    explicit StatusLine(QWidget* parent = nullptr);

    bool announced() const { return announced_; }
    void setAnnounced(bool on);

    // Shows `text`; an announced line tells it when it is new, and hides for an empty text.
    void say(const QString& text);
    // An announced line tells what it says once more (the same thing happened again).
    void sayAgain();
    // The whole text, however little of it fits.
    const QString& whole() const { return whole_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();

    bool announced_ = false;
    QString whole_;
};
