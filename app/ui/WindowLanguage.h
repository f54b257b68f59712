#pragma once
// The window's language. Its texts are written in Chinese; a Chinese locale keeps them.
// Any other locale gets the translation that fits it best among those compiled into the
// program (":/i18n/nasfinder_<language>.qm"), English when none fits more closely. When
// no translation can be loaded the window stays Chinese. Only interface texts are
// translated: record keys, details lines and share paths are data.

#include <QLocale>

class QTranslator;

// Loads the translation for `locale` into `translator`; false (the translator left
// empty) when the window is to stay Chinese.
bool LoadWindowTranslation(QTranslator& translator, const QLocale& locale);
