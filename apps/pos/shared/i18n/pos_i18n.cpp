/*
 * Resolves language codes, looks texts up in the l10n tables and fills in their placeholders. A
 * language is handled inside as an index into kCodes, which also selects its row in the text index
 * and its entry in posFromPrice. posT joins the steps: language index, key lookup with fallbacks,
 * then posSubstitute. The text index is built once, on the first lookup, and is read-only from
 * then on. PosLocale and its helpers translate between these codes and the toolkit's locales.
 */
#include "apps/pos/shared/i18n/pos_i18n.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <vector>

#include "apps/pos/l10n/pos_l10n_tables.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// The position is the language's identity in this code: the constants below, the rows of
// TextIndex::texts and the list in posFromPrice follow the same order, so moving or inserting a
// code means changing them together.
constexpr std::array<QLatin1StringView, kPosLanguageCount> kCodes = {
    QLatin1StringView("es"),    QLatin1StringView("en"),  QLatin1StringView("zh-CN"),
    QLatin1StringView("zh-TW"), QLatin1StringView("fr"),  QLatin1StringView("de"),
    QLatin1StringView("it"),    QLatin1StringView("pt"),  QLatin1StringView("ca"),
    QLatin1StringView("nl"),    QLatin1StringView("ru"),  QLatin1StringView("ar"),
    QLatin1StringView("ja"),    QLatin1StringView("ko"),  QLatin1StringView("uk"),
    QLatin1StringView("ro"),    QLatin1StringView("pl"),  QLatin1StringView("tr"),
    QLatin1StringView("el"),    QLatin1StringView("cs"),  QLatin1StringView("sv"),
    QLatin1StringView("da"),    QLatin1StringView("no"),  QLatin1StringView("fi"),
    QLatin1StringView("hi"),    QLatin1StringView("th"),  QLatin1StringView("id"),
    QLatin1StringView("ms"),    QLatin1StringView("fil"), QLatin1StringView("mi"),
    QLatin1StringView("vi")};

constexpr int kEs = 0;
constexpr int kEn = 1;
constexpr int kZhCN = 2;
constexpr int kZhTW = 3;
constexpr int kId = 26;
constexpr int kFil = 28;
// Catches a shift of the list by code length: index 26 must hold a two-letter code and index 28 a
// three-letter one.
static_assert(kCodes[kId].size() == 2 && kCodes[kFil].size() == 3);

// The comparison is case-sensitive and takes the whole text: "zh-CN" gives 2, "zh-cn" gives -1.
int exactCodeIndex(QStringView text) {
  for (int i = 0; i < kPosLanguageCount; ++i) {
    if (text == kCodes[i]) return i;
  }
  return -1;
}

// Handles what exactCodeIndex rejects. Special spellings go first, because the general rule at the
// end compares just the part before the first "-" or "_". So "pt_BR" is cut to "pt" and gives 7,
// and an empty text finds no code and gives Spanish.
int normalizedIndex(QStringView localeText) {
  const QString trimmed = posTrim(localeText.toString());
  if (trimmed == u"zh") return kZhCN;
  const QString lower = trimmed.toLower();
  if (lower == u"zh-cn") return kZhCN;
  if (lower == u"zh-tw" || lower == u"zh-hant") return kZhTW;
  // The separator test keeps longer words out: "in-ID" matches the prefix "in", but "int" does
  // not.
  auto isOrStarts = [&lower](QLatin1StringView prefix) {
    return lower == prefix || (lower.startsWith(prefix) && lower.size() > prefix.size() &&
                               (lower[prefix.size()] == u'-' || lower[prefix.size()] == u'_'));
  };
  if (isOrStarts(QLatin1StringView("in")) || isOrStarts(QLatin1StringView("id"))) {
    return kId;
  }
  if (isOrStarts(QLatin1StringView("tl"))) return kFil;
  qsizetype cut = trimmed.size();
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == u'-' || trimmed[i] == u'_') {
      cut = i;
      break;
    }
  }
  const int index = exactCodeIndex(trimmed.left(cut).toLower());
  return index >= 0 ? index : kEs;
}

// Calls `f` with a UTF-16 view of `text`, converting short ASCII texts on the stack.
template <typename F>
decltype(auto) withUtf16(QAnyStringView text, F&& f) {
  // The visitor receives a UTF-16, Latin-1 or UTF-8 view. In both 8-bit forms an ASCII byte equals
  // its UTF-16 unit, so widening byte by byte is enough; a longer text or one with other bytes
  // goes through a QString. The view passed to `f` may point into a local buffer, so `f` must not
  // return or keep it.
  return text.visit([&f](auto v) {
    if constexpr (std::is_same_v<decltype(v), QStringView>) {
      return f(v);
    } else {
      std::array<char16_t, 128> buffer;
      if (v.size() <= qsizetype(buffer.size())) {
        bool ascii = true;
        for (qsizetype i = 0; i < v.size(); ++i) {
          const auto byte = static_cast<unsigned char>(v.data()[i]);
          if (byte >= 0x80) {
            ascii = false;
            break;
          }
          buffer[i] = byte;
        }
        if (ascii) return f(QStringView(buffer.data(), v.size()));
      }
      const QString converted = v.toString();
      return f(QStringView(converted));
    }
  });
}

// The language index of any code text; exact codes take no allocation.
int languageIndex(QAnyStringView langCode) {
  // Codes that are already normalised end at the first comparison; trimming and lower-casing,
  // which build strings, are left to the others.
  return withUtf16(langCode, [](QStringView code) {
    const int exact = exactCodeIndex(code);
    return exact >= 0 ? exact : normalizedIndex(code);
  });
}

QStringView view(const l10n::Text& text) { return QStringView(text.data, text.size); }

// Makes a QString over the table's own characters without copying them, so the table data must
// stay in place as long as such a text is in use. Changing the QString makes it copy the
// characters first.
QString rawString(const l10n::Text& text) {
  return QString::fromRawData(reinterpret_cast<const QChar*>(text.data), text.size);
}

// The tables, indexed once per process: every key of every table in one sorted
// list, and per language the text arrays of the tables it keeps.
struct TextIndex {
  struct Entry {
    QStringView key;
    int table;
    int slot;
  };
  std::vector<Entry> entries;
  // A null pointer marks a table that the language does not supply; lookup takes it as the signal
  // to try the next language.
  std::array<std::array<const l10n::Text*, l10n::kTableCount>, kPosLanguageCount> texts{};

  TextIndex() {
    for (int t = 0; t < l10n::kTableCount; ++t) {
      const l10n::Table& table = l10n::kTables[t];
      for (int k = 0; k < table.keyCount; ++k) entries.push_back({view(table.keys[k]), t, k});
    }
    // find does a binary search and needs this order. It returns a single entry, so a key has to
    // be unique across all tables.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (int f = 0; f < l10n::kLanguageFileCount; ++f) {
      const l10n::LanguageFile& file = l10n::kLanguageFiles[f];
      const int lang = exactCodeIndex(view(file.code));
      if (lang < 0) continue;  // the build tool admits only the 31 codes
      for (int t = 0; t < l10n::kTableCount; ++t) texts[lang][t] = file.texts[t];
    }
  }

  const Entry* find(QStringView key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, QStringView k) { return e.key < k; });
    if (it == entries.end() || it->key != key) return nullptr;
    return &*it;
  }

  // The slot found in the key list is applied to the language's text array, so both must run in
  // the same order. Null means the whole table is absent; an empty text in a present table is
  // returned as it is and causes no fallback.
  const l10n::Text* text(int lang, const Entry& entry) const {
    const l10n::Text* table = texts[lang][entry.table];
    return table ? &table[entry.slot] : nullptr;
  }
};

const TextIndex& textIndex() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const TextIndex index;
  return index;
}

// The entry's table decides the chain. For a French request, a supplementary key tries French and
// English, while a main-table key also tries Simplified Chinese. Null means an unknown key or no
// language with that table, and posT then shows the key.
const l10n::Text* lookup(int lang, QStringView key) {
  const TextIndex& index = textIndex();
  const TextIndex::Entry* entry = index.find(key);
  if (!entry) return nullptr;
  if (entry->table != l10n::kMainTable) {
    if (const l10n::Text* t = index.text(lang, *entry)) return t;
    return index.text(kEn, *entry);
  }
  for (int candidate : {lang, kEn, kZhCN}) {
    if (const l10n::Text* t = index.text(candidate, *entry)) return t;
  }
  return nullptr;
}

bool isAsciiLetterOrUnderscore(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isPlainName(QAnyStringView name) {
  if (name.size() == 0) return false;
  return withUtf16(name, [](QStringView n) {
    return std::all_of(n.begin(), n.end(), isAsciiLetterOrUnderscore);
  });
}

// Taking the first match agrees with replacing in turn, where the first argument of a name uses up
// its placeholders and a later duplicate finds none.
const PosTextArg* firstArgNamed(std::span<const PosTextArg> args, QStringView name) {
  for (const PosTextArg& arg : args) {
    if (QAnyStringView::equal(arg.name, name)) return &arg;
  }
  return nullptr;
}

// Later arguments also see the values put in by earlier ones. With a = "{b}" and then b = "x",
// "{a}" becomes "{b}" and then "x"; with the arguments swapped it stays "{b}".
QString sequentialSubstitute(QString text, std::span<const PosTextArg> args) {
  for (const PosTextArg& arg : args) {
    const QString needle = u'{' + arg.name.toString() + u'}';
    text.replace(needle, arg.value);
  }
  return text;
}

}  // namespace

const QStringList& posLanguageCodes() {
  static const QStringList codes = [] {
    QStringList list;
    for (QLatin1StringView code : kCodes) list.append(QString(code));
    return list;
  }();
  return codes;
}

QStringList posTranslationKeys(QStringView langCode) {
  const QString code = normalizePOSLocale(langCode);
  QStringList keys{code, QString(code).replace(QLatin1Char('-'), QLatin1Char('_'))};
  if (code == QLatin1String("zh-CN")) keys.append(QStringLiteral("zh"));
  if (code == QLatin1String("zh-TW")) keys.append(QStringLiteral("zh-Hant"));
  keys.append(code.section(QLatin1Char('-'), 0, 0));
  // Keeps the first of equal keys, so the order of preference survives. "es" yields one key, and
  // zh-TW yields zh-TW, zh_TW, zh-Hant, zh.
  keys.removeDuplicates();
  return keys;
}

QString posLocalizedName(const QString& name, const PosNameTranslations& translations,
                         QStringView langCode) {
  if (translations.isEmpty()) return name;
  for (const QString& key : posTranslationKeys(langCode)) {
    // A translation of nothing but white space counts as missing, so the search goes on to the
    // next key. The fallback `name` is returned untrimmed.
    const QString text = posTrim(translations.value(key));
    if (!text.isEmpty()) return text;
  }
  return name;
}

QString normalizePOSLocale(QStringView localeText) {
  return QString(kCodes[normalizedIndex(localeText)]);
}

PosLocale PosLocale::make(const QString& language, const QString& script, const QString& country) {
  static const QHash<QString, QString> withdrawnLanguages = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  static const QHash<QString, QString> withdrawnCountries = {
      {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  PosLocale locale;
  // The second argument of value() is the default, so a code that is not listed passes through
  // unchanged.
  locale.languageCode = withdrawnLanguages.value(language, language);
  locale.scriptCode = script;
  locale.countryCode = withdrawnCountries.value(country, country);
  return locale;
}

PosLocale PosLocale::fromQLocale(const QLocale& locale) {
  QString language = locale.language() == QLocale::NorwegianBokmal
                         ? QStringLiteral("no")
                         : QLocale::languageToCode(locale.language());
  // Qt's "any" values become empty strings, which name() leaves out.
  const QString script =
      locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
  const QString country = locale.territory() == QLocale::AnyTerritory
                              ? QString()
                              : QLocale::territoryToCode(locale.territory());
  return make(language, script, country);
}

QString PosLocale::name() const {
  QString out = languageCode;
  if (!scriptCode.isEmpty()) out += u'_' + scriptCode;
  if (!countryCode.isEmpty()) out += u'_' + countryCode;
  return out;
}

QLocale PosLocale::toQLocale() const { return QLocale(name()); }

PosLocale posLocaleFromCode(QStringView code) {
  const int index = normalizedIndex(code);
  // The Chinese codes name a region, while the locale tells them apart by script.
  // posLangCodeOfLocale reverses both: "zh" with Hant gives zh-TW, and plain "zh" gives zh-CN.
  if (index == kZhCN) return PosLocale::make("zh");
  if (index == kZhTW) return PosLocale::make("zh", "Hant");
  return PosLocale::make(QString(kCodes[index]));
}

QString posLangCodeOfLocale(const PosLocale& locale) {
  if (locale.languageCode == u"zh" && locale.scriptCode == u"Hant") return QString(kCodes[kZhTW]);
  QString code = locale.languageCode;
  // The country matters where normalizedIndex knows the pair, as with "zh-TW"; in "pt-BR" it is
  // cut off again.
  if (!locale.countryCode.isEmpty()) code += u'-' + locale.countryCode;
  return normalizePOSLocale(code);
}

QString posSubstitute(const QString& text, std::span<const PosTextArg> args) {
  if (args.empty() || !text.contains(u'{')) return text;
  // One pass and one allocation gives the same text as replacing argument by
  // argument as long as no value holds a brace, every name is plain and every
  // "{" of the text opens a "{name}"; otherwise replace in turn.
  bool onePass = true;
  for (const PosTextArg& arg : args) {
    if (!isPlainName(arg.name) || arg.value.contains(u'{') || arg.value.contains(u'}')) {
      onePass = false;
      break;
    }
  }
  // The first pass measures the result and checks the braces. For "Table {n}" with n = "12" it
  // counts 6 units plus 2, so 8. A placeholder without an argument counts at its full length,
  // since it stays in the text.
  qsizetype length = 0;
  bool replaced = false;
  const qsizetype n = text.size();
  for (qsizetype i = 0; onePass && i < n;) {
    if (text[i] != u'{') {
      ++length;
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    while (end < n && isAsciiLetterOrUnderscore(text[end])) ++end;
    // An empty name, an unclosed brace or another character in the name, as in "{a1}" or "{{a}}",
    // sends the whole text to sequentialSubstitute.
    if (end == i + 1 || end >= n || text[end] != u'}') {
      onePass = false;
      break;
    }
    const PosTextArg* arg = firstArgNamed(args, QStringView(text).sliced(i + 1, end - i - 1));
    length += arg ? arg->value.size() : end - i + 1;
    replaced = replaced || arg;
    i = end + 1;
  }
  if (!onePass) return sequentialSubstitute(text, args);
  if (!replaced) return text;

  // The buffer starts uninitialised, so the second pass must write exactly `length` units. It does
  // so by making the same choice for each token as the first pass.
  QString out(length, Qt::Uninitialized);
  QChar* write = out.data();
  for (qsizetype i = 0; i < n;) {
    if (text[i] != u'{') {
      *write++ = text[i++];
      continue;
    }
    // The search for "}" needs no end check, because the first pass has found a closing brace for
    // every "{".
    qsizetype end = i + 1;
    while (text[end] != u'}') ++end;
    const QStringView token = QStringView(text).sliced(i, end - i + 1);
    const PosTextArg* arg = firstArgNamed(args, token.sliced(1, token.size() - 2));
    const QStringView piece = arg ? QStringView(arg->value) : token;
    write = std::copy(piece.begin(), piece.end(), write);
    i = end + 1;
  }
  return out;
}

QString posT(QAnyStringView langCode, QAnyStringView key, std::span<const PosTextArg> args) {
  const int lang = languageIndex(langCode);
  const l10n::Text* found = withUtf16(key, [lang](QStringView k) { return lookup(lang, k); });
  return posSubstitute(found ? rawString(*found) : key.toString(), args);
}

QString posT(QAnyStringView langCode, QAnyStringView key, std::initializer_list<PosTextArg> args) {
  return posT(langCode, key, std::span<const PosTextArg>(args.begin(), args.size()));
}

namespace detail {
int posBuildTextIndexCopy() {
  // A local index instead of textIndex(), so each call pays for the full build.
  const TextIndex index;
  return int(index.entries.size());
}
}  // namespace detail

QString posAdhocTextForLang(QStringView langCode, const QString& en, const QString& es,
                            const QString& zhCN, const PosAdhocTexts& others) {
  const int lang = languageIndex(langCode);
  const QLatin1StringView code = kCodes[lang];
  if (lang == kZhCN) return zhCN;
  // Traditional Chinese falls back to the Simplified text, not to English. French, German, Italian
  // and Portuguese fall back to English, which the languages without a field of their own receive
  // directly.
  if (lang == kZhTW) return others.zhTW.value_or(zhCN);
  if (lang == kEs) return es;
  if (code == QLatin1StringView("fr")) return others.fr.value_or(en);
  if (code == QLatin1StringView("de")) return others.de.value_or(en);
  if (code == QLatin1StringView("it")) return others.it.value_or(en);
  if (code == QLatin1StringView("pt")) return others.pt.value_or(en);
  return en;
}

QString posFromPrice(QStringView langCode, const QString& price) {
  // One text per language in the order of kCodes. The placeholder stands first or last as the
  // language needs, so the price is put in by replacement and not appended.
  static const std::array<const char16_t*, kPosLanguageCount> texts = {
      u"Desde {price}",       u"From {price}",     u"{price} 起",    u"{price} 起",
      u"À partir de {price}", u"Ab {price}",       u"Da {price}",    u"A partir de {price}",
      u"Des de {price}",      u"Vanaf {price}",    u"От {price}",    u"ابتداءً من {price}",
      u"{price}〜",           u"{price}부터",      u"Від {price}",   u"De la {price}",
      u"Od {price}",          u"{price} ve üzeri", u"Από {price}",   u"Od {price}",
      u"Från {price}",        u"Fra {price}",      u"Fra {price}",   u"Alkaen {price}",
      u"{price} से",           u"เริ่มต้น {price}",    u"Mulai {price}", u"Dari {price}",
      u"Mula {price}",        u"Mai i te {price}", u"Từ {price}"};
  QString text = QString::fromUtf16(texts[languageIndex(langCode)]);
  return text.replace(QLatin1StringView("{price}"), price);
}

}  // namespace pos
