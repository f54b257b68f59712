#pragma once
// CVarnelDlg: the tool's one window, modal. The IPv4 device list above, the IPv6 list
// below, each with its details pane and its "显示离线" / "自动刷新" check boxes.
//
// Threads: everything runs on the user-interface thread. Device records reach the window
// through the receiving bindings, which run OnRecvDevMsgV4/V6 on the thread that called
// OnInitDialog (the bindings' hidden windows are pumped by Qt's event loop, see
// MainThreadPump). The 1000 ms timer sweeps IPv4 before IPv6.
//
// The share opener is injectable so that tests never start a file browser; by default
// it starts `xdg-open URL` directly, without a shell.
//
// DNS-SD: when the sources chosen include it, the window runs a sources::DnsSdSource
// that feeds both lists (DeviceListSourceSink), started once the controls exist; its
// daemon connection happens on the source's own thread, so start-up never waits for
// avahi-daemon. Its hosts are rows marked " · DNS-SD" (described as "通过 DNS-SD 发现"
// to assistive technology), opened by address. While the daemon cannot be reached each
// change is one line on standard error, and an empty list shows, and describes to a
// screen reader, that DNS-SD hosts are not listed. The two-binding constructor runs no
// source: tests feed hosts to the models directly.
//
// WS-Discovery: likewise, when chosen, a sources::WsdSource with a sink of its own over
// the same lists. Its hosts are rows marked " · WSD" ("通过 WS-Discovery 发现"), listed by
// address until their computer name arrives, opened by address; a host found by both
// sources at one address is one row with both marks. While it cannot listen each change
// is one line on standard error; the empty lists' notice stays DNS-SD's alone.
//
// Keyboard: the window opens in the IPv4 list; Tab follows the template's order. A
// right-click on a device, or the Menu key or Shift+F10 on the selected one (the menu then
// starts on its first entry), opens the device menu:
// "打开" (the double-click's action; online devices only), "复制 smb:// 地址" (the URL
// the opener gets) and "复制 \\host\data 路径" (the details pane's share path), which
// copy to the desktop's clipboard. A discovery source's own row names what each entry copies
// ("复制 smb://192.0.2.7/", "复制 \\192.0.2.7"; a host without SMB has only its URL).
// The texts follow the installed translation.

#include <QDialog>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "app/CDeviceListModel.h"
#include "app/DeviceListSourceSink.h"
#include "app/ui/CNasInfo.h"
#include "app/ui/DeviceItemModel.h"
#include "app/ui/HeldKeys.h"
#include "app/ui/QtDeviceListView.h"

class CGNotification;
class QCheckBox;
class QLabel;
class QListView;
class QMenu;
class TQNotification;
namespace sources {
class DnsSdSource;
class WsdSource;
}  // namespace sources

class CVarnelDlg : public QDialog {
  Q_OBJECT
 public:
  enum Family { V4 = 0, V6 = 1 };
  using ShareOpener = std::function<void(const QString& url)>;

  // The bindings may be null (tests feed records through OnRecvDevMsg directly). With
  // `sources.dnsSd` the window runs the DNS-SD source, with `sources.wsDiscovery` the
  // WS-Discovery one; `sources.announce` is the caller's business (it starts the
  // receivers behind the bindings or not).
  CVarnelDlg(CGNotification* recvV4, CGNotification* recvV6, QWidget* parent = nullptr);
  CVarnelDlg(CGNotification* recvV4, CGNotification* recvV6, const SourceChoice& sources, QWidget* parent = nullptr);
  ~CVarnelDlg() override;

  // Builds the controls, binds the handlers, starts the timer and checks the two
  // auto-refresh boxes. The constructor calls it once.
  bool OnInitDialog();

  // Bound to "Nt_OnRecvDevMsgV4" / "Nt_OnRecvDevMsgV6".
  virtual bool OnRecvDevMsgV4(TQNotification* n);
  virtual bool OnRecvDevMsgV6(TQNotification* n);
  // Takes the record text from the notification's byte-buffer payload and merges it.
  virtual bool OnRecvDevMsg(Family family, TQNotification* n);

  // Writes a details pane, keeping the user's selection (and its direction while a
  // backward drag is in progress); an unchanged text leaves the pane untouched.
  void SetDetailsText(Family family, const std::u16string& text);
  // The double-click action: opens the selected, online device's share.
  void OpenDeviceShare(Family family);
  // Pops up the menu of the device in `row` at `globalPos`; null (no menu) for a row
  // without a device or a device whose key gives no share. The menu deletes itself
  // when closed.
  QMenu* ShowDeviceMenu(Family family, int row, const QPoint& globalPos);
  // The timer's work: the IPv4 sweep, then the IPv6 sweep.
  void OnTimer();
  // The DNS-SD source's availability: one stderr line per change, and the empty lists'
  // notice while it is unavailable.
  void OnDnsSdAvailability(bool available, const std::string& reason);
  // The WS-Discovery source's availability: one stderr line per change.
  void OnWsdAvailability(bool available, const std::string& reason);
  // What an empty list shows and describes now (empty when nothing is to be said).
  QString EmptyListNotice() const;

  void SetShareOpener(ShareOpener opener) { opener_ = std::move(opener); }
  // For tests: the clock of both device lists.
  void SetClock(CDeviceListModel::Clock clock);

  CDeviceListModel& Model(Family family) { return *models_[family]; }
  QListView* List(Family family) const { return lists_[family]; }
  // The rows of a list (owned by the list).
  DeviceItemModel* Items(Family family) const { return items_[family]; }
  CNasInfo* Info(Family family) const { return infos_[family]; }
  QCheckBox* AutoRefreshBox(Family family) const { return autoBoxes_[family]; }
  QCheckBox* ShowOfflineBox(Family family) const { return offlineBoxes_[family]; }
  // The control of a template id (1000 ... 1009), or null.
  QWidget* Control(int id) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class DetailsSink;
  struct DeviceShare {
    std::u16string key;      // the device section's name
    std::u16string path;     // \\host\data (\\address for a DNS-SD SMB host; empty without SMB)
    std::u16string url;      // smb://host/data (a DNS-SD host's address URL)
    bool online = false;     // silent for at most the sweep threshold
    bool sourceRow = false;  // a discovery source's own row (no announcement behind it)
  };
  void BuildControls();
  DeviceShare ShareOfItem(Family family, int row) const;
  void OpenDeviceShareOf(Family family, const std::u16string& key);
  void StartDnsSd();
  void StartWsd();
  void UpdateEmptyNotice(Family family);
  void PaintEmptyNotice(Family family);

  CGNotification* recv_[2];
  std::array<QListView*, 2> lists_{};
  std::array<DeviceItemModel*, 2> items_{};
  std::array<CNasInfo*, 2> infos_{};
  std::array<QCheckBox*, 2> autoBoxes_{};
  std::array<QCheckBox*, 2> offlineBoxes_{};
  std::array<std::unique_ptr<QtDeviceListView>, 2> views_;
  std::array<std::unique_ptr<DetailsSink>, 2> sinks_;
  std::array<std::unique_ptr<CDeviceListModel>, 2> models_;
  SourceChoice sources_;
  // A source refers to its sink and the sink to the models: they go in that order.
  std::unique_ptr<DeviceListSourceSink> sourceSink_;
  std::unique_ptr<sources::DnsSdSource> dnsSd_;
  bool dnsSdUnavailable_ = false;
  std::unique_ptr<DeviceListSourceSink> wsdSink_;
  std::unique_ptr<sources::WsdSource> wsd_;
  bool wsdUnavailable_ = false;
  QTimer timer_;
  ShareOpener opener_;
  HeldKeys heldKeys_;
};
