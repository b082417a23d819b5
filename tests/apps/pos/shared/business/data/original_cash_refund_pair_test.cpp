// Refunds after an invoice replacement over a real file with the fiscal core double: the sale's
// F2 replaced by an F3 for a guest, then refunded as the refund act writes it, the R5 and the
// negative F3 that mirrors it committed together. Every reader proves the F3, the R5's meaning,
// the chain links, the copy and the core's plan of the pair again; each refusal has its text and
// writes nothing. The two synchronous checks are tried on their own as well.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The keys under which this file's tests find the two records of refund R-1. The key ending in
// RF01 is also what the refund's own row carries as its fiscal operation key; the NF01 one is
// reached through the refund's pair facts. A second refund in the same world gets RF02 and NF02.
const QString kPairR5 = QStringLiteral("01JAQZ0000000000000000RF01");
const QString kPairNegativeF3 = QStringLiteral("01JAQZ0000000000000000NF01");
// Expected outcomes are compared as whole strings, error name included, so a reworded message
// fails here. This text and the next are expected both when a stored pair is verified from the
// file and when the copy check is called directly, which ties the two paths to one wording.
const QString kPairCopy =
    QStringLiteral("PosStateError: Negative F3 did not copy its real R5 and positive recipient");
const QString kPairOneReference =
    QStringLiteral("PosStateError: Negative F3 requires one exact actual R5 reference");
const QString kPairTimes =
    QStringLiteral("PosStateError: Negative F3 changed its original operation or R5 time");
const QString kPairPredecessor =
    QStringLiteral("PosStateError: Refund pair predecessor identity differs");

// A sale replaced by its F3 and refunded after it: a unit of the meal, or the tip alone.
struct RefundPairWorld {
  CashRefundWorld w;

  // The tip belongs to the sale, not to the refund. A tip-only refund needs a sale that was opened
  // with a tip to give back, hence the 200 or 300 passed in by those tests.
  explicit RefundPairWorld(qint64 tipMinor = 0) : w(tipMinor) {}

  // The replacement has to come first: the pair written by the refund takes its recipient from the
  // positive F3, which replace() creates.
  void replaceAndRefund(bool tipOnly, qint64 tipMinor) {
    w.replace();
    refund(tipOnly, tipMinor);
  }
  // Writes refund number 1, so it suits one call per world; tests with a second refund build it
  // themselves with number 2. The tip amount counts just for a tip-only refund: refund(false, 200)
  // gives back one unit of the meal and a tip of 0, while refund(true, 200) selects no lines and
  // gives back 200.
  void refund(bool tipOnly, qint64 tipMinor) {
    w.refundPair(w.refund("1", tipOnly ? Json::array() : w.unit(), tipOnly ? tipMinor : 0));
  }
  // Reads the request of the most recent pair plan from the double's call log; its first argument
  // is JSON held as text. With no such call, back() would have nothing to return, so callers first
  // assert that pairPlans() has grown.
  Json lastPairPlanned() {
    const std::vector<FiscalCoreCall> calls =
        w.f.world().core->callsOf(FiscalCoreOp::planCashRefundCorrectionReplacement);
    return readFiscalJson(QString::fromStdString(calls.back().arguments.at(0).get<std::string>()));
  }
  // The count runs over the whole life of the world, the writing of the pairs included. Compare a
  // value taken before the step with one taken after it, not with a fixed number.
  size_t pairPlans() {
    return w.f.world().core->callsOf(FiscalCoreOp::planCashRefundCorrectionReplacement).size();
  }
};

// The negative F3's document as a copy of the R5 for the F3's guest must read, built from the
// two documents alone.
Json mirroredDocument(const Json& f3, const Json& r5, const Json& negative) {
  // The type is fixed to an F3 invoice even though the amounts below are those of the R5, a credit
  // note: the mirror keeps the R5's figures and changes what the document is.
  Json expected{{"document_type", "invoice"}, {"provider_invoice_type_snapshot", "F3"}};
  for (const char* key :
       {"sif_mode_snapshot", "currency", "subtotal_minor", "tax_minor", "total_minor",
        "issuer_legal_name_snapshot", "issuer_tax_identifier_snapshot", "operation_date_snapshot",
        "operation_timezone_snapshot", "operation_date_rule_version"}) {
    // at() throws when the R5 lacks a key, so a missing member shows up as an error here and does
    // not slip through as null on both sides.
    expected[key] = r5.at(key);
  }
  expected["operation_at_snapshot"] = r5.at("operation_at_snapshot");
  for (const char* key : {"recipient_name", "recipient_identifier_type", "recipient_identifier",
                          "recipient_identifier_country", "recipient_address_snapshot"}) {
    // The recipient is the one part taken from the positive F3: the guest who got the replacement
    // must also be the one named on its cancellation.
    expected[key] = f3.at(key);
  }
  // One reference with exactly these six members. The issuer's tax identifier changes its key on
  // the way, from the snapshot name in the R5 to the shorter name in the reference.
  expected["replaced_documents"] =
      Json::array({{{"document_type", "credit_note"},
                    {"provider_invoice_type_snapshot", "R5"},
                    {"document_number_text", r5.at("document_number_text")},
                    {"issuer_tax_identifier", r5.at("issuer_tax_identifier_snapshot")},
                    {"issued_at", r5.at("issued_at")},
                    {"issued_date_snapshot", r5.at("issued_date_snapshot")}}});
  // Works on a copy and strips what belongs to the negative F3 as an issued record: its number,
  // issue time, hashes and chain links. erase() ignores a key that is absent.
  Json own = negative;
  for (const char* key :
       {"system_identity", "fiscal_document_no", "document_number_text", "issued_at",
        "issued_date_snapshot", "fiscal_record_hash", "previous_fiscal_record_hash",
        "previous_document_number_text", "previous_issuer_tax_identifier", "previous_issued_at",
        "previous_issued_date_snapshot"}) {
    own.erase(key);
  }
  // What remains must equal the expected document as a whole, so a member that neither source
  // explains fails as well as a wrong value. A failure is reported in the calling test without
  // stopping it.
  EXPECT_EQ(canon(own), canon(expected));
  return expected;
}

TEST(OriginalCashRefundPair, ProvesAMealRefundAfterAReplacementAndPlansThePairAgain) {
  RefundPairWorld p;
  const POSFiscalRecord f3 = p.w.replace();
  const Json unit = p.w.unit();
  const POSBusinessRefund refund = p.w.refundPair(p.w.refund("1", unit));
  // The refund row names the R5 as its fiscal record, not the negative F3, although both were
  // committed for it.
  EXPECT_EQ(refund.fiscalOperationKey, std::optional<QString>(kPairR5));

  // The chain: F2, F3, R5 and right after it the negative F3, at the R5's instant.
  const POSFiscalRecord f2 = p.w.record(kReplacementSaleF2);
  const POSFiscalRecord r5 = p.w.record(kPairR5);
  const POSFiscalRecord negative = p.w.record(kPairNegativeF3);
  // Adjacent sequence numbers matter beyond this test: the predecessor check refuses a record that
  // does not follow directly on the one it names.
  EXPECT_EQ(f3.recordSequence, f2.recordSequence + 1);
  EXPECT_EQ(r5.recordSequence, f3.recordSequence + 1);
  EXPECT_EQ(negative.recordSequence, r5.recordSequence + 1);
  // The negative F3 holds the R5's operation key as its source fact. This is the link from mirror
  // to correction that the refund proof follows, and the one a later test swaps to break it.
  EXPECT_EQ(negative.sourceFactReference, kPairR5);
  EXPECT_EQ(negative.invoiceIssuedAt, r5.invoiceIssuedAt);
  const Json f3Snapshot = p.w.snapshotOf(kRefundPairF3);
  const Json r5Snapshot = p.w.snapshotOf(kPairR5);
  const Json negativeSnapshot = p.w.snapshotOf(kPairNegativeF3);
  // The negative F3 names the R5 as its one replaced document and copies it for Ana García.
  const Json& document = negativeSnapshot.at("document");
  EXPECT_EQ(document.at("recipient_name"), "Ana García");
  // The selected unit has a positive amount and the mirror a negative total: a unit of 1200 must
  // give a total of -1200.
  EXPECT_EQ(document.at("total_minor"), -unit.at(0).at("amount_minor").get<qint64>());
  EXPECT_EQ(document.at("replaced_documents").at(0).at("document_number_text"),
            fiscalUtf8(r5.invoiceNumber));
  // The R5 appears twice in the document, in two roles: as the document being replaced and as the
  // previous link of the chain. They coincide because nothing is issued between the two.
  EXPECT_EQ(document.at("previous_document_number_text"), fiscalUtf8(r5.invoiceNumber));
  mirroredDocument(f3Snapshot.at("document"), r5Snapshot.at("document"), document);
  EXPECT_EQ(canon(negativeSnapshot.at("invoice_snapshot")),
            canon(r5Snapshot.at("invoice_snapshot")));

  // Both counters are taken after the refund was written, so what follows measures the
  // verification alone.
  const size_t refundPlans = p.w.plans().size();
  const size_t pairPlans = p.pairPlans();
  EXPECT_EQ(p.w.verify(), kRefundOk);
  // With a replacement in play, the proof goes through the pair plan, which carries the plain
  // refund inside it. The plain refund plan must not be asked for separately.
  EXPECT_EQ(p.w.plans().size(), refundPlans);
  // Asserted, not just expected: the request read next would otherwise be the one from writing the
  // pair.
  ASSERT_EQ(p.pairPlans(), pairPlans + 1);

  // The core is asked with the refund as a plain refund would be, the issued F3 and the stored
  // R5, under the scope's environment.
  const Json asked = p.lastPairPlanned();
  EXPECT_EQ(asked.at("version"), 1);
  EXPECT_EQ(asked.at("environment"), fiscalUtf8(p.w.f.scope().environment()));
  const Json& replacement = asked.at("replacement");
  const Json& f2Snapshot = p.w.snapshotOf(kReplacementSaleF2);
  // The inner refund is stated against the F2, not the F3 that replaced it: the payment is the
  // F2's full total and the selection is the one unit. The list of previous refunds is empty
  // because this is the first.
  const Json expectedRefund{{"version", 1},
                            {"currency", "EUR"},
                            {"payment",
                             {{"payment_no", "P-1"},
                              {"currency", "EUR"},
                              {"amount_minor", f2Snapshot.at("document").at("total_minor")},
                              {"tip_amount_minor", 0}}},
                            {"original_document", f2Snapshot.at("document")},
                            {"original_invoice", f2Snapshot.at("invoice_snapshot")},
                            {"original_tax_summaries", f2Snapshot.at("tax_summaries")},
                            {"previous", Json::array()},
                            {"selections", unit},
                            {"meal_amount_minor", unit.at(0).at("amount_minor")},
                            {"tip_amount_minor", 0}};
  // The three parts of each stored snapshot are passed on unchanged under their role: the F2
  // inside the refund, the F3 as replacement, the R5 as correction. The comparison covers the
  // whole object, so an added or dropped member fails too.
  const Json expected{{"version", 1},
                      {"refund", expectedRefund},
                      {"replacement_document", f3Snapshot.at("document")},
                      {"replacement_invoice", f3Snapshot.at("invoice_snapshot")},
                      {"replacement_tax_summaries", f3Snapshot.at("tax_summaries")},
                      {"correction_document", r5Snapshot.at("document")},
                      {"correction_invoice", r5Snapshot.at("invoice_snapshot")},
                      {"correction_tax_summaries", r5Snapshot.at("tax_summaries")}};
  EXPECT_EQ(canon(replacement), canon(expected));
}

TEST(OriginalCashRefundPair, PlansATipOnlyPairWithoutCorrectionsAndOnlyTheLastOfAHistory) {
  // The sale carries a tip of 300. The first refund gives back a meal unit and no tip, the second
  // 200 of the tip and no unit, which leaves 100 of the tip unrefunded.
  RefundPairWorld p(300);
  p.w.replace();
  const Json unit = p.w.unit();
  p.w.refundPair(p.w.refund("1", unit));
  p.w.refundPair(p.w.refund("2", Json::array(), 200));
  const POSBusinessRefund tip =
      p.w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-2'")).front();
  // Giving back a tip corrects no invoice, so there is no R5 and the refund has no fiscal
  // operation key.
  EXPECT_FALSE(tip.fiscalOperationKey);
  const Json facts = readFiscalJson(p.w.f.row(QStringLiteral("op-refund-R-2")).payloadJson)
                         .at("facts")
                         .at("refund_pair");
  // The key has to be present with a null value: at() would throw if it were left out, and the
  // facts are read with a fixed set of keys.
  EXPECT_TRUE(facts.at("negative_replacement_fiscal_operation_key").is_null());

  // The second is planned again over the first, which is proven but not planned again.
  const size_t pairPlans = p.pairPlans();
  EXPECT_EQ(p.w.verify(QStringLiteral("op-refund-R-2")), kRefundOk);
  // One more plan and not two: the earlier refund R-1 enters the request as history, without a
  // plan call of its own.
  ASSERT_EQ(p.pairPlans(), pairPlans + 1);
  const Json asked = p.lastPairPlanned();
  const Json& replacement = asked.at("replacement");
  // The absent correction is sent as null for the document and the invoice but as an empty list
  // for the taxes. These are different JSON values, so they are checked apart.
  EXPECT_TRUE(replacement.at("correction_document").is_null());
  EXPECT_TRUE(replacement.at("correction_invoice").is_null());
  EXPECT_EQ(replacement.at("correction_tax_summaries"), Json::array());
  const Json& previous = replacement.at("refund").at("previous");
  ASSERT_EQ(previous.size(), 1u);
  EXPECT_EQ(previous.at(0).at("refund_no"), "R-1");
  EXPECT_EQ(previous.at(0).at("meal_amount_minor"), unit.at(0).at("amount_minor"));
  EXPECT_EQ(replacement.at("refund").at("tip_amount_minor"), 200);
}

TEST(OriginalCashRefundPair, RefusesEachPairDifferenceWithItsText) {
  // The three hooks run at fixed moments: before the F3 is issued, between the F3 and the refund,
  // and after the pair is stored. An empty hook is skipped. The last one either damages the stored
  // file or scripts the core's next answer.
  struct Case {
    const char* name;
    bool tipOnly;
    TestFunction<void(CashRefundWorld&)> beforeReplacement;
    TestFunction<void(CashRefundWorld&)> beforeRefund;
    TestFunction<void(CashRefundWorld&)> after;
    QString expected;
  };
  const auto negative = [](const TestFunction<void(Json&)>& edit) {
    // The returned function keeps its own copy of the edit. It runs long after this helper has
    // returned, when a captured reference to the parameter would no longer be valid.
    return [edit](CashRefundWorld& w) { w.editSnapshot(kPairNegativeF3, edit); };
  };
  const auto correction = [](const TestFunction<void(Json&)>& edit) {
    return [edit](CashRefundWorld& w) { w.editSnapshot(kPairR5, edit); };
  };
  const auto pairFacts = [](const TestFunction<void(Json&)>& edit) {
    return [edit](CashRefundWorld& w) {
      // Edits the pair facts inside the refund's stored payload, which leaves the fiscal records
      // themselves as they were issued.
      w.editFacts(kRefundKey, [edit](Json& facts) { edit(facts["refund_pair"]); });
    };
  };
  // Places the refund relative to the F3's issue time, in milliseconds. A distance of 0 is the
  // same millisecond and still passes; 1 puts the refund before the F3, which then no longer
  // counts as its source.
  const auto movedBeforeF3 = [](qint64 millis) {
    return [millis](CashRefundWorld& w) {
      const std::optional<qint64> issued =
          originalStoredMillis(w.record(kRefundPairF3).invoiceIssuedAt);
      // An assertion leaves just this lambda, so the case goes on to verify a refund that was not
      // moved and would then report a wrong outcome as well.
      ASSERT_TRUE(issued);
      w.moveRefund(kRefundKey, *issued - millis);
    };
  };
  // The core answers the next pair plan with the stored pair, changed by `edit`.
  const auto plannedAs = [](const TestFunction<void(Json&)>& edit) {
    return [edit](CashRefundWorld& w) {
      const Json facts = readFiscalJson(w.f.row(kRefundKey).payloadJson).at("facts");
      const Json mirror = w.snapshotOf(kPairNegativeF3);
      // Everything in the answer comes from the stored file, fingerprint included, so with no edit
      // the core agrees with it. A refusal in these cases therefore comes from the one edited
      // member.
      Json answer{{"version", 1},
                  {"source_fingerprint", facts.at("refund_pair").at("source_fingerprint")},
                  {"refund", facts.at("plan")},
                  {"negative_replacement",
                   {{"document", mirror.at("document")},
                    {"invoice_snapshot", mirror.at("invoice_snapshot")},
                    {"tax_summaries", mirror.at("tax_summaries")}}}};
      // An empty edit is allowed and yields the agreeing answer. When an edit sets the negative F3
      // to null, the answer is judged as a tip-only plan, and the refusal for a meal pair speaks
      // of that.
      if (edit) edit(answer);
      w.f.world().core->script(FiscalCoreOp::planCashRefundCorrectionReplacement,
                               FiscalCoreScript::canned(fiscalCanonicalJson(answer, 1 << 20)));
    };
  };
  // Accepted variants stand among the refusals on purpose: they show where the limit lies, such as
  // the same instant in another offset or another sale between two of the steps.
  const std::vector<Case> cases = {
      {"a meal refund as written", false, {}, {}, {}, kRefundOk},
      {"a tip-only refund as written", true, {}, {}, {}, kRefundOk},
      {"a tip-only refund in the F3's millisecond", true, {}, {}, movedBeforeF3(0), kRefundOk},
      {"a tip-only refund a millisecond before the F3",
       true,
       {},
       {},
       movedBeforeF3(1),
       QStringLiteral("PosStateError: Original refund lost its proven positive F3 source")},
      // The F3 then names the other sale's F2 as its predecessor, the R5 the other sale's F2.
      {"another sale between the F2 and the F3",
       false,
       [](CashRefundWorld& w) { w.otherSale(); },
       {},
       {},
       kRefundOk},
      {"another sale between the F3 and the R5",
       false,
       {},
       [](CashRefundWorld& w) { w.otherSale(); },
       {},
       kRefundOk},
      {"the R5 reference written at +02:00",
       false,
       {},
       {},
       negative([](Json& s) {
         Json& issued = s["document"]["replaced_documents"][0]["issued_at"];
         // The same instant written with another offset. It passes, so the reference's issue time
         // is compared as a moment and not as text.
         issued = shiftedInstant(issued, 2);
       }),
       kRefundOk},
      {"two R5 references",
       false,
       {},
       {},
       negative([](Json& s) {
         Json& replaced = s["document"]["replaced_documents"];
         // The second entry is an exact duplicate of the first. It is still refused, because the
         // number of entries counts and not how many different documents they name.
         replaced.push_back(replaced.at(0));
       }),
       kPairOneReference},
      {"a negative F3 with its own recipient",
       false,
       {},
       {},
       negative([](Json& s) { s["document"]["recipient_name"] = "Luis Pérez"; }),
       kPairCopy},
      {"a tip-only refund naming a negative F3",
       true,
       {},
       {},
       pairFacts([](Json& pair) {
         // The key names no record in this file, as a tip-only refund issues none. The refusal is
         // about a tip-only pair naming a negative F3 at all.
         pair["negative_replacement_fiscal_operation_key"] = kPairNegativeF3.toStdString();
       }),
       QStringLiteral("PosStateError: Tip-only replacement refund cannot issue zero invoices")},
      {"a pair naming the F2 as its negative F3",
       false,
       {},
       {},
       pairFacts([](Json& pair) {
         // The F2 is a real record of the same sale, so finding a record under the key is not
         // enough: it must also point back to this refund's R5 and share its time.
         pair["negative_replacement_fiscal_operation_key"] = kReplacementSaleF2.toStdString();
       }),
       QStringLiteral("PosStateError: Refund mirror lost its real R5 or one occurrence time")},
      // The file's unique index on issued identities dropped, as a damaged file might be.
      {"two records with one invoice number",
       false,
       {},
       {},
       [](CashRefundWorld& w) {
         const POSFiscalRecord r5 = w.record(kPairR5);
         // With the index in place the update below would be rejected by the database, and the
         // reader's own check for conflicting identities could not be reached.
         w.f.world().sql(QStringLiteral("DROP INDEX idx_pos_fiscal_record_issue"));
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_records SET invoice_number = ?, "
                            "issued_identity = ? WHERE operation_key = ?"),
             {r5.invoiceNumber, r5.issuedIdentity.value_or(QString()), kPairNegativeF3});
       },
       QStringLiteral("PosStateError: Refund originals have conflicting durable identities")},
      {"an R5 correcting by substitution",
       false,
       {},
       {},
       correction([](Json& s) { s["document"]["rectification_method_snapshot"] = "substitution"; }),
       QStringLiteral("PosStateError: Original refund R5 has another correction meaning")},
      {"an R5 replacing a document of its own",
       false,
       {},
       {},
       correction([](Json& s) {
         // The R5 is made to name its own number as a replaced document. A correction refers to
         // its original in another way, so a replaced document here gives it another meaning.
         s["document"]["replaced_documents"] =
             Json::array({{{"document_number_text", s["document"]["document_number_text"]}}});
       }),
       QStringLiteral("PosStateError: Original refund R5 has another correction meaning")},
      {"an R5 of another issuer name",
       false,
       {},
       {},
       correction([](Json& s) { s["document"]["issuer_legal_name_snapshot"] = "Otra Casa SL"; }),
       QStringLiteral("PosStateError: R5 changed its original issuer or operation snapshot")},
      {"an R5 at another issuer address",
       false,
       {},
       {},
       correction(
           [](Json& s) { s["invoice_snapshot"]["issuer_address_snapshot"]["city"] = "Sevilla"; }),
       QStringLiteral("PosStateError: R5 changed its original issuance address")},
      {"a negative F3 under another authority",
       false,
       {},
       {},
       negative([](Json& s) { s["offline_authorization_fingerprint"] = std::string(64, 'f'); }),
       QStringLiteral("PosStateError: Refund pair has another signed original authority")},
      {"a pair of another source fingerprint",
       false,
       {},
       {},
       pairFacts([](Json& pair) { pair["source_fingerprint"] = std::string(64, 'e'); }),
       QStringLiteral(
           "PosStateError: Original refund pair plan or full source fingerprint differs")},
      {"a core planning the stored pair", false, {}, {}, plannedAs({}), kRefundOk},
      {"a core planning no negative F3 for the meal",
       false,
       {},
       {},
       plannedAs([](Json& answer) { answer["negative_replacement"] = nullptr; }),
       QStringLiteral("PosStateError: Tip-only pair plan contains fiscal corrections")},
      {"a core planning other taxes for the negative F3",
       false,
       {},
       {},
       plannedAs(
           [](Json& answer) { answer["negative_replacement"]["tax_summaries"] = Json::array(); }),
       QStringLiteral("PosStateError: Stored negative F3 differs from the sole shared plan")},
      {"the core refusing on the desktop",
       false,
       {},
       {},
       [](CashRefundWorld& w) {
         // The core's own failure passes through with its kind and its message: the outcome is an
         // unsupported error, not one of the state errors of the damaged-file cases.
         w.f.world().core->script(
             FiscalCoreOp::planCashRefundCorrectionReplacement,
             FiscalCoreScript::fail(
                 FiscalFailureKind::unsupported,
                 QStringLiteral("Cash refund replacement calculation requires Android.")));
       },
       QStringLiteral(
           "PosUnsupportedError: Cash refund replacement calculation requires Android.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A world for each case, because the hooks change the file or the core's script for good. The
    // tip-only cases need a sale with a tip of 200 to refund.
    RefundPairWorld p(c.tipOnly ? 200 : 0);
    if (c.beforeReplacement) c.beforeReplacement(p.w);
    p.w.replace();
    if (c.beforeRefund) c.beforeRefund(p.w);
    // The 200 is passed for both kinds and has no effect on a meal refund.
    p.refund(c.tipOnly, 200);
    if (c.after) c.after(p.w);
    EXPECT_EQ(p.w.verify(), c.expected);
  }
}

// The records of a stored meal pair, for the synchronous checks.
struct StoredPair {
  // The world is kept as a member so that tests can still read snapshots from its file after the
  // records have been copied out.
  RefundPairWorld p;
  POSFiscalRecord f2, f3, r5, negative;

  StoredPair() {
    p.replaceAndRefund(false, 0);
    f2 = p.w.record(kReplacementSaleF2);
    f3 = p.w.record(kRefundPairF3);
    r5 = p.w.record(kPairR5);
    negative = p.w.record(kPairNegativeF3);
  }
};

// The check takes two records and no file, so the cases share one stored pair and work on copies
// of it. A link holds when sequence, hash, number, issuer, issue time and issue date all agree.
TEST(OriginalCashRefundPair, RequiresEachLinkToTheDirectPredecessor) {
  StoredPair pair;
  struct Case {
    const char* name;
    // The document handed to an edit is that of the later record, whose previous_ members describe
    // the predecessor.
    TestFunction<void(POSFiscalRecord& record, POSFiscalRecord& predecessor, Json& document)> edit;
    QString expected;
  };
  const auto inDocument = [](const char* key, Json value) {
    // The key is kept as a bare pointer, which is fine for the string literals passed here but not
    // for a temporary string. The value is copied.
    return [key, value](POSFiscalRecord&, POSFiscalRecord&, Json& d) { d[key] = value; };
  };
  const std::vector<Case> cases = {
      {"the negative F3 after its R5", {}, kRefundOk},
      {"the R5's issue time written at -05:00",
       [](POSFiscalRecord&, POSFiscalRecord&, Json& d) {
         d["previous_issued_at"] = shiftedInstant(d.at("previous_issued_at"), -5);
       },
       kRefundOk},
      {"a millisecond after the R5's issue",
       [](POSFiscalRecord&, POSFiscalRecord& r5, Json&) {
         // Stored times are read in milliseconds while the instant is built from microseconds,
         // hence the factor 1000: 5 ms past the epoch plus 1 becomes 6000. The predecessor moves
         // and the document keeps the old time, so the two differ by a single millisecond.
         const qint64 at = *originalStoredMillis(r5.invoiceIssuedAt) + 1;
         r5.invoiceIssuedAt = *fiscalRequestInstantText(FiscalInstant::utc(at * 1000));
       },
       kPairPredecessor},
      {"a record further on",
       [](POSFiscalRecord& record, POSFiscalRecord&, Json&) { ++record.recordSequence; },
       kPairPredecessor},
      {"a chain hash of another record",
       [](POSFiscalRecord& record, POSFiscalRecord&, Json&) {
         // The previous hash is held twice, in the record and in its document. This case alters
         // the record's copy and the next one the document's; a mismatch in either is refused.
         record.previousHash = QString(64, u'A');
       },
       kPairPredecessor},
      {"a document hash of another record",
       inDocument("previous_fiscal_record_hash", std::string(64, 'A')), kPairPredecessor},
      {"another number", inDocument("previous_document_number_text", "X-1"), kPairPredecessor},
      {"another issuer", inDocument("previous_issuer_tax_identifier", "B00000000"),
       kPairPredecessor},
      {"another issue date", inDocument("previous_issued_date_snapshot", "2024-01-01"),
       kPairPredecessor},
      {"no issue time", inDocument("previous_issued_at", nullptr), kPairPredecessor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POSFiscalRecord record = pair.negative;
    POSFiscalRecord predecessor = pair.r5;
    Json snapshot = readFiscalJson(record.snapshotJson);
    if (c.edit) c.edit(record, predecessor, snapshot["document"]);
    // The check reads the document from the record's text, so the edited snapshot has to be
    // written back. An edit that set snapshotJson directly would be overwritten here.
    record.snapshotJson = fiscalCanonicalJson(snapshot, 1 << 20);
    EXPECT_EQ(repositoryOutcome([&] {
                OriginalCashRefundPairSourceVerification::requireRefundPairPredecessor(record,
                                                                                       predecessor);
              }),
              c.expected);
  }
  // Every direct link of the stored chain holds; a record two places on names another one.
  const auto link = [](const POSFiscalRecord& record, const POSFiscalRecord& predecessor) {
    return repositoryOutcome([&] {
      OriginalCashRefundPairSourceVerification::requireRefundPairPredecessor(record, predecessor);
    });
  };
  EXPECT_EQ(link(pair.f3, pair.f2), kRefundOk);
  EXPECT_EQ(link(pair.r5, pair.f3), kRefundOk);
  // Both belong to the same chain, but the R5 lies between them. Being an earlier record is not
  // enough to be the direct predecessor.
  EXPECT_EQ(link(pair.negative, pair.f3), kPairPredecessor);
}

TEST(OriginalCashRefundPair, RequiresTheNegativeF3ToCopyTheR5ForTheGuest) {
  StoredPair pair;
  const Json f3 = pair.p.w.snapshotOf(kRefundPairF3);
  const Json r5 = pair.p.w.snapshotOf(kPairR5);
  const Json f2Document = pair.p.w.snapshotOf(kReplacementSaleF2).at("document");
  struct Case {
    const char* name;
    // Edits receive whole snapshots, so a case can alter either source as well as the mirror.
    // Changing a source while the mirror stays as stored must be refused just the same.
    TestFunction<void(Json& f3, Json& r5, Json& negative)> edit;
    QString expected;
  };
  const auto negative = [](const TestFunction<void(Json&)>& edit) {
    return [edit](Json&, Json&, Json& n) { edit(n["document"]); };
  };
  const auto reference = [](const char* key, Json value) {
    return [key, value](Json&, Json&, Json& n) {
      // Assigning through the key adds the member when the reference does not have it, which is
      // how the case with an extra member is made.
      n["document"]["replaced_documents"][0][key] = value;
    };
  };
  const std::vector<Case> cases = {
      {"as stored", {}, kRefundOk},
      {"the R5's issue time written at +02:00", negative([](Json& d) {
         Json& issued = d["replaced_documents"][0]["issued_at"];
         issued = shiftedInstant(issued, 2);
       }),
       kRefundOk},
      {"the operation time written at +01:00", negative([](Json& d) {
         d["operation_at_snapshot"] = shiftedInstant(d.at("operation_at_snapshot"), 1);
       }),
       kRefundOk},
      // Its own number, time, hash and links are the negative F3's own.
      {"its own identity", negative([](Json& d) {
         // None of these members is compared with the R5, so even invented values pass here. Wrong
         // chain links are the business of the predecessor check, which refuses them.
         d["document_number_text"] = "F3-OWN-9";
         d["fiscal_record_hash"] = std::string(64, 'D');
         d["previous_document_number_text"] = "R-OWN-8";
         d["system_identity"] = Json{{"system_id", "ZZ"}};
       }),
       kRefundOk},
      {"no replaced documents", negative([](Json& d) { d.erase("replaced_documents"); }),
       kPairOneReference},
      {"no replaced document", negative([](Json& d) { d["replaced_documents"] = Json::array(); }),
       kPairOneReference},
      {"two references",
       negative([](Json& d) { d["replaced_documents"].push_back(d["replaced_documents"][0]); }),
       kPairOneReference},
      {"a reference that is no object",
       negative([](Json& d) { d["replaced_documents"] = Json::array({"R5"}); }), kPairOneReference},
      {"the F2 named as the positive F3 names it",
       [f2Document](Json&, Json&, Json& n) {
         // A single well-formed reference, so the count passes. Its type and number are wrong too,
         // yet the refusal is about time: the times are checked before the copy, and the F2 was
         // issued at another moment than the R5.
         n["document"]["replaced_documents"] = Json::array(
             {{{"document_type", "receipt"},
               {"provider_invoice_type_snapshot", "F2"},
               {"document_number_text", f2Document.at("document_number_text")},
               {"issuer_tax_identifier", f2Document.at("issuer_tax_identifier_snapshot")},
               {"issued_at", f2Document.at("issued_at")},
               {"issued_date_snapshot", f2Document.at("issued_date_snapshot")}}});
       },
       kPairTimes},
      {"the R5 a second later",
       [](Json&, Json&, Json& n) {
         Json& issued = n["document"]["replaced_documents"][0]["issued_at"];
         // No change of offset but one second added, so this is another moment and not another
         // spelling of the same one, unlike the accepted cases above.
         issued = shiftedInstant(issued, 0, 1);
       },
       kPairTimes},
      {"another operation time", negative([](Json& d) {
         d["operation_at_snapshot"] = shiftedInstant(d.at("operation_at_snapshot"), 0, 1);
       }),
       kPairTimes},
      {"the R5 reference as an F2", reference("provider_invoice_type_snapshot", "F2"), kPairCopy},
      {"another R5 number", reference("document_number_text", "R5-OTHER"), kPairCopy},
      {"the R5 reference's extra member", reference("fiscal_document_no", "FD-9"), kPairCopy},
      {"its own recipient", negative([](Json& d) { d["recipient_name"] = "Luis Pérez"; }),
       kPairCopy},
      {"no recipient address", negative([](Json& d) { d.erase("recipient_address_snapshot"); }),
       kPairCopy},
      {"another total", negative([](Json& d) { d["total_minor"] = -1; }), kPairCopy},
      {"a member the R5 lacks", negative([](Json& d) { d["note"] = "x"; }), kPairCopy},
      {"the positive F3 for another guest",
       [](Json& p, Json&, Json&) { p["document"]["recipient_identifier"] = "00000000T"; },
       kPairCopy},
      {"the R5 of another subtotal",
       [](Json&, Json& r, Json&) { r["document"]["subtotal_minor"] = -1; }, kPairCopy},
      {"other invoice lines",
       [](Json&, Json&, Json& n) { n["invoice_snapshot"]["lines"] = Json::array(); }, kPairCopy},
      {"other tax summaries", [](Json&, Json&, Json& n) { n["tax_summaries"] = Json::array(); },
       kPairCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, since an edit may touch any of the three. They come from one
    // stored pair, which no case changes.
    Json positive = f3;
    Json correction = r5;
    Json mirror = pair.p.w.snapshotOf(kPairNegativeF3);
    if (c.edit) c.edit(positive, correction, mirror);
    EXPECT_EQ(repositoryOutcome([&] {
                OriginalCashRefundPairSourceVerification::requireRefundPairCopiedMirror(
                    positive, correction, mirror);
              }),
              c.expected);
  }
}

// ---- Pair facts and the negative F3 as a print source

TEST(OriginalCashRefundPair, ReadsPairFactsStrictlyAndTheirStableForm) {
  // The valid starting point that the cases change one thing at a time. Two refusals are told
  // apart below: one for the shape of the facts, the other for the form of the two keys.
  const Json pair{{"version", 2},
                  {"replacement_fiscal_operation_key", fiscalUtf8(kRefundPairF3)},
                  {"negative_replacement_fiscal_operation_key", fiscalUtf8(kPairNegativeF3)},
                  {"source_fingerprint", std::string(64, 'a')}};
  const QString facts =
      QStringLiteral("PosStateError: Explicit finite original refund pair facts required");
  const QString references =
      QStringLiteral("PosStateError: Accurate original refund pair fiscal references required");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // A version of 2.0 is refused although it equals 2 as a number, so the value must be stored as
  // an integer. The fingerprint is 64 lower-case characters with nothing after them: even a
  // trailing newline is refused.
  const std::vector<Case> cases = {
      {"the four keys", [](Json&) {}, kRefundOk},
      {"tip only", [](Json& p) { p["negative_replacement_fiscal_operation_key"] = nullptr; },
       kRefundOk},
      {"a fifth key", [](Json& p) { p["extra"] = 1; }, facts},
      {"a missing key", [](Json& p) { p.erase("source_fingerprint"); }, facts},
      {"version 1", [](Json& p) { p["version"] = 1; }, facts},
      {"version 2.0", [](Json& p) { p["version"] = 2.0; }, facts},
      {"version as text", [](Json& p) { p["version"] = "2"; }, facts},
      {"an upper-case fingerprint", [](Json& p) { p["source_fingerprint"] = std::string(64, 'A'); },
       facts},
      {"a short fingerprint", [](Json& p) { p["source_fingerprint"] = std::string(63, 'a'); },
       facts},
      {"a fingerprint with a line after it",
       [](Json& p) { p["source_fingerprint"] = std::string(64, 'a') + "\n"; }, facts},
      {"not a map",
       [](Json& p) {
         // An array of four elements has the same size as the four expected keys, so counting
         // members would not be enough to turn it away.
         p = Json::array({1, 2, 3, 4});
       },
       facts},
      {"the negative key equal to the replacement key",
       [](Json& p) {
         // The key is well formed, but one record cannot be both the positive F3 and the one that
         // cancels it.
         p["negative_replacement_fiscal_operation_key"] = p.at("replacement_fiscal_operation_key");
       },
       references},
      {"a negative key of another form",
       [](Json& p) { p["negative_replacement_fiscal_operation_key"] = "NF-1"; }, references},
      {"a lower-case negative key",
       [](Json& p) {
         p["negative_replacement_fiscal_operation_key"] = "01jaqz0000000000000000nf01";
       },
       references},
      {"a replacement key with a prefix",
       [](Json& p) { p["replacement_fiscal_operation_key"] = "x01JAQZ0000000000000000F301"; },
       references},
      {"no replacement key", [](Json& p) { p["replacement_fiscal_operation_key"] = nullptr; },
       references},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json value = pair;
    // Called without a test for emptiness, so a case added here must supply a function; the valid
    // case uses one that does nothing.
    c.edit(value);
    Json read;
    EXPECT_EQ(repositoryOutcome([&] {
                read = OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(value);
              }),
              c.expected);
    // After a refusal nothing was assigned to the value, so it is compared just for the accepted
    // cases, where the facts must come back unchanged.
    if (c.expected == kRefundOk) {
      EXPECT_EQ(canon(read), canon(value));
    }
  }
  // The stable form leaves out the source fingerprint and keeps the other three members.
  const Json stable = OriginalCashRefundPairSourceVerification::originalCashRefundPairStable(pair);
  std::vector<std::string> keys;
  for (const auto& item : stable.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "replacement_fiscal_operation_key",
                                            "negative_replacement_fiscal_operation_key"}));
  // Compared as text, not as JSON, to fix the order of the members and the compact spelling too.
  EXPECT_EQ(
      stable.dump(),
      R"({"version":2,"replacement_fiscal_operation_key":"01JAQZ0000000000000000F301","negative_replacement_fiscal_operation_key":"01JAQZ0000000000000000NF01"})");
}

// The negative F3's record for printing, or the failure; writes nothing.
QString printSource(RefundPairWorld& p, const QString& key, POSFiscalRecord* read = nullptr) {
  return p.w.refused([&] {
    // A new repository for each read, alive until the awaited task has finished.
    LocalBusinessRepository frame = p.w.f.business();
    const POSFiscalRecord record = awaitTask(
        frame.cashRefundPairSourceVerification().readCashRefundNegativeReplacementFiscalPrintSource(
            p.w.f.scope(), key));
    // Reached after a successful read; on a refusal the caller's record keeps its former value.
    if (read) *read = record;
  });
}

TEST(OriginalCashRefundPair, ReadsOnlyTheCommittedNegativeF3OfTheOwnRefundForPrinting) {
  RefundPairWorld p;
  p.replaceAndRefund(false, 0);
  POSFiscalRecord read;
  EXPECT_EQ(printSource(p, kPairNegativeF3, &read), kRefundOk);
  // The whole record is compared with the stored row, so the reader may not return a shortened or
  // altered one.
  EXPECT_EQ(read, p.w.record(kPairNegativeF3));
  const QString mirror =
      QStringLiteral("PosStateError: Committed negative F3 refund mirror required");
  // The positive F3, the R5 and the F2 are no negative mirrors.
  EXPECT_EQ(printSource(p, kRefundPairF3), mirror);
  EXPECT_EQ(printSource(p, kPairR5), mirror);
  EXPECT_EQ(printSource(p, kReplacementSaleF2), mirror);
  // A key of invalid form gets its own refusal, different from that for a valid key of the wrong
  // kind of record.
  EXPECT_EQ(printSource(p, QStringLiteral("bad key!")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  // The text for a key with no record is not fixed here. The test asks that it be the same on a
  // second read and be neither success nor the refusal for a wrong kind of record.
  const QString unknown = printSource(p, QStringLiteral("01JAQZ0000000000000000ZZ99"));
  EXPECT_EQ(unknown, printSource(p, QStringLiteral("01JAQZ0000000000000000ZZ99")));
  EXPECT_NE(unknown, kRefundOk);
  EXPECT_NE(unknown, mirror);

  // The session guard is asked before and after the reads: its last answer counts too.
  int asks = 0;
  // A first run that always agrees counts how often the guard is asked, so the last question can
  // be hit below without writing its number down.
  p.w.f.world().authority = [&] {
    ++asks;
    return true;
  };
  EXPECT_EQ(printSource(p, kPairNegativeF3), kRefundOk);
  const int total = asks;
  // More than four questions make sure that the second and the last are two different ones.
  ASSERT_GT(total, 4);
  const QString unavailable =
      QStringLiteral("PosStateError: Current refund mirror print reader is unavailable");
  for (const int at : {2, total}) {
    SCOPED_TRACE(at);
    int n = 0;
    // Agrees except at the chosen question. With 2 the refusal comes early, with the total after
    // the reads are done, and even then the record must not be handed out.
    p.w.f.world().authority = [&n, at] { return ++n != at; };
    EXPECT_EQ(printSource(p, kPairNegativeF3), unavailable);
  }
  // The guard from the loop refers to a counter that no longer exists, so it must be replaced
  // before the next read.
  p.w.f.world().authority = [] { return true; };

  // Another employee's refund is refused as the refund proof refuses it.
  p.w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(printSource(p, kPairNegativeF3),
            QStringLiteral("PosStateError: Own original cash refund required"));
}

TEST(OriginalCashRefundPair, APrintSourceMustMirrorExactlyTheRefundItNames) {
  RefundPairWorld p;
  p.replaceAndRefund(false, 0);
  p.w.refundPair(p.w.refund("2", p.w.unit()));
  const QString secondNegative = QStringLiteral("01JAQZ0000000000000000NF02");
  EXPECT_EQ(printSource(p, secondNegative), kRefundOk);
  // The two negative F3 swap the R5 they mirror: the refund proof refuses both.
  const auto point = [&p](const char* reference, const QString& key) {
    p.w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET source_fact_reference = ? "
                                     "WHERE operation_key = ?"),
                      {QString::fromLatin1(reference), key});
  };
  // The swap goes through a value that names no record, so at no moment do both mirrors point to
  // the same R5.
  point("swap", kPairNegativeF3);
  point("01JAQZ0000000000000000RF01", secondNegative);
  point("01JAQZ0000000000000000RF02", kPairNegativeF3);
  const QString lost =
      QStringLiteral("PosStateError: Refund mirror lost its real R5 or one occurrence time");
  // Each mirror now points to an R5 that exists in the file but belongs to the other refund.
  // Finding a correction is not enough; it must be that of the refund being proven.
  EXPECT_EQ(printSource(p, kPairNegativeF3), lost);
  EXPECT_EQ(printSource(p, secondNegative), lost);
}

// This build's own core: the print read stops at the verification of the requested record.
TEST(OriginalCashRefundPair, WithTheDesktopCoreThePrintReadStopsAtTheRecordVerification) {
  RefundPairWorld p;
  p.replaceAndRefund(false, 0);
  // A second fiscal repository over the same database, made with default options in place of the
  // double. The pair was written with the double, so the file is complete and the refusal comes
  // from the reading side.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      p.w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  LocalBusinessRepository frame(*desktop, p.w.f.world().database);
  EXPECT_EQ(p.w.refused([&] {
    awaitTask(
        frame.cashRefundPairSourceVerification().readCashRefundNegativeReplacementFiscalPrintSource(
            p.w.f.scope(), kPairNegativeF3));
  }),
            QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android."));
}

}  // namespace
}  // namespace pos::test
