/*
 * Converts the template's dialog units into pixels for a font and renders its source texts through
 * the installed translation.
 */
#include "app/ui/DialogTemplate.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

// Both edges are rounded and the size is taken as their difference, so controls that touch in
// dialog units also touch in pixels.
QRect DialogUnits::toPixels(int x0, int y0, int cx, int cy) const {
  const int left = static_cast<int>(std::lround(x0 * x));
  const int top = static_cast<int>(std::lround(y0 * y));
  const int right = static_cast<int>(std::lround((x0 + cx) * x));
  const int bottom = static_cast<int>(std::lround((y0 + cy) * y));
  return QRect(left, top, right - left, bottom - top);
}

QString WindowText(const char16_t* source) {
  if (source == nullptr) return {};
  // translate takes its key as a const char*, so the UTF-16 source is passed as UTF-8.
  const QByteArray utf8 = QString::fromUtf16(source).toUtf8();
  return QCoreApplication::translate("CVarnelDlg", utf8.constData());
}

DialogUnits DialogUnitScale(const QFont& font, int checkIndicatorWidth) {
  const QFontMetrics fm(font);
  // The classic base unit: the average width of the Latin letters, and the line height.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const double baseX = fm.horizontalAdvance(letters) / 52.0;
  const double baseY = fm.height();
  DialogUnits units{baseX / 4.0, baseY / 8.0};
  for (const auto& c : kControls) {
    if (c.text == nullptr) continue;
    const int need =
        fm.horizontalAdvance(WindowText(c.text)) + 2 + (c.kind == ControlKind::CheckBox ? checkIndicatorWidth : 0);
    // Example: a base x of 1.75 and a text needing 80 pixels in a 39-unit control gives 80/39,
    // about 2.05, which becomes the unit.
    units.x = std::max(units.x, need / static_cast<double>(c.cx));
    // One line of text must fit the control's height too.
    units.y = std::max(units.y, fm.height() / static_cast<double>(c.cy));
  }
  return units;
}
