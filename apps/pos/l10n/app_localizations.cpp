/*
 * Answers whether a locale can be loaded, loads it, and builds the application's locale lists. The
 * check and the lookup share languageOf and one language list, so a locale that passes the first
 * never throws in the second.
 */
#include "apps/pos/l10n/app_localizations.h"

#include <QStringList>

namespace pos {
namespace {

const QStringList& toolkitLanguages() {
  // Bare codes: both Chinese variants share "zh", so 31 languages need 30 entries.
  static const QStringList languages = {"ar", "ca", "cs", "da", "de", "el", "en", "es", "fi", "fil",
                                        "fr", "hi", "id", "it", "ja", "ko", "mi", "ms", "nl", "no",
                                        "pl", "pt", "ro", "ru", "sv", "th", "tr", "uk", "vi", "zh"};
  return languages;
}

// The replacement of withdrawn codes happens in PosLocale::make; apply it to
// locales built field by field as well.
QString languageOf(const PosLocale& locale) {
  return PosLocale::make(locale.languageCode).languageCode;
}

}  // namespace

bool AppLocalizationsDelegate::isSupported(const PosLocale& locale) {
  return toolkitLanguages().contains(languageOf(locale));
}

AppLocalizations lookupAppLocalizations(const PosLocale& locale) {
  const QString language = languageOf(locale);
  // Must precede the general test, which also matches "zh" and would load Hant as plain "zh"; any
  // other script falls through to that.
  if (language == u"zh" && locale.scriptCode == u"Hant") {
    return AppLocalizations(QStringLiteral("zh_Hant"));
  }
  if (toolkitLanguages().contains(language)) return AppLocalizations(language);
  throw UnsupportedLocaleError("Unsupported locale \"" + locale.name().toStdString() + "\"");
}

QList<PosLocale> posSupportedLocales() {
  QList<PosLocale> locales;
  for (const QString& code : posLanguageCodes()) locales.append(posLocaleFromCode(code));
  return locales;
}

QList<QLocale> posSupportedQLocales() {
  QList<QLocale> locales;
  // Derived from posSupportedLocales, so equal indexes mean the same language.
  for (const PosLocale& locale : posSupportedLocales()) locales.append(locale.toQLocale());
  return locales;
}

}  // namespace pos
