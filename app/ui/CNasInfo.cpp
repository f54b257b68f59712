/*
 * A plain-text pane that tracks whether the left button is held and where a mouse drag began, so
 * the dialog can restore the selection after rewriting the text. A press clears the recorded
 * origin, and the first move with an empty selection fixes it. The release clears the button flag.
 * Plain Enter goes to the parent window, while Ctrl+Enter inserts a line break.
 */
#include "app/ui/CNasInfo.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <algorithm>
#include <string>

#include "platform/Debug.h"
#include "platform/Utf.h"

CNasInfo::CNasInfo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(true);
}

void CNasInfo::GetSel(int& start, int& end) const {
  const QTextCursor c = textCursor();
  start = c.selectionStart();
  end = c.selectionEnd();
}

void CNasInfo::SetSel(int anchor, int caret) {
  QTextCursor c = textCursor();
  const int length = document()->characterCount() - 1;  // without the closing paragraph mark
  // Both ends are clamped to [0, length]: for "abc", characterCount is 4 and length is 3, so
  // SetSel(10, -2) selects from 3 back to 0.
  c.setPosition(std::clamp(anchor, 0, std::max(length, 0)));
  c.setPosition(std::clamp(caret, 0, std::max(length, 0)), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

void CNasInfo::ScrollCaret() { ensureCursorVisible(); }

void CNasInfo::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    buttonDown_ = 1;
    anchorSet_ = 0;
    // This is read before the base handler moves the caret, so it is the selection as it stood
    // before this press.
    GetSel(anchorStart_, anchorEnd_);
    const std::string line = "D[" + std::to_string(anchorStart_) + "," + std::to_string(anchorEnd_) + "]\n";
    platform::OutputDebugString(platform::WidenAscii(line));
  }
  QPlainTextEdit::mousePressEvent(event);
}

void CNasInfo::mouseMoveEvent(QMouseEvent* event) {
  if (buttonDown_ == 1) {
    GetSel(currentStart_, currentEnd_);
    // The origin is recorded only once per press, on the first move whose selection is still
    // empty.
    if (anchorSet_ == 0 && currentStart_ == currentEnd_) {
      // The caret still sits where the press put it: that is the drag's origin.
      anchorStart_ = currentStart_;
      anchorEnd_ = currentEnd_;
      anchorSet_ = 1;
      platform::OutputDebugString(u"Down inited\n");
    }
  }
  QPlainTextEdit::mouseMoveEvent(event);
}

void CNasInfo::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) buttonDown_ = 0;
  QPlainTextEdit::mouseReleaseEvent(event);
}

void CNasInfo::keyPressEvent(QKeyEvent* event) {
  // Like a dialog's multi-line edit without "want return": Enter belongs to the dialog
  // (it closes it); Ctrl+Enter still breaks the line.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(event->modifiers() & Qt::ControlModifier)) {
    // Ignoring the event lets it propagate to the dialog, whose own Enter handling closes it.
    event->ignore();
    return;
  }
  if (enter) {
    insertPlainText(QStringLiteral("\n"));
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}
