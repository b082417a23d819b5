// Every language file against the English one, read straight from the source
// tree, and the compiled tables against the files.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

const char* const kTables[] = {"main",         "fiscal_setup",
                               "fiscal_spain", "order.reject_confirmation",
                               "history",      "bill_adjustment"};

bool coversTable(const QString& lang, const std::string& table) {
  if (table == "fiscal_setup" || table == "bill_adjustment") {
    return lang == "en" || lang == "es" || lang == "zh-CN" || lang == "zh-TW";
  }
  return true;
}

ordered_json readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
  return ordered_json::parse(file.readAll().toStdString());
}

QSet<QString> placeholdersOf(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z_]+)\\}"));
  QSet<QString> names;
  for (auto it = pattern.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
  return names;
}

QString text(const ordered_json& value) { return QString::fromStdString(value.get<std::string>()); }

class L10nFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    english_ = new ordered_json(readFile(QStringLiteral(POS_L10N_DIR "/en.json")));
  }
  static void TearDownTestSuite() { delete english_; }
  static QStringList languageFiles() {
    return QDir(QStringLiteral(POS_L10N_DIR)).entryList({"*.json"}, QDir::Files, QDir::Name);
  }
  static ordered_json* english_;
};
ordered_json* L10nFiles::english_ = nullptr;

TEST_F(L10nFiles, EnglishHoldsEveryKeyOnce) {
  const std::pair<const char*, size_t> counts[] = {
      {"main", 554},  {"fiscal_setup", 30},   {"fiscal_spain", 8}, {"order.reject_confirmation", 1},
      {"history", 8}, {"bill_adjustment", 40}};
  QSet<QString> all;
  for (const auto& [table, count] : counts) {
    ASSERT_TRUE(english_->contains(table)) << table;
    EXPECT_EQ(english_->at(table).size(), count) << table;
    for (const auto& [key, value] : english_->at(table).items()) {
      EXPECT_FALSE(all.contains(QString::fromStdString(key))) << "key in two tables: " << key;
      all.insert(QString::fromStdString(key));
    }
  }
  EXPECT_EQ(all.size(), 554 + 87);
}

TEST_F(L10nFiles, EveryLanguageCoversItsTablesWithTheEnglishPlaceholders) {
  const QStringList files = languageFiles();
  for (const QString& name : files) {
    const QString lang = name.chopped(5);
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(posLanguageCodes().contains(lang)) << "not a terminal language";
    const ordered_json file = readFile(QStringLiteral(POS_L10N_DIR "/") + name);
    ASSERT_TRUE(file.is_object());
    for (const auto& [table, unused] : file.items()) {
      EXPECT_TRUE(std::find(std::begin(kTables), std::end(kTables), table) != std::end(kTables) &&
                  coversTable(lang, table))
          << "unexpected table " << table;
    }
    for (const char* table : kTables) {
      if (!coversTable(lang, table)) continue;
      ASSERT_TRUE(file.contains(table)) << "missing table " << table;
      const ordered_json& mine = file.at(table);
      const ordered_json& english = english_->at(table);
      EXPECT_EQ(mine.size(), english.size()) << table;
      for (const auto& [key, englishText] : english.items()) {
        ASSERT_TRUE(mine.contains(key)) << "missing key " << key;
        ASSERT_TRUE(mine.at(key).is_string()) << key;
        const QString translated = text(mine.at(key));
        EXPECT_FALSE(translated.trimmed().isEmpty()) << "empty text " << key;
        EXPECT_EQ(placeholdersOf(translated), placeholdersOf(text(englishText)))
            << "placeholders of " << key;
        // What the terminal shows is what the file says.
        EXPECT_EQ(posT(lang, QString::fromStdString(key)), translated) << key;
      }
    }
  }
}

TEST_F(L10nFiles, AllLanguagesArePresent) {
  const QStringList files = languageFiles();
  for (const QString& code : posLanguageCodes()) {
    EXPECT_TRUE(files.contains(code + ".json")) << code.toStdString();
  }
  EXPECT_EQ(files.size(), 31);
}

TEST_F(L10nFiles, EveryKeyAnswersInEveryLanguage) {
  for (const QString& lang : posLanguageCodes()) {
    for (const char* table : kTables) {
      for (const auto& [key, englishText] : english_->at(table).items()) {
        const QString shown = posT(lang, QString::fromStdString(key));
        ASSERT_FALSE(shown.isEmpty()) << lang.toStdString() << " " << key;
        ASSERT_NE(shown, QString::fromStdString(key)) << lang.toStdString() << " " << key;
      }
    }
  }
}

}  // namespace
}  // namespace pos
