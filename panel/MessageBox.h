#pragma once

#include <QMessageBox>
#include <memory>

#include "host/Host.h"

// The program's modal boxes. Their text quotes what the controller answered and what the user
// typed, so it is shown as plain text: never read as markup, which could make the box load a
// file (an image's source) or show something else than was said.
std::unique_ptr<QMessageBox> makeMessageBox(QMessageBox::Icon icon, const QString& title,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons);

// The box of a message with an OK button, with the icon the platform shows for its kind.
std::unique_ptr<QMessageBox> makeMessageBox(Host::Kind kind, const QString& title,
                                            const QString& text);

// The box of a Yes/No question, with the question's icon; leaving it unanswered means
// `dismissed`.
std::unique_ptr<QMessageBox> makeQuestionBox(const QString& title, const QString& text,
                                             Host::IfDismissed dismissed);
