#pragma once
// The main window's template: control ids, texts and rectangles in dialog units, as the
// window has always been laid out. DialogUnitScale turns dialog units into pixels for a
// font, widening the horizontal unit where a text would not fit its control (CJK glyphs
// are wider than the Latin ones the layout was drawn for). The texts are the window's
// Chinese source texts; WindowText gives them in the window's language.

#include <QFont>
#include <QRect>
#include <QString>
#include <span>

enum class ControlKind { Static, CheckBox, ListBox, Edit };

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char16_t* text;  // null for controls without text
  int x, y, cx, cy;      // dialog units
};

inline constexpr int kDialogId = 102;
inline constexpr int kDialogCx = 420;
inline constexpr int kDialogCy = 223;
inline constexpr char16_t kDialogCaption[] =
    u"QuilloNas探测器 (双击列表或者在资源管理器中输入smb地址访问) Ver 2021.01.28.1304";

enum ControlId : int {
  IDC_LIST_V4 = 1000,
  IDC_AUTO_V4 = 1001,
  IDC_LIST_V6 = 1002,
  IDC_INFO_V4 = 1003,
  IDC_INFO_V6 = 1004,
  IDC_AUTO_V6 = 1005,
  IDC_OFFLINE_V4 = 1006,
  IDC_OFFLINE_V6 = 1007,
  IDC_LABEL_V4 = 1008,
  IDC_LABEL_V6 = 1009,
};

// In tab order.
inline constexpr ControlTemplate kControls[] = {
    {IDC_LABEL_V4, ControlKind::Static, u"设备列表(通过Ipv4)", 10, 10, 68, 10},
    {IDC_OFFLINE_V4, ControlKind::CheckBox, u"显示离线", 82, 8, 39, 13},
    {IDC_AUTO_V4, ControlKind::CheckBox, u"自动刷新", 132, 8, 44, 12},
    {IDC_LIST_V4, ControlKind::ListBox, nullptr, 7, 22, 115, 88},
    {IDC_INFO_V4, ControlKind::Edit, nullptr, 133, 22, 280, 87},
    {IDC_LABEL_V6, ControlKind::Static, u"设备列表(通过Ipv6)", 8, 116, 68, 10},
    {IDC_OFFLINE_V6, ControlKind::CheckBox, u"显示离线", 82, 114, 39, 13},
    {IDC_AUTO_V6, ControlKind::CheckBox, u"自动刷新", 133, 114, 44, 12},
    {IDC_LIST_V6, ControlKind::ListBox, nullptr, 7, 127, 115, 89},
    {IDC_INFO_V6, ControlKind::Edit, nullptr, 132, 127, 281, 89},
};

struct DialogUnits {
  double x;  // pixels per horizontal dialog unit
  double y;  // pixels per vertical dialog unit
  QRect toPixels(int x0, int y0, int cx, int cy) const;
};

// A source text of the window as the installed translation renders it (context
// "CVarnelDlg"); the text itself when no translation is installed or none has it.
QString WindowText(const char16_t* source);

// Base units from the font's average character size, then widened until every text, in
// the window's language, fits its control. `indicator` is the width a check box needs
// beside its text.
DialogUnits DialogUnitScale(const QFont& font, int checkIndicatorWidth);
