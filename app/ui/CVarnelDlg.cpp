#include "app/ui/CVarnelDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/CGNotification.h"
#include "app/NetFinder.h"
#include "app/sources/DnsSdSource.h"
#include "app/sources/WsdSource.h"
#include "app/ui/DeviceListAccessible.h"
#include "app/ui/DialogTemplate.h"
#include "platform/Debug.h"
#include "platform/Utf.h"

namespace {

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

void OpenWithDesktop(const QString& url) {
  // The URL is one argument of xdg-open: no shell ever sees it.
  QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

// A source's change of availability, for a user who started the window from a terminal.
void SayOnStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  platform::OutputDebugString(platform::Utf8ToUtf16(line));
}

}  // namespace

// Every record refreshes the pane; most refreshes bring the text it holds. The sink
// remembers what it wrote and whether the pane changed since (the user typed, or a
// write from elsewhere), so an equal text is found without reading the pane back.
class CVarnelDlg::DetailsSink : public IDeviceDetailsSink {
 public:
  DetailsSink(CVarnelDlg* dlg, Family family) : dlg_(dlg), family_(family) {
    changes_ = QObject::connect(dlg->Info(family)->document(), &QTextDocument::contentsChanged, dlg,
                                [this] { paneChanged_ = true; });
  }
  ~DetailsSink() override { QObject::disconnect(changes_); }
  DetailsSink(const DetailsSink&) = delete;
  DetailsSink& operator=(const DetailsSink&) = delete;

  void SetDetailsText(const std::u16string& text) override {
    if (!paneChanged_ && text == written_) return;
    dlg_->SetDetailsText(family_, text);
    written_ = text;
    paneChanged_ = false;
  }

 private:
  CVarnelDlg* dlg_;
  Family family_;
  QMetaObject::Connection changes_;
  std::u16string written_;  // the pane's text as last written here
  bool paneChanged_ = false;
};

CVarnelDlg::CVarnelDlg(CGNotification* recvV4, CGNotification* recvV6, QWidget* parent)
    : CVarnelDlg(recvV4, recvV6, SourceChoice{true, false, false}, parent) {}

CVarnelDlg::CVarnelDlg(CGNotification* recvV4, CGNotification* recvV6, const SourceChoice& sources, QWidget* parent)
    : QDialog(parent), recv_{recvV4, recvV6}, sources_(sources), opener_(OpenWithDesktop) {
  QCoreApplication::instance()->installNativeEventFilter(&heldKeys_);
  setWindowIcon(QIcon(QStringLiteral(":/icons/nasfinder.png")));
  OnInitDialog();
}

CVarnelDlg::~CVarnelDlg() {
  QCoreApplication::instance()->removeNativeEventFilter(&heldKeys_);
  timer_.stop();
  // The sources' threads stop before their sinks and the models they feed go.
  if (dnsSd_) dnsSd_->Stop();
  if (wsd_) wsd_->Stop();
  dnsSd_.reset();
  wsd_.reset();
  sourceSink_.reset();
  wsdSink_.reset();
  // The models refer to the views and sinks: they go first.
  for (auto& m : models_) m.reset();
}

void CVarnelDlg::BuildControls() {
  setObjectName(QStringLiteral("CVarnelDlg"));
  setWindowTitle(WindowText(kDialogCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  QFont dialogFont = QApplication::font();
  dialogFont.setPointSize(9);
  setFont(dialogFont);
  const int indicator =
      style()->pixelMetric(QStyle::PM_IndicatorWidth) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 4;
  const DialogUnits units = DialogUnitScale(dialogFont, indicator);
  // Before the lists exist: assistive technology asks for them as soon as they do.
  InstallDeviceListAccessible();

  for (const ControlTemplate& c : kControls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::Static: w = new QLabel(WindowText(c.text), this); break;
      case ControlKind::CheckBox: w = new QCheckBox(WindowText(c.text), this); break;
      case ControlKind::ListBox: {
        auto* list = new QListView(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Its rows before its accessible interface, which follows the model it finds.
        list->setModel(new DeviceItemModel(list));
        list->setProperty(kDeviceListProperty, true);
        w = list;
        break;
      }
      case ControlKind::Edit: w = new CNasInfo(this); break;
    }
    w->setObjectName(QStringLiteral("control%1").arg(c.id));
    w->setProperty("controlId", c.id);
    w->setGeometry(units.toPixels(c.x, c.y, c.cx, c.cy));
  }
  setFixedSize(units.toPixels(0, 0, kDialogCx, kDialogCy).size());

  lists_ = {qobject_cast<QListView*>(Control(IDC_LIST_V4)), qobject_cast<QListView*>(Control(IDC_LIST_V6))};
  infos_ = {qobject_cast<CNasInfo*>(Control(IDC_INFO_V4)), qobject_cast<CNasInfo*>(Control(IDC_INFO_V6))};
  autoBoxes_ = {qobject_cast<QCheckBox*>(Control(IDC_AUTO_V4)), qobject_cast<QCheckBox*>(Control(IDC_AUTO_V6))};
  offlineBoxes_ = {qobject_cast<QCheckBox*>(Control(IDC_OFFLINE_V4)),
                   qobject_cast<QCheckBox*>(Control(IDC_OFFLINE_V6))};

  // What a screen reader says: each list is named and labelled by the label above it
  // (its text stays without a mnemonic); the panes have no label and a name of their own.
  const std::array<QLabel*, 2> labels = {qobject_cast<QLabel*>(Control(IDC_LABEL_V4)),
                                         qobject_cast<QLabel*>(Control(IDC_LABEL_V6))};
  for (int f = V4; f <= V6; ++f) {
    labels[f]->setBuddy(lists_[f]);
    lists_[f]->setAccessibleName(labels[f]->text());
  }
  infos_[V4]->setAccessibleName(tr("设备详情(通过Ipv4)"));
  infos_[V6]->setAccessibleName(tr("设备详情(通过Ipv6)"));

  for (int f = V4; f <= V6; ++f) {
    const auto family = static_cast<Family>(f);
    items_[f] = static_cast<DeviceItemModel*>(lists_[f]->model());
    views_[f] = std::make_unique<QtDeviceListView>(lists_[f], items_[f]);
    sinks_[f] = std::make_unique<DetailsSink>(this, family);
    models_[f] = std::make_unique<CDeviceListModel>(views_[f].get(), sinks_[f].get());
    CDeviceListModel* model = models_[f].get();
    model->SetOfflineMarker(tr("[离线]").toStdU16String());
    model->SetSourceMark(sources::SourceKind::kDnsSd, tr(" · DNS-SD").toStdU16String(),
                         tr("通过 DNS-SD 发现").toStdU16String());
    model->SetSourceMark(sources::SourceKind::kWsDiscovery, tr(" · WSD").toStdU16String(),
                         tr("通过 WS-Discovery 发现").toStdU16String());
    // Only the user's own selection changes arrive here: the model makes its own
    // selections silently and shows the details itself once the record is merged.
    views_[f]->SetUserSelectionHandler([model] { model->ShowDeviceDetails(); });
    connect(lists_[f], &QListView::doubleClicked, this, [this, family] { OpenDeviceShare(family); });
    connect(autoBoxes_[f], &QCheckBox::toggled, this, [model](bool on) { model->SetAutoRefresh(on); });
    connect(offlineBoxes_[f], &QCheckBox::toggled, this, [model](bool on) { model->SetShowOffline(on); });
    // The device menu: a right-click reaches the viewport, the menu key the list itself.
    lists_[f]->installEventFilter(this);
    lists_[f]->viewport()->installEventFilter(this);
    // The empty list's notice comes and goes with the list's first and last row.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(items_[f], signal, this, [this, family] { UpdateEmptyNotice(family); });
    connect(items_[f], &QAbstractItemModel::modelReset, this, [this, family] { UpdateEmptyNotice(family); });
  }
}

QWidget* CVarnelDlg::Control(int id) const {
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->property("controlId").toInt() == id) return w;
  return nullptr;
}

bool CVarnelDlg::OnInitDialog() {
  BuildControls();
  if (recv_[V4] != nullptr) recv_[V4]->AddHandler(this, &CVarnelDlg::OnRecvDevMsgV4);
  if (recv_[V6] != nullptr) recv_[V6]->AddHandler(this, &CVarnelDlg::OnRecvDevMsgV6);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CVarnelDlg::OnTimer);
  timer_.start();
  autoBoxes_[V4]->setChecked(true);
  autoBoxes_[V6]->setChecked(true);
  offlineBoxes_[V4]->setChecked(false);
  offlineBoxes_[V6]->setChecked(false);
  models_[V4]->SetAutoRefresh(true);
  models_[V6]->SetAutoRefresh(true);
  models_[V4]->SetShowOffline(false);
  models_[V6]->SetShowOffline(false);
  if (sources_.dnsSd) StartDnsSd();
  if (sources_.wsDiscovery) StartWsd();
  // The window opens in the IPv4 device list: arrows move through its devices at once.
  lists_[V4]->setFocus(Qt::OtherFocusReason);
  // Centred on the screen, as the window has always opened.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  return true;
}

bool CVarnelDlg::OnRecvDevMsgV4(TQNotification* n) { return OnRecvDevMsg(V4, n); }
bool CVarnelDlg::OnRecvDevMsgV6(TQNotification* n) { return OnRecvDevMsg(V6, n); }

bool CVarnelDlg::OnRecvDevMsg(Family family, TQNotification* n) {
  return models_[family]->OnRecvDevMsg(NetFinder::RecordTextOfNotification(n));
}

void CVarnelDlg::SetDetailsText(Family family, const std::u16string& text) {
  CNasInfo* info = infos_[family];
  // The pane keeps lines, not line endings: compare in the form it hands back.
  QString next = ToQString(text);
  next.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (info->toPlainText() == next) return;
  int start = 0, end = 0;
  info->GetSel(start, end);
  // The drag's origin and moving end, as plain positions: a cursor would follow the edit.
  const int anchor = info->textCursor().anchor();
  const int caret = info->textCursor().position();
  info->setPlainText(next);
  // A drag in progress goes on from its origin, the anchor of the pane's cursor: a refresh
  // keeps both ends where they are, so a backward drag keeps its caret at the upper end.
  // The positions the mouse handlers record are read before each move is handled and lag
  // one move behind the drag, too late to tell its direction.
  if (info->buttonDown()) {
    info->SetSel(anchor, caret);
  } else {
    info->SetSel(start, end);
  }
  info->ScrollCaret();
}

void CVarnelDlg::OpenDeviceShare(Family family) {
  const std::u16string url = models_[family]->GetOpenUrl();
  if (url.empty() || !opener_) return;
  opener_(ToQString(url));
}

CVarnelDlg::DeviceShare CVarnelDlg::ShareOfItem(Family family, int row) const {
  DeviceShare share;
  const CDeviceListModel& model = *models_[family];
  IniSectionInfo* device = model.GetDeviceSection(row);
  if (device == nullptr) return share;
  const CDeviceListModel::OpenTarget target = model.OpenTargetOf(device);
  share.key = device->name;
  share.path = target.path;
  share.url = target.url;
  share.online = target.online;
  share.sourceRow = model.IsSourceRow(device);
  return share;
}

QMenu* CVarnelDlg::ShowDeviceMenu(Family family, int row, const QPoint& globalPos) {
  const DeviceShare share = ShareOfItem(family, row);
  // An announcing device has both or neither; a DNS-SD host without SMB has no path.
  if (share.url.empty() || (share.path.empty() && !share.sourceRow)) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("deviceMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (share.online) {
    // Looked up again when chosen: the device may have gone silent meanwhile.
    const std::u16string key = share.key;
    menu->addAction(tr("打开"), this, [this, family, key] { OpenDeviceShareOf(family, key); });
  }
  const QString url = ToQString(share.url);
  const QString path = ToQString(share.path);
  auto copy = [this, menu](const QString& text, const QString& what) {
    menu->addAction(text, this, [what] { QGuiApplication::clipboard()->setText(what); });
  };
  if (share.sourceRow) {
    // A host's own row: its address, which no fixed text could name.
    copy(tr("复制 %1").arg(url), url);
    if (!path.isEmpty()) copy(tr("复制 %1").arg(path), path);
  } else {
    copy(tr("复制 smb:// 地址"), url);
    copy(tr("复制 \\\\host\\data 路径"), path);
  }
  menu->popup(globalPos);
  return menu;
}

void CVarnelDlg::OpenDeviceShareOf(Family family, const std::u16string& key) {
  const int row = models_[family]->FindDeviceIndex(models_[family]->GetDocument().FindSection(key, 0));
  const DeviceShare share = ShareOfItem(family, row);
  if (!share.online || share.url.empty() || !opener_) return;
  opener_(ToQString(share.url));
}

bool CVarnelDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    for (int f = V4; f <= V6; ++f) {
      if (watched != lists_[f]->viewport() || items_[f]->rowCount() != 0 || !dnsSdUnavailable_) continue;
      // An empty list paints nothing of its own: the notice takes its place.
      PaintEmptyNotice(static_cast<Family>(f));
      return true;
    }
  }
  const bool menuEvent = event->type() == QEvent::ContextMenu;
  // Shift+F10 is the desktop's other menu key; Qt turns only the Menu key into a menu event.
  const bool shiftF10 = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 &&
                        static_cast<QKeyEvent*>(event)->modifiers() == Qt::ShiftModifier;
  if (!menuEvent && !shiftF10) return QDialog::eventFilter(watched, event);
  for (int f = V4; f <= V6; ++f) {
    QListView* list = lists_[f];
    if (watched != list && watched != list->viewport()) continue;
    QPoint at;
    int row = -1;
    const bool byMouse = menuEvent && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse;
    if (byMouse) {
      const QPoint globalPos = static_cast<QContextMenuEvent*>(event)->globalPos();
      const QPoint inViewport = list->viewport()->mapFromGlobal(globalPos);
      if (const QModelIndex item = list->indexAt(inViewport); item.isValid()) row = item.row();
      at = globalPos;
    } else {
      row = views_[f]->GetSelection();
      if (row >= 0) at = list->viewport()->mapToGlobal(list->visualRect(items_[f]->index(row)).center());
    }
    QMenu* menu = row >= 0 ? ShowDeviceMenu(static_cast<Family>(f), row, at) : nullptr;
    // Opened from the keyboard, the menu starts on its first entry, which Enter chooses.
    if (menu != nullptr && !byMouse) menu->setActiveAction(menu->actions().value(0));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CVarnelDlg::OnTimer() {
  models_[V4]->CheckOffline();
  models_[V6]->CheckOffline();
}

void CVarnelDlg::StartDnsSd() {
  sourceSink_ = std::make_unique<DeviceListSourceSink>(
      *models_[V4], *models_[V6],
      [this](bool available, const std::string& reason) { OnDnsSdAvailability(available, reason); });
  dnsSd_ = std::make_unique<sources::DnsSdSource>(*sourceSink_);
  // Returns at once; a source that cannot even start tells the sink so.
  dnsSd_->Start();
}

void CVarnelDlg::StartWsd() {
  wsdSink_ = std::make_unique<DeviceListSourceSink>(
      *models_[V4], *models_[V6],
      [this](bool available, const std::string& reason) { OnWsdAvailability(available, reason); });
  wsd_ = std::make_unique<sources::WsdSource>(*wsdSink_);
  // Returns at once; its sockets open on its own thread, which tells the sink if they cannot.
  wsd_->Start();
}

void CVarnelDlg::OnWsdAvailability(bool available, const std::string& reason) {
  if (wsdUnavailable_ == !available) return;
  wsdUnavailable_ = !available;
  std::string_view why = reason;
  if (why.starts_with("WS-Discovery: ")) why.remove_prefix(14);
  SayOnStderr(available ? std::string("nasfinder: WS-Discovery available again")
                        : "nasfinder: WS-Discovery unavailable: " + std::string(why));
}

void CVarnelDlg::OnDnsSdAvailability(bool available, const std::string& reason) {
  // Only a change is worth a line: available at start is the ordinary case.
  if (dnsSdUnavailable_ == !available) return;
  dnsSdUnavailable_ = !available;
  // The source's reasons name it already ("DNS-SD: cannot reach avahi-daemon ...").
  std::string_view why = reason;
  if (why.starts_with("DNS-SD: ")) why.remove_prefix(8);
  SayOnStderr(available ? std::string("nasfinder: DNS-SD available again")
                        : "nasfinder: DNS-SD unavailable: " + std::string(why));
  UpdateEmptyNotice(V4);
  UpdateEmptyNotice(V6);
}

QString CVarnelDlg::EmptyListNotice() const {
  return dnsSdUnavailable_ ? tr("未列出 DNS-SD 主机：avahi-daemon 未运行") : QString();
}

void CVarnelDlg::UpdateEmptyNotice(Family family) {
  QListView* list = lists_[family];
  const QString notice = items_[family]->rowCount() == 0 ? EmptyListNotice() : QString();
  if (list->accessibleDescription() != notice) list->setAccessibleDescription(notice);
  list->viewport()->update();
}

void CVarnelDlg::PaintEmptyNotice(Family family) {
  QWidget* viewport = lists_[family]->viewport();
  QPainter painter(viewport);
  painter.setPen(viewport->palette().color(QPalette::Disabled, QPalette::Text));
  const int margin = viewport->fontMetrics().averageCharWidth();
  painter.drawText(viewport->rect().adjusted(margin, margin, -margin, -margin),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, EmptyListNotice());
}

void CVarnelDlg::SetClock(CDeviceListModel::Clock clock) {
  models_[V4]->SetClock(clock);
  models_[V6]->SetClock(std::move(clock));
}

void CVarnelDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Only a fresh press closes: a key held on after it ran a menu entry (or closed the
  // menu) repeats into the window, and the user meant none of those repeats.
  const bool repeats = event->isAutoRepeat() || heldKeys_.Repeating(event->nativeScanCode());
  if ((enter || event->key() == Qt::Key_Escape) && repeats) {
    event->accept();
    return;
  }
  // Enter closes the window as Escape does; the window is the whole tool.
  if (enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CVarnelDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) platform::OutputDebugString(u"OnLButtonDown");
  QDialog::mousePressEvent(event);
}
