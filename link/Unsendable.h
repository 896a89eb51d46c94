#pragma once

#include <QString>

// Why a text cannot go out as a command, in the words the panel and zrctl both show. Spoken of
// as the user gave it: `what` names the typed text ("the command"), `taker` what limits it ("the
// controller", "the field"), which puts `prefix` characters of its own before the typed text.
enum class Wording {
    Clause,    // to follow the program's name: "zrctl: the character ..."
    Sentence,  // a message of its own: capitalised, and says that nothing went out
};

// Empty when the command can go out.
QString unsendableReason(const QString& command, const QString& what, const QString& taker,
                         qsizetype prefix, Wording wording);
