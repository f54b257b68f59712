#include "app/ui/WindowLanguage.h"

#include <QTranslator>

namespace {
const QString kDirectory = QStringLiteral(":/i18n");
const QString kName = QStringLiteral("nasfinder");
}  // namespace

bool LoadWindowTranslation(QTranslator& translator, const QLocale& locale) {
  // The translations are a resource of this static library: registered here, where
  // every caller links it in.
  Q_INIT_RESOURCE(nasfinder_translations);
  if (locale.language() == QLocale::Chinese) return false;
  // The locale's own languages first (a German translation for de_DE), then English,
  // which every other locale reads better than Chinese. "C" and "POSIX" are English.
  if (translator.load(locale, kName, QStringLiteral("_"), kDirectory)) return true;
  return translator.load(kName + QStringLiteral("_en"), kDirectory);
}
