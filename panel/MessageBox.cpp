#include "MessageBox.h"

std::unique_ptr<QMessageBox> makeMessageBox(QMessageBox::Icon icon, const QString& title,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons);
    // Set before the text, so no markup in it is ever parsed.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}
