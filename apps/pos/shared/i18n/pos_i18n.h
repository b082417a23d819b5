// The terminal's languages and the text lookup.
#pragma once

#include <QAnyStringView>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>

namespace pos {

inline constexpr int kPosLanguageCount = 31;

// The 31 language codes, Spanish first; this order is used wherever languages are listed.
const QStringList& posLanguageCodes();

// One of the 31 codes for any locale text; anything unknown becomes "es".
QString normalizePOSLocale(QStringView localeText);

// A name the menu or the service gives in several languages, by language key.
using PosNameTranslations = QHash<QString, QString>;

// The keys such a name is looked up by for `langCode`, in order: the code, the code with "_"
// for "-", "zh" for zh-CN, "zh-Hant" for zh-TW, the language alone.
QStringList posTranslationKeys(QStringView langCode);
// The first of those keys' texts that is not blank, trimmed; else `name`.
QString posLocalizedName(const QString& name, const PosNameTranslations& translations,
                         QStringView langCode);

// A locale as the toolkit names it: language, optional script and country codes.
// Withdrawn ISO codes are replaced on construction (in -> id, iw -> he, BU -> MM ...).
struct PosLocale {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  static PosLocale make(const QString& language, const QString& script = {},
                        const QString& country = {});
  // Qt knows Norwegian only as Bokmål ("nb"); the terminal's code for it is "no".
  static PosLocale fromQLocale(const QLocale& locale);
  QLocale toQLocale() const;
  // "zh_Hant", "pt_BR", "es".
  QString name() const;

  friend bool operator==(const PosLocale&, const PosLocale&) = default;
};

// zh-CN -> zh; zh-TW -> zh with script Hant; otherwise the normalised code alone.
PosLocale posLocaleFromCode(QStringView code);

// The language code of a toolkit locale (the rule behind posLangCodeOf).
QString posLangCodeOfLocale(const PosLocale& locale);

// One `{name}` placeholder argument. The name is a view: pass a literal or a
// text that outlives the call.
struct PosTextArg {
  QAnyStringView name;
  QString value;

  PosTextArg(QAnyStringView argName, QString argValue)
      : name(argName), value(std::move(argValue)) {}
  PosTextArg(QAnyStringView argName, const char* argValue)
      : name(argName), value(QString::fromUtf8(argValue)) {}
  template <typename N,
            std::enable_if_t<
                std::is_integral_v<N> && !std::is_same_v<N, bool> && std::is_signed_v<N>, int> = 0>
  PosTextArg(QAnyStringView argName, N number)
      : name(argName), value(QString::number(static_cast<qlonglong>(number))) {}
  template <typename N, std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, bool> &&
                                             std::is_unsigned_v<N>,
                                         int> = 0>
  PosTextArg(QAnyStringView argName, N number)
      : name(argName), value(QString::number(static_cast<qulonglong>(number))) {}
  PosTextArg(QAnyStringView argName, double number)
      : name(argName), value(QString::number(number, 'g', QLocale::FloatingPointShortest)) {}
};

// The text of `key` in a language: the supplementary tables first (the language,
// then English), then the main table of the language, English, Simplified
// Chinese, and finally the key itself. Arguments replace "{name}" in their order.
QString posT(QAnyStringView langCode, QAnyStringView key,
             std::initializer_list<PosTextArg> args = {});
QString posT(QAnyStringView langCode, QAnyStringView key, std::span<const PosTextArg> args);

// Inline texts given by a screen. Absent texts fall back as the lookup does.
struct PosAdhocTexts {
  std::optional<QString> fr = std::nullopt;
  std::optional<QString> de = std::nullopt;
  std::optional<QString> it = std::nullopt;
  std::optional<QString> pt = std::nullopt;
  std::optional<QString> zhTW = std::nullopt;
};
QString posAdhocTextForLang(QStringView langCode, const QString& en, const QString& es,
                            const QString& zhCN, const PosAdhocTexts& others = {});

// "From {price}" in the language.
QString posFromPrice(QStringView langCode, const QString& price);

// Replaces every "{name}" of each argument in turn (plain text, in the arguments' order).
QString posSubstitute(const QString& text, std::span<const PosTextArg> args);

namespace detail {
// Builds a fresh copy of the process-wide text index and returns its key count;
// only for measuring the cost of first use.
int posBuildTextIndexCopy();
}  // namespace detail

}  // namespace pos
