// An order's create row proven again over a real journal file: its body against its row, its
// snapshot and delivery address, the order row beside it, the signed pricing source and, with
// mutations, its replayed content; every refusal with its text and nothing written.
#include <gtest/gtest.h>

#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The texts carry the error type as a prefix. In these tests a value of the wrong form gives
// PosFormatError, rows or sources that disagree give PosStateError, and a step the platform cannot
// do gives PosUnsupportedError, so a swapped type fails as well.
const QString kSourceOk = QStringLiteral("ok");
const QString kSourceEvidence =
    QStringLiteral("PosStateError: Original order upload evidence requires review");
const QString kSourceChanged = QStringLiteral("PosStateError: Original order snapshot was changed");
const QString kSourceMenu = QStringLiteral("PosStateError: Original signed menu identity differs");
const QString kSourceProvenance =
    QStringLiteral("PosStateError: Original signed pricing provenance requires review");
const QString kSourceAddressReview =
    QStringLiteral("PosFormatError: Original delivery address requires review");
const QString kSourceAddressStrings =
    QStringLiteral("PosFormatError: Original delivery address must contain strings");
const QString kSourceAddressFields =
    QStringLiteral("PosFormatError: Exact original delivery address fields required");
const QString kSourceRecovery =
    QStringLiteral("PosUnsupportedError: Original order mutation recovery requires Android.");

// Returns a new object on each call, so a case can edit or drop fields without touching the
// address another case starts from. These nine keys are the exact set the parser accepts.
Json sourceAddress() {
  return Json{{"recipient_name", "Ana Ruiz"},
              {"phone", "+34 600 000 000"},
              {"country_code", "ES"},
              {"region", "Madrid"},
              {"city", "Madrid"},
              {"postal_code", "28001"},
              {"address_line1", "Calle Mayor 1"},
              {"address_line2", "2B"},
              {"note", "Ring twice"}};
}

// The unit may take several bytes, so the count is of units and not of bytes. That is what lets
// the cases below test a limit in code points.
std::string sourceRepeat(const char* unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The located row's outcome; `mutations` receives hasMutations when it passes.
QString locateOutcome(BusinessJournalFixture& f, const MutationOrder& order,
                      std::optional<qint64> through = std::nullopt, bool* mutations = nullptr) {
  // Only locates the create row; sourceOutcome below runs the whole proof. Comparing the two shows
  // which refusals come after the row was found.
  LocalBusinessRepository business = f.business();
  return repositoryOutcome([&] {
    const OriginalSourceOrderLocation located =
        awaitTask(business.orderSynchronization().locateSourceOrderOperation(
            f.scope(), QString::fromStdString(order.createKey), through));
    EXPECT_EQ(located.row.operationKey, QString::fromStdString(order.createKey));
    // The flag is left as it was when the read is refused or no pointer is given, so callers
    // preset it to the opposite of what they expect.
    if (mutations) *mutations = located.hasMutations;
  });
}

QString sourceOutcome(BusinessJournalFixture& f, const MutationOrder& order,
                      std::optional<qint64> through = std::nullopt) {
  // The returned operation is dropped, since the callers need only "ok" or the refusal text.
  // Without a bound the order is proven in its current state.
  LocalBusinessRepository business = f.business();
  return repositoryOutcome([&] {
    awaitTask(business.orderSynchronization().sourceOrderOperation(
        f.scope(), QString::fromStdString(order.createKey), through));
  });
}

// Length, trimming, country form, value types and the key set are checked with no repository or
// journal involved.
TEST(OriginalDeliveryAddress, AcceptsOnlyTheExactTrimmedAddress) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the address as written", [](Json&) {}, kSourceOk},
      {"empty optional fields",
       [](Json& a) {
         // These four fields may be empty but must still be present and hold text: a null region
         // and a missing note are both refused further down.
         for (const char* key : {"region", "postal_code", "address_line2", "note"}) a[key] = "";
       },
       kSourceOk},
      {"80 code points of a name outside the basic plane",
       [](Json& a) { a["recipient_name"] = sourceRepeat("\xF0\x9F\x98\x80", 80); }, kSourceOk},
      {"81 code points", [](Json& a) { a["recipient_name"] = sourceRepeat("a", 81); },
       kSourceAddressReview},
      {"a lower-case country", [](Json& a) { a["country_code"] = "es"; }, kSourceAddressReview},
      {"a three-letter country", [](Json& a) { a["country_code"] = "ESP"; }, kSourceAddressReview},
      {"a country of digits", [](Json& a) { a["country_code"] = "12"; }, kSourceAddressReview},
      {"a line beginning with a blank", [](Json& a) { a["address_line1"] = " Calle Mayor 1"; },
       kSourceAddressReview},
      {"a note ending with a blank", [](Json& a) { a["note"] = "Ring twice "; },
       kSourceAddressReview},
      {"an empty city", [](Json& a) { a["city"] = ""; }, kSourceAddressReview},
      {"a phone of blanks only", [](Json& a) { a["phone"] = "   "; }, kSourceAddressReview},
      {"a numeric postal code", [](Json& a) { a["postal_code"] = 28001; }, kSourceAddressStrings},
      {"a null region", [](Json& a) { a["region"] = nullptr; }, kSourceAddressStrings},
      {"the first failing key decides",
       [](Json& a) {
         // Both values are wrong in different ways: the country would give the review text, the
         // numeric postal code the text about strings. The review text is expected, so the country
         // is checked before the postal code.
         a["country_code"] = "es";
         a["postal_code"] = 28001;
       },
       kSourceAddressReview},
      {"a missing key", [](Json& a) { a.erase("note"); }, kSourceAddressFields},
      {"an extra key", [](Json& a) { a["floor"] = "2"; }, kSourceAddressFields},
      {"no object", [](Json& a) { a = Json::array({"Calle Mayor 1"}); }, kSourceAddressFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is rebuilt inside the loop and then changed in place, which also lets one case
    // replace the whole object with an array.
    Json address = sourceAddress();
    c.change(address);
    EXPECT_EQ(repositoryOutcome([&] { OriginalDeliveryAddress::parse(address); }), c.expected);
  }
}

TEST(OriginalSourceOrderOperation, ProvesTheCreateRowOrRefusesIt) {
  struct Case {
    const char* name;
    // The shape alters what is written when the order is created; change edits the journal
    // afterwards. The two reach different checks, because facts altered through the shape still
    // get a matching fingerprint.
    JournalOrderShape shape;
    TestFunction<void(BusinessJournalFixture&, const MutationOrder&)> change;
    QString expected;
  };
  // Wraps an edit of the snapshot so that it can be used as a facts edit. The inner lambda copies
  // the edit, as it runs only when the order is created.
  const auto snapshotEdit = [](TestFunction<void(Json&)> edit) {
    return [edit](Json& facts) { edit(facts["source_order_snapshot"]); };
  };
  const auto pricingEdit = [](TestFunction<void(Json&)> edit) {
    return [edit](Json& facts) { edit(facts["source_order_snapshot"]["pricing_source"]); };
  };
  // The column name is joined into the statement and the value is bound. There is no WHERE clause,
  // so all order rows change; that is exact only because these cases create a single order.
  const auto orderSql = [](const char* assignment, PosSqlValue value) {
    return [assignment, value](BusinessJournalFixture& f, const MutationOrder&) {
      f.world().sql(QStringLiteral("UPDATE pos_business_orders SET ") +
                        QString::fromLatin1(assignment) + QStringLiteral(" = ?"),
                    {value});
    };
  };
  std::vector<Case> cases;
  cases.push_back({"a signed takeaway order", {}, {}, kSourceOk});
  {
    JournalOrderShape other;
    // The create row is consistent in itself and fails solely because S002 is not the employee of
    // the reading scope.
    other.staffNo = QStringLiteral("S002");
    cases.push_back({"a create row of another employee", other, {}, kSourceEvidence});
  }
  cases.push_back({"a body another text than its row",
                   {},
                   [](BusinessJournalFixture& f, const MutationOrder& o) {
                     // The quotes are part of the search text, so the whole JSON string "1.0.0" is
                     // replaced. The body stays valid JSON but no longer agrees with what its row
                     // recorded.
                     f.rewritePayload(o.create.operationKey, QStringLiteral("\"1.0.0\""),
                                      QStringLiteral("\"1.0.1\""));
                   },
                   kSourceEvidence});
  cases.push_back({"an instant its row does not keep",
                   {},
                   [](BusinessJournalFixture& f, const MutationOrder& o) {
                     // Here the row moves by one millisecond and the body stays, the reverse of
                     // the case above. The two must agree to the millisecond.
                     f.world().sql(QStringLiteral("UPDATE pos_business_operations SET "
                                                  "occurred_at_millis = ? WHERE operation_key = ?"),
                                   {o.create.occurredAtMillis + 1, o.create.operationKey});
                   },
                   kSourceEvidence});
  {
    // Edits through body happen after the fingerprint was taken, so the stored text contradicts
    // the row, the fingerprint or the scope. All of them end in the same evidence text.
    JournalOrderShape staff;
    staff.body = [](Json& b) { b["staff_no"] = "S009"; };
    cases.push_back({"a body of another employee than its row", staff, {}, kSourceEvidence});
    JournalOrderShape fingerprint;
    fingerprint.body = [](Json& b) { b["facts"]["order_type"] = "delivery"; };
    cases.push_back({"facts the fingerprint does not cover", fingerprint, {}, kSourceEvidence});
    JournalOrderShape scope;
    scope.body = [](Json& b) { b["scope"]["terminal_no"] = "T2"; };
    cases.push_back({"a body of another scope", scope, {}, kSourceEvidence});
    JournalOrderShape noSnapshot;
    // This edit goes through facts, so the fingerprint does cover it. It is refused because the
    // snapshot is text where an object is needed, before any key of it is looked at.
    noSnapshot.facts = [](Json& facts) { facts["source_order_snapshot"] = "snapshot"; };
    cases.push_back({"a snapshot that is no object", noSnapshot, {}, kSourceEvidence});
  }
  cases.push_back({"a row of another type",
                   {},
                   [](BusinessJournalFixture& f, const MutationOrder& o) {
                     // The body still describes a creation, but the row now claims to be a ready
                     // event. A row is accepted as a source only under its own type.
                     f.world().sql(QStringLiteral("UPDATE pos_business_operations SET "
                                                  "operation_type = 'order.ready' WHERE "
                                                  "operation_key = ?"),
                                   {o.create.operationKey});
                   },
                   kSourceEvidence});
  {
    JournalOrderShape extra;
    // The snapshot's key set is exact in both directions: one key too many here and one too few in
    // the next case give the same text.
    extra.facts = snapshotEdit([](Json& s) { s["table_id"] = 4; });
    cases.push_back({"a snapshot with an extra key",
                     extra,
                     {},
                     "PosFormatError: Invalid original order source snapshot"});
    JournalOrderShape missing;
    missing.facts = snapshotEdit([](Json& s) { s.erase("app_version"); });
    cases.push_back({"a snapshot without its app version",
                     missing,
                     {},
                     "PosFormatError: Invalid original order source snapshot"});
    JournalOrderShape unpricedAddress;
    // The address itself is exact in this case and the next. It needs a delivery order and a
    // signed pricing source together: the first case lacks the pricing, the second is a takeaway
    // order, and either is refused.
    unpricedAddress.orderType = "delivery";
    unpricedAddress.priced = false;
    unpricedAddress.deliveryAddress = sourceAddress();
    cases.push_back({"a delivery address without pricing source",
                     unpricedAddress,
                     {},
                     "PosFormatError: Original address is outside delivery catalog scope"});
    JournalOrderShape takeawayAddress;
    takeawayAddress.deliveryAddress = sourceAddress();
    cases.push_back({"a delivery address on a takeaway order",
                     takeawayAddress,
                     {},
                     "PosFormatError: Original address is outside delivery catalog scope"});
    JournalOrderShape badAddress;
    // With delivery and pricing both in place the address is at last parsed, so its own refusal
    // comes through.
    badAddress.orderType = "delivery";
    badAddress.deliveryAddress = sourceAddress();
    (*badAddress.deliveryAddress)["country_code"] = "es";
    cases.push_back({"a delivery address to review", badAddress, {}, kSourceAddressReview});
    // Copies the refused shape and puts only the address right. The refusal moves on from the
    // address to the menu, which shows that the address passed and that it is checked first.
    JournalOrderShape goodAddress = badAddress;
    goodAddress.deliveryAddress = sourceAddress();
    // Past the address, the takeaway menu cannot price a delivery order.
    cases.push_back({"an exact delivery address", goodAddress, {}, kSourceMenu});
  }
  {
    // These two edits touch only the order row's draft, while the create operation keeps the
    // original. The proof compares both copies, snapshot and invoice alike.
    JournalOrderShape edited;
    edited.orderDraft = [](Json& d) { d["source_order_snapshot"]["app_version"] = "9.9.9"; };
    cases.push_back({"a snapshot edited in the order row", edited, {}, kSourceChanged});
    JournalOrderShape invoice;
    invoice.orderDraft = [](Json& d) { d["invoice_snapshot"]["lines"].erase(0); };
    cases.push_back({"an invoice edited in the order row", invoice, {}, kSourceChanged});
  }
  // The columns of the order row are compared one at a time with the create operation: employee,
  // type, total, tax and creation time. A draft that still matches does not make up for a column
  // that differs.
  cases.push_back({"an order row of another employee",
                   {},
                   orderSql("staff_no", QString("S002")),
                   kSourceChanged});
  cases.push_back({"an order row of another type",
                   {},
                   orderSql("order_type", QString("dine_in")),
                   kSourceChanged});
  cases.push_back(
      {"an order row of another total", {}, orderSql("total_minor", qint64(1)), kSourceChanged});
  cases.push_back(
      {"an order row of another tax", {}, orderSql("tax_minor", qint64(0)), kSourceChanged});
  cases.push_back({"an order row of another creation time",
                   {},
                   orderSql("created_at_millis", qint64(1)),
                   kSourceChanged});
  // The reference has the usual prefix and a full-length digest, so only its identity is wrong. It
  // is reported as a menu difference and not as a changed snapshot.
  cases.push_back({"an order row under another menu",
                   {},
                   orderSql("rule_snapshot_reference", QString("catalog-v1:") + QString(64, 'd')),
                   kSourceMenu});
  {
    // The pricing source is first checked for form: its version, the case of its fingerprint
    // digits and its exact key set of seven. A failure there gives the provenance text.
    JournalOrderShape version;
    version.facts = pricingEdit([](Json& p) { p["version"] = 2; });
    cases.push_back({"a pricing source of another version", version, {}, kSourceProvenance});
    JournalOrderShape upper;
    // The length is right at 64 characters and only the letter case is wrong, so hexadecimal
    // digits are accepted in lower case alone.
    upper.facts = pricingEdit([](Json& p) { p["command_fingerprint"] = std::string(64, 'C'); });
    cases.push_back({"an upper-case command fingerprint", upper, {}, kSourceProvenance});
    JournalOrderShape eighth;
    eighth.facts = pricingEdit([](Json& p) { p["channel"] = "pos"; });
    cases.push_back({"a pricing source with an eighth key", eighth, {}, kSourceProvenance});
    JournalOrderShape catalogVersion;
    // The form is valid here, so the provenance check passes and the value is compared with the
    // menu. This is why the expected text differs from the three cases before it.
    catalogVersion.facts = pricingEdit([](Json& p) { p["catalog_version"] = 999; });
    cases.push_back({"another catalogue version", catalogVersion, {}, kSourceMenu});
    JournalOrderShape language;
    language.facts = snapshotEdit([](Json& s) { s["selection"]["lang_code"] = "en"; });
    cases.push_back({"a selection in another language", language, {}, kSourceMenu});
    JournalOrderShape fewer;
    // The selection is well formed and names the same menu, but its quantity no longer matches the
    // draft line. It gets past the provenance and menu checks and fails when the lines are
    // compared.
    fewer.facts = snapshotEdit([](Json& s) { s["selection"]["items"][0]["quantity"] = 3; });
    cases.push_back({"a selection the draft did not price",
                     fewer,
                     {},
                     "PosStateError: Native original order line differs"});
  }
  cases.push_back(
      {"a broken body elsewhere in the journal",
       {},
       [](BusinessJournalFixture& f, const MutationOrder&) {
         // The added row has the same scope and a mutation's type, but its body is not JSON. The
         // read must still pass: looking for this order's mutations may neither fail on a foreign
         // broken body nor count it as one of them.
         f.world().sql(
             QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                            "operation_sequence, operation_type, staff_no, request_fingerprint, "
                            "payload_json, occurred_at_millis) VALUES (?, 'op-broken', 90, "
                            "'order.gift', 'S001', ?, '{broken', 1)"),
             {f.scope().scopeKey(), QString(64, 'e')});
       },
       kSourceOk});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessJournalFixture f;
    f.openShift();
    const MutationOrder order = f.createOrder(c.shape);
    // Cases that work through the shape alone leave change empty, and calling an empty function
    // would throw.
    if (c.change) c.change(f, order);
    // Taken after the damage is done, so an equal copy at the end means the proof neither repaired
    // nor marked anything.
    const QString before = f.contents();
    EXPECT_EQ(sourceOutcome(f, order), c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

// The bound is a journal sequence up to which the order is read. It has to include the create row
// itself and stay within the accepted integer range.
TEST(OriginalSourceOrderOperation, AHistoricalBoundStartsAtTheCreateRow) {
  BusinessJournalFixture f;
  f.openShift();
  // An earlier order pushes the tested one further along the journal. The bound one below its
  // sequence is then still an ordinary position, refused because it lies before the creation.
  f.createOrder(JournalOrderShape::numbered("O-0"));
  const MutationOrder order = f.createOrder();
  const qint64 sequence = order.create.operationSequence;
  struct Case {
    qint64 through;
    QString expected;
  };
  // The lowest accepted bound is the create row's own sequence. The highest is 9007199254740991,
  // which is 2^53 - 1; the next integer is refused with the same text as a bound that comes too
  // early.
  const std::vector<Case> cases = {
      {sequence - 1, "PosStateError: A bounded original create source is required"},
      {sequence, kSourceOk},
      {9007199254740991LL, kSourceOk},
      {9007199254740992LL, "PosStateError: A bounded original create source is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.through);
    EXPECT_EQ(sourceOutcome(f, order, c.through), c.expected);
  }
  // An unknown key without a bound is reported as a missing row, so the text about bounds is kept
  // for bounds.
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository business = f.business();
              awaitTask(business.orderSynchronization().sourceOrderOperation(
                  f.scope(), QStringLiteral("op-none")));
            }),
            QStringLiteral("PosStateError: Exact local business row required"));
}

TEST(OriginalSourceOrderOperation, AnOrderWithMutationsIsReplayedFromItsCreateRow) {
  BusinessJournalFixture f;
  f.openShift();
  MutationOrder order = f.createOrder();
  // Preset to true so that the check below proves the flag was written, and not merely left at a
  // false default.
  bool mutations = true;
  EXPECT_EQ(locateOutcome(f, order, std::nullopt, &mutations), kSourceOk);
  EXPECT_FALSE(mutations);
  EXPECT_EQ(sourceOutcome(f, order), kSourceOk);
  EXPECT_EQ(f.orders.replays(), 0);  // no content read without mutations

  // The same order now carries one mutation. The flag turns true and the full proof has to replay
  // its content, which it did not do above.
  f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  EXPECT_EQ(locateOutcome(f, order, std::nullopt, &mutations), kSourceOk);
  EXPECT_TRUE(mutations);
  EXPECT_EQ(sourceOutcome(f, order), kSourceOk);
  // The counter runs from the start of the test, and it was still 0 before the discount.
  EXPECT_EQ(f.orders.replays(), 2);  // the chain, and the creation alone
  // A historical bound reads the prefix without the projection.
  EXPECT_EQ(sourceOutcome(f, order, order.create.operationSequence), kSourceOk);

  // The order row's snapshot swapped under a mutated order.
  f.world().sql(
      QStringLiteral("UPDATE pos_business_orders SET fiscal_draft_json = "
                     "replace(fiscal_draft_json, '\"1.0.0\"', '\"1.0.1\"')"));
  const QString before = f.contents();
  // The text differs from the one an order without mutations gets for the same edit, which is
  // about a changed snapshot. With mutations the order row is checked along the path of the
  // replayed content.
  EXPECT_EQ(sourceOutcome(f, order),
            QStringLiteral("PosStateError: Original create source was replaced"));
  EXPECT_EQ(f.contents(), before);
}

TEST(OriginalSourceOrderOperation, TheJournalAloneTellsOfAMutation) {
  BusinessJournalFixture f;
  f.openShift();
  MutationOrder order = f.createOrder();
  // The order row still holds the creation's draft: the journal query finds the discount, so
  // the content is read and its projection refused.
  f.mutate(order, "order.discount", OrderMutationWorld::discount(100), {}, false);
  bool mutations = false;
  // Locating passes despite the disagreement, since it reports what the journal holds and does not
  // compare the projection. The full proof below does compare it and refuses.
  EXPECT_EQ(locateOutcome(f, order, std::nullopt, &mutations), kSourceOk);
  EXPECT_TRUE(mutations);
  EXPECT_EQ(sourceOutcome(f, order),
            QStringLiteral("PosStateError: Original active content projection differs"));
}

TEST(OriginalSourceOrderOperation, OnThisBuildAMutatedOrderStopsAtTheCore) {
  BusinessJournalFixture f;
  f.openShift();
  // Both orders go into one journal so that the later part can read an order without mutations and
  // one with them through the same repository.
  MutationOrder plain = f.createOrder(JournalOrderShape::numbered("O-2"));
  MutationOrder order = f.createOrder();
  f.mutate(order, "order.discount", OrderMutationWorld::discount(100));

  // The native core's rebuild answers as this build's does, after every journal check passed.
  f.world().core->script(FiscalCoreOp::rebuildOfflineOrderMutationState,
                         FiscalCoreScript::fail(FiscalFailureKind::unsupported,
                                                QStringLiteral("Original order mutation recovery "
                                                               "requires Android.")));
  EXPECT_EQ(sourceOutcome(f, order), kSourceRecovery);

  // This build's own core: an order without mutations needs none; one with them stops at the
  // first core call and nothing reaches the channel.
  DesktopFiscalChannel desktop;
  // A second fiscal repository is opened with the desktop channel's options over the journal
  // already written, so the orders need not be recorded again.
  auto repository = f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, f.world().database);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.orderSynchronization().sourceOrderOperation(
                  f.scope(), QString::fromStdString(plain.createKey)));
            }),
            kSourceOk);
  // The core named in this text is never reached: the refusal comes at the first call, and the
  // channel's count of received calls stays at 0.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.orderSynchronization().sourceOrderOperation(
                  f.scope(), QString::fromStdString(order.createKey)));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  EXPECT_EQ(desktop.received(), 0);
}

// What a final content body was handed.
struct SourceFinalSeen {
  // The defaults equal what an order without mutations yields for the handle and the companion, so
  // called is what tells a body that ran from one that did not.
  bool called = false;
  bool handle = false;
  bool companion = false;
  qint64 revision = 0;
};

// A free coroutine that takes what it needs as parameters: they are kept in its own frame, so
// content and companion live until it ends. The record is passed as a pointer and must outlive the
// task.
QCoro::Task<void> keepSourceFinal(
    SourceFinalSeen* seen, const OriginalMutationReadHandle* read,
    FiscalOriginalOrderContent content,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> companion) {
  seen->called = true;
  // Only the presence of the handle is noted, not the pointer, so nothing of it is kept beyond the
  // call.
  seen->handle = read != nullptr;
  seen->companion = companion != nullptr;
  seen->revision = content.state().values().at("revision").get<qint64>();
  co_return;
}

TEST(OriginalSourceOrderOperation, HandsTheFinalContentToItsBody) {
  BusinessJournalFixture f;
  f.openShift();
  const MutationOrder plain = f.createOrder(JournalOrderShape::numbered("O-2"));
  MutationOrder order = f.createOrder();
  f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  LocalBusinessRepository business = f.business();
  struct Case {
    // Points at an order local to the test, which outlives the loop. The table holds no copies of
    // the orders.
    const MutationOrder* order;
    bool handle;
    qint64 revision;
  };
  // The order without mutations arrives at revision 1 and without a read handle; the one with a
  // discount arrives at revision 2 and with a handle. A body must therefore be ready for a null
  // handle.
  for (const Case& c : {Case{&plain, false, 1}, Case{&order, true, 2}}) {
    SCOPED_TRACE(c.order->orderNo);
    SourceFinalSeen seen;
    OriginalOrderSynchronization::SourceOrderFinalContentBody body =
        [&seen](const OriginalMutationReadHandle* read, FiscalOriginalOrderContent content,
                std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> companion) {
          return keepSourceFinal(&seen, read, std::move(content), std::move(companion));
        };
    // Awaited to the end before anything is checked, so the body has finished with the record,
    // which is still in scope.
    awaitTask(business.orderSynchronization().withSourceOrderFinalContent(
        f.scope(), QString::fromStdString(c.order->createKey), body));
    EXPECT_TRUE(seen.called);
    EXPECT_EQ(seen.handle, c.handle);
    // No prepaid adjustment is part of either order, so the companion content is null in both
    // cases.
    EXPECT_FALSE(seen.companion);
    EXPECT_EQ(seen.revision, c.revision);
  }
}

}  // namespace
}  // namespace pos::test
