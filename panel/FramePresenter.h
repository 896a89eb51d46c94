#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <utility>

class Indicator;
class QLabel;
class QLineEdit;
class QWidget;

// Shows values on widgets at the pace of the screen the window is on: the polled status changes
// far more often than any screen shows. A value given is held until the next frame is due and
// only the last one given for a widget goes on it, so a widget is written (and repainted, and
// heard by assistive technology) at most once a frame, and the last value reaches it within a
// frame. Writing what a widget already shows does nothing.
class FramePresenter : public QObject {
    Q_OBJECT

  public:
    // `window` is the window whose screen sets the pace.
    explicit FramePresenter(QWidget* window);

    void show(QLineEdit* box, const QString& text);
    void show(Indicator* lamp, bool lit);
    // A line of text (a StatusLine says it whole, and an announced one is heard once for it).
    void show(QLabel* line, const QString& text);

    // One frame of the window's screen (60 Hz when the screen does not say).
    std::chrono::nanoseconds frame() const;

  private:
    void due();
    void present();

    QWidget* window_;
    QTimer nextFrame_;
    QElapsedTimer sincePresent_;
    QList<std::pair<QPointer<QLineEdit>, QString>> texts_;
    QList<std::pair<QPointer<Indicator>, bool>> lamps_;
    QList<std::pair<QPointer<QLabel>, QString>> lines_;
};
