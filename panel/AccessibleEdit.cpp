/*
 * Gives line edits an accessibility interface through which assistive technology can read their
 * text, caret and selection, and write to them. Once installAccessibleEdits has registered the
 * factory, Qt hands it an object and gets back an adapter bound to that edit. The adapter keeps no
 * copy of the text: its methods ask the widget afresh. Reads go through shown(), which masks
 * hidden input, while the editing methods work on the real text.
 */
#include "AccessibleEdit.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>

namespace {

// An edit on which the property was never set yields an invalid variant, which reads as false, so
// it counts as the user's to write.
bool writtenByProgram(const QLineEdit* edit) { return edit->property("writtenByProgram").toBool(); }

class AccessibleEdit : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
  public:
    explicit AccessibleEdit(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    // The casts matter: the result is a bare void pointer, and with several base classes each
    // interface lies at its own address within the object.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        QString s;
        if (t == QAccessible::Value) s = shown();
        if (s.isEmpty()) s = QAccessibleWidget::text(t);
        // The placeholder stands in only when the base class has no description to give.
        if (s.isEmpty() && t == QAccessible::Description) s = edit()->placeholderText();
        return s;
    }

    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // A copy, because validate() takes its text by reference and may change it; what is set is
        // the text as the validator left it. Text that is merely Intermediate is refused too.
        QString s = text;
        int at = 0;
        if (edit()->validator() && edit()->validator()->validate(s, at) != QValidator::Acceptable)
            return;
        edit()->setText(s);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool readOnly = edit()->isReadOnly() || writtenByProgram(edit());
        s.editable = !readOnly;
        s.readOnly = readOnly;
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        s.selectableText = true;
        return s;
    }

    // The text interface: what the box shows, the caret and the selection.

    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // One run over the whole text, whichever offset is asked (the end included).
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    QString text(int startOffset, int endOffset) const override {
        // Without this check a reversed range could give mid() a length of -1, which means "to the
        // end": text(3, 2) would return everything from position 3.
        if (startOffset > endOffset) return {};
        return shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    // A line edit holds at most one selection, so 0 is the only index the selection methods act
    // on.
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *startOffset = edit()->selectionStart();
        *endOffset = edit()->selectionEnd();
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        // The interface speaks of start and end, the edit of start and length: 2 to 5 becomes
        // setSelection(2, 3).
        if (index == 0) edit()->setSelection(startOffset, endOffset - startOffset);
    }

    // The result is in screen coordinates, and empty where no character stands, as at the end of
    // the text. With the caret at 5 and offset 2, the width of characters 2 to 4 is subtracted
    // from the caret's x; with the caret at 2 and offset 5, it is added.
    QRect characterRect(int offset) const override {
        const QString ch = text(offset, offset + 1);
        if (ch.isEmpty()) return {};
        // From the caret's place, the one the edit reports, by the width of the text between.
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QFontMetrics fm(edit()->font());
        const int caretAt = edit()->cursorPosition();
        const QString between = offset >= caretAt ? text(caretAt, offset) : text(offset, caretAt);
        const int dx = fm.horizontalAdvance(between) * (offset >= caretAt ? 1 : -1);
        const QRect r(caret.x() + dx, caret.y(), fm.horizontalAdvance(ch), fm.height());
        return {edit()->mapToGlobal(r.topLeft()), r.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // Moving the caret scrolls it into view. The end goes first so that the start is what
        // surely shows last, and the caret stays there.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    // The editable text interface: what assistive technology may write, as typing would.

    void deleteText(int startOffset, int endOffset) override {
        // Deleting 1 to 3 from "abcd" removes two characters and leaves "ad". As with the two
        // methods below, setText() replaces the whole text, which moves the caret to the end and
        // clears the selection and the undo history.
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override {
        edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

  private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    // A password's characters are not told, only how many there are.
    QString shown() const {
        if (edit()->echoMode() == QLineEdit::Normal) return edit()->text();
        if (edit()->echoMode() == QLineEdit::NoEcho) return {};
        // One star for each character keeps offsets into the masked text valid for the real one.
        return QString(edit()->text().size(), QLatin1Char('*'));
    }
};

// Qt tries the class name of the object and then those of its base classes, so a subclass of
// QLineEdit gets here as well. A null result leaves the object to other factories.
QAccessibleInterface* accessibleEdit(const QString& className, QObject* object) {
    if (className != QLatin1String("QLineEdit") || !object || !object->isWidgetType())
        return nullptr;
    // A spin box's edit is read through the spin box.
    if (qobject_cast<QAbstractSpinBox*>(object->parent())) return nullptr;
    return new AccessibleEdit(static_cast<QLineEdit*>(object));
}

}  // namespace

void installAccessibleEdits() {
    // The static's initializer runs once, so repeated calls register the factory a single time.
    static const bool installed = (QAccessible::installFactory(accessibleEdit), true);
    Q_UNUSED(installed);
}
