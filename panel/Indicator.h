#pragma once

#include <QWidget>

// A round lamp for one home or limit input: filled green while lit, an empty outline otherwise.
// It repaints only when its state changes, since the polling timer sets it on every tick.
//
// To assistive technology it is a read-only check box, checked while lit, so that the state can
// be heard and not only seen; a change of state is announced once, when it happens.
class Indicator : public QWidget {
    Q_OBJECT

  public:
    explicit Indicator(QWidget* parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool lit);

    // The fill while lit: red 0, green 128, blue 0.
    static QColor litColor() { return QColor(0, 128, 0); }

    // Tells assistive technology the lamp's state is now `lit()` (checked or not).
    void announce();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool lit_ = false;
};
