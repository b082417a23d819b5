// The field rules of the original record codecs.
#include "apps/pos/shared/business/domain/original_record_rules.h"

#include <set>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The same kind of refusal in two error classes: format() surfaces as PosFormatError and state()
// as PosStateError. The rules throw whichever they are handed.
constexpr auto kRuleFailure = OriginalRuleFailure::format(u"Rule refused");
constexpr auto kRuleState = OriginalRuleFailure::state(u"Rule state refused");
const QString kRefused = QStringLiteral("PosFormatError: Rule refused");

// Values go through the fiscal reader and are not built in C++, because several rules depend on
// how a number was written: 1, 1.0 and 1e0 must stay apart.
Json readJson(const char* text) { return readFiscalJson(QByteArray(text)); }

TEST(OriginalRecordRules, SafeIntegerRanges) {
  // The three verdicts nest: what passes as positive also passes as non-negative, and what passes
  // as non-negative also passes as signed.
  struct Case {
    const char* json;
    bool positive;
    bool nonNegative;
    bool isSigned;
  };
  // The limit is 2^53 - 1 = 9007199254740991 on both sides of zero, so the next integer each way
  // is refused. 18446744073709551615 fits an unsigned 64-bit integer but would turn into -1 in a
  // signed one, so it must be refused before any such conversion. 5.0 and 1e0 are whole by value,
  // yet are refused for their written form.
  const Case cases[] = {
      {"9007199254740991", true, true, true},
      {"1", true, true, true},
      {"0", false, true, true},
      {"-9007199254740991", false, false, true},
      {"9007199254740992", false, false, false},
      {"-9007199254740992", false, false, false},
      {"18446744073709551615", false, false, false},
      // Beyond 64 bits: refused, never wrapped.
      {"18446744073709551616", false, false, false},
      {"-9223372036854775809", false, false, false},
      {"5.0", false, false, false},
      {"1e0", false, false, false},
      {"\"5\"", false, false, false},
      {"true", false, false, false},
      {"null", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = readJson(c.json);
    const auto outcome = [](bool passes) { return passes ? kBusinessPassed : kRefused; };
    EXPECT_EQ(raised([&] { requirePositiveSafeInteger(value, kRuleFailure); }),
              outcome(c.positive));
    EXPECT_EQ(raised([&] { requireNonNegativeSafeInteger(value, kRuleFailure); }),
              outcome(c.nonNegative));
    EXPECT_EQ(raised([&] { requireSignedSafeInteger(value, kRuleFailure); }), outcome(c.isSigned));
  }
  // Beyond passing, the rule returns the number it read, here at the very edge of the range.
  EXPECT_EQ(requirePositiveSafeInteger(readJson("9007199254740991"), kRuleFailure),
            kOriginalSafeIntegerMax);
  EXPECT_EQ(requireSignedSafeInteger(readJson("-12"), kRuleFailure), -12);
  // A small count, and the kind a codec names.
  EXPECT_EQ(raised([] { requireSafeInteger(readJson("100"), 1, 99, kRuleState); }),
            QStringLiteral("PosStateError: Rule state refused"));
  EXPECT_EQ(requireSafeInteger(readJson("99"), 1, 99, kRuleState), 99);
}

// The plain rule wants the integer 1 as written; the by-value rule also takes 1.0 and 1e0. Neither
// converts the text "1" or the value true.
TEST(OriginalRecordRules, VersionRules) {
  struct Case {
    const char* json;
    bool plain;
    bool byValue;
  };
  const Case cases[] = {
      {"1", true, true},      {"1.0", false, true},   {"1e0", false, true},
      {"2", false, false},    {"0.5", false, false},  {"\"1\"", false, false},
      {"true", false, false}, {"null", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json version = readJson(c.json);
    EXPECT_EQ(raised([&] { requireVersionOne(version, kRuleFailure); }),
              c.plain ? kBusinessPassed : kRefused);
    EXPECT_EQ(raised([&] { requireVersionByValue(version, kRuleFailure); }),
              c.byValue ? kBusinessPassed : kRefused);
  }
  // The contract's version is an argument and the accepted number is returned. It follows the
  // plain rule, not the by-value one: 2.0 is refused for version 2.
  EXPECT_EQ(requireVersionByContract(readJson("2"), 2, kRuleFailure), 2);
  EXPECT_EQ(raised([] { requireVersionByContract(readJson("3"), 2, kRuleFailure); }), kRefused);
  EXPECT_EQ(raised([] { requireVersionByContract(readJson("2.0"), 2, kRuleFailure); }), kRefused);

  struct ContractCase {
    const char* json;
    bool passes;
  };
  // The contract name must match exactly, so another letter case or a trailing space is refused. A
  // missing member or an array in place of the object ends in the codec's failure too, not in a
  // lookup error.
  const ContractCase contracts[] = {
      {R"({"contract":"shift.v1","version":1})", true},
      {R"({"contract":"Shift.v1","version":1})", false},
      {R"({"contract":"shift.v1 ","version":1})", false},
      {R"({"contract":"shift.v1","version":1.0})", false},
      {R"({"version":1})", false},
      {R"({"contract":"shift.v1"})", false},
      {R"(["shift.v1",1])", false},
  };
  for (const ContractCase& c : contracts) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(
        raised([&] { requireContractAndVersion(readJson(c.json), u"shift.v1", kRuleFailure); }),
        c.passes ? kBusinessPassed : kRefused);
  }
}

// Member order plays no part in either rule. For the exact set a key must be present even when its
// value is null. The second rule does not know "gone", so the object that satisfies the first is
// refused by it as having an extra key.
TEST(OriginalRecordRules, KeySets) {
  constexpr std::string_view keys[] = {"a", "b", "gone"};
  constexpr std::string_view required[] = {"a", "b"};
  // An optional key may be absent, but it cannot stand in for a required one: {"a":1,"note":"x"}
  // lacks "b" and is refused.
  constexpr std::string_view optional[] = {"note"};
  struct Case {
    const char* json;
    bool exact;
    bool requiredAndOptional;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"gone":null})", true, false},
      {R"({"gone":null,"b":2,"a":1})", true, false},
      // A key that must be null is left out: refused like an extra key.
      {R"({"a":1,"b":2})", false, true},
      {R"({"a":1,"b":2,"gone":null,"extra":0})", false, false},
      {R"({"a":1,"b":2,"extra":0})", false, false},
      {R"({"a":1,"b":2,"note":"x"})", false, true},
      {R"({"a":1,"note":"x"})", false, false},
      {R"([])", false, false},
      {R"(null)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json object = readJson(c.json);
    EXPECT_EQ(raised([&] { requireExactKeySet(object, keys, kRuleFailure); }),
              c.exact ? kBusinessPassed : kRefused);
    EXPECT_EQ(
        raised([&] { requireRequiredAndOptionalKeys(object, required, optional, kRuleFailure); }),
        c.requiredAndOptional ? kBusinessPassed : kRefused);
  }
}

// One text has three lengths. "a", an emoji and "é" give 1+2+1 = 4 UTF-16 units, 3 code points and
// 1+4+2 = 7 UTF-8 bytes. A surrogate without its partner counts as one code point and three bytes,
// and a pair in the wrong order is two such halves, not one character.
TEST(OriginalRecordRules, LengthMeasures) {
  struct Case {
    QString text;
    qsizetype units;
    qsizetype codePoints;
    qsizetype bytes;
  };
  const Case cases[] = {
      {QString(), 0, 0, 0},
      {QStringLiteral("a"), 1, 1, 1},
      {QStringLiteral(u"\u00e9"), 1, 1, 2},
      {QStringLiteral(u"\u20ac"), 1, 1, 3},
      {QStringLiteral(u"\U0001F600"), 2, 1, 4},
      {QStringLiteral(u"a\U0001F600\u00e9"), 4, 3, 7},
      {QString(QChar(0xD800)), 1, 1, 3},
      {QString(QChar(0xDC00)) + QChar(0xD800), 2, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(textUtf16Units(c.text), c.units);
    EXPECT_EQ(textCodePoints(c.text), c.codePoints);
    EXPECT_EQ(textUtf8Bytes(c.text), c.bytes);
    // The measure chosen by argument must agree with the function of its own.
    EXPECT_EQ(textLength(c.text, OriginalTextUnit::codePoints), c.codePoints);
  }
  // The byte count is the canonical writer's.
  EXPECT_EQ(textUtf8Bytes(QStringLiteral(u"a\U0001F600\u00e9")),
            static_cast<qsizetype>(fiscalUtf8(QStringLiteral(u"a\U0001F600\u00e9")).size()));

  // Three code points, six UTF-16 units and twelve UTF-8 bytes. The bound of 3 is exactly met,
  // while 5 and 11 are each one short, so mixing up the units would turn a result around.
  const Json threeEmoji = fiscalUtf8(QStringLiteral(u"\U0001F600\U0001F600\U0001F600"));
  EXPECT_EQ(raised([&] {
              requireBoundedText(threeEmoji, 3, OriginalTextUnit::codePoints, kRuleFailure);
            }),
            kBusinessPassed);
  EXPECT_EQ(raised([&] {
              requireBoundedText(threeEmoji, 5, OriginalTextUnit::utf16Units, kRuleFailure);
            }),
            kRefused);
  EXPECT_EQ(raised([&] {
              requireBoundedText(threeEmoji, 11, OriginalTextUnit::utf8Bytes, kRuleFailure);
            }),
            kRefused);
  // A bounded text may be empty; a rule that needs content has to check that separately.
  EXPECT_EQ(
      raised([] { requireBoundedText(Json(""), 0, OriginalTextUnit::utf16Units, kRuleFailure); }),
      kBusinessPassed);
  EXPECT_EQ(
      raised([] { requireBoundedText(Json(7), 10, OriginalTextUnit::utf16Units, kRuleFailure); }),
      kRefused);
  // Without a failure to throw, a value that is no text ends in the type error with an empty
  // message.
  EXPECT_EQ(raised([] { originalText(Json(7)); }), QStringLiteral("PosTypeError: "));
}

// The white space of 'trimmed text', which the one trim helper must strip and nothing else.
TEST(OriginalRecordRules, TrimmedTextWhiteSpaceIsExactlyTheListedSet) {
  // The set is written out here and not taken from the helper, so a change to the helper's list
  // shows up as a mismatch in the sweep below.
  std::set<char16_t> listed = {0x0020, 0x0085, 0x00A0, 0x1680, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (char16_t c = 0x0009; c <= 0x000D; ++c) listed.insert(c);
  for (char16_t c = 0x2000; c <= 0x200A; ++c) listed.insert(c);
  // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const auto c = static_cast<char16_t>(unit);
    // Half of a surrogate pair is no character on its own, so it is left out of the sweep.
    if (QChar::isSurrogate(c)) continue;
    const QString text = QStringLiteral("a") + QChar(c);
    const bool isListed = listed.count(c) != 0;
    // Fatal checks stop at the first wrong character; otherwise one broken helper could report
    // tens of thousands of failures.
    ASSERT_EQ(posIsTrimmedSpace(QChar(c)), isListed) << std::hex << static_cast<unsigned>(unit);
    // The "a" is not white space, so the verdict hangs on the one character at the end here, and
    // at the start in the next check.
    ASSERT_EQ(isTrimmedText(text), !isListed) << std::hex << static_cast<unsigned>(unit);
    ASSERT_EQ(isTrimmedText(QChar(c) + text), !isListed) << std::hex << static_cast<unsigned>(unit);
  }
  // Neighbours that look like space but are not in the set.
  for (const char16_t c : {u'\u001C', u'\u001F', u'\u180E', u'\u200B', u'\u2060', u'\u00AD'}) {
    EXPECT_FALSE(posIsTrimmedSpace(QChar(c))) << std::hex << static_cast<unsigned>(c);
  }
  // Trimmed text must have content: an empty string fails, and so does one made only of white
  // space, while a space between letters is allowed.
  EXPECT_FALSE(isTrimmedText(QString()));
  EXPECT_FALSE(isTrimmedText(QStringLiteral(u"\uFEFF")));
  EXPECT_TRUE(isTrimmedText(QStringLiteral("a b")));
}

// A line key is a non-empty trimmed text of at most 128 UTF-8 bytes. Bytes count, not letters: 64
// two-byte letters make 128 and pass, while 127 plus one two-byte letter make 129 and fail.
// Control characters such as tab and U+001F are refused even inside the text, but U+007F is let
// through.
TEST(OriginalRecordRules, LineKeyText) {
  struct Case {
    // Names the row in the trace, since the long keys would be unreadable there and control
    // characters invisible.
    const char* name;
    QString text;
    bool passes;
  };
  const Case cases[] = {
      {"128 bytes", QString(128, u'k'), true},
      {"128 bytes of two-byte letters", QString(64, QChar(0xE9)), true},
      {"129 bytes", QString(129, u'k'), false},
      {"129 bytes with a two-byte letter", QString(127, u'k') + QChar(0xE9), false},
      {"inner space", QStringLiteral("line 1"), true},
      {"leading space", QStringLiteral(" line"), false},
      {"trailing no-break space", QStringLiteral(u"line\u00a0"), false},
      {"tab inside", QStringLiteral("li\tne"), false},
      {"unit separator inside", QStringLiteral(u"li\u001fne"), false},
      {"delete inside", QStringLiteral(u"li\u007fne"), true},
      {"empty", QString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isLineKeyText(c.text), c.passes);
  }
}

TEST(OriginalRecordRules, PatternRules) {
  const QString ulid = QStringLiteral("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  // Made of letters, so that upper and lower case differ; a digest of digits alone would satisfy
  // both digest rules.
  const QString digest = QString(64, u'a');
  struct Case {
    const char* name;
    // A callable per row lets the ULID rule and the two digest rules share one table.
    TestFunction<QString(const Json&)> rule;
    Json value;
    bool passes;
  };
  const auto asUlid = [](const Json& v) { return requireUlid(v, kRuleFailure); };
  const auto asDigest = [](const Json& v) { return requireSha256Hex(v, kRuleFailure); };
  const auto asUpperDigest = [](const Json& v) { return requireUpperSha256Hex(v, kRuleFailure); };
  const auto text = [](const QString& s) { return Json(fiscalUtf8(s)); };
  // The broken ULIDs replace only the last character, so the length stays 26 and the letter alone
  // causes the refusal. A first character of 8 is refused because 26 characters of five bits hold
  // 130 bits, two more than a ULID has, which leaves 7 as the highest start. The line-feed rows
  // matter because a pattern closed with $ can match just before a final line feed.
  const Case cases[] = {
      {"ULID", asUlid, text(ulid), true},
      {"ULID starting with 7", asUlid, text(u'7' + ulid.mid(1)), true},
      {"ULID starting with 8", asUlid, text(u'8' + ulid.mid(1)), false},
      {"ULID with I", asUlid, text(ulid.left(25) + u'I'), false},
      {"ULID with L", asUlid, text(ulid.left(25) + u'L'), false},
      {"ULID with O", asUlid, text(ulid.left(25) + u'O'), false},
      {"ULID with U", asUlid, text(ulid.left(25) + u'U'), false},
      {"ULID in lower case", asUlid, text(ulid.toLower()), false},
      {"ULID of 25", asUlid, text(ulid.left(25)), false},
      {"ULID with a line feed", asUlid, text(ulid + u'\n'), false},
      {"ULID as a number", asUlid, Json(1), false},
      {"digest", asDigest, text(digest), true},
      {"digest with an upper-case letter", asDigest, text(digest.left(63) + u'A'), false},
      {"digest of 63", asDigest, text(digest.left(63)), false},
      {"digest with a line feed", asDigest, text(digest + u'\n'), false},
      {"upper digest", asUpperDigest, text(digest.toUpper()), true},
      {"upper digest in lower case", asUpperDigest, text(digest), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { c.rule(c.value); }), c.passes ? kBusinessPassed : kRefused);
  }

  // The limit is 120 characters, inclusive. The key must not be empty, and a final line feed is
  // refused here as well.
  EXPECT_TRUE(isLongOperationKey(QString(120, u'k')));
  EXPECT_TRUE(isLongOperationKey(QStringLiteral("order:key_1-A")));
  EXPECT_FALSE(isLongOperationKey(QString(121, u'k')));
  EXPECT_FALSE(isLongOperationKey(QStringLiteral("key\n")));
  EXPECT_FALSE(isLongOperationKey(QString()));

  // A fiscal reference: the codec's text for a non-text, else the type error; the shared
  // check's state error for a text that does not match.
  const QString invalidReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
  // The failure argument covers only a value that is no text. "op 1" with its space and the name
  // of 101 letters are texts, so they reach the shared check and end in its state error whether or
  // not a failure was passed.
  EXPECT_EQ(requireFiscalReference(Json("op-1"), kRuleFailure), QStringLiteral("op-1"));
  EXPECT_EQ(raised([] { requireFiscalReference(Json(1), kRuleFailure); }), kRefused);
  EXPECT_EQ(raised([] { requireFiscalReference(Json(1)); }), QStringLiteral("PosTypeError: "));
  EXPECT_EQ(raised([] { requireFiscalReference(Json("op 1"), kRuleFailure); }), invalidReference);
  EXPECT_EQ(raised([] { requireFiscalReference(Json(std::string(101, 'k'))); }), invalidReference);
}

TEST(OriginalRecordRules, MoneyAndEchoes) {
  // The code is compared as exact text: lower case is refused, and so is a number.
  EXPECT_EQ(raised([] { requireEuroCurrency(Json("EUR"), kRuleFailure); }), kBusinessPassed);
  EXPECT_EQ(raised([] { requireEuroCurrency(Json("eur"), kRuleFailure); }), kRefused);
  EXPECT_EQ(raised([] { requireEuroCurrency(Json(978), kRuleFailure); }), kRefused);
  // The tax comes first and the total second. A tax equal to the total is allowed; one minor unit
  // more is refused.
  EXPECT_EQ(raised([] { requireTaxWithinTotal(100, 100, kRuleFailure); }), kBusinessPassed);
  EXPECT_EQ(raised([] { requireTaxWithinTotal(101, 100, kRuleFailure); }), kRefused);
  EXPECT_EQ(raised([] { requireMinorAmount(readJson("-1"), kRuleFailure); }), kRefused);

  // An echo must repeat the request's value without any conversion: letter case counts, and the
  // text "5" does not match the number 5.
  EXPECT_EQ(raised([] { requireRequestEcho(Json("op-1"), Json("op-1"), kRuleFailure); }),
            kBusinessPassed);
  EXPECT_EQ(raised([] { requireRequestEcho(Json("op-1"), Json("OP-1"), kRuleFailure); }), kRefused);
  EXPECT_EQ(raised([] { requireRequestEcho(Json("5"), Json(5), kRuleFailure); }), kRefused);
  // Numbers by value: the kind is the integer rule's to refuse.
  EXPECT_EQ(raised([] { requireRequestEcho(readJson("5.0"), Json(5), kRuleFailure); }),
            kBusinessPassed);
}

// The bound applies to the value written again without spaces, so the spaces in the input below do
// not count. "é" takes two bytes and 1.0 keeps its fraction, which brings the total to 25. The
// bound is inclusive: 25 passes and 24 is refused.
TEST(OriginalRecordRules, AnswerSizeBoundCountsCompactBytesInAnswerOrder) {
  // 25 bytes as written: {"b":"é","a":1.0,"c":[]}
  const Json answer = readJson("{ \"b\" : \"\xc3\xa9\", \"a\" : 1.0, \"c\" : [ ] }");
  EXPECT_EQ(raised([&] { requireAnswerSizeBound(answer, 25, kRuleFailure); }), kBusinessPassed);
  EXPECT_EQ(raised([&] { requireAnswerSizeBound(answer, 24, kRuleFailure); }), kRefused);
  // A string that is not UTF-8 is refused with the codec's text, not the library's.
  Json broken = Json::object();
  // Set directly in memory and not read from text. The byte 0xFF occurs in no UTF-8 text, so the
  // value cannot be written out to be measured.
  broken["a"] = std::string("\xff");
  EXPECT_EQ(raised([&] { requireAnswerSizeBound(broken, 100, kRuleFailure); }), kRefused);
}

// Both holders hand out values that a caller may change without touching what is held. They differ
// in order: the echo keeps the members as they came, z before a, while the canonical form sorts
// them.
TEST(OriginalRecordRules, HeldFormsGiveFreshCopies) {
  const Json answer = readJson(R"({"z":1,"a":{"k":"v"}})");
  const OriginalEchoAnswer echo(answer);
  Json copy = echo.values();
  copy["z"] = 2;
  EXPECT_EQ(echo.answer().dump(), R"({"z":1,"a":{"k":"v"}})");

  const OriginalCanonicalForm form(answer, 64);
  EXPECT_EQ(form.canonicalJson(), QStringLiteral(R"({"a":{"k":"v"},"z":1})"));
  Json values = form.values();
  values["a"]["k"] = "changed";
  EXPECT_EQ(form.values().dump(), R"({"a":{"k":"v"},"z":1})");
  // The canonical text {"a":{"k":"v"},"z":1} is 21 bytes long, one more than the budget of 20, so
  // the constructor throws and no form comes into being.
  EXPECT_EQ(raised([&] { OriginalCanonicalForm(answer, 20); }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
}

// A small codec over the rules: exactly "a" (a positive integer) and "b" (a text).
OriginalCanonicalForm decodeRulePair(const Json& object) {
  constexpr std::string_view keys[] = {"a", "b"};
  // This has to come first: once the key set is known to be exact, the lookups below cannot miss a
  // key, and a value that is no object has already been refused.
  requireExactKeySet(object, keys, kRuleFailure);
  requirePositiveSafeInteger(object.at("a"), kRuleFailure);
  requireText(object.at("b"), kRuleFailure);
  // The form holds the whole object, which by now has no members beyond the two checked.
  return OriginalCanonicalForm(object, 4096);
}

TEST(OriginalRecordRules, StoredPairing) {
  constexpr auto notCanonical = OriginalRuleFailure::state(u"Stored form changed");
  constexpr auto notObject = OriginalRuleFailure::format(u"Stored form is no object");
  struct Case {
    const char* stored;
    // Whether the codec names a failure for a value that is no object. Without one, the same [1]
    // ends in the bare type error.
    bool withNotObject;
    QString expected;
  };
  const QString changed = QStringLiteral("PosStateError: Stored form changed");
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", true, kBusinessPassed},
      {R"({"a": 1,"b":"x"})", true, changed},
      {R"({"b":"x","a":1})", true, changed},
      {R"({"a":1,"b":"x"} )", true, changed},
      {R"({"a":1,"b":"\u0078"})", true, changed},
      {R"({"a":0,"b":"x"})", true, kRefused},
      {R"({"a":1,"b":"x","c":null})", true, kRefused},
      {R"({"a":1.0,"b":"x"})", true, kRefused},
      {R"([1])", true, QStringLiteral("PosFormatError: Stored form is no object")},
      {R"([1])", false, QStringLiteral("PosTypeError: ")},
      // The reader's own failure stays apart from the codec's texts.
      {R"({"a":1,"b":"x")", true, QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {R"({"a":1,"a":1,"b":"x"})", true, QStringLiteral("PosFormatError: Malformed fiscal JSON")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::optional<OriginalRuleFailure> objectFailure =
        c.withNotObject ? std::optional<OriginalRuleFailure>(notObject) : std::nullopt;
    EXPECT_EQ(raised([&] {
                decodeStoredPairing<OriginalCanonicalForm>(
                    QString::fromUtf8(c.stored), objectFailure, decodeRulePair, notCanonical);
              }),
              c.expected);
  }
  // On success the decoder's own result is returned, so the values can be used without reading the
  // text again.
  const OriginalCanonicalForm restored = decodeStoredPairing<OriginalCanonicalForm>(
      QStringLiteral(R"({"a":7,"b":"x"})"), notObject, decodeRulePair, notCanonical);
  EXPECT_EQ(restored.values().at("a"), 7);
}

}  // namespace
}  // namespace pos::test
