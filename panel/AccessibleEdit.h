#pragma once

// Assistive technology reads every QLineEdit of the program through an interface of the panel's
// own, which answers as Qt's own does but in two things:
//
// - The text's attributes. Qt's answer is a run of no characters at every offset, and a screen
//   reader that builds the spoken line from the runs lost the last character of each value
//   ("1000" heard "100", a position of 0 heard as nothing). Here the whole text is one run: the
//   boxes have one font and no marks within them.
// - A box whose `writtenByProgram` property is true (Position, Current, Status: the polling
//   overwrites whatever is typed there) is read-only, where it was announced as a field to type
//   into. It stays editable and a Tab stop, as the design has it.
//
// Installed before the first edit is built, so that no edit is read through Qt's interface.
void installAccessibleEdits();
