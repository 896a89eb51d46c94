#pragma once

#include <QString>

// Text as the user typed it (or the controller sent it), quoted for a message: exactly as it
// is, at most the first 40 characters with an ellipsis and the length when it is longer.
// Messages put it in by joining, never by QString::arg, so a "%1" in the text shows as typed
// instead of taking in another part of the message.
QString quoted(const QString& text);
