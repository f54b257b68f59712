#pragma once
// CDeviceListModel: the logic behind one family's device list (IPv4 or IPv6), with no
// window toolkit in it. The main window holds one model per family and forwards its
// handlers: received record texts to OnRecvDevMsg, the 1000 ms timer to CheckOffline
// (IPv4 first), a selection change to ShowDeviceDetails, a double-click to
// GetOpenSharePath (then SmbUrlFromSharePath, app/SharePath.h, and the desktop's opener), the two check
// boxes to SetAutoRefresh / SetShowOffline.
//
// A device is one named section of the model's document, keyed by the sender's address
// text with port; it accumulates the named keys the sender announced, within the bounds
// below (newer values replace older ones, keys are never dropped once held). Each device has exactly one list item,
// labelled with its "id" and, while shown offline, the marker "[离线]". Items keep the
// order in which devices first appeared.
//
// Offline rules, with now from the model's clock (wall-clock ms since 1970 UTC, the
// clock of "RecvTime"): the sweep removes a device, or marks it when show-offline is
// set, when now - RecvTime > 2000; a received record marks its device when the previous
// RecvTime was more than 4000 ms before now, and gives the plain label back otherwise.
//
// Bounds, against a peer that invents senders or keys: a list holds at most kMaxDevices
// devices and kMaxListBytes bytes, a device section at most kMaxDeviceKeys keys and
// kMaxDeviceTextBytes bytes of text. Text is counted as the memory it holds, not as its
// length: every string of a key (name, value, blanks) is charged its heap block, two
// bytes a UTF-16 unit of its capacity and its terminator, and nothing while it is short
// enough to live inside the key's own record; the list's bytes are its devices' text
// plus kKeyBytes for each key's record and LabelBytes for each item's label (the view's
// copy of the identifier). A value that shrinks well below the block it
// holds gets a fresh string, so its memory goes back instead of staying charged. A record
// from a new sender beyond either list bound, and a new key or a value needing more
// memory beyond any bound, are dropped and counted (DroppedDevices, DroppedKeys); a value
// that needs no more memory is always taken.
//
// Before a list bound refuses anything, offline devices make room: the device heard
// longest ago is removed first, exactly as the sweep removes a device (the observer
// hears "left"), as long as it has been silent past the sweep threshold; live devices
// are never removed for room. With show-offline set this is the only way a silent
// device leaves, so a peer that fills the list and falls silent cannot keep a real
// device out. The store keeps the devices ordered by their receive time for this, in
// step with every merge, sweep, removal and Clear.
//
// What the list holds, and the counting of it, is the store's (DeviceStore: the
// document, each device's record and account, the order of receipt, keys merged within
// the bounds); the model is the list's rules over it, and the store asks it for room
// (EvictOldestOffline) before a bound refuses.
//
// "RecvTime" is a plain number of the past: after every merge the stored value is the
// number the key reads as (0 when it does not resolve), and one later than now (a free
// line can carry one) is stored as now: the tool heard the device at that moment, no
// later. The sweep does the same for a stored time that the clock has fallen behind (a
// clock stepped back), so every device goes offline once it falls silent, and no
// reference ties one device's life to another's.
//
// Hosts of other discovery sources (DNS-SD, WS-Discovery): a host found in this list's
// family joins the announcing device whose sender address (its section's name without the
// port) is one of the host's addresses, and that row keeps its key, label and place; the
// announcement's "ipv4[n]" lines never pull a host in. Otherwise it joins the row of a
// host of another source at one of its addresses, or is a row of its own: a section
// named by the host's key ("dns-sd:<host name>", escaped) holding only its "RecvTime",
// the latest time a source heard it, labelled with the host's escaped name (a DNS-SD
// instance name before a computer name). A row holds at most one host a source. It
// carries each source's mark (SetSourceMark), its details gain each source's facts in a
// block of their own, and it is online while any of its sources says so (a host alive
// by its source's word, refreshed within kSourceQuietMs): a joined device is heard at the
// latest of its datagrams and its hosts' times. A host its source says
// left is dropped from a row something else keeps online, and otherwise shown offline
// (or removed) at once, as the sweep would. The facts are charged to the row's account
// within the same bounds.
//
// An observer (IDeviceListObserver), when set, is told each change of a device in the
// list's terms; IsDeviceOnline answers the sweep's rule for any device.
//
// Cost per record does not grow with the number of devices: the document indexes its
// sections by name and the model keeps the row of each device's item (DeviceRowIndex)
// in step with every item it appends or deletes. The selected device's details are
// built again only when that device changed or its text follows references into other
// sections, and one build follows at most kMaxDetailsReferenceHops references in all,
// so its cost is bounded by the device's byte budget whatever the other devices hold. A
// record's keys are found in its device through a table of the device's names
// (DeviceKeyTable, the store's). After a sweep that removed many devices the freed memory goes back
// to the system (idle pooled buffers and the C heap).
//
// Threading: everything runs on the user-interface thread (where checks are on, a call
// from any thread but the one that made the model aborts; the static helpers are free).
// No locks. The view, the details sink and the observer are not owned and must outlive
// the model or be replaced before they go. The view and the document are changed only
// through the model (Clear empties both).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/DeviceBudget.h"
#include "app/DeviceDetailsText.h"
#include "app/DeviceRowIndex.h"
#include "app/DeviceStore.h"
#include "app/IDeviceDetailsSink.h"
#include "app/IDeviceListObserver.h"
#include "app/IDeviceListView.h"
#include "app/sources/SourceHost.h"
#include "base/TQThreadChecker.h"
#include "ini/IniFileManager.h"
#include "ini/IniSectionInfo.h"

class CDeviceListModel {
 public:
  using Clock = std::function<int64_t()>;

  // Thresholds in milliseconds; both comparisons are strict (older than).
  static constexpr int64_t kSweepOfflineMs = 2000;
  static constexpr int64_t kReceiptOfflineMs = 4000;
  static constexpr std::u16string_view kOfflineMarker = u"[离线]";
  // The bounds on what one list holds (see above).
  static constexpr int kMaxDevices = 10000;
  static constexpr int kMaxDeviceKeys = DeviceStore::kMaxDeviceKeys;
  static constexpr size_t kMaxDeviceTextBytes = DeviceBudget::kMaxDeviceTextBytes;
  static constexpr size_t kKeyBytes = DeviceBudget::kKeyBytes;
  static constexpr size_t kMaxListBytes = DeviceBudget::kMaxListBytes;
  // What the list counts for an item's label of `units` UTF-16 units: the view keeps
  // its own copy of the identifier (and the marker).
  static constexpr size_t LabelBytes(size_t units) { return DeviceBudget::LabelBytes(units); }
  // References one details text follows in all (see above).
  static constexpr int kMaxDetailsReferenceHops = devicedetails::kMaxReferenceHops;
  // A sweep that removes at least this many devices gives the freed memory back.
  static constexpr int kReleaseAfterRemoved = 256;

  // Until a view and a sink are attached the model sees an empty list and writes
  // details nowhere. Auto refresh starts set and show offline clear, as the window's
  // check boxes do.
  CDeviceListModel();
  explicit CDeviceListModel(IDeviceListView* view, IDeviceDetailsSink* details = nullptr);
  CDeviceListModel(const CDeviceListModel&) = delete;
  CDeviceListModel& operator=(const CDeviceListModel&) = delete;

  void SetView(IDeviceListView* view);
  void SetDetailsSink(IDeviceDetailsSink* details);
  // Null for none.
  void SetObserver(IDeviceListObserver* observer) { observer_ = observer; }
  // Replaces the clock (tests); an empty function restores the wall clock.
  void SetClock(Clock clock);
  int64_t Now() const;

  void SetAutoRefresh(bool on) { autoRefresh_ = on; }
  bool GetAutoRefresh() const { return autoRefresh_; }
  void SetShowOffline(bool on) { showOffline_ = on; }
  bool GetShowOffline() const { return showOffline_; }
  // The marker of offline labels, kOfflineMarker unless the window speaks another language.
  void SetOfflineMarker(std::u16string marker) { offlineMarker_ = std::move(marker); }

  // One record text received for this family: merge it, then refresh the details.
  // Always true.
  bool OnRecvDevMsg(std::u16string_view recordText);

  // The record text of a notification payload: the UTF-16 units (native order) of
  // `data` up to the first zero unit, never reading past `size` bytes.
  static std::u16string RecordTextFromPayload(const void* data, size_t size);

  // The device section of item `index`; null outside the list.
  IniSectionInfo* GetDeviceSection(int index) const;
  // The index of the first item whose data is `section`; -1 for null or none.
  int FindDeviceIndex(const IniSectionInfo* section) const;
  // Drops the device of item `index` from the document and the list; empties the
  // details when it was the selected item. False outside the list.
  bool RemoveDevice(int index);
  // The once-a-second sweep (see the offline rules above). Never takes a marker away.
  void CheckOffline();
  // Parses one record text and merges it. A text that does not hold exactly one named
  // section changes nothing. A known device's label is refreshed from its stored keys
  // before the merge; a new device gets an item labelled with the record's "id".
  void MergeDeviceRecord(std::u16string_view recordText);
  // Relabels item `index` from its stored "id" and RecvTime (receipt threshold).
  void RefreshDeviceLabel(int index);
  // Replaces the label of item `index`, keeping its data and the selection. False,
  // with nothing changed, outside the list or when the label is already `label`. The
  // observer hears of the labels the model gives, not of this call from outside.
  bool SetDeviceLabel(int index, std::u16string_view label);
  // Whether a listed device counts as online: heard within the sweep threshold. False
  // for null or a section the list does not hold.
  bool IsDeviceOnline(const IniSectionInfo* device) const;
  // Removes every device (each told to the observer as leaving) and empties the details.
  void Clear();
  // With auto refresh set: the selected device's details; with no selection, selects
  // the last item (if any) and empties the details. Without auto refresh: nothing.
  void ShowDeviceDetails();

  // The device's keys as a compact INI text, RecvTime made readable and every address
  // key followed by its share-path key ("ipv4[n]" by "smbv4[n]", "ipv6[n]" by "smbv6[n]").
  static std::u16string BuildDetailsText(IniSectionInfo& device);
  // The same written into `out` (its memory reused); true when a value was read
  // through a "[Sec]" reference, so that the text may change with other sections.
  static bool BuildDetailsTextInto(IniSectionInfo& device, std::u16string& out);
  // "YYYY-MM-DD hh:mm:ss.mmm" at UTC+8. Times too large or too small for the calendar
  // saturate instead of wrapping.
  static std::u16string FormatRecvTime(int64_t ms);
  // The double-click action up to the opener: the share path of the selected device,
  // or empty when nothing is selected or the device is offline (sweep threshold).
  std::u16string GetOpenSharePath() const;

  // A discovery source's host of this list's family appeared or changed (see above).
  void OnSourceHost(const sources::SourceHost& host);
  // The source heard host `key` at `ms` (wall-clock ms). False when no row holds it (the
  // sweep took it while the source was late): the caller hands the host in again.
  bool OnSourceAlive(std::string_view key, int64_t ms);
  // Host `key` left its source.
  void OnSourceGone(std::string_view key);
  // The hosts sources joined to `device` or list as it, in source order (DNS-SD first);
  // empty for none.
  std::vector<const sources::SourceHost*> SourceHostsOf(const IniSectionInfo* device) const;
  // The first of them; null for none.
  const sources::SourceHost* SourceHostOf(const IniSectionInfo* device) const;
  // Whether `device` is a source's own row (no announcement behind it).
  bool IsSourceRow(const IniSectionInfo* device) const;
  // The mark a source's host gives the row's label (marks of several sources follow
  // each other), and what assistive technology hears of it (the window gives them in its
  // language).
  void SetSourceMark(sources::SourceKind kind, std::u16string mark, std::u16string description);
  static constexpr int kSourceKinds = DeviceRowState::kSourceKinds;
  // A host its source holds alive counts as online while the source's refresh is no older
  // than this, however far behind the refresh falls (a busy source); the source says when
  // a host is offline or gone.
  static constexpr int64_t kSourceQuietMs = 10000;

  // What opening and copying a device use: the URL the opener gets and the path the
  // copy entry copies (an announcing device's smb:// URL and \\host\data share path; a
  // source's own row's address URL and, for an SMB host, \\address), and whether the
  // device is online (sweep threshold). Empty for null or a device without either.
  struct OpenTarget {
    std::u16string url;
    std::u16string path;
    bool online = false;
  };
  OpenTarget OpenTargetOf(const IniSectionInfo* device) const;
  // The selected device's URL when it is online; empty otherwise.
  std::u16string GetOpenUrl() const;

  // The device document (one named section per listed device).
  IniFileManager& GetDocument() { return store_.Document(); }

  // Records from new senders dropped because the list was full, and keys dropped
  // because their device section was full, since the model was made.
  uint64_t DroppedDevices() const { return droppedDevices_; }
  uint64_t DroppedKeys() const { return droppedKeys_; }
  // Offline devices removed to make room for a live sender.
  uint64_t EvictedDevices() const { return evictedDevices_; }
  // The bytes the list holds, as the bounds count them.
  size_t ListBytes() const { return store_.ListBytes(); }
  // Details texts built since the model was made (the pane's work per record).
  uint64_t DetailsBuilds() const { return detailsBuilds_; }

 private:
  using DeviceEntry = DeviceStore::Device;
  using SourceSlot = DeviceRowState::SourceSlot;
  using Change = IDeviceListObserver::Change;

  void SetDetailsText(const std::u16string& text);
  void Tell(Change change, IniSectionInfo* device, std::u16string_view id, bool offline);
  // Labels item `index` with `id`, marked when `offline`; the change to tell, if the
  // label changed.
  bool ApplyLabel(int index, IniSectionInfo* device, std::u16string id, bool offline, Change& change);
  // Removes the offline device heard longest ago other than `keep`; false for none.
  bool EvictOldestOffline(const IniSectionInfo* keep);
  // Stores `ms` as the plain decimal value of `key` ("RecvTime").
  void StoreRecvTime(IniKeyInfo& key, DeviceEntry& entry, int64_t ms);
  // The device's "RecvTime", made a plain number no later than `now`.
  int64_t SettleRecvTime(IniSectionInfo* device, DeviceEntry& entry, int64_t now);
  DeviceEntry& EntryOf(const IniSectionInfo* device);
  // The identifier a device's item shows: a source row's escaped instance name, else
  // the stored "id".
  std::u16string DeviceId(IniSectionInfo* device);
  // Whether `device` counts as offline at `now` by its receive time `recvTime`, its
  // source's time and word, against `limitMs`.
  bool Silent(const DeviceEntry& entry, int64_t now, int64_t recvTime, int64_t limitMs) const;
  // `host` replaces the row's host of its source (null: the host of source `kind` is
  // dropped); false, with nothing changed, when it does not fit the row's bounds.
  bool AttachSource(IniSectionInfo* device, DeviceEntry& entry, sources::SourceKind kind,
                    const sources::SourceHost* host);
  // A source's own row for `host`, or null when the list has no room.
  IniSectionInfo* AddSourceRow(const sources::SourceHost& host);
  // The hosts' liveness into `device`'s row ("RecvTime" of a source's row), its label
  // and marks brought up to date.
  void SettleSourceRow(IniSectionInfo* device, DeviceEntry& entry);
  // Where `host` joins: the announcing device at one of its sender addresses, else a
  // source's row at one, free for its source; null for none.
  IniSectionInfo* JoinTarget(const sources::SourceHost& host);
  // A new announcing device takes the hosts of the source row waiting at its sender address.
  void JoinWaitingSource(IniSectionInfo* device);
  // Keeps the indexes of a row's host up to date (added: true) or drops them.
  void IndexSource(IniSectionInfo* device, const DeviceEntry& entry, const sources::SourceHost& host, bool added);
  // The row's marks and their description, from its hosts.
  void ShowMarks(int index, const DeviceEntry& entry);
  // The label of a new device: the record's "id" as GetKeyString reads it.
  std::u16string RecordLabel(std::u16string_view recordText) const;

  DeviceStore store_;
  DeviceRowIndex rows_;
  // The named key lines of the record being merged, as views into its text.
  std::vector<std::pair<std::u16string_view, std::u16string_view>> recordKeys_;
  IDeviceListView* view_;
  IDeviceDetailsSink* details_;
  IDeviceListObserver* observer_ = nullptr;
  // The selected device's details as last built, and whether they may change without
  // that device changing.
  const IniSectionInfo* detailsDevice_ = nullptr;
  bool detailsFollowOthers_ = false;
  std::u16string detailsText_;
  uint64_t detailsBuilds_ = 0;
  Clock clock_;
  bool autoRefresh_ = true;
  bool showOffline_ = false;
  std::u16string offlineMarker_{kOfflineMarker};
  TQThreadChecker thread_;
  uint64_t droppedDevices_ = 0;
  uint64_t droppedKeys_ = 0;
  uint64_t evictedDevices_ = 0;
  // Source hosts by key, the rows holding them; announcing devices by sender address
  // (without port); source rows waiting at an address for an announcing device.
  std::unordered_map<std::string, IniSectionInfo*> sourceRows_;
  std::unordered_map<std::u16string, IniSectionInfo*> senders_;
  std::unordered_map<std::u16string, IniSectionInfo*> waitingAt_;
  std::array<std::u16string, kSourceKinds> sourceMarks_{u" · DNS-SD", u" · WSD"};
  std::array<std::u16string, kSourceKinds> sourceDescriptions_{u"通过 DNS-SD 发现", u"通过 WS-Discovery 发现"};
};
