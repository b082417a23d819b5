// The local sales screens' text table: the language each terminal code picks, the refusal of
// keys the table does not hold, and the shape every entry must keep in all four languages.
#include "apps/pos/features/cashier/application/original_business_messages.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Pins the text table through its two entry points: originalBusinessText, which turns a language
// and a key into one text, and originalBusinessTextKeys, which lists the keys. Exact wording is
// compared for a sample of pairs, and near-miss keys must throw PosArgumentError. The last test
// then walks the whole key list, so a new entry gets its shape checks without being named here.
// The tests share no state and can run in any order.
TEST(OriginalBusinessText, EachLanguagePicksItsOwnText) {
  struct Case {
    const char* lang;
    const char* key;
    // UTF-16, because expected texts hold characters outside Latin-1, such as Chinese and the
    // ellipsis; the codes and keys are plain ASCII, so fromLatin1 is enough for them.
    const char16_t* text;
  };
  // Two fallbacks differ here: fr, de, it and pt-BR get the English text, while the unknown xx
  // gets the Spanish one. zh-Hant must give the same text as zh-TW.
  const Case cases[] = {
      {"en", "entry", u"Local sales"},
      {"es", "entry", u"Ventas locales"},
      {"zh-CN", "entry", u"本机营业"},
      {"zh-TW", "entry", u"本機營業"},
      {"zh-Hant", "entry", u"本機營業"},
      {"fr", "empty", u"No local orders"},
      {"de", "empty", u"No local orders"},
      {"pt-BR", "empty", u"No local orders"},
      // A code the terminal does not know is read as Spanish, as by every other lookup.
      {"xx", "empty", u"No hay pedidos locales"},
      {"en", "review",
       u"The operation is unconfirmed. Keep its original records and check again; do not collect "
       u"twice or create another order."},
      {"it", "pricing_hint",
       u"Only before payment and preparation. This terminal’s current limits apply; this action "
       u"cannot approve an exception."},
      {"en", "refund_quoting", u"Checking original records and refund amounts…"},
      {"es", "refund_quoting",
       u"Comprobando los registros originales y los importes de reembolso…"},
      {"en", "pricing_gift_limits",
       u"Minimum item subtotal {minimum}; gift limit {amount} and at most {rate} of the item "
       u"subtotal."},
      // The supervisor's cash delivery dialog shows these state lines.
      {"en", "delivery_legacy",
       u"This historical refund has no cash delivery evidence. Check it manually; do not hand "
       u"over cash again based on this record."},
      {"es", "delivery_not_started",
       u"Reembolso registrado; la entrega de efectivo no ha comenzado."},
      {"zh-CN", "delivery_unknown", u"交付未确认。不要再次交付现金；请检查原始操作。"},
      {"zh-TW", "delivery_confirmed", u"此現金金額已確認全部退還。"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(originalBusinessText(QString::fromLatin1(c.lang), QString::fromLatin1(c.key)),
              QStringView(c.text).toString())
        << c.lang << " " << c.key;
}

TEST(OriginalBusinessText, AKeyOutsideTheTableIsRefused) {
  // The match must be exact, with no trimming, case folding or prefix search: "delivery" is
  // refused although "delivery_legacy" is a key.
  for (const char* key : {"Entry", "", "entry ", " entry", "entry_", "delivery", "nope"}) {
    try {
      originalBusinessText(QStringLiteral("en"), QString::fromLatin1(key));
      // Reached only if the lookup returned; the failure is recorded and the remaining keys still
      // run.
      ADD_FAILURE() << "'" << key << "' gave a text";
    } catch (const PosArgumentError& error) {
      // The message names the offending argument, not the value that was passed.
      EXPECT_EQ(error.message(), QStringLiteral("key")) << key;
    }
  }
}

TEST(OriginalBusinessText, EveryEntryHoldsFourTextsOfTheSameShape) {
  const QStringList& keys = originalBusinessTextKeys();
  // Adding or removing an entry means changing this count.
  EXPECT_EQ(keys.size(), 113);
  // A repeated key would shrink the set: 113 keys with one duplicate leave 112.
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(keys.first(), QStringLiteral("entry"));
  EXPECT_EQ(keys.last(), QStringLiteral("context"));
  const QRegularExpression snakeCase(QStringLiteral("^[a-z]+(_[a-z]+)*$"));
  const QRegularExpression placeholder(QStringLiteral("\\{[a-z]+\\}"));
  // Chinese texts need full-width marks such as 。 and ；. Braces are not in this class, so
  // {minimum} passes.
  const QRegularExpression halfWidth(QStringLiteral("[,.;:?!()/]"));
  const QStringList giftPlaceholders = {QStringLiteral("{minimum}"), QStringLiteral("{amount}"),
                                        QStringLiteral("{rate}")};
  for (const QString& key : keys) {
    const std::string name = key.toStdString();
    EXPECT_TRUE(snakeCase.match(key).hasMatch()) << name;
    const QString en = originalBusinessText(QStringLiteral("en"), key);
    const QString es = originalBusinessText(QStringLiteral("es"), key);
    const QString zhCN = originalBusinessText(QStringLiteral("zh-CN"), key);
    const QString zhTW = originalBusinessText(QStringLiteral("zh-TW"), key);
    for (const QString& text : {en, es, zhCN, zhTW}) {
      EXPECT_FALSE(text.trimmed().isEmpty()) << name;
      QStringList found;
      for (const auto& match : placeholder.globalMatch(text)) found << match.captured();
      // Lists are compared, so order and repetition count: a translation putting {rate} before
      // {amount} fails.
      EXPECT_EQ(found,
                key == QLatin1String("pricing_gift_limits") ? giftPlaceholders : QStringList())
          << name << ": " << text.toStdString();
    }
    // An entry spelled alike in English and Spanish fails too, even if it is a correct
    // translation.
    EXPECT_NE(es, en) << name << " has no Spanish text";
    for (const QString& chinese : {zhCN, zhTW})
      EXPECT_FALSE(chinese.contains(halfWidth)) << name << ": " << chinese.toStdString();
    for (const char* other : {"fr", "de", "it", "pt"})
      EXPECT_EQ(originalBusinessText(QString::fromLatin1(other), key), en) << name << " " << other;
  }
  // One key is enough to show that the two Chinese variants are not served from the same text.
  EXPECT_NE(originalBusinessText(QStringLiteral("zh-CN"), QStringLiteral("entry")),
            originalBusinessText(QStringLiteral("zh-TW"), QStringLiteral("entry")));
}

}  // namespace
}  // namespace pos
