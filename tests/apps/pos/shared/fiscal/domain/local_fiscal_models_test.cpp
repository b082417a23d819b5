// Canonical fiscal JSON, fingerprints and fiscal references against fixed vectors.
#include <QRandomGenerator>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Expected outcomes hold the error's type and its message in one string, in the form raised()
// hands back, so a change of either breaks the comparison. A call that raises nothing is reported
// as "no error".
const QString kNesting = QStringLiteral("PosStateError: Fiscal snapshot nesting exceeds budget");
// Stands for more than real numbers: binary values and strings or keys that are not well-formed
// UTF-8 are expected to raise this same message.
const QString kModelsInteger =
    QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
const QString kModelsBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

// Leaving the budget out tests the default limit, which lies below the 5 MiB text used further
// down. Tests with larger texts therefore pass a budget of their own.
std::string modelsCanonical(const Json& value, qint64 budget = kFiscalDefaultBudget) {
  return fiscalCanonicalJsonUtf8(value, budget);
}

// The innermost 1 is not counted as a level: 0 levels give the plain number, 2 give [[1]]. The
// limit lies between 12, which is written, and 13, which is refused.
Json nestedLists(int levels) {
  Json value = 1;
  for (int i = 0; i < levels; ++i) value = Json::array({value});
  return value;
}

TEST(FiscalCanonicalJson, WritesTheCanonicalForm) {
  struct Case {
    const char* name;
    Json input;
    std::string expected;
  };
  // The large integers would expose a detour through a double: -9007199254740993 is one beyond
  // -2^53 and has no exact double. The string of four control characters is built with an explicit
  // length, since it starts with a NUL at which a plain literal would end.
  const Case cases[] = {
      {"keys sorted at every level", parsed(R"({"b":1,"a":{"d":1,"c":2}})"),
       R"({"a":{"c":2,"d":1},"b":1})"},
      {"lists keep their order, their objects are sorted",
       parsed(R"({"l":[{"z":1,"y":2},3,{"b":true,"a":null}]})"),
       R"({"l":[{"y":2,"z":1},3,{"a":null,"b":true}]})"},
      {"upper case before lower case", parsed(R"({"a":1,"B":2})"), R"({"B":2,"a":1})"},
      {"empty object", Json::object(), "{}"},
      {"empty list", Json::array(), "[]"},
      {"lone string", Json("text"), R"("text")"},
      {"integer two", Json(2), "2"},
      {"negative and large integers", Json::array({-9007199254740993LL, INT64_MAX, INT64_MIN}),
       "[-9007199254740993,9223372036854775807,-9223372036854775808]"},
      {"unsigned within 63 bits", Json(static_cast<std::uint64_t>(INT64_MAX)),
       "9223372036854775807"},
      {"booleans and null", Json::array({true, false, nullptr}), "[true,false,null]"},
      {"line feed and U+001F", Json("a\nb\x1f"), R"("a\nb\u001f")"},
      {"the named escapes", Json("\b\t\n\f\r\"\\"), R"("\b\t\n\f\r\"\\")"},
      {"other controls in lower-case hex", Json(std::string("\x00\x01\x0b\x1a", 4)),
       R"("\u0000\u0001\u000b\u001a")"},
      {"e-acute, euro sign and solidus unescaped", Json("\xc3\xa9\xe2\x82\xac/"),
       "\"\xc3\xa9\xe2\x82\xac/\""},
      {"delete and non-BMP unescaped", Json("\x7f\xf0\x9f\x98\x80"), "\"\x7f\xf0\x9f\x98\x80\""},
      {"twelve nested lists", nestedLists(12), "[[[[[[[[[[[[1]]]]]]]]]]]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelsCanonical(c.input), c.expected);
    // The QString form has to carry the same text as the UTF-8 form, so one expected value serves
    // both functions.
    EXPECT_EQ(fiscalCanonicalJson(c.input), QString::fromStdString(c.expected));
  }
}

TEST(FiscalCanonicalJson, RefusesWhatIsNotCanonical) {
  struct Case {
    const char* name;
    Json input;
    QString expected;
  };
  // What counts for a number is how it is held, not its value: 2.0 is refused although it equals
  // 2, and an unsigned value is refused from 2^63 on. Malformed strings are refused rather than
  // repaired, in keys as well as in values; the key here is the euro sign without its last byte.
  const Case cases[] = {
      {"thirteen nested lists", nestedLists(13), kNesting},
      {"thirteen nested objects",
       [] {
         // A braced pair whose first element is a string becomes an object, so each turn wraps the
         // value in one more object. Thirteen turns show that objects count towards the nesting
         // limit just as lists do.
         Json value = 1;
         for (int i = 0; i < 13; ++i) value = Json{{"k", value}};
         return value;
       }(),
       kNesting},
      {"one and a half", Json::array({1.5}), kModelsInteger},
      {"two held as a real number", Json{{"amount", 2.0}}, kModelsInteger},
      {"unsigned above 2^63 - 1", Json(static_cast<std::uint64_t>(INT64_MAX) + 1), kModelsInteger},
      {"a real number nested deep", parsed(R"({"a":[{"b":[0.5]}]})"), kModelsInteger},
      {"binary", Json::binary({1, 2}), kModelsInteger},
      {"bytes that are not UTF-8", Json(std::string("\xff")), kModelsInteger},
      {"an overlong form", Json(std::string("\xc0\xaf")), kModelsInteger},
      {"a key that is not UTF-8", Json{{std::string("\xe2\x82"), 1}}, kModelsInteger},
      {"a surrogate pair split in two", Json(std::string("\xed\xa0\xbd\xed\xb8\x80")),
       kModelsInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { modelsCanonical(c.input); }), c.expected);
    // The fingerprint must fail with the same error as the writer, so a value without a canonical
    // form gets no digest either.
    EXPECT_EQ(raised([&] { fiscalSnapshotFingerprint(c.input); }), c.expected);
  }
}

// The walk reaches the deepest values before the text's size is looked at.
TEST(FiscalCanonicalJson, ValueErrorsComeBeforeTheBudget) {
  // Both faults are present at once: the 100 letters under "a" already exceed 10 bytes, and 1.5
  // sits under "b", which is written later. A writer that checked its size while appending would
  // report the budget first and fail here.
  const Json value{{"a", std::string(100, 'x')}, {"b", 1.5}};
  EXPECT_EQ(raised([&] { modelsCanonical(value, 10); }), kModelsInteger);
  // Thirteen lists around a 1 make 27 bytes, far over the budget of 2, and still the nesting error
  // has to win.
  EXPECT_EQ(raised([&] { modelsCanonical(nestedLists(13), 2); }), kNesting);
}

TEST(FiscalCanonicalJson, BudgetCountsUtf8BytesOfTheFinishedText) {
  // "€" is 3 bytes: ["€"] is 7 bytes.
  const Json euro = Json::array({"\xe2\x82\xac"});
  // The budget is inclusive: a text of exactly 7 bytes passes and a limit of 6 refuses it.
  // Counting characters instead would give 5 and let the text through at 6.
  EXPECT_EQ(modelsCanonical(euro, 7), "[\"\xe2\x82\xac\"]");
  EXPECT_EQ(raised([&] { modelsCanonical(euro, 6); }), kModelsBudget);
  EXPECT_EQ(raised([&] { fiscalSnapshotFingerprint(euro, 6); }), kModelsBudget);
  // Escapes count as written: "\n" is two bytes.
  EXPECT_EQ(modelsCanonical(Json("\n"), 4), R"("\n")");
  // The finished text is a quote, a reverse solidus, the letter n and a quote, so 4 bytes are
  // needed although the value itself is a single character.
  EXPECT_EQ(raised([&] { modelsCanonical(Json("\n"), 3); }), kModelsBudget);
  // No cap of its own: callers pass up to 8 MiB.
  const Json large = Json(std::string(5 * 1024 * 1024, 'a'));
  // The two extra bytes are the quotes around the string. The same value is then refused under the
  // default budget, so the limit comes from the argument and not from the writer.
  EXPECT_EQ(modelsCanonical(large, 8 * 1024 * 1024).size(), 5u * 1024 * 1024 + 2);
  EXPECT_EQ(raised([&] { modelsCanonical(large); }), kModelsBudget);
}

TEST(FiscalCanonicalJson, FingerprintIsSha256OfTheText) {
  EXPECT_EQ(fiscalSnapshotFingerprint(Json::object()),
            QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
  // The input has its keys in the order b, a, while the hashed text has them sorted. Two snapshots
  // that differ only in key order therefore share a fingerprint.
  EXPECT_EQ(fiscalSnapshotFingerprint(parsed(R"({"b":1,"a":2})")),
            fiscalSha256Hex(R"({"a":2,"b":1})"));
  EXPECT_EQ(fiscalSha256Hex(""),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// A text from the application may hold an unpaired surrogate; it is kept and written escaped.
TEST(FiscalCanonicalJson, UnpairedSurrogatesAreEscaped) {
  QString lone = QStringLiteral("a");
  lone += QChar(0xD800);
  lone += QStringLiteral("b");
  lone += QChar(0xDFFF);
  EXPECT_EQ(modelsCanonical(Json(fiscalUtf8(lone))), R"("a\ud800b\udfff")");
  // The bytes from fiscalUtf8 must still carry the unpaired units, so that fiscalText gives back
  // the very same string instead of replacement characters.
  EXPECT_EQ(fiscalText(fiscalUtf8(lone)), lone);

  // D83D followed by DE00 is the proper pair for U+1F600. It has to be joined into one four-byte
  // character and written raw, unlike the two lone units above.
  QString pair;
  pair += QChar(0xD83D);
  pair += QChar(0xDE00);
  EXPECT_EQ(fiscalUtf8(pair), "\xf0\x9f\x98\x80");
  EXPECT_EQ(modelsCanonical(Json(fiscalUtf8(pair))), "\"\xf0\x9f\x98\x80\"");
}

// A text handed over as its UTF-8 bytes is written exactly as the same text as a QString,
// whatever lies next to the eight-byte steps of the writer: quotes, reverse solidi, every control
// character, DEL, a leading byte order mark and characters of two, three and four bytes.
TEST(FiscalCanonicalJson, Utf8TextsAreWrittenAsTheirQStrings) {
  std::vector<std::string> pieces = {
      "a", "\"", "\\", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf",
      "/", "<"};
  // The count-and-character constructor is what lets the NUL in as a piece of length one. A
  // conversion from a C string would add an empty piece instead.
  for (int c = 0; c < 0x20; ++c) pieces.emplace_back(1, static_cast<char>(c));
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  QRandomGenerator random(125);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 39 pieces are joined, so the empty text can come up as well. Runs of 0 to 11
    // letters shift the special characters to varying offsets within an eight-byte step.
    const int length = static_cast<int>(random.bounded(40));
    for (int i = 0; i < length; ++i) {
      // Mostly plain runs, so that whole words without an escape come up too.
      text += random.bounded(3) == 0 ? pieces[random.bounded(static_cast<quint32>(pieces.size()))]
                                     : std::string(random.bounded(12), 'x');
    }
    SCOPED_TRACE(text);
    // Each piece is a whole character or plain ASCII, so any joining of them stays well-formed.
    // The check confirms this before the byte writer is given the text.
    ASSERT_TRUE(isFiscalStrictUtf8(text));
    // Both buffers start with a brace, so a writer that replaced its output instead of appending
    // to it would show up in the comparison.
    std::string fromBytes = "{";
    std::string fromText = "{";
    appendFiscalCanonicalUtf8(fromBytes, text);
    appendFiscalCanonicalString(fromText, posTextFromUtf8(text));
    ASSERT_EQ(fromBytes, fromText);
  }
}

// Well-formed UTF-8 is exactly what comes back unchanged through a QString.
TEST(FiscalCanonicalJson, StrictUtf8IsWhatAQStringKeeps) {
  // The valid side reaches U+10FFFF, the last code point, and includes the noncharacter U+FFFF and
  // an embedded NUL. Some literals are split in two because a hex escape takes in as many hex
  // digits as follow: without the split, the letter a after \xbf would become part of the escape.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii, longer than eight bytes", true},
      {"\xef\xbb\xbf"
       "a",
       true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbf", true},
      {std::string("a\0b", 3), true},
      {"\xff", false},
      {"abcdefgh\x80", false},      // a lone continuation byte after a whole word
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\x80", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\xf0\x9f\x98"
       "abcdefgh",
       false},  // cut short before a word
  };
  for (const auto& [bytes, strict] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(isFiscalStrictUtf8(bytes), strict);
    // Decoding and encoding again is the yardstick: malformed bytes come back changed, well-formed
    // ones do not. It ties the strict check to what a QString can really hold, beyond the fixed
    // answers of the table.
    EXPECT_EQ(posTextFromUtf8(bytes).toUtf8() == QByteArray::fromStdString(bytes), strict);
  }
}

// Builds a key of one to four characters from five equally likely bands. Keys may repeat, so
// callers have to cope with duplicates, and two surrogates drawn next to each other may happen to
// form a valid pair.
QString randomKey(QRandomGenerator& random) {
  QString key;
  const int length = 1 + static_cast<int>(random.bounded(4));
  for (int i = 0; i < length; ++i) {
    const quint32 band = random.bounded(5);
    char32_t cp = 0;
    if (band == 0) cp = 0x20 + random.bounded(0x5F);           // printable ASCII
    if (cp == u'"' || cp == u'\\') cp = u'a';                  // keeps the scan below simple
    // This band and the next one are where the sort orders part. U+E000 is the code unit E000,
    // while U+10000 starts with D800, so UTF-16 order puts U+10000 first and UTF-8 byte order puts
    // it last.
    if (band == 1) cp = 0xE000 + random.bounded(0x2000);       // above the surrogates
    if (band == 2) cp = 0x10000 + random.bounded(0x100000);    // other planes
    if (band == 3) cp = 0x80 + random.bounded(0xD800 - 0x80);  // rest of the BMP
    if (band == 4) cp = random.bounded(2) ? 0xD800 + random.bounded(0x800) : 0x1F600;  // lone
    // A QString holds 16-bit units, so a character beyond the BMP goes in as two of them. The
    // other branch also takes the lone surrogates, which fit one unit as they are.
    if (cp >= 0x10000) {
      key += QChar(QChar::highSurrogate(cp));
      key += QChar(QChar::lowSurrogate(cp));
    } else {
      key += QChar(static_cast<char16_t>(cp));
    }
  }
  return key;
}

// Keys from all of Unicode come out in the order QString gives them (UTF-16 code units).
TEST(FiscalCanonicalJson, KeysSortByUtf16CodeUnits) {
  QRandomGenerator random(67);
  std::set<QString> keys;
  // The set drops repeated keys, so the loop runs until 3000 different ones are there, not for a
  // fixed number of draws.
  while (keys.size() < 3000) {
    keys.insert(randomKey(random));
  }
  Json object = Json::object();
  // Giving each key the value 0 makes each member end in the same three characters after its name,
  // which the scan below uses to find where a key stops.
  for (const QString& key : keys) object[fiscalUtf8(key)] = 0;

  // The budget leaves ample room: four characters take at most 24 bytes as escapes, and quotes,
  // colon, zero and comma add 5 less one for the last member, so 3000 keys stay under 90,000
  // bytes.
  const std::string text = modelsCanonical(object, 1 << 20);
  std::vector<QString> written;
  size_t at = 1;
  while (at < text.size() - 1) {
    // Finds the closing quote of the key. In {"a":0} the search starts at 1 and stops at 3; adding
    // 4 then steps over the quote, the colon, the zero and the comma or closing brace, to where
    // the next key would open.
    const size_t end = text.find("\":0", at);
    ASSERT_NE(end, std::string::npos);
    const std::string quoted = text.substr(at, end - at + 1);
    // Lone surrogates come back from their escapes.
    QString key;
    const std::string body = quoted.substr(1, quoted.size() - 2);
    // Decodes by hand because a JSON reader would refuse lone surrogates. An escape is six
    // characters and gives one code unit; the stretch up to the next escape is plain UTF-8. Other
    // escapes cannot occur, since randomKey yields no quote, reverse solidus or control character.
    for (size_t i = 0; i < body.size();) {
      if (body.compare(i, 2, "\\u") == 0) {
        key += QChar(static_cast<char16_t>(std::stoi(body.substr(i + 2, 4), nullptr, 16)));
        i += 6;
      } else {
        size_t j = body.find("\\u", i);
        if (j == std::string::npos) j = body.size();
        key += QString::fromUtf8(body.data() + i, static_cast<qsizetype>(j - i));
        i = j;
      }
    }
    written.push_back(key);
    at = end + 4;
  }
  std::vector<QString> expected(keys.begin(), keys.end());
  // The comparison is spelled out over code units, so the expected order does not depend on how
  // QString itself compares.
  std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                        b.utf16() + b.size());
  });
  EXPECT_EQ(written, expected);
}

// What reading a text and writing it again says of it: canonical exactly when the bytes come back.
bool readsBackCanonical(const std::string& text, qint64 budget) {
  try {
    // Reading alone is not enough: white space or unsorted keys are read without complaint and
    // show up only when the newly written text differs from the input.
    return fiscalCanonicalJsonUtf8(readFiscalJson(std::string_view(text)), budget) == text;
  } catch (const PosError&) {
    // Malformed text, a value without a canonical form and an exceeded budget arrive here as a
    // PosError and count as not canonical. An exception of another type is not caught and fails
    // the test.
    return false;
  }
}

TEST(FiscalCanonicalJson, CheckWithoutReadingAgreesWithReadingAndWriting) {
  // U+FFFF has to follow U+1F600 because the latter starts with the code unit D83D. Twelve
  // brackets pass and thirteen do not, the same limit as for the writer.
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})", true},
      {R"({"b":1,"a":2})", false},  // keys out of order
      {R"({"a":1,"a":2})", false},  // a key twice
      {R"({"a": 1})", false},       // white space
      {R"(-0)", false},
      {R"(0)", true},
      {R"(-1)", true},
      {R"(01)", false},
      {R"(1.0)", false},
      {R"(1e3)", false},
      {"9223372036854775807", true},
      {"9223372036854775808", false},  // beyond a signed 64-bit integer
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {R"("a\"b\\c\n\t\b\f\r")", true},
      {R"("\u001f\u0000")", true},
      {R"("\u000a")", false},  // has a short escape
      {R"("\u001F")", false},  // upper-case digits
      {R"("\/")", false},
      {R"("\u0041")", false},
      {R"("\ud83d\ude00")", false},  // written as its UTF-8 bytes
      {"\"\xf0\x9f\x98\x80\xc3\xa9\x7f\"", true},
      {"\"\xed\xa0\x80\"", false},  // a surrogate in UTF-8 bytes
      {"\"\xc3\"", false},
      {std::string("\"a\x01\""), false},  // a raw control character
      {R"({"\u0001":1,"a":2})", true},
      {"{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":2}", false},  // U+FFFF sorts after U+1F600
      {"{\"\xf0\x9f\x98\x80\":2,\"\xef\xbf\xbf\":1}", true},
      {R"([[[[[[[[[[[[1]]]]]]]]]]]])", true},     // twelve levels below the top
      {R"([[[[[[[[[[[[[1]]]]]]]]]]]]])", false},  // thirteen
      {R"({"a":1})"
       " ",
       false},
      {"", false},
      {R"({"a":)", false},
      {R"({})", true},
      {R"([])", true},
      {R"([1,])", false},
  };
  for (const auto& [text, canonical] : cases) {
    SCOPED_TRACE(text);
    // The table is first held against reading and writing again, then against the direct check, so
    // a wrong row is told apart from a wrong check.
    EXPECT_EQ(readsBackCanonical(text, 1 << 20), canonical);
    EXPECT_EQ(isFiscalCanonicalJsonUtf8(text, 1 << 20), canonical);
  }
  // The text is 7 bytes long, so the limit is inclusive here too. Exceeding it gives false, where
  // the writer raises an error.
  EXPECT_TRUE(isFiscalCanonicalJsonUtf8(R"({"a":1})", 7));
  EXPECT_FALSE(isFiscalCanonicalJsonUtf8(R"({"a":1})", 6));

  // Canonical texts of random values, then the same texts with bytes changed, added or taken
  // away: the check answers exactly as reading and writing them does.
  const std::vector<std::string> pieces = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           ",",
                                           ":",
                                           "\"",
                                           "\\",
                                           "\\u00",
                                           "0",
                                           "1",
                                           "-",
                                           "9",
                                           "true",
                                           "null",
                                           "\\n",
                                           "\\u001f",
                                           "\\u000a",
                                           " ",
                                           "a",
                                           "\x01",
                                           "\x7f",
                                           "\xc3\xa9",
                                           "\xed\xa0",
                                           "\xf0\x9f",
                                           "\\ud800",
                                           "e",
                                           "\"a\":",
                                           "\"b\"",
                                           "\"\xf0\x9f\x98\x80\"",
                                           "\"\xef\xbf\xbf\""};
  QRandomGenerator random(128);
  // The callable needs a named type because it calls itself for the members of lists and objects.
  // It draws from the shared generator, so adding or reordering a draw changes all values that
  // follow.
  const TestFunction<Json(int)> randomValue = [&](int depth) -> Json {
    // From depth 4 on only the four kinds without members are drawn. Containers thus nest at most
    // four deep, which ends the recursion and keeps well below the limit of twelve.
    const quint32 kind = random.bounded(depth > 3 ? 4u : 6u);
    if (kind == 0) return Json(static_cast<qint64>(random.bounded(2000)) - 1000);
    if (kind == 1) return Json(random.bounded(2) == 0);
    if (kind == 2) return Json(nullptr);
    if (kind == 3) {
      std::string text;
      const int length = static_cast<int>(random.bounded(6));
      for (int i = 0; i < length; ++i) {
        const std::string options[] = {"a",
                                       "\"",
                                       "\\",
                                       "\n",
                                       std::string(1, '\x02'),
                                       "\x7f",
                                       "\xc3\xa9",
                                       "\xf0\x9f\x98\x80",
                                       "xyzxyzxyz"};
        // The bound has to equal the number of options above. The nine-letter one makes strings
        // longer than an eight-byte step.
        text += options[random.bounded(9)];
      }
      return Json(text);
    }
    if (kind == 4) {
      Json list = Json::array();
      for (quint32 i = random.bounded(4); i > 0; --i) list.push_back(randomValue(depth + 1));
      return list;
    }
    Json object = Json::object();
    for (quint32 i = random.bounded(5); i > 0; --i) {
      // Cutting after three bytes can split a character: U+1F600 takes four, which leaves f0 9f
      // 98. The writer refuses such a key and the round is skipped. Equal keys overwrite one
      // another, so an object may have fewer members than were drawn.
      object[fiscalUtf8(randomKey(random)).substr(0, 3)] = randomValue(depth + 1);
    }
    return object;
  };
  int canonicalSeen = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    try {
      text = fiscalCanonicalJsonUtf8(randomValue(0), 1 << 20);
    } catch (const PosError&) {
      continue;  // a key cut inside a character
    }
    // A key with a lone surrogate is written escaped, which no reader takes back.
    ASSERT_EQ(isFiscalCanonicalJsonUtf8(text, 1 << 20), readsBackCanonical(text, 1 << 20)) << text;
    for (int change = 0; change < 4; ++change) {
      // Each of the four changes starts again from the canonical text, so the damage does not pile
      // up and some results stay canonical.
      std::string changed = text;
      const size_t at = changed.empty() ? 0 : random.bounded(static_cast<quint32>(changed.size()));
      const quint32 how = random.bounded(3);
      // Takes away one or two bytes; at the last byte erase simply stops at the end. The position
      // is always inside a non-empty text, so an insertion lands before an existing byte.
      if (how == 0 && !changed.empty()) changed.erase(at, 1 + random.bounded(2));
      if (how >= 1) {
        const std::string& piece = pieces[random.bounded(static_cast<quint32>(pieces.size()))];
        if (how == 1) changed.insert(at, piece);
        if (how == 2)
          changed.replace(at, std::min<size_t>(piece.size(), changed.size() - at), piece);
      }
      const bool expected = readsBackCanonical(changed, 1 << 20);
      canonicalSeen += expected ? 1 : 0;
      ASSERT_EQ(isFiscalCanonicalJsonUtf8(changed, 1 << 20), expected) << changed;
    }
  }
  EXPECT_GT(canonicalSeen, 100);  // the changes reach canonical texts too, not only broken ones
}

TEST(FiscalCanonicalJson, CheckHandsBackTheTopMembersAsTheirCanonicalTexts) {
  // The keys are given out of order at both levels, so the members can only come out right if they
  // follow the canonical text: a, b, c, with y before z inside a.
  const Json value{{"b", Json::array({1, "x\"y"})}, {"a", {{"z", nullptr}, {"y", -3}}}, {"c", "é"}};
  const std::string text = fiscalCanonicalJsonUtf8(value);
  std::vector<FiscalCanonicalMember> members;
  ASSERT_TRUE(isFiscalCanonicalJsonUtf8(text, 1 << 20, &members));
  ASSERT_EQ(members.size(), 3u);
  for (const FiscalCanonicalMember& member : members) {
    // The value handed back is the canonical text of that member alone, for example
    // {"y":-3,"z":null} for the key a.
    EXPECT_EQ(member.value, fiscalCanonicalJsonUtf8(value.at(std::string(member.key))));
  }
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[2].key, "c");
  // An escaped top key, a top value that is no object: not handed back.
  EXPECT_FALSE(isFiscalCanonicalJsonUtf8(R"({"\u0001":1})", 1 << 20, &members));
  EXPECT_FALSE(isFiscalCanonicalJsonUtf8(R"([1])", 1 << 20, &members));
  // The same list passes once no members are asked for. The output argument narrows what is
  // accepted, so a false with it does not prove the text uncanonical.
  EXPECT_TRUE(isFiscalCanonicalJsonUtf8(R"([1])", 1 << 20));
}

TEST(FiscalReference, AcceptsOnlyWholeReferences) {
  struct Case {
    QString reference;
    bool valid;
  };
  // Lengths from 1 to 100 are allowed, with both edges tested. The trailing line feeds guard
  // against a pattern whose end anchor also matches just before a final line break.
  const Case cases[] = {
      {QStringLiteral("a"), true},
      {QStringLiteral("Op:key_1-2"), true},
      {QString(100, u'x'), true},
      {QString(), false},
      {QString(101, u'x'), false},
      {QStringLiteral("with space"), false},
      {QStringLiteral("caf\u00e9"), false},
      {QStringLiteral("valid\n"), false},
      {QStringLiteral("valid\r\n"), false},
      {QStringLiteral("\u0661\u0662"), false},  // Arabic-Indic digits are not [0-9]
      {QStringLiteral("a/b"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference.toStdString());
    EXPECT_EQ(raised([&] { validateFiscalReference(c.reference); }),
              c.valid ? QStringLiteral("no error")
                      : QStringLiteral("PosStateError: Invalid local fiscal reference"));
  }
}

}  // namespace
}  // namespace pos::test
