// The locales the application registers with the toolkit, one per language.
// They carry no texts: every text comes from the lookup in shared/i18n.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <stdexcept>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// One loaded localisation: the canonical locale name ("es", "zh", "zh_Hant").
class AppLocalizations {
 public:
  explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}
  const QString& localeName() const { return localeName_; }

 private:
  QString localeName_;
};

class UnsupportedLocaleError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws UnsupportedLocaleError for a language outside the application's locales.
AppLocalizations lookupAppLocalizations(const PosLocale& locale);

class AppLocalizationsDelegate {
 public:
  // The language (withdrawn codes replaced) is one of the 30 toolkit languages;
  // country and script are not looked at.
  static bool isSupported(const PosLocale& locale);
  static AppLocalizations load(const PosLocale& locale) { return lookupAppLocalizations(locale); }
  static bool shouldReload() { return false; }
};

// The toolkit locales of the 31 languages, in the order of posLanguageCodes().
QList<PosLocale> posSupportedLocales();
// Qt's locale for each of the 31 languages, same order.
QList<QLocale> posSupportedQLocales();

}  // namespace pos
