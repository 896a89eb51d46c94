/*
 * Puts the verdict of checkCommand into words for the user, shaped to stand alone or to follow
 * other text.
 */
#include "Unsendable.h"

#include "Quote.h"
#include "modTravenoldDC.h"

QString unsendableReason(const QString& command, const QString& what, const QString& taker,
                         qsizetype prefix, Wording wording) {
    const CommandProblem problem = checkCommand(command);
    QString why;
    switch (problem.kind) {
        case CommandProblem::None:
            return {};
        case CommandProblem::TooLong:
            // The prefix is not the user's typing, so it comes off both the quoted text and the
            // limit: a prefix of 3 leaves 64 - 3 = 61 characters.
            why = what + u' ' + quoted(command.mid(prefix)) + QStringLiteral(" is too long: ") +
                  taker + QStringLiteral(" takes at most ") +
                  QString::number(kMaxCommandLength - prefix) + QStringLiteral(" characters");
            break;
        case CommandProblem::Unencodable:
            why = QStringLiteral("the character ") + quoted(problem.character) +
                  QStringLiteral(" cannot be sent to the controller");
            break;
    }
    if (wording == Wording::Clause) return why;
    // The None case has already returned, so there is a first character to capitalise.
    why[0] = why[0].toUpper();
    return why + QStringLiteral(". Nothing was sent.");
}
