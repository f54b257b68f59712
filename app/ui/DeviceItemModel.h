#pragma once
// DeviceItemModel: the rows of one device list for a QListView. A row holds the device's
// label, its device section (not owned: the list's document owns it) and what other
// sources may add to it: a mark shown after the label and an accessible description
// (both empty for announcing devices). Rows change only through the list view
// (QtDeviceListView), which keeps the list-box behaviour. User-interface thread only.

#include <QAbstractListModel>
#include <QString>
#include <vector>

class IniSectionInfo;

class DeviceItemModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    SectionRole = Qt::UserRole,  // the device section, as a quintptr
    LabelRole,                   // the label alone, without its mark
    MarkRole,                    // shown after the label
  };

  explicit DeviceItemModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  void InsertRow(int row, const QString& label);
  void RemoveRow(int row);
  const QString& Label(int row) const { return rows_[static_cast<size_t>(row)].label; }
  IniSectionInfo* Section(int row) const { return rows_[static_cast<size_t>(row)].section; }
  void SetSection(int row, IniSectionInfo* section) { rows_[static_cast<size_t>(row)].section = section; }
  void SetMark(int row, const QString& mark, const QString& description);

 private:
  struct Row {
    QString label;
    IniSectionInfo* section = nullptr;
    QString mark;
    QString description;
  };
  std::vector<Row> rows_;
};
