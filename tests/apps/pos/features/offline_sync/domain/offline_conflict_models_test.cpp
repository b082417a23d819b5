// The lenient readers of the offline conflict records: any JSON reads, nothing fails.
#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace pos {
namespace {

using nlohmann::ordered_json;

// The limits a 64-bit read is held to: a number past either end takes the value of that end
// instead of wrapping.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Throws on malformed text, so a typo in a table row ends the test instead of reading as an empty
// record. The ordered type keeps keys as written, which the snapshot comparisons below depend on.
ordered_json parse(const char* text) { return ordered_json::parse(text); }

// Builds an object with this one key, so the other fields read as absent. `valueJson` is JSON text
// and not a plain value: "12" gives a number, while "\"12\"" gives a string.
OfflineConflictSummary summaryWith(const char* key, const char* valueJson) {
  ordered_json json = ordered_json::object();
  json[key] = parse(valueJson);
  return OfflineConflictSummary::fromJson(json);
}

// The cut is toward zero and not down: -12.9 reads as -12, where a floor would give -13.
// 18446744073709551615 is 2^64 - 1, which a plain cast to qint64 would turn into -1. 1e300 and
// 9.3e18 parse as doubles above 2^63, and casting such a double is undefined in C++, so the range
// has to be checked before the conversion. Text, booleans, null and containers are not converted
// and read as 0.
TEST(OfflineConflictReaders, IntegersAreNumbersCutTowardZeroAndHeldIn64Bits) {
  const struct {
    const char* value;
    qint64 expected;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"12.9", 12},
      {"-12.9", -12},
      {"9223372036854775807", kMax},
      {"18446744073709551615", kMax},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"9.3e18", kMax},
      {"\"12\"", 0},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
      {"{\"v\":1}", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(summaryWith("local_amount_minor", c.value).localAmountMinor, c.expected) << c.value;
}

// The trim goes beyond ASCII blanks: a byte order mark in front and a no-break space behind are
// removed too, and the mark is not a space to QString::trimmed(). Values that are not strings
// become their JSON text, except null, which becomes empty.
TEST(OfflineConflictReaders, TextsAreTrimmedTextForms) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"\"  OC-1 \"", "OC-1"},
      {"\"\\ufeff OC-2\\u00a0\"", "OC-2"},
      {"12", "12"},
      {"1.5", "1.5"},
      {"false", "false"},
      {"null", ""},
      {"[1,\"a\"]", "[1,\"a\"]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(summaryWith("conflict_no", c.value).conflictNo, QString::fromUtf8(c.expected))
        << c.value;
  // Upper case after the trim, the full mapping.
  EXPECT_EQ(summaryWith("currency", "\" eur \"").currency, "EUR");
  // One letter becomes two here, so six characters turn into seven; upper-casing character by
  // character could not give this.
  EXPECT_EQ(summaryWith("currency", "\"straße\"").currency, "STRASSE");
}

// An offset is converted: 12:00 at +02:00 is 10:00 UTC. Text without an offset is taken as local
// time, and a bare date as local midnight. 30 February is absent and does not roll over into
// March, and a bare number is not taken for a timestamp.
TEST(OfflineConflictReaders, DateTimesAreIso8601OrAbsent) {
  const QDateTime utc(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
  // Built in the machine's own zone, so the rows without an offset hold wherever the test runs.
  const QDateTime local(QDate(2024, 5, 1), QTime(10, 0, 30), Qt::LocalTime);
  const struct {
    const char* value;
    std::optional<QDateTime> expected;
  } cases[] = {
      {"\"2024-05-01T10:00:00Z\"", utc},
      {"\"2024-05-01T12:00:00+02:00\"", utc},
      {"\" 2024-05-01 10:00:30 \"", local},
      {"\"2024-05-01T10:00:30\"", local},
      {"\"2024-05-01\"", QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime)},
      {"\"yesterday\"", std::nullopt},
      {"\"2024-02-30T10:00:00Z\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"null", std::nullopt},
      {"1714557600", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = summaryWith("created_at", c.value).createdAt;
    // Has to be an ASSERT: the comparisons below dereference both optionals, and that needs both
    // to be set.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.value;
    if (!read) continue;
    EXPECT_EQ(*read, *c.expected) << c.value;
    // QDateTime's == compares instants, so a value left at +02:00 would pass the line above. The
    // time spec shows that it was really turned into UTC.
    EXPECT_EQ(read->timeSpec(), c.expected->timeSpec()) << c.value;
  }
}

// A snapshot that is not an object reads as empty, whatever its type. A kept one must dump to the
// same text: "zeta" stays ahead of "alpha", which a key-sorting JSON type would swap, and the
// nulls stay in place.
TEST(OfflineConflictReaders, RecordsKeepObjectsInTheServiceOrderAndNothingElse) {
  for (const char* value : {"[1,2]", "\"text\"", "null", "5", "true"}) {
    ordered_json json = ordered_json::object();
    json["local_snapshot"] = parse(value);
    EXPECT_TRUE(OfflineConflictDetail::fromJson(json).localSnapshot.isEmpty()) << value;
  }
  const auto detail = OfflineConflictDetail::fromJson(
      parse(R"({"id":3,"server_snapshot":{"zeta":1,"alpha":{"b":[1,null],"a":"x"},"mid":null}})"));
  EXPECT_EQ(detail.serverSnapshot.json().dump(),
            R"({"zeta":1,"alpha":{"b":[1,null],"a":"x"},"mid":null})");
  EXPECT_TRUE(detail.localSnapshot.isEmpty());
}

// The status is trimmed but compared with its case, so "open " is open and "OPEN" is not. A
// comparison exists as soon as the currency is not empty or one amount is not zero: " eur "
// without amounts is enough, and so is -1 without a currency.
TEST(OfflineConflictReaders, SummaryDerivedValues) {
  const struct {
    const char* json;
    bool open;
    bool comparison;
  } cases[] = {
      {R"({"resolution_status":"open"})", true, false},
      {R"({"resolution_status":"open "})", true, false},
      {R"({"resolution_status":"OPEN"})", false, false},
      {R"({"resolution_status":"resolved","currency":" eur "})", false, true},
      {R"({"currency":"","local_amount_minor":0,"server_amount_minor":0})", false, false},
      {R"({"currency":"","local_amount_minor":5})", false, true},
      {R"({"server_amount_minor":-1})", false, true},
  };
  for (const auto& c : cases) {
    const auto summary = OfflineConflictSummary::fromJson(parse(c.json));
    EXPECT_EQ(summary.isOpen(), c.open) << c.json;
    EXPECT_EQ(summary.hasAmountComparison(), c.comparison) << c.json;
  }
}

// The record mixes good values with nulls, extra keys and unusable ones such as "x" for a date;
// none of them may disturb the fields read beside them.
TEST(OfflineConflictReaders, ADetailReadsEveryFieldAndAnyShape) {
  const auto detail = OfflineConflictDetail::fromJson(parse(R"({
    "id": 701, "conflict_no": "OC-701", "restaurant_id": 1, "terminal_id": 7,
    "sync_batch_id": null, "batch_id": 9, "batch_no": "SB-9", "offline_operation_id": 5701,
    "conflict_type": "price_changed", "severity": "warning", "local_amount_minor": 1200,
    "server_amount_minor": 1350, "currency": "eur", "resolution_status": "open",
    "resolution_action": null, "created_at": "2026-03-01T10:00:00Z", "updated_at": "x",
    "operation": {"id": 5701, "operation_type": "order.create", "validation_status": "conflict",
      "processing_status": "conflict", "processing_error": " price_changed ",
      "occurred_at": "2026-03-01 09:59:30", "payload_summary": {"order_no": "A-1", "total": 12},
      "local_operation_id": "l-1", "server_entity_id": "not a number"},
    "local_snapshot": {"total_minor": 1200}, "server_snapshot": {"total_minor": 1350}})"));
  EXPECT_EQ(detail.summary.id, 701);
  EXPECT_EQ(detail.summary.conflictNo, "OC-701");
  EXPECT_EQ(detail.summary.offlineOperationId, 5701);
  EXPECT_EQ(detail.summary.conflictType, "price_changed");
  EXPECT_EQ(detail.summary.severity, "warning");
  EXPECT_EQ(detail.summary.localAmountMinor, 1200);
  EXPECT_EQ(detail.summary.serverAmountMinor, 1350);
  EXPECT_EQ(detail.summary.currency, "EUR");
  EXPECT_TRUE(detail.summary.isOpen());
  // Comparing an optional with a plain value is false when it is empty, so a missing date fails
  // the check without being dereferenced.
  EXPECT_EQ(detail.summary.createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
  EXPECT_EQ(detail.operation.id, 5701);
  EXPECT_EQ(detail.operation.operationType, "order.create");
  EXPECT_EQ(detail.operation.validationStatus, "conflict");
  EXPECT_EQ(detail.operation.processingStatus, "conflict");
  EXPECT_EQ(detail.operation.processingError, "price_changed");
  // This text has no offset and reads as local time, unlike `created_at` above, whose Z makes it
  // UTC.
  EXPECT_EQ(detail.operation.occurredAt,
            QDateTime(QDate(2026, 3, 1), QTime(9, 59, 30), Qt::LocalTime));
  EXPECT_EQ(detail.operation.payloadSummary.json().dump(), R"({"order_no":"A-1","total":12})");
  EXPECT_EQ(detail.localSnapshot.json().dump(), R"({"total_minor":1200})");
  EXPECT_EQ(detail.serverSnapshot.json().dump(), R"({"total_minor":1350})");

  // No operation, or one that is not an object: an empty one.
  for (const char* json :
       {R"({"id":1})", R"({"id":1,"operation":[{"id":3}]})", R"({"id":1,"operation":"x"})"}) {
    // An array holding an operation object is not unwrapped: the id stays 0 and does not become 3.
    const auto bare = OfflineConflictDetail::fromJson(parse(json));
    EXPECT_EQ(bare.operation.id, 0) << json;
    EXPECT_TRUE(bare.operation.operationType.isEmpty()) << json;
    EXPECT_FALSE(bare.operation.occurredAt.has_value()) << json;
    EXPECT_TRUE(bare.operation.payloadSummary.isEmpty()) << json;
  }
  // Not an object at all.
  for (const char* json : {"[]", "null", "\"x\"", "3"}) {
    const auto none = OfflineConflictDetail::fromJson(parse(json));
    EXPECT_EQ(none.summary.id, 0) << json;
    EXPECT_TRUE(none.localSnapshot.isEmpty()) << json;
  }
}

// Ids go through the integer reader first and are dropped when the result is not positive: "12" as
// text gives 0 and goes, 2.7 gives 2 and stays. The total is not recounted, so it stays 9 with two
// items left. The page is held to 1 to 2^31 and the page size to 1 to 100; an absent one reads as
// 0 and rises to 1.
TEST(OfflineConflictReaders, APageKeepsObjectItemsWithAnIdAndClampsItsNumbers) {
  const struct {
    const char* name;
    const char* json;
    QList<qint64> ids;
    qint64 total;
    qint64 page;
    qint64 pageSize;
  } cases[] = {
      {"empty object", "{}", {}, 0, 1, 1},
      {"not an object", "[1,2]", {}, 0, 1, 1},
      {"as sent",
       R"({"items":[{"id":3},{"id":1}],"total":41,"page":2,"page_size":20})",
       {3, 1},
       41,
       2,
       20},
      {"bad ids dropped, total as sent",
       R"({"items":[{"conflict_no":"x"},{"id":0},{"id":-4},{"id":"12"},{"id":7},{"id":2.7}],
           "total":9})",
       {7, 2},
       9,
       1,
       1},
      {"items that are no objects skipped",
       R"({"items":["a",5,null,[{"id":1}],{"id":8}]})",
       {8},
       0,
       1,
       1},
      {"items not a list", R"({"items":{"id":1},"total":"3"})", {}, 0, 1, 1},
      {"page size above 100", R"({"page_size":500,"page":0})", {}, 0, 1, 100},
      {"negative page", R"({"page":-3,"page_size":-1})", {}, 0, 1, 1},
      {"page beyond 2^31", R"({"page":1e15,"page_size":7.9})", {}, 0, 2147483648LL, 7},
      {"page at 2^31", R"({"page":2147483648})", {}, 0, 2147483648LL, 1},
      {"huge total", R"({"total":1e30})", {}, kMax, 1, 1},
  };
  for (const auto& c : cases) {
    const auto page = OfflineConflictPage::fromJson(parse(c.json));
    QList<qint64> ids;
    for (const auto& item : page.items) ids.append(item.id);
    // Compares order as well as content: 3 before 1, as sent, so the reader must not sort.
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(page.total, c.total) << c.name;
    EXPECT_EQ(page.page, c.page) << c.name;
    EXPECT_EQ(page.pageSize, c.pageSize) << c.name;
  }
}

// The wire values are what the service receives, so renaming an enumerator must not change them.
// The permission codes match with their case: "FORBIDDEN" counts and "forbidden" does not.
TEST(OfflineConflictReaders, ActionsAndFailures) {
  EXPECT_EQ(offlineConflictWireValue(OfflineConflictResolutionAction::markResolved),
            "mark_resolved");
  EXPECT_EQ(offlineConflictWireValue(OfflineConflictResolutionAction::ignore), "ignore");
  EXPECT_EQ(offlineConflictWireValue(OfflineConflictResolutionAction::rejectOperation),
            "reject_operation");
  for (const char* code : {"PERMISSION_DENIED", "FORBIDDEN"})
    EXPECT_TRUE(OfflineConflictFailure(std::nullopt, "m", code, false, false).permissionDenied());
  for (const char* code : {"forbidden", "UNKNOWN_ERROR", ""})
    EXPECT_FALSE(OfflineConflictFailure(std::nullopt, "m", code, false, false).permissionDenied());
}

}  // namespace
}  // namespace pos
