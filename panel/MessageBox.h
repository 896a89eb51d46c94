#pragma once

#include <QMessageBox>
#include <memory>

// The program's modal boxes. Their text quotes what the controller answered and what the user
// typed, so it is shown as plain text: never read as markup, which could make the box load a
// file (an image's source) or show something else than was said.
std::unique_ptr<QMessageBox> makeMessageBox(QMessageBox::Icon icon, const QString& title,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons);
