/*
 * Serves read-only JSON snapshots of the dialog over a local socket, for tests. FromEnvironment
 * builds the inspector only when the variable names a path. The server then accepts any number of
 * clients, and each readyRead answers every complete request line in turn. Answer dispatches on
 * the first word: State walks kControls, asking the dialog for each widget and adding list, pane
 * and menu details. The dialog is held by QPointer, so a destroyed dialog yields an error answer
 * rather than a dangling access.
 */
#include "app/ui/WindowInspector.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QTextCursor>
#include <algorithm>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/DialogTemplate.h"

namespace {

// Width and height are stored, not the right and bottom edges.
QJsonObject Rect(const QRect& r) {
  return QJsonObject{{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

// The rectangle of `w` in the dialog's coordinates.
QRect InDialog(const QWidget* w, const QWidget* dialog, const QRect& r) {
  // Only the top-left corner is mapped; the size is the same in both coordinate systems.
  return QRect(w->mapTo(dialog, r.topLeft()), r.size());
}

// Row positions come from the view's viewport, where visualItemRect measures them. A row whose
// model has no device section gets no "details" key.
QJsonObject ListState(CVarnelDlg* dlg, CVarnelDlg::Family family) {
  QListWidget* list = dlg->List(family);
  CDeviceListModel& model = dlg->Model(family);
  QJsonArray items;
  for (int row = 0; row < list->count(); ++row) {
    QListWidgetItem* item = list->item(row);
    QJsonObject o{{"text", item->text()}, {"rect", Rect(InDialog(list->viewport(), dlg, list->visualItemRect(item)))}};
    if (IniSectionInfo* device = model.GetDeviceSection(row)) {
      o.insert("details", ToQString(CDeviceListModel::BuildDetailsText(*device)));
    }
    items.append(o);
  }
  const QList<QListWidgetItem*> selected = list->selectedItems();
  // Gives the row of the first selected item, or -1 when none is selected.
  return QJsonObject{{"items", items}, {"selected", selected.isEmpty() ? -1 : list->row(selected.first())}};
}

QJsonObject PaneState(CNasInfo* info) {
  // selectionStart and selectionEnd equal the caret when nothing is selected. selectedText keeps
  // Qt's paragraph separators (U+2029) in place of line breaks.
  const QTextCursor c = info->textCursor();
  return QJsonObject{{"text", info->toPlainText()},
                     {"selectionStart", c.selectionStart()},
                     {"selectionEnd", c.selectionEnd()},
                     {"caret", c.position()},
                     {"selectedText", c.selectedText()}};
}

QJsonValue MenuState() {
  // The active popup may be a widget other than a QMenu; the cast then gives null and the answer
  // holds JSON null.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr || !menu->isVisible()) return QJsonValue::Null;
  QJsonArray entries;
  for (QAction* a : menu->actions()) {
    // actionGeometry is in the menu's own coordinates, so the top-left corner is mapped to the
    // screen.
    const QRect r = menu->actionGeometry(a);
    entries.append(QJsonObject{{"text", a->text()},
                               {"enabled", a->isEnabled()},
                               {"screenRect", Rect(QRect(menu->mapToGlobal(r.topLeft()), r.size()))}});
  }
  return QJsonObject{{"screenRect", Rect(menu->geometry())}, {"entries", entries}};
}

}  // namespace

std::unique_ptr<WindowInspector> WindowInspector::FromEnvironment(CVarnelDlg* dialog) {
  const QString path = qEnvironmentVariable(kEnvironmentVariable);
  // An unset or empty variable starts nothing.
  if (path.isEmpty()) return nullptr;
  return std::make_unique<WindowInspector>(dialog, path);
}

WindowInspector::WindowInspector(CVarnelDlg* dialog, const QString& socketPath)
    : dialog_(dialog), server_(new QLocalServer(this)) {
  // Only the same user may connect to the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Removes a socket file left at the path, which would otherwise make listen fail.
  QLocalServer::removeServer(socketPath);
  // When listening fails, no connection is ever handled and IsListening reports false.
  if (server_->listen(socketPath)) {
    connect(server_, &QLocalServer::newConnection, this, &WindowInspector::OnConnection);
  }
}

WindowInspector::~WindowInspector() = default;

bool WindowInspector::IsListening() const { return server_->isListening(); }

void WindowInspector::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // The socket is freed once the client leaves; the server stays its parent until then.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
  }
}

void WindowInspector::OnReadable(QLocalSocket* socket) {
  // A line without its end yet stays buffered until the next readyRead.
  while (socket->canReadLine()) {
    // trimmed drops the line end and any surrounding spaces before the words are split.
    socket->write(Answer(socket->readLine().trimmed()) + '\n');
  }
  socket->flush();
}

QByteArray WindowInspector::Answer(const QByteArray& request) const {
  // value(0) gives an empty array for a missing word, so an empty line is an unknown request.
  const QList<QByteArray> words = request.split(' ');
  QJsonObject answer;
  if (dialog_.isNull()) {
    answer.insert("error", "no window");
  } else if (words.value(0) == "state") {
    answer = State();
  } else if (words.value(0) == "point" && words.size() == 3) {
    // A non-number ID converts to 0, and a control that is not a CNasInfo answers "no pane".
    auto* info = qobject_cast<CNasInfo*>(dialog_->Control(words[1].toInt()));
    if (info == nullptr) {
      answer.insert("error", "no pane");
    } else {
      QTextCursor c(info->document());
      // characterCount includes the document's final paragraph separator, so positions run
      // 0..count-1. Example: "abc" has a count of 4, so POS 9 becomes 3, just after the "c".
      c.setPosition(std::clamp(words[2].toInt(), 0, info->document()->characterCount() - 1));
      // The centre of the caret rectangle, from viewport to dialog coordinates.
      const QPoint p = info->viewport()->mapTo(dialog_.data(), info->cursorRect(c).center());
      answer = QJsonObject{{"x", p.x()}, {"y", p.y()}};
    }
  } else {
    answer.insert("error", "unknown request");
  }
  // Compact output keeps each answer on one line, with no line break inside it.
  return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QJsonObject WindowInspector::State() const {
  CVarnelDlg* dlg = dialog_.data();
  QJsonArray controls;
  for (const ControlTemplate& t : kControls) {
    QWidget* w = dlg->Control(t.id);
    // Templates whose widget the dialog does not return are left out of the answer.
    if (w == nullptr) continue;
    QJsonObject o{{"id", t.id}, {"rect", Rect(InDialog(w, dlg, w->rect()))}};
    if (auto* label = qobject_cast<QLabel*>(w)) {
      o.insert("text", label->text());
      // False when the text wants more width than the widget has, that is when it is clipped.
      o.insert("fits", label->sizeHint().width() <= label->width());
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      o.insert("text", box->text());
      o.insert("checked", box->isChecked());
      o.insert("fits", box->sizeHint().width() <= box->width());
    }
    // Only the two V4 ids select the V4 family; every other control is taken as V6.
    const auto family = (t.id == IDC_LIST_V4 || t.id == IDC_INFO_V4) ? CVarnelDlg::V4 : CVarnelDlg::V6;
    if (t.kind == ControlKind::ListBox) o.insert("list", ListState(dlg, family));
    if (t.kind == ControlKind::Edit) o.insert("pane", PaneState(dlg->Info(family)));
    controls.append(o);
  }
  // "size" is the dialog's own rectangle at 0,0; "screenRect" maps its top-left corner to the
  // screen.
  return QJsonObject{{"title", dlg->windowTitle()},
                     {"visible", dlg->isVisible()},
                     {"active", dlg->isActiveWindow()},
                     {"size", Rect(QRect(QPoint(0, 0), dlg->size()))},
                     {"screenRect", Rect(QRect(dlg->mapToGlobal(QPoint(0, 0)), dlg->size()))},
                     {"controls", controls},
                     {"menu", MenuState()}};
}
