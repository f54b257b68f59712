#pragma once
// CNasInfo: a details pane that keeps the user's mouse selection while its text is
// refreshed. It tells whether the left button is down, so that a refresh during a drag
// keeps the drag's anchor and caret, and records where the drag started.
// Lives on the user-interface thread only.

#include <QPlainTextEdit>

class CNasInfo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CNasInfo(QWidget* parent = nullptr);

  // The selection as the original edit control reports it: start <= end.
  void GetSel(int& start, int& end) const;
  // Selects [anchor, caret): the caret ends at `caret`, so SetSel(end, start) selects
  // the same range with the caret at its start.
  void SetSel(int anchor, int caret);
  void ScrollCaret();

  int anchorStart() const { return anchorStart_; }
  int anchorEnd() const { return anchorEnd_; }
  int currentStart() const { return currentStart_; }
  int currentEnd() const { return currentEnd_; }
  bool buttonDown() const { return buttonDown_ != 0; }
  bool anchorSet() const { return anchorSet_ != 0; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int anchorStart_ = 0;
  int anchorEnd_ = 0;
  int currentStart_ = 0;
  int currentEnd_ = 0;
  int buttonDown_ = 0;
  int anchorSet_ = 0;
};
