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

std::unique_ptr<QMessageBox> makeMessageBox(Host::Kind kind, const QString& title,
                                            const QString& text) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == Host::Kind::Warning) icon = QMessageBox::Warning;
    if (kind == Host::Kind::Error) icon = QMessageBox::Critical;
    return makeMessageBox(icon, title, text, QMessageBox::Ok);
}

std::unique_ptr<QMessageBox> makeQuestionBox(const QString& title, const QString& text,
                                             Host::IfDismissed dismissed) {
    auto box =
        makeMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    // Esc and the close box press the escape button, which is No unless told otherwise.
    if (dismissed == Host::IfDismissed::Yes) box->setEscapeButton(QMessageBox::Yes);
    return box;
}
