// The cloud handover receipt: the envelope's bytes and digest, the limits of each protocol
// version, every field rule in the order the reader applies them, and the binding to the seal
// and to the receipt of the stage before.
#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"

#include <cstdio>

#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/cloud_handover_fixture.h"

namespace pos::test {
namespace {

// Checks how a handover receipt is read and then bound to its seal. The tests build a valid
// receipt from HandoverReceiptFacts, change some of its fields, wrap it in an envelope and compare
// the outcome of fromResponse as one text: the error type with its message, or kBusinessPassed.
// The last test takes receipts that were read successfully and passes them to requireOriginal
// together with a seal, a status and the receipt of the stage before. The constants below are
// those expected texts, so a changed message in the reader fails here.
const QString kHandoverBytesDiffer =
    QStringLiteral("PosFormatError: Original handover receipt bytes differ");
const QString kHandoverContract =
    QStringLiteral("PosFormatError: Invalid handover receipt contract");
const QString kHandoverCheckpoint =
    QStringLiteral("PosFormatError: Invalid released handover checkpoint");
const QString kHandoverIdentity =
    QStringLiteral("PosFormatError: Invalid handover original identity");
const QString kHandoverDigest = QStringLiteral("PosFormatError: Invalid handover digest");
const QString kHandoverSequence = QStringLiteral("PosFormatError: Invalid handover final sequence");
const QString kHandoverFiscalHead = QStringLiteral("PosFormatError: Invalid handover fiscal head");
const QString kHandoverOrderScope = QStringLiteral("PosFormatError: Invalid handover order scope");
const QString kHandoverOrderGeneration =
    QStringLiteral("PosFormatError: Invalid handover order generation");
const QString kHandoverCalendar = QStringLiteral("PosFormatError: Invalid handover UTC calendar");
const QString kHandoverEventOrder = QStringLiteral("PosFormatError: Invalid handover event order");
// These two are state errors, not format errors: the receipt itself reads well but does not fit
// the seal, or does not repeat the stage before. They come from requireOriginal, the others above
// from reading.
const QString kHandoverOtherPrefix =
    QStringLiteral("PosStateError: Handover belongs to another original frozen prefix");
const QString kHandoverChanged =
    QStringLiteral("PosStateError: Handover scope or original receipt changed");

// The values in `changes` are JSON source text, so a string needs its own quotes: R"("x")" is a
// text and "7" a number. "null" sets a JSON null, while a nullptr removes the key, which the
// checkpoint cases below depend on.
Json handoverReceiptWith(HandoverReceiptFacts facts,
                         std::initializer_list<std::pair<const char*, const char*>> changes = {}) {
  return changed(handoverReceipt(handoverSeal(), facts), changes);
}

// Released is the default because that stage carries all three instants, so a table can change any
// of them without adding keys first.
HandoverReceiptFacts handoverFactsOf(int version, const char* status = "released") {
  HandoverReceiptFacts facts;
  facts.version = version;
  facts.status = status;
  return facts;
}

// The receipt written compactly and padded with white space to exactly `bytes` UTF-8 bytes.
Json handoverPaddedEnvelope(const Json& receipt, size_t bytes) {
  // `bytes` must be at least the length of the compact text. The subtraction is unsigned, so a
  // smaller value would wrap to a huge count and append would throw.
  std::string text = receipt.dump();
  // White space after the closing brace is valid JSON, so the padding changes the size and the
  // digest but not the receipt that is read.
  text.append(bytes - text.size(), ' ');
  return handoverEnvelopeOf(text);
}

// `count` orders with increasing ids and distinct canonical numbers.
Json handoverManyOrders(int count) {
  Json orders = Json::array();
  for (int i = 1; i <= count; ++i) {
    // Room for 'O', nine digits and the closing zero: order 257 becomes "O000000257". A count of
    // ten digits would be cut off and the numbers would repeat.
    char number[11];
    std::snprintf(number, sizeof number, "O%09d", i);
    orders.push_back(Json{{"order_id", i}, {"order_no", number}, {"expected_epoch", 1}});
  }
  return orders;
}

QString handoverReadOutcome(const Json& envelope) {
  // Fetches no value from the receipt: what counts is whether reading throws, and with which text.
  return raised([&] { OfflineCloudHandoverReceipt::fromResponse(envelope); });
}

TEST(OfflineCloudHandoverReceipt, TheEnvelopeIsCheckedAsBytesBeforeTheReceiptIsRead) {
  const Json receipt = handoverReceipt(handoverSeal());
  // Indented on purpose. The text differs from receipt.dump() in its bytes but not in its JSON
  // value, so a reader that hashed or kept a rewritten form would be caught below.
  const std::string text = receipt.dump(2);
  const Json good = handoverEnvelopeOf(text);
  struct Case {
    const char* name;
    Json envelope;
    QString outcome;
  };
  // The size rows show two separate limits. Up to 1048576 bytes the text is read, and the limit of
  // its own version then decides: 131073 bytes are a contract error for versions 1 and 2 but pass
  // for version 3. At 1048577 bytes the version no longer matters and the answer is the one for
  // differing bytes.
  const Case cases[] = {
      {"the receipt as sent", good, kBusinessPassed},
      {"an empty envelope", Json::object(), kHandoverBytesDiffer},
      {"a third key", changed(good, {{"receipt_no", R"("x")"}}), kHandoverBytesDiffer},
      {"a digest that is no text", changed(good, {{"receipt_sha256", "7"}}), kHandoverBytesDiffer},
      {"a digest in upper case",
       [&] {
         // The same digest value in capitals. It is refused, so the comparison must stay exact and
         // not ignore case.
         Json e = good;
         e["receipt_sha256"] = QString::fromStdString(handoverSha256(text)).toUpper().toStdString();
         return e;
       }(),
       kHandoverBytesDiffer},
      {"a digest of other bytes",
       [&] {
         Json e = good;
         // A correct digest of the same receipt written compactly. It has to fail, since the
         // digest covers the bytes sent and not the JSON value.
         e["receipt_sha256"] = handoverSha256(receipt.dump());
         return e;
       }(),
       kHandoverBytesDiffer},
      {"a foreign digest", changed(good, {{"receipt_sha256", R"("abc")"}}), kHandoverBytesDiffer},
      {"a receipt object in place of its text",
       Json{{"receipt_json", receipt}, {"receipt_sha256", handoverSha256(text)}},
       kHandoverBytesDiffer},
      {"no JSON", handoverEnvelopeOf("{\"contract\":"),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"a list", handoverEnvelopeOf("[]"),
       QStringLiteral("PosFormatError: Invalid handover receipt")},
      {"version 1 one byte over its limit",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(1)), 131073), kHandoverContract},
      {"version 2 one byte over its limit",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(2)), 131073), kHandoverContract},
      {"version 2 at its limit",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(2)), 131072), kBusinessPassed},
      {"version 3 at that size",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(3)), 131073), kBusinessPassed},
      {"version 3 at its limit",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(3)), 1048576), kBusinessPassed},
      // Refused on its size with its own correct digest: nothing beyond the limit is hashed.
      {"one byte over every limit",
       handoverPaddedEnvelope(handoverReceiptWith(handoverFactsOf(3)), 1048577),
       kHandoverBytesDiffer},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message. EXPECT_EQ does not stop the loop, so one run reports
    // every failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handoverReadOutcome(c.envelope), c.outcome);
  }

  // Kept exactly as received: the white space stays, the digest is the sender's.
  const OfflineCloudHandoverReceipt kept = OfflineCloudHandoverReceipt::fromResponse(good);
  EXPECT_EQ(kept.receiptJson().toStdString(), text);
  EXPECT_EQ(kept.receiptSha256().toStdString(), handoverSha256(text));
  EXPECT_EQ(kept.envelope(), good);
  // Compares parsed values, where white space plays no part; the check of receiptJson above is the
  // one that compares the text.
  EXPECT_EQ(kept.values(), receipt);
  EXPECT_EQ(kept.status(), "prepared");
  EXPECT_EQ(kept.protocolVersion(), 3);
  EXPECT_EQ(kept.handoverNo().toStdString(), kHandoverNo);
  // This receipt follows no earlier handover, so the accessor must give an empty optional rather
  // than a checkpoint with empty fields.
  EXPECT_FALSE(kept.previousCheckpoint().has_value());
}

TEST(OfflineCloudHandoverReceipt, EveryFieldRuleGivesItsOwnTextInTheReadersOrder) {
  // A well-formed parent: the number of another handover and a lower-case digest of 64 digits. The
  // rows below that spoil a checkpoint add a key or name the receipt's own handover instead.
  const std::string checkpoint = R"({"handover_no":")" + kEarlierHandoverNo +
                                 R"(","release_receipt_sha256":")" + repeated("9d", 32) + R"("})";
  struct Case {
    const char* name;
    // The receipt without its envelope. The loop wraps it afterwards, so the digest is taken from
    // the changed receipt and the check of the bytes does not hide the field rule.
    Json receipt;
    // Several rows share one text, because a group of rules answers with the same message. A row
    // therefore shows which group refused the receipt, not which rule within it.
    QString outcome;
  };
  // Boundary rows come in pairs. A sequence of 2^53 is refused, and an epoch may reach 2^53 - 2
  // but not 2^53 - 1. Numbers must be integers in form too: 2.0 and 4.0 fail although their values
  // would do. Order ids have to rise strictly, so 7, 7 fails just as 8, 7 does. A fiscal sequence
  // of 0 demands an empty hash. The leap day passes in 2024 and fails in 2025.
  const Case cases[] = {
      {"a released version 1 receipt", handoverReceiptWith(handoverFactsOf(1)), kBusinessPassed},
      {"a released version 2 receipt with its parent",
       handoverReceiptWith(handoverFactsOf(2), {{"previous_checkpoint", checkpoint.c_str()}}),
       kBusinessPassed},
      {"an unknown status",
       handoverReceiptWith(handoverFactsOf(3, "prepared"), {{"status", R"("pending")"}}),
       kHandoverContract},
      {"version 4", handoverReceiptWith(handoverFactsOf(3), {{"version", "4"}}), kHandoverContract},
      {"a real version", handoverReceiptWith(handoverFactsOf(2), {{"version", "2.0"}}),
       kHandoverContract},
      {"the contract of another version",
       handoverReceiptWith(handoverFactsOf(3), {{"contract", R"("offline-cloud-handover.v2")"}}),
       kHandoverContract},
      {"a checkpoint on version 1, even null",
       handoverReceiptWith(handoverFactsOf(1), {{"previous_checkpoint", "null"}}),
       kHandoverContract},
      {"version 2 without a checkpoint",
       handoverReceiptWith(handoverFactsOf(2), {{"previous_checkpoint", nullptr}}),
       kHandoverContract},
      {"a release instant on an acknowledgement",
       handoverReceiptWith(handoverFactsOf(3, "acknowledged"),
                           {{"released_at_utc", R"("2025-01-02T10:00:02Z")"}}),
       kHandoverContract},
      {"an acknowledgement without its instant",
       handoverReceiptWith(handoverFactsOf(3, "acknowledged"), {{"acknowledged_at_utc", nullptr}}),
       kHandoverContract},
      {"a key of its own", handoverReceiptWith(handoverFactsOf(3), {{"note", R"("x")"}}),
       kHandoverContract},
      {"a prefix digest in upper case",
       handoverReceiptWith(handoverFactsOf(3), {{"original_prefix_sha256", R"("8C8C")"}}),
       kHandoverCheckpoint},
      {"a checkpoint with a key of its own",
       handoverReceiptWith(
           handoverFactsOf(3),
           {{"previous_checkpoint", R"({"handover_no":"01JB00000000000000000HAND0","x":1,)"
                                    R"("release_receipt_sha256":"9d"})"}}),
       kHandoverCheckpoint},
      {"a checkpoint naming this handover",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"previous_checkpoint",
                             (R"({"handover_no":")" + kHandoverNo +
                              R"(","release_receipt_sha256":")" + repeated("9d", 32) + R"("})")
                                 .c_str()}}),
       kHandoverCheckpoint},
      {"a lower-case handover number",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"handover_no", R"("01jb00000000000000000hand1")"}}),
       kHandoverIdentity},
      {"a generation of the wrong form",
       handoverReceiptWith(handoverFactsOf(3), {{"installation_generation", R"("G1")"}}),
       kHandoverIdentity},
      {"an upper-case graph digest",
       handoverReceiptWith(handoverFactsOf(3), {{"graph_sha256", R"("6A")"}}), kHandoverDigest},
      {"a negative operation sequence",
       handoverReceiptWith(handoverFactsOf(3), {{"final_operation_sequence", "-1"}}),
       kHandoverSequence},
      {"a fiscal sequence past 2^53 - 1",
       handoverReceiptWith(handoverFactsOf(3), {{"final_fiscal_sequence", "9007199254740992"}}),
       kHandoverSequence},
      {"a real sequence",
       handoverReceiptWith(handoverFactsOf(3), {{"final_operation_sequence", "4.0"}}),
       kHandoverSequence},
      {"no record but a hash",
       handoverReceiptWith(handoverFactsOf(3), {{"final_fiscal_sequence", "0"}}),
       kHandoverFiscalHead},
      {"a lower-case record hash",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"final_fiscal_hash", ("\"" + repeated("ab", 32) + "\"").c_str()}}),
       kHandoverFiscalHead},
      {"no record and no hash",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"final_fiscal_sequence", "0"}, {"final_fiscal_hash", R"("")"}}),
       kBusinessPassed},
      {"orders that are no list", handoverReceiptWith(handoverFactsOf(3), {{"orders", "{}"}}),
       kHandoverOrderScope},
      {"no orders", handoverReceiptWith(handoverFactsOf(3), {{"orders", "[]"}}), kBusinessPassed},
      {"a repeated order id",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O012345678",)"
                                       R"("expected_epoch":1},{"order_id":7,)"
                                       R"("order_no":"O012345679","expected_epoch":1}])"}}),
       kHandoverOrderGeneration},
      {"falling order ids",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":8,"order_no":"O012345678",)"
                                       R"("expected_epoch":1},{"order_id":7,)"
                                       R"("order_no":"O012345679","expected_epoch":1}])"}}),
       kHandoverOrderGeneration},
      {"a repeated order number",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O012345678",)"
                                       R"("expected_epoch":1},{"order_id":8,)"
                                       R"("order_no":"O012345678","expected_epoch":1}])"}}),
       kHandoverOrderGeneration},
      {"an order number of another form",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O01234567I",)"
                                       R"("expected_epoch":1}])"}}),
       kHandoverOrderGeneration},
      {"an epoch of 2^53 - 2",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O012345678",)"
                                       R"("expected_epoch":9007199254740990}])"}}),
       kBusinessPassed},
      {"an epoch of 2^53 - 1",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O012345678",)"
                                       R"("expected_epoch":9007199254740991}])"}}),
       kHandoverOrderGeneration},
      {"an entry with a fourth key",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"orders", R"([{"order_id":7,"order_no":"O012345678",)"
                                       R"("expected_epoch":1,"x":0}])"}}),
       kHandoverOrderGeneration},
      {"three fraction digits",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"prepared_at_utc", R"("2025-01-02T09:59:59.999Z")"}}),
       kBusinessPassed},
      {"four fraction digits",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"prepared_at_utc", R"("2025-01-02T09:59:59.9999Z")"}}),
       kHandoverCalendar},
      {"an offset in place of Z",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"acknowledged_at_utc", R"("2025-01-02T10:00:01+00:00")"}}),
       kHandoverCalendar},
      {"29 February of a common year",
       handoverReceiptWith(handoverFactsOf(3), {{"released_at_utc", R"("2025-02-29T10:00:02Z")"}}),
       kHandoverCalendar},
      {"29 February of a leap year",
       handoverReceiptWith(handoverFactsOf(3), {{"prepared_at_utc", R"("2024-02-29T10:00:00Z")"}}),
       kBusinessPassed},
      {"year 0000",
       handoverReceiptWith(handoverFactsOf(3), {{"prepared_at_utc", R"("0000-01-02T10:00:00Z")"}}),
       kHandoverCalendar},
      {"an acknowledgement before the preparation",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"acknowledged_at_utc", R"("2025-01-02T09:59:59.999Z")"}}),
       kHandoverEventOrder},
      {"a release before the acknowledgement",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"released_at_utc", R"("2025-01-02T10:00:01.249Z")"}}),
       kHandoverEventOrder},
      {"three equal instants written three ways",
       handoverReceiptWith(handoverFactsOf(3),
                           {{"prepared_at_utc", R"("2025-01-02T10:00:00Z")"},
                            {"acknowledged_at_utc", R"("2025-01-02T10:00:00.0Z")"},
                            {"released_at_utc", R"("2025-01-02T10:00:00.000Z")"}}),
       kBusinessPassed},
  };
  // The last row needs instants compared as times. As text, "10:00:00.0Z" sorts before
  // "10:00:00Z", because '.' comes before 'Z', and the acknowledgement would seem to precede the
  // preparation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handoverReadOutcome(handoverEnvelope(c.receipt)), c.outcome);
  }

  // The orders limit of each version.
  const struct {
    // Versions 1 and 2 allow 256 orders, version 3 allows 4096. The refusals use the first count
    // beyond the limit: 257 and 4097.
    int version;
    int orders;
    QString outcome;
  } limits[] = {{1, 256, kBusinessPassed},
                {2, 257, kHandoverOrderScope},
                {3, 257, kBusinessPassed},
                {3, 4097, kHandoverOrderScope}};
  for (const auto& l : limits) {
    // Packs both numbers into one trace value: version 2 with 257 orders shows as 20257. The parts
    // stay apart as long as the counts are below 10000.
    SCOPED_TRACE(l.version * 10000 + l.orders);
    Json receipt = handoverReceiptWith(handoverFactsOf(l.version));
    // An order takes about 60 bytes in compact form, so 257 orders are some 15 KB and 4097 some
    // 250 KB. Both lie well under the byte limits of their versions, which leaves the count as the
    // reason for a refusal.
    receipt["orders"] = handoverManyOrders(l.orders);
    EXPECT_EQ(handoverReadOutcome(handoverEnvelope(receipt)), l.outcome);
  }
}

TEST(OfflineCloudHandoverReceipt, TheLimitsOfEachVersion) {
  EXPECT_EQ(offlineCloudHandoverLimits(1).orders, 256);
  EXPECT_EQ(offlineCloudHandoverLimits(2).receiptBytes, 131072);
  EXPECT_EQ(offlineCloudHandoverLimits(3).orders, 4096);
  EXPECT_EQ(offlineCloudHandoverLimits(3).receiptBytes, 1048576);
  // The nearest numbers on either side of the supported 1 to 3. Asked for directly, the limits
  // give a text of their own; a receipt of version 4 read through fromResponse is reported as a
  // contract error instead.
  for (const qint64 version : {0, 4}) {
    EXPECT_EQ(raised([&] { offlineCloudHandoverLimits(version); }),
              QStringLiteral("PosFormatError: Unsupported handover receipt version"));
  }
}

TEST(OfflineCloudHandoverReceipt, ALaterStageRepeatsTheSealAndEveryEarlierField) {
  const OfflineBusinessSealCommand seal = handoverSeal();
  // The three stages are made from one seal and one version, so they differ just in what a stage
  // adds. That makes them a valid chain, and each refusal below comes from the one argument or
  // field that was replaced.
  const OfflineCloudHandoverReceipt prepared =
      handoverReceiptOf(seal, handoverFactsOf(3, "prepared"));
  const OfflineCloudHandoverReceipt acknowledged =
      handoverReceiptOf(seal, handoverFactsOf(3, "acknowledged"));
  const OfflineCloudHandoverReceipt released =
      handoverReceiptOf(seal, handoverFactsOf(3, "released"));
  // `previous` is a plain pointer because the prepared stage has no predecessor and passes
  // nullptr. The receipts pointed to are locals of the test and outlive the call.
  const auto outcome = [](const OfflineCloudHandoverReceipt& receipt,
                          const OfflineBusinessSealCommand& against, const char* status,
                          const OfflineCloudHandoverReceipt* previous) {
    return raised([&] { receipt.requireOriginal(against, QString::fromLatin1(status), previous); });
  };
  // The changed receipt is read here, outside raised(). A value that breaks a field rule would
  // throw out of the test instead of giving an outcome, so the values passed in must be well
  // formed, and the refusal then comes from the binding. The receipt is based on handoverSeal()
  // with its defaults, the same seal as `seal`.
  const auto changedOf = [&](const char* status, const char* key, const char* value) {
    return OfflineCloudHandoverReceipt::fromResponse(
        handoverEnvelope(handoverReceiptWith(handoverFactsOf(3, status), {{key, value}})));
  };
  // Used to make a seal for another scope; the prepared receipt, which was made for originalScope,
  // must not be accepted against it.
  const LocalFiscalScope otherScope(
      QStringLiteral("https://api.example.test"), QStringLiteral("M1"), QStringLiteral("R1"),
      QStringLiteral("T1"), QString::fromStdString(kOriginalGeneration),
      QStringLiteral("01J00000000000000000000N58"), QStringLiteral("B12345678"),
      QStringLiteral("test"));

  // The regular path, each stage checked against the one directly before it. It also shows that
  // status is exempt from the comparison, since "acknowledged" is accepted after "prepared".
  EXPECT_EQ(outcome(prepared, seal, "prepared", nullptr), kBusinessPassed);
  EXPECT_EQ(outcome(acknowledged, seal, "acknowledged", &prepared), kBusinessPassed);
  EXPECT_EQ(outcome(released, seal, "released", &acknowledged), kBusinessPassed);
  // A receipt of the wrong stage is answered with the text for a foreign prefix; there is no
  // separate message for the status.
  EXPECT_EQ(outcome(prepared, seal, "acknowledged", nullptr), kHandoverOtherPrefix);
  EXPECT_EQ(outcome(prepared, handoverSeal(originalScope(), "01JAQZ0000000000000000A7H2"),
                    "prepared", nullptr),
            kHandoverOtherPrefix);
  EXPECT_EQ(outcome(prepared, handoverSeal(otherScope), "prepared", nullptr), kHandoverOtherPrefix);
  // Keeps the scope and the authorization and changes the third argument alone, so the first two
  // agreeing is not enough to bind a receipt to a seal.
  EXPECT_EQ(outcome(prepared, handoverSeal(originalScope(), kHandoverAuthorization, 5), "prepared",
                    nullptr),
            kHandoverOtherPrefix);
  // The digest is 64 lower-case digits and the fiscal hash in the next check 64 upper-case ones,
  // the forms the reader asks for. Both receipts are thus read without error and fail against the
  // seal.
  EXPECT_EQ(outcome(changedOf("prepared", "operations_sha256",
                              ("\"" + repeated("5f", 32) + "\"").c_str()),
                    seal, "prepared", nullptr),
            kHandoverOtherPrefix);
  EXPECT_EQ(outcome(changedOf("prepared", "final_fiscal_hash",
                              ("\"" + repeated("AC", 32) + "\"").c_str()),
                    seal, "prepared", nullptr),
            kHandoverOtherPrefix);

  // Every field of the stage before, in its own key order, contract included.
  EXPECT_EQ(
      outcome(changedOf("acknowledged", "graph_sha256", ("\"" + repeated("6b", 32) + "\"").c_str()),
              seal, "acknowledged", &prepared),
      kHandoverChanged);
  // An empty list is valid in itself, as the table above shows. It is refused here because the
  // prepared receipt named its orders, and a later stage may not drop them.
  EXPECT_EQ(outcome(changedOf("acknowledged", "orders", "[]"), seal, "acknowledged", &prepared),
            kHandoverChanged);
  // The instant is well formed and in order, yet it is not written as in the prepared receipt, and
  // the stage before has to be repeated as it stands.
  EXPECT_EQ(outcome(changedOf("acknowledged", "prepared_at_utc", R"("2025-01-02T10:00:00Z")"), seal,
                    "acknowledged", &prepared),
            kHandoverChanged);
  const OfflineCloudHandoverReceipt otherVersion =
      handoverReceiptOf(seal, handoverFactsOf(2, "prepared"));
  // The acknowledged receipt has version 3 and its predecessor version 2. Both fit the seal, but
  // the contract and the version differ, so a handover cannot change its protocol between stages.
  EXPECT_EQ(outcome(acknowledged, seal, "acknowledged", &otherVersion), kHandoverChanged);
  const OfflineCloudHandoverReceipt firstVersion =
      handoverReceiptOf(seal, handoverFactsOf(1, "prepared"));
  // Version 1 has no previous_checkpoint key at all, not even a null one. The chain still has to
  // pass, so the comparison must not demand a field that the version lacks.
  EXPECT_EQ(outcome(handoverReceiptOf(seal, handoverFactsOf(1, "acknowledged")), seal,
                    "acknowledged", &firstVersion),
            kBusinessPassed);
}

}  // namespace
}  // namespace pos::test
