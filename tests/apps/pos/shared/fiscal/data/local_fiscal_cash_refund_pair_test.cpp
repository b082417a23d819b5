// The refund pair of a replaced cash sale: the R5 and the negative F3 stored as two consecutive
// records at one instant with the refund fact, the checks before the transaction, every failure
// inside it leaving the chain as it was, and the desktop build stopping at its first core call.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Outcomes are compared as whole texts, the error's type and then its message, so a refusal with
// the right message but another error type still fails the test.
const QString kPairOk = QStringLiteral("ok");
// Shared by every clash among the keys and every wrong fact of the correction, so the traced case
// name is what tells a failing case apart.
const QString kPairNotReal =
    QStringLiteral("PosStateError: One real original-cash R5 and negative F3 required");
// Expected when a relation row is found but the records behind it do not fit: another command, a
// wrong order in the chain, another record read by the caller, or another payment.
const QString kPairExact =
    QStringLiteral("PosStateError: Exact same-installation cash F2 replacement required");
// Expected whenever a record of this refund may already exist, whether it is found by an operation
// key or by the fact it documents.
const QString kPairRecover =
    QStringLiteral("PosStateError: Recover the original complete refund command");
// Covers both directions of copying: the refund's copies of the original's document, invoice and
// tax summaries, and the issuer address in the core's negative draft.
const QString kPairProjection =
    QStringLiteral("PosStateError: Refund pair source projection changed");
// Expected when no relation leads from the original to the named replacement, either because the
// row is gone or because it names another key.
const QString kPairNoRelation =
    QStringLiteral("PosStateError: One durable positive invoice replacement required");

Json pairSnapshotOf(const POSFiscalRecord& record) { return readFiscalJson(record.snapshotJson); }

// The world starts with two records, the sale's F2 and its F3 replacement, so the pair must land
// at sequences 3 and 4.
TEST(LocalFiscalCashRefundPair, BothRecordsFollowEachOtherAtOneInstant) {
  FiscalRefundPairWorld pair;
  // Read before the commit, so the R5's link is checked against the hash the replacement had when
  // the pair was added.
  const POSFiscalRecord f3 = pair.world().recordRow(kPairReplacement);
  PairCall call;
  ASSERT_EQ(pair.commit(call), kPairOk);

  const std::vector<POSFiscalRecord> records = pair.chain.records();
  ASSERT_EQ(records.size(), 4u);
  const POSFiscalRecord& r5 = records[2];
  const POSFiscalRecord& negative = records[3];
  EXPECT_EQ(r5.operationKey, kPairCorrection);
  EXPECT_EQ(r5.sourceFactReference, kPairRefundFact);
  // The R5 continues straight from the replacement: sequence 3 after 2, with the replacement's
  // record hash as its previous hash.
  EXPECT_EQ(r5.recordSequence, 3);
  EXPECT_EQ(r5.previousHash, f3.recordHash);
  // The two records number in different series: the R5 is number 1 of C, while the negative F3 is
  // number 2 of F.
  EXPECT_EQ(r5.invoiceNumber, QStringLiteral("C/1"));
  EXPECT_EQ(negative.operationKey, kPairNegative);
  // The negative F3 documents the R5's operation key and not the refund fact, so the references
  // run from refund fact to R5 to negative F3 and no two records share one.
  EXPECT_EQ(negative.sourceFactReference, kPairCorrection);
  EXPECT_EQ(negative.recordSequence, 4);
  EXPECT_EQ(negative.previousHash, r5.recordHash);
  EXPECT_EQ(negative.invoiceNumber, QStringLiteral("F/2"));
  // Both columns must match exactly; a clock read separately for each record could put the two on
  // different instants, or even on different dates around midnight.
  EXPECT_EQ(negative.invoiceIssuedAt, r5.invoiceIssuedAt);
  EXPECT_EQ(negative.issuedDate, r5.issuedDate);

  // The negative F3 as the core drafted it, under the repository's own issuer and chain facts.
  const Json document = pairSnapshotOf(negative).at("document");
  EXPECT_EQ(document.at("document_type"), "invoice");
  EXPECT_EQ(document.at("provider_invoice_type_snapshot"), "F3");
  // The meal amount is 770, so the negative F3 carries -770, the same sign and size as the R5's
  // total; it stays an invoice of type F3 by its document type.
  EXPECT_EQ(document.at("total_minor"), -770);
  EXPECT_EQ(document.at("recipient_identifier"), "12345678Z");
  EXPECT_EQ(document.at("issuer_legal_name_snapshot"), "Casa Quorvane SL");
  // The link to the R5 must also stand inside the stored document, not just in the row's columns,
  // and both places must agree.
  EXPECT_EQ(document.at("previous_document_number_text"), "C/1");
  EXPECT_EQ(document.at("previous_fiscal_record_hash").get<std::string>(),
            r5.recordHash.toStdString());
  EXPECT_EQ(document.at("issued_at"), pairSnapshotOf(r5).at("document").at("issued_at"));
  // Compared in canonical form, so a different order of keys in the stored address does not count
  // as a difference.
  EXPECT_EQ(fiscalCanonicalJson(
                pairSnapshotOf(negative).at("invoice_snapshot").at("issuer_address_snapshot")),
            fiscalCanonicalJson(pairIssuerAddress()));

  // One head advance, to the negative F3; both print intents; the fact; a whole chain.
  const POSFiscalInstallation head = pair.world().installationRow();
  // The head names the second record of the pair; a head left at 3 would make the next record link
  // to the R5 and fork the chain.
  EXPECT_EQ(head.lastRecordSequence, 4);
  EXPECT_EQ(head.lastHash, negative.recordHash);
  EXPECT_EQ(head.lastInvoiceNumber, QStringLiteral("F/2"));
  // The inner query sorts the keys so that the joined text is stable, which is why refund-f3:1
  // stands before refund-r5:1 although it was stored after it.
  EXPECT_EQ(pair.world().text(QStringLiteral("SELECT group_concat(operation_key) FROM (SELECT "
                                             "operation_key FROM pos_fiscal_print_intents ORDER BY "
                                             "operation_key)")),
            QStringLiteral("refund-f3:1,refund-r5:1,replacement:1,sale:1"));
  EXPECT_EQ(pair.chain.factReferences(),
            QStringLiteral("01JAQZ0000000000000000PAY1,refund:1,replace-command-1"));
  // The audit's outcome for a whole chain is its number of records as text, here 4.
  EXPECT_EQ(pair.chain.auditOutcome(), QStringLiteral("4"));

  // The write step was handed the very texts that were stored, and the core's request held the
  // stored F3 and the prepared R5.
  ASSERT_TRUE(call.write.prepared);
  // Compared as text and not as parsed JSON, so even a change in formatting between what the write
  // step saw and what was stored would fail.
  EXPECT_EQ(call.write.prepared->correctionOriginalJson(),
            RepositoryAccess::originalRecordJson(r5));
  EXPECT_EQ(call.write.prepared->negativeOriginalJson(),
            RepositoryAccess::originalRecordJson(negative));
  const Json request = call.write.prepared->snapshot().replacement();
  EXPECT_EQ(fiscalCanonicalJson(request.at("replacement_document")),
            fiscalCanonicalJson(pairSnapshotOf(f3).at("document")));
  EXPECT_EQ(fiscalCanonicalJson(request.at("correction_document")),
            fiscalCanonicalJson(pairSnapshotOf(r5).at("document")));
  EXPECT_EQ(call.write.prepared->snapshot().environment(), QStringLiteral("test"));
  // Both prepared records were verified by the core before the write step, the R5 first.
  std::vector<std::string> verified;
  // Collects the operation keys in the order the core was asked to verify them; each call's first
  // argument is the record's JSON text.
  for (const FiscalCoreCall& c : pair.world().core->callsOf(FiscalCoreOp::verifyOriginalRecord)) {
    verified.push_back(readFiscalJson(c.arguments.at(0).get<std::string>())
                           .at("operation_key")
                           .get<std::string>());
  }
  // Looks for the first check of the R5 and expects the negative F3 right behind it. The list may
  // hold checks of other records, so no fixed index is used, and the second assertion keeps the
  // step to the next entry inside the list.
  const auto r5At = std::find(verified.begin(), verified.end(), "refund-r5:1");
  ASSERT_NE(r5At, verified.end());
  ASSERT_NE(r5At + 1, verified.end());
  EXPECT_EQ(*(r5At + 1), "refund-f3:1");

  // The same correction again finds its records.
  PairCall again;
  // The refusal must come before the write step, otherwise a repeated command could record the
  // refund twice; the run count of 0 proves it.
  EXPECT_EQ(pair.commit(again), kPairRecover);
  EXPECT_EQ(again.write.runs, 0);
  PairCall sameFact;
  // Both operation keys are new here but the refund fact is the same, so a lookup by key alone
  // would let the refund through a second time.
  sameFact.correction = pairCorrectionCommand(pairCorrectionFacts(), QStringLiteral("refund-r5:2"));
  sameFact.negative = QStringLiteral("refund-f3:2");
  EXPECT_EQ(pair.commit(sameFact), kPairRecover);
}

TEST(LocalFiscalCashRefundPair, TheCorrectionIsCheckedBeforeTheTransaction) {
  FiscalRefundPairWorld pair;
  struct Case {
    const char* name;
    // Gets the call and the refund facts apart, because the loop puts the facts into the call
    // after the change has run.
    TestFunction<void(PairCall&, Json&)> change;
    QString expected;
  };
  // Starts from valid correction facts and changes a single one; a null value removes the key, so
  // "no reason" tests an absent field and not a JSON null.
  const auto factsWith = [](const char* key, Json value) {
    return [key, value](PairCall& c, Json&) {
      Json facts = pairCorrectionFacts();
      if (value.is_null()) {
        facts.erase(key);
      } else {
        facts[key] = value;
      }
      c.correction = pairCorrectionCommand(facts);
    };
  };
  // Each case breaks one rule and leaves the rest valid, so the expected refusal can be put down
  // to that rule. The oversized note has 786432 characters by itself, so the facts around it push
  // the text past that size.
  const std::vector<Case> cases = {
      {"an original key with a space",
       [](PairCall& c, Json&) { c.original = QStringLiteral("sale 1"); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an empty negative key", [](PairCall& c, Json&) { c.negative.clear(); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"the R5's key as the negative key", [](PairCall& c, Json&) { c.negative = kPairCorrection; },
       kPairNotReal},
      {"the original's key as the replacement key",
       [](PairCall& c, Json&) { c.replacement = kPairOriginal; }, kPairNotReal},
      {"the R5 documenting the original",
       [](PairCall& c, Json&) {
         c.correction =
             pairCorrectionCommand(pairCorrectionFacts(), kPairCorrection, kPairOriginal);
       },
       kPairNotReal},
      {"the R5 documenting the replacement",
       [](PairCall& c, Json&) {
         c.correction =
             pairCorrectionCommand(pairCorrectionFacts(), kPairCorrection, kPairReplacement);
       },
       kPairNotReal},
      {"the R5 documenting itself",
       [](PairCall& c, Json&) {
         c.correction =
             pairCorrectionCommand(pairCorrectionFacts(), kPairCorrection, kPairCorrection);
       },
       kPairNotReal},
      {"the R5 documenting the negative F3",
       [](PairCall& c, Json&) {
         c.correction =
             pairCorrectionCommand(pairCorrectionFacts(), kPairCorrection, kPairNegative);
       },
       kPairNotReal},
      {"a meal amount of 0",
       [](PairCall& c, Json& r) {
         // The total is set to 0 along with the meal amount: 0 is its own negation, so the amounts
         // agree and the refusal has to come from the zero itself.
         r["meal_amount_minor"] = 0;
         Json facts = pairCorrectionFacts();
         facts["total_minor"] = 0;
         c.correction = pairCorrectionCommand(facts);
       },
       kPairNotReal},
      {"a meal amount as a text", [](PairCall&, Json& r) { r["meal_amount_minor"] = "770"; },
       kPairNotReal},
      {"no meal amount", [](PairCall&, Json& r) { r.erase("meal_amount_minor"); }, kPairNotReal},
      {"a total that is not its negation", factsWith("total_minor", -769), kPairNotReal},
      {"a positive total", factsWith("total_minor", 770), kPairNotReal},
      {"an R1", factsWith("provider_invoice_type_snapshot", "R1"), kPairNotReal},
      {"an invoice", factsWith("document_type", "invoice"), kPairNotReal},
      {"in USD", factsWith("currency", "USD"), kPairNotReal},
      {"another rectification method", factsWith("rectification_method_snapshot", "substitution"),
       kPairNotReal},
      {"another reason", factsWith("rectification_reason_code", "other"), kPairNotReal},
      {"no reason", factsWith("rectification_reason_code", nullptr), kPairNotReal},
      {"refund facts beyond their budget",
       [](PairCall&, Json& r) { r["note"] = std::string(786432, 'n'); },
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
  };
  // One world serves all the cases, which works because none of them may write; the state is
  // compared once more after the last one.
  const QString before = pair.chain.chainState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairCall call;
    Json refund = pairRefundFacts(pair.world().recordRow(kPairOriginal));
    c.change(call, refund);
    call.refund = refund;
    // The calls are counted against this number and not against zero, since preparing the world
    // may already have used the core.
    const size_t asked = pair.world().core->calls().size();
    EXPECT_EQ(pair.commit(call), c.expected);
    EXPECT_EQ(pair.world().core->calls().size(), asked);
    EXPECT_EQ(call.write.runs, 0);
  }
  EXPECT_EQ(pair.chain.chainState(), before);
}

// A canned plan of the core: requires_correction and, unless none, a negative draft.
QString pairPlan(bool requiresCorrection, const Json& negative) {
  // A null `negative` leaves the key in the plan with a JSON null, which is how the case without a
  // negative F3 is made.
  return fiscalCanonicalJson(Json{{"version", 1},
                                  {"source_fingerprint", std::string(64, 'f')},
                                  {"refund", {{"requires_correction", requiresCorrection}}},
                                  {"negative_replacement", negative}},
                             786432);
}

// Holds just the issuer facts, the mode and the address the cases vary. With all of them right, as
// in the plan without a correction, the refusal must come from requires_correction being false.
Json pairDraft(const char* legalName, const char* sifMode, const Json& address) {
  return {{"document",
           {{"issuer_tax_identifier_snapshot", "B12345678"},
            {"issuer_legal_name_snapshot", legalName},
            {"sif_mode_snapshot", sifMode}}},
          {"invoice_snapshot", {{"version", 1}, {"issuer_address_snapshot", address}}},
          {"tax_summaries", Json::array()}};
}

TEST(LocalFiscalCashRefundPair, EveryFailureInsideLeavesTheChainAsItWas) {
  struct Case {
    const char* name;
    // Runs on a fresh world before the commit; it may damage the database, script the core, or set
    // steps in the call that act later, inside the transaction.
    TestFunction<void(FiscalRefundPairWorld&, PairCall&)> change;
    QString expected;
  };
  const auto planned = [](QString text) {
    return [text](FiscalRefundPairWorld& p, PairCall&) {
      p.world().core->script(FiscalCoreOp::planCashRefundCorrectionReplacement,
                             FiscalCoreScript::canned(text));
    };
  };
  // Replaces one value deep in the refund facts by its JSON pointer, such as
  // /original_invoice/lines/0/description; the rest is built from the stored F2 and so still
  // matches it.
  const auto refundWith = [](const char* pointer, Json value) {
    return [pointer, value](FiscalRefundPairWorld& p, PairCall& c) {
      Json refund = pairRefundFacts(p.world().recordRow(kPairOriginal));
      refund[Json::json_pointer(pointer)] = value;
      c.refund = refund;
    };
  };
  const std::vector<Case> cases = {
      {"a record of the negative F3's key already stored",
       [](FiscalRefundPairWorld& p, PairCall&) {
         // The fact, the issued identity and the sequence are all different from the pair's, so
         // the operation key is the one thing that can collide.
         RepositoryRecord stored;
         stored.operationKey = kPairNegative;
         stored.recordSequence = 9;
         stored.sourceFactReference = QStringLiteral("elsewhere");
         stored.issuedIdentity = QStringLiteral("B12345678|test|X-9");
         p.world().insertRecord(stored);
       },
       kPairRecover},
      {"a suspended installation",
       [](FiscalRefundPairWorld& p, PairCall&) {
         p.world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
       },
       QStringLiteral("PosStateError: Fiscal installation is suspended")},
      {"no replacement relation",
       [](FiscalRefundPairWorld& p, PairCall&) {
         p.world().sql(QStringLiteral("DELETE FROM pos_fiscal_replacements"));
       },
       kPairNoRelation},
      {"a relation to another replacement",
       [](FiscalRefundPairWorld& p, PairCall&) {
         p.world().sql(QStringLiteral(
             "UPDATE pos_fiscal_replacements SET replacement_fiscal_operation_key = 'other:1'"));
       },
       kPairNoRelation},
      {"a relation of another command",
       [](FiscalRefundPairWorld& p, PairCall&) {
         // The row still joins the right two records, so it is found; it fails later, because its
         // command key no longer equals the fact the replacement documents.
         p.world().sql(QStringLiteral("UPDATE pos_fiscal_replacements SET command_key = 'other'"));
       },
       kPairExact},
      {"a replacement below its original",
       [](FiscalRefundPairWorld& p, PairCall& c) {
         // The relation is written in reverse too, with the payment number the F2 documents as its
         // command. It is therefore found and matches, leaving the order as the fault: the
         // replacement would be record 1 and its original record 2.
         p.relate(kPairReplacement, kPairOriginal, kPairPaymentNo);
         c.original = kPairReplacement;
         c.replacement = kPairOriginal;
       },
       kPairExact},
      {"a replacement above the head",
       [](FiscalRefundPairWorld&, PairCall& c) {
         // Copies the stored F3 to sequence 9 while the head stands at 2, with its own key, fact
         // and invoice number so that it does not clash with the row it was copied from.
         const QString copy = QStringLiteral(
             "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
             "record_sequence, request_fingerprint, content_fingerprint, source_fact_reference, "
             "operation, issued_identity, invoice_number, issued_date, invoice_issued_at, "
             "snapshot_json, record_xml, record_hash, previous_hash) SELECT installation_no, "
             "'replacement:late', scope_key, 9, request_fingerprint, content_fingerprint, "
             "'late-command', operation, 'B12345678|test|F/9', 'F/9', issued_date, "
             "invoice_issued_at, snapshot_json, record_xml, record_hash, previous_hash FROM "
             "pos_fiscal_records "
             "WHERE operation_key = 'replacement:1'");
         c.replacement = QStringLiteral("replacement:late");
         // The caller's read has to name the late copy as well; otherwise the case would be
         // refused for reading another record, with the same message, and the check against the
         // head would go untested.
         c.read.key = c.replacement;
         c.read.before = [copy](PosSqlConnection& sql) {
           sql.execute(copy);
           sql.execute(QStringLiteral(
               "UPDATE pos_fiscal_replacements SET replacement_fiscal_operation_key = "
               "'replacement:late', command_key = 'late-command'"));
         };
       },
       kPairExact},
      {"the caller's F3 another record",
       [](FiscalRefundPairWorld&, PairCall& c) { c.read.key = kPairOriginal; }, kPairExact},
      {"a refund of another payment",
       refundWith("/payment/payment_no", "01JAQZ0000000000000000PAY2"), kPairExact},
      // The F2 itself documents the payment, so the chain already holds a record of that fact.
      {"the R5 documenting the payment",
       [](FiscalRefundPairWorld&, PairCall& c) {
         c.correction =
             pairCorrectionCommand(pairCorrectionFacts(), kPairCorrection, kPairPaymentNo);
       },
       kPairRecover},
      {"another original document", refundWith("/original_document/total_minor", 1200),
       kPairProjection},
      {"another original invoice", refundWith("/original_invoice/lines/0/description", "Arroz"),
       kPairProjection},
      {"other original tax summaries", refundWith("/original_tax_summaries", Json::array()),
       kPairProjection},
      {"a plan without its negative F3", planned(pairPlan(true, nullptr)),
       QStringLiteral("PosStateError: Real meal refund must form its negative replacement")},
      {"a plan without a correction",
       planned(pairPlan(false, pairDraft("Casa Quorvane SL", "verifactu", pairIssuerAddress()))),
       QStringLiteral("PosStateError: Real meal refund must form its negative replacement")},
      {"a negative F3 of another issuer",
       planned(pairPlan(true, pairDraft("Otra SL", "verifactu", pairIssuerAddress()))),
       QStringLiteral("PosStateError: Negative replacement changed its signed issuer")},
      {"a negative F3 outside VERI*FACTU",
       planned(pairPlan(true, pairDraft("Casa Quorvane SL", "no_verifactu", pairIssuerAddress()))),
       QStringLiteral("PosStateError: Negative replacement changed its signed issuer")},
      {"a negative F3 at another address",
       planned(pairPlan(true, pairDraft("Casa Quorvane SL", "verifactu", {{"city", "Cádiz"}}))),
       kPairProjection},
      {"a write step returning another reference",
       [](FiscalRefundPairWorld&, PairCall& c) { c.write.returns = QStringLiteral("refund:2"); },
       QStringLiteral("PosStateError: The one original refund fact was not committed")},
      {"a write step failing", [](FiscalRefundPairWorld&, PairCall& c) { c.write.throws = true; },
       QStringLiteral("PosStateError: Refund fact was refused")},
      {"an employee change in the write step",
       [](FiscalRefundPairWorld& p, PairCall& c) {
         // The employee changes after the commit has begun, so this passes only if the employee is
         // checked again once the write step has run.
         c.write.during = [&p] { p.world().staffReader = [] { return QStringLiteral("S002"); }; };
       },
       QStringLiteral("PosStateError: Current fiscal employee or session changed")},
      {"the relation changed by the write step",
       [](FiscalRefundPairWorld&, PairCall& c) {
         // The relation was valid when the pair was prepared and changes inside the same
         // transaction, so the commit has to read it again after the write step to notice.
         c.write.sqlDuring = [](PosSqlConnection& sql) {
           sql.execute(QStringLiteral("UPDATE pos_fiscal_replacements SET source_fingerprint = ?"),
                       {QString(64, u'c')});
         };
       },
       QStringLiteral("PosStateError: Original refund replacement source changed in TX")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own world, because the damage its change does to the database stays
    // there.
    FiscalRefundPairWorld pair;
    PairCall call;
    c.change(pair, call);
    // Taken after the change, so rows a case adds or spoils beforehand belong to the baseline and
    // only what the commit leaves behind would show.
    const QString before = pair.chain.chainState();
    const qint64 head = pair.world().installationRow().lastRecordSequence;
    EXPECT_EQ(pair.commit(call), c.expected);
    EXPECT_EQ(pair.chain.chainState(), before);
    EXPECT_EQ(pair.world().installationRow().lastRecordSequence, head);
  }
}

TEST(LocalFiscalCashRefundPair, AnOriginalWithoutAddressPassesOnlyUnderAnEmptyRegisteredOne) {
  const auto withoutAddress = [](FiscalTestGrant& f) { f.issuerAddressSnapshot = Json::object(); };
  {
    // Past the address check, the core's request then needs the address the F2 lacks.
    SCOPED_TRACE("no address under an empty registered address");
    // The differing error type is the evidence here: a refusal by the address check would read as
    // a changed projection, while this one comes from building the request.
    FiscalRefundPairWorld pair(withoutAddress);
    EXPECT_FALSE(pairSnapshotOf(pair.world().recordRow(kPairOriginal))
                     .at("invoice_snapshot")
                     .contains("issuer_address_snapshot"));
    PairCall call;
    EXPECT_EQ(pair.commit(call),
              QStringLiteral("PosFormatError: Invalid bounded refund replacement object"));
  }
  {
    SCOPED_TRACE("an address under an empty registered address");
    // The second argument rewrites the sale's command before it is stored. Only the invoice's
    // address is added; facts, keys and tax summaries are carried over, so the address is the sole
    // difference from the registered grant.
    FiscalRefundPairWorld pair(withoutAddress, [](LocalFiscalCommand sale) {
      Json invoice = sale.invoiceSnapshot();
      invoice["issuer_address_snapshot"] = {{"city", "Sevilla"}};
      return LocalFiscalCommand(sale.facts(), invoice, sale.operationKey(),
                                sale.sourceFactReference(), sale.taxSummaries());
    });
    PairCall call;
    EXPECT_EQ(pair.commit(call), kPairProjection);
  }
}

TEST(LocalFiscalCashRefundPair, DesktopStopsAtTheStoredGrant) {
  FiscalRefundPairWorld pair;
  DesktopFiscalChannel channel;
  // A second repository over the same world, whose records were made with the core double, so the
  // desktop build meets a complete chain and stops for want of a core, not of data.
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = pair.world().make(channel.options());
  const QString before = pair.chain.chainState();
  PairCall call;
  EXPECT_EQ(pair.commit(call, desktop.get()),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The checks before it still come first.
  PairCall equalKeys;
  // Equal keys are refused with the ordinary message even here, which shows that the checks on the
  // arguments do not need the core.
  equalKeys.negative = kPairCorrection;
  EXPECT_EQ(pair.commit(equalKeys, desktop.get()), kPairNotReal);
  // Nothing may reach the channel in either call: the missing core is reported without sending a
  // request.
  EXPECT_EQ(channel.received(), 0);
  EXPECT_EQ(call.write.runs, 0);
  EXPECT_EQ(pair.chain.chainState(), before);
}

}  // namespace
}  // namespace pos::test
