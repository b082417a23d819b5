// An original order's mutations and fulfilment events read back over a real journal file: each
// proven against its order, its replayed chain, its grant and, for a pickup, its ready event,
// every refusal with its text and nothing written.
#include <gtest/gtest.h>

#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Outcomes are compared as whole strings, error type and message together, so a changed error
// class fails a case just as a changed wording does. The value "ok" stands for a read that
// finished without throwing.
const QString kReadsOk = QStringLiteral("ok");
const QString kReadsFactsChanged =
    QStringLiteral("PosStateError: Original fulfillment facts changed");
const QString kReadsDetached =
    QStringLiteral("PosStateError: Original fulfillment is detached from its order");
const QString kReadsPickupDetached =
    QStringLiteral("PosStateError: Original pickup is detached from its ready event");
const QString kReadsKitchen =
    QStringLiteral("PosStateError: Original kitchen confirmation differs");
const QString kReadsPickupConfirmation =
    QStringLiteral("PosStateError: Actual original pickup confirmation required");
const QString kReadsOwnMutation =
    QStringLiteral("PosStateError: Own original mutation operation required");
const QString kReadsMutationState =
    QStringLiteral("PosStateError: Original mutation synchronization state requires review");

// An order with a discount and a gift, the projection and the shift in place.
struct MutatedJournal {
  // The journal must be declared before the operations, since members are built in this order and
  // the constructor body fills the other three through calls on it.
  BusinessJournalFixture f;
  MutationOrder order;
  POSBusinessOperation discount;
  POSBusinessOperation gift;

  // The steps build on one another: the shift is open before the order is created, and the
  // discount is recorded before the gift. The tests below rely on that order for the head key, the
  // revision and the dependency lists.
  MutatedJournal() {
    f.openShift();
    order = f.createOrder();
    discount = f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
    // The gift names its target by the create operation's key plus a line key, here line L2 of the
    // order, not by the preceding discount.
    gift =
        f.mutate(order, "order.gift",
                 Json{{"gift", {{"source_operation_key", order.createKey}, {"line_key", "L2"}}}});
  }
};

// Reads one mutation and returns "ok" or the refusal text. The key check sits inside the guarded
// body, so it runs only when the read hands back a row; a refused read is judged by its text
// alone.
QString mutationOperationOutcome(BusinessJournalFixture& f, const QString& key) {
  LocalBusinessRepository business = f.business();
  return repositoryOutcome([&] {
    const POSBusinessOperation row =
        awaitTask(business.orderMutations().readOriginalOrderMutationOperation(f.scope(), key));
    EXPECT_EQ(row.operationKey, key);
  });
}

TEST(OriginalOrderMutations, ReadsTheContentOfTheOrder) {
  MutatedJournal m;
  LocalBusinessRepository business = m.f.business();
  const FiscalOriginalOrderContent content =
      awaitTask(business.orderMutations().readOriginalOrderContent(
          m.f.scope(), QString::fromStdString(m.order.createKey)));
  // The creation counts as revision 1, the discount makes it 2 and the gift 3, so a replay that
  // dropped either mutation would show here.
  EXPECT_EQ(content.state().values().at("revision"), 3);
  // The head is the last mutation applied, so the gift's key is expected and neither the
  // discount's nor the creation's.
  EXPECT_EQ(content.headOperationKey(), m.gift.operationKey);
  // Both sides are canonical JSON, which makes this a comparison of the complete chain text and
  // not just of its length or last entry.
  EXPECT_EQ(content.chainText(), fiscalCanonicalJson(m.order.chain, 4194304));
}

// Status and final receipt are judged as a pair: pending goes with no receipt, accepted goes with
// one. The key must also name a mutation recorded by the employee of the scope, and the chain
// around it must still replay.
TEST(OriginalOrderMutations, ReadsAMutationOnlyInItsSynchronisationStateAndOfItsEmployee) {
  struct Case {
    const char* name;
    TestFunction<void(MutatedJournal&)> change;
    QString key;  // empty: the discount's
    QString expected;
  };
  // Builds a change that overwrites the discount's status and receipt together. The inner lambda
  // copies both arguments because it runs later, from the table, when the call to this helper is
  // long over. An absent receipt is bound as SQL NULL, which differs from the text "{}".
  const auto status = [](const char* value, std::optional<QString> receipt) {
    return [value, receipt](MutatedJournal& m) {
      m.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = ?, "
                                     "final_receipt_json = ? WHERE operation_key = ?"),
                      {QString::fromLatin1(value),
                       receipt ? PosSqlValue(*receipt) : PosSqlValue(std::monostate{}),
                       m.discount.operationKey});
    };
  };
  const std::vector<Case> cases = {
      {"a pending mutation", {}, {}, kReadsOk},
      {"an accepted mutation with its receipt", status("mutation_accepted", "{}"), {}, kReadsOk},
      {"accepted without a receipt",
       status("mutation_accepted", std::nullopt),
       {},
       kReadsMutationState},
      {"pending with a receipt", status("pending_final_ingestion", "{}"), {}, kReadsMutationState},
      {"a status of another kind", status("ingested", "{}"), {}, kReadsMutationState},
      {"the create row", {}, "op-create-O-1", kReadsOwnMutation},
      {"another employee's mutation",
       [](MutatedJournal& m) {
         // Only the discount's row moves to S002 while the reading scope stays the same, so the
         // refusal comes from the row's employee and not from its key, which still exists.
         m.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S002' "
                                        "WHERE operation_key = ?"),
                         {m.discount.operationKey});
       },
       {},
       kReadsOwnMutation},
      {"a key that is no reference", {}, "op 1", "PosStateError: Invalid local fiscal reference"},
      {"a missing key", {}, "op-none", "PosStateError: Exact local business row required"},
      {"a chain that no longer replays",
       [](MutatedJournal& m) {
         // The damage is in the gift, yet the key read is the discount's. One changed letter in a
         // later operation is enough to refuse an earlier one, because the mutation is proven
         // against the order's replayed chain and not by its own row alone.
         m.f.rewritePayload(m.gift.operationKey, QStringLiteral("Guest request"),
                            QStringLiteral("Guest requesT"));
       },
       {},
       "PosStateError: Original mutation request or authority index differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new journal for each case keeps one case's SQL edits from reaching the next.
    MutatedJournal m;
    if (c.change) c.change(m);
    // Taken after the case's own edit, so the comparison at the end covers only what the read
    // might have written, on refused reads as well as accepted ones.
    const QString before = m.f.contents();
    EXPECT_EQ(mutationOperationOutcome(m.f, c.key.isEmpty() ? m.discount.operationKey : c.key),
              c.expected);
    EXPECT_EQ(m.f.contents(), before);
  }
}

// A mutation depends on what precedes it in the chain, creation first, and does not list itself.
// The keys for a source are the other view: the mutations alone, without the creation.
TEST(OriginalOrderMutations, ListsDependenciesAndKeysInJournalOrder) {
  MutatedJournal m;
  LocalBusinessRepository business = m.f.business();
  const QString create = QString::fromStdString(m.order.createKey);
  EXPECT_EQ(awaitTask(business.orderMutations().originalOrderMutationDependencies(
                m.f.scope(), m.discount.operationKey)),
            QStringList({create}));
  // The gift came second, so it waits for the creation and the discount; the discount above waits
  // for the creation only. The lists compare element by element, so a changed order fails too.
  EXPECT_EQ(awaitTask(business.orderMutations().originalOrderMutationDependencies(
                m.f.scope(), m.gift.operationKey)),
            QStringList({create, m.discount.operationKey}));
  EXPECT_EQ(
      awaitTask(business.orderMutations().originalOrderMutationKeysForSource(m.f.scope(), create)),
      QStringList({m.discount.operationKey, m.gift.operationKey}));

  // An order without mutations has no keys, and its content is never replayed.
  const MutationOrder plain = m.f.createOrder(JournalOrderShape::numbered("O-2"));
  // The counter is read just before the call and compared after it. Equal values show that an
  // order without mutations is answered from the journal with no replay at all.
  const int replays = m.f.orders.replays();
  EXPECT_EQ(awaitTask(business.orderMutations().originalOrderMutationKeysForSource(
                m.f.scope(), QString::fromStdString(plain.createKey))),
            QStringList());
  EXPECT_EQ(m.f.orders.replays(), replays);
}

TEST(OriginalOrderMutations, AReductionDependsOnItsRetainedIntent) {
  BusinessJournalFixture f;
  f.openShift();
  MutationOrder order = f.createOrder();
  // The adjustment of this very order, retained before its discount.
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(order, f.scope(), 1);
  const POSBusinessOperation discount =
      f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  // The reduction carries the intent's operation key, which is the only link from it to the
  // retained adjustment. Nothing has stored that intent yet.
  const POSBusinessOperation reduction =
      f.reduction(order, "op-reduction", intent.operationKey().toStdString());
  // The adjustments' own reader hands back the order's content ending in the reduction.
  auto adjusted = f.adjustedContent(order, {discount, reduction});
  // Two repositories work on the same database and fiscal repository. One gets the fixture's
  // readers, whose answers the test sets and whose calls it counts; the other is built without
  // them and uses its default readers.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = f.fiscalWith(adjusted);
  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business(*fiscal, f.world().database, readers);
  // Assigning after the repository is built still takes effect, because the repository was handed
  // the shared pointer and so sees the same readers object.
  readers->prepaidAdjustmentContent = adjusted->content;
  LocalBusinessRepository product(*fiscal, f.world().database);
  // Folds both results into one string: the keys joined by commas on success, the refusal text
  // otherwise. One comparison then covers either outcome, and keys is never returned after a
  // failed read.
  const auto dependencies = [&](LocalBusinessRepository& on, const QString& key) {
    QStringList keys;
    const QString outcome = repositoryOutcome([&] {
      keys = awaitTask(on.orderMutations().originalOrderMutationDependencies(f.scope(), key));
    });
    return outcome == QLatin1String("ok") ? keys.join(u',') : outcome;
  };

  // Reading the reduction itself passes although no control row exists. The retained intent is
  // needed to list its dependencies, not to prove the operation.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.orderMutations().readOriginalOrderMutationOperation(
                  f.scope(), reduction.operationKey));
            }),
            kReadsOk);
  // Without its control row the reduction has no retained intent, and nothing else is read.
  const QString before = f.contents();
  // Both repositories refuse in the same words, so the missing intent is reported alike with the
  // fixture's readers and with the default ones.
  for (LocalBusinessRepository* on : {&business, &product}) {
    EXPECT_EQ(dependencies(*on, reduction.operationKey),
              QStringLiteral("PosStateError: Original reduction dependency is missing"));
  }
  // Zero content reads pins the order of the work: the intent is looked up first, and the adjusted
  // content is not touched when there is none.
  EXPECT_EQ(readers->prepaidAdjustmentContentReads, 0);
  EXPECT_EQ(f.contents(), before);
  // The reader is asked under the reduction's adjustment key.
  QString asked;
  // This reader notes the key it is asked for and answers with an empty optional, which must lead
  // to the same refusal as a missing row.
  readers->prepaidAdjustmentIntent = [&asked](const QString& key) {
    asked = key;
    return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>();
  };
  EXPECT_EQ(dependencies(business, reduction.operationKey),
            QStringLiteral("PosStateError: Original reduction dependency is missing"));
  EXPECT_EQ(asked, intent.operationKey());
  // Clearing the hook matters for the steps below: left in place it would go on answering "no
  // intent" and hide the control row that is about to be written.
  readers->prepaidAdjustmentIntent = nullptr;
  // With the row the preparation writes: the order's creation and the adjustment's refund legs,
  // once its adjusted content reads.
  writeAdjustmentControl(f, f.scope(), intent);
  const QString retained = f.contents();
  // The expected text is the create key, a comma and the refund leg's key. The discount recorded
  // between creation and reduction is not in the list, unlike the gift's list in the test above,
  // which names the earlier discount.
  EXPECT_EQ(dependencies(business, reduction.operationKey),
            QString::fromStdString(order.createKey) + QLatin1Char(',') +
                QString::fromStdString(adjustmentUlid('K', 1)));
  EXPECT_EQ(readers->prepaidAdjustmentContentReads, 1);
  EXPECT_EQ(f.contents(), retained);
  // The product reads the intent and then the adjusted content itself, which refuses this
  // reduction: its facts are not those an application writes.
  EXPECT_EQ(dependencies(product, reduction.operationKey),
            QStringLiteral("PosStateError: Exact signed T2 marker9/6 required"));
  // A row touched since it was prepared is no intent to depend on.
  f.world().sql(
      QStringLiteral("UPDATE pos_local_queue_items SET attempts = 1 WHERE queue_type = ?"),
      {QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)});
  EXPECT_EQ(dependencies(business, reduction.operationKey),
            QStringLiteral("PosStateError: Retained prepaid adjustment control changed"));
  EXPECT_EQ(readers->prepaidAdjustmentContentReads, 1);
  // The discount before it depends on the order's creation alone.
  EXPECT_EQ(dependencies(business, discount.operationKey), QString::fromStdString(order.createKey));
}

// One fulfilment case: the journal after the order, and the key read.
struct FulfillmentCase {
  // Field order matters here because the cases are brace-initialised by position. Most give three
  // values and take the default shape and an open shift; a case that needs no shift must spell out
  // the shape first.
  const char* name;
  // Runs once the order exists, writes whatever events the case needs and returns the key to read,
  // which need not be the last one written.
  TestFunction<QString(BusinessJournalFixture&, const MutationOrder&)> write;
  QString expected;
  JournalOrderShape shape{};
  bool shift = true;
};

TEST(OriginalOrderFulfillment, ProvesReadyAndPickupEvents) {
  using F = BusinessJournalFixture;
  using O = MutationOrder;
  // Both helpers capture nothing and write under fixed keys. That is possible because the loop
  // gives each case its own journal, so "op-ready" never meets an earlier row of that name.
  const auto readyOf = [](F& f, const O& o) { return f.ready(o, "op-ready").operationKey; };
  const auto pickupAfterReady = [](F& f, const O& o) {
    f.ready(o, "op-ready");
    return f.pickup(o, "op-pickup", "op-ready").operationKey;
  };
  std::vector<FulfillmentCase> cases;
  cases.push_back({"a ready event", readyOf, kReadsOk});
  cases.push_back({"a pickup after its ready event", pickupAfterReady, kReadsOk});
  // The shift is closed before the event is written and the read still passes. What the proof
  // needs is that the shift's row is kept, as the case without a shift shows further down.
  cases.push_back({"a ready event in a closed shift",
                   [](F& f, const O& o) {
                     f.closeShift();
                     return f.ready(o, "op-ready").operationKey;
                   },
                   kReadsOk});
  cases.push_back({"a pickup at the millisecond of its ready event",
                   [](F& f, const O& o) {
                     const POSBusinessOperation ready = f.ready(o, "op-ready");
                     // The pickup takes exactly the ready event's instant, so the bound is
                     // inclusive: a difference of zero milliseconds is accepted.
                     return f
                         .pickup(
                             o, "op-pickup", "op-ready",
                             [&](JournalAppend& a) { a.occurredAtMillis = ready.occurredAtMillis; })
                         .operationKey;
                   },
                   kReadsOk});
  cases.push_back({"a pickup before its ready event",
                   [](F& f, const O& o) {
                     // The pickup is written first. By the time it is read its ready key does
                     // resolve to a real event of the same order, so only the order of the two
                     // events can refuse it.
                     const QString pickup = f.pickup(o, "op-pickup", "op-ready").operationKey;
                     f.ready(o, "op-ready");
                     return pickup;
                   },
                   kReadsPickupDetached});
  cases.push_back({"a pickup whose ready event is of another order",
                   [](F& f, const O& o) {
                     // The anchor exists and is a ready event, but it belongs to O-2 while the
                     // pickup belongs to the first order. A key that resolves is not enough.
                     const MutationOrder other = f.createOrder(JournalOrderShape::numbered("O-2"));
                     f.ready(other, "op-ready");
                     return f.pickup(o, "op-pickup", "op-ready").operationKey;
                   },
                   kReadsPickupDetached});
  cases.push_back({"a pickup whose ready event changed its time zone",
                   [](F& f, const O& o) {
                     // The pickup itself is written unchanged; its anchor is the altered one. The
                     // read returns the text a bad ready event gets when read directly, so the
                     // anchor is proven in full and not just looked up.
                     f.ready(o, "op-ready", [](JournalAppend& a) {
                       a.facts["completion_timezone"] = "Atlantic/Canary";
                     });
                     return f.pickup(o, "op-pickup", "op-ready").operationKey;
                   },
                   kReadsFactsChanged});
  cases.push_back({"a ready event with a ready key",
                   [](F& f, const O& o) {
                     // A ready event starts the sequence and may not point at another one, so a
                     // value under ready_operation_key is refused.
                     return f
                         .ready(o, "op-ready",
                                [](JournalAppend& a) { a.facts["ready_operation_key"] = "op-0"; })
                         .operationKey;
                   },
                   kReadsKitchen});
  cases.push_back({"a ready event confirmed as picked up",
                   [](F& f, const O& o) {
                     return f
                         .ready(o, "op-ready",
                                [](JournalAppend& a) {
                                  a.facts["fulfillment_confirmation"] = "customer_picked_up";
                                })
                         .operationKey;
                   },
                   kReadsKitchen});
  cases.push_back({"a takeaway pickup confirmed as delivered",
                   [](F& f, const O& o) {
                     // The ready event is present and sound, which leaves the confirmation as the
                     // only thing wrong. For a takeaway order a delivery by the merchant does not
                     // count as a pickup.
                     f.ready(o, "op-ready");
                     return f
                         .pickup(o, "op-pickup", "op-ready",
                                 [](JournalAppend& a) {
                                   a.facts["fulfillment_confirmation"] = "merchant_delivered";
                                 })
                         .operationKey;
                   },
                   kReadsPickupConfirmation});
  cases.push_back({"a pickup without its ready key",
                   [](F& f, const O& o) {
                     // No ready event is written here either, yet the text is about the
                     // confirmation and not about a missing row. The null key is refused before
                     // the anchor is searched for.
                     return f
                         .pickup(o, "op-pickup", "op-ready",
                                 [](JournalAppend& a) { a.facts["ready_operation_key"] = nullptr; })
                         .operationKey;
                   },
                   kReadsPickupConfirmation});
  cases.push_back({"a pickup anchored on another pickup",
                   [](F& f, const O& o) {
                     // The second pickup names the first, a valid earlier row of the same order.
                     // It fails on the anchor's type, which is a check apart from existence and
                     // order.
                     f.ready(o, "op-ready");
                     f.pickup(o, "op-pickup-1", "op-ready");
                     return f.pickup(o, "op-pickup-2", "op-pickup-1").operationKey;
                   },
                   "PosStateError: Original ready anchor is not a ready event"});
  cases.push_back(
      {"a pickup anchored on nothing",
       [](F& f, const O& o) { return f.pickup(o, "op-pickup", "op-ready").operationKey; },
       "PosStateError: Exact local business row required"});
  cases.push_back(
      {"facts with an eighth key",
       [](F& f, const O& o) {
         // The fact set is closed at seven keys. An added key is refused even though its
         // fingerprint was taken with it.
         return f.ready(o, "op-ready", [](JournalAppend& a) { a.facts["table"] = 4; }).operationKey;
       },
       kReadsFactsChanged});
  cases.push_back(
      {"facts of another time zone",
       [](F& f, const O& o) {
         return f
             .ready(o, "op-ready",
                    [](JournalAppend& a) { a.facts["completion_timezone"] = "Atlantic/Canary"; })
             .operationKey;
       },
       kReadsFactsChanged});
  cases.push_back({"facts their fingerprint does not cover",
                   [](F& f, const O& o) {
                     // An edit through body changes the stored text after the fingerprint was
                     // taken, while an edit through facts is covered by it. The same shift change
                     // made through facts, further down, therefore passes this check and fails as
                     // detached instead.
                     return f
                         .ready(o, "op-ready",
                                [](JournalAppend& a) {
                                  a.body = [](Json& b) { b["facts"]["shift_no"] = "S-2"; };
                                })
                         .operationKey;
                   },
                   kReadsFactsChanged});
  cases.push_back({"a source key that is no text",
                   [](F& f, const O& o) {
                     // A number where text is expected ends in the ordinary refusal, not in a JSON
                     // type error.
                     return f
                         .ready(o, "op-ready",
                                [](JournalAppend& a) { a.facts["source_order_operation_key"] = 1; })
                         .operationKey;
                   },
                   kReadsFactsChanged});
  cases.push_back(
      {"an event of another order number",
       [](F& f, const O& o) {
         // From here the facts are well formed and covered by their fingerprint, but disagree with
         // the order they name. That is why the text changes from "facts changed" to "detached".
         return f.ready(o, "op-ready", [](JournalAppend& a) { a.facts["order_no"] = "O-9"; })
             .operationKey;
       },
       kReadsDetached});
  cases.push_back(
      {"an event of another shift",
       [](F& f, const O& o) {
         // S-2 is really opened, so the event names a shift that exists. It is refused because the
         // order was made in the earlier shift.
         f.closeShift();
         f.openShift("S-2");
         return f.ready(o, "op-ready", [](JournalAppend& a) { a.facts["shift_no"] = "S-2"; })
             .operationKey;
       },
       kReadsDetached});
  cases.push_back(
      {"an event before its order's instant",
       [](F& f, const O& o) {
         // One millisecond before the order's creation is already too early. The lambda captures
         // by reference, which is fine as it runs within this call.
         return f
             .ready(o, "op-ready",
                    [&](JournalAppend& a) { a.occurredAtMillis = o.create.occurredAtMillis - 1; })
             .operationKey;
       },
       kReadsDetached});
  {
    // The dine-in shape also lacks signed pricing; the takeaway shape after it lacks only that.
    // The second case shows that missing pricing is by itself enough to detach an event.
    JournalOrderShape dineIn;
    dineIn.orderType = "dine_in";
    dineIn.priced = false;
    cases.push_back({"a dine-in order", readyOf, kReadsDetached, dineIn});
    JournalOrderShape unpriced;
    unpriced.priced = false;
    cases.push_back({"a takeaway order without signed pricing", readyOf, kReadsDetached, unpriced});
  }
  cases.push_back({"an order whose shift is not kept",
                   readyOf,
                   "PosStateError: Own local shift is missing or already closed",
                   {},
                   false});
  // The create row exists and is sound, but its type is neither ready nor pickup, so it is refused
  // by type.
  cases.push_back({"the order's create row",
                   [](F&, const O& o) { return QString::fromStdString(o.createKey); },
                   "PosStateError: Original operation is not fulfillment"});
  // Another employee's event is proven as history, against the grant that employee recorded it
  // under: this one names S002 and holds S001's.
  cases.push_back(
      {"an event of another employee without their grant",
       [](F& f, const O& o) {
         return f.ready(o, "op-ready", [](JournalAppend& a) { a.staffNo = QStringLiteral("S002"); })
             .operationKey;
       },
       "PosStateError: Original business authority archive is missing"});
  for (const FulfillmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessJournalFixture f;
    if (c.shift) f.openShift();
    const MutationOrder order = f.createOrder(c.shape);
    const QString key = c.write(f, order);
    // The copy is taken after the case has written its events, so the comparison below sees only
    // what the read did.
    const QString before = f.contents();
    LocalBusinessRepository business = f.business();
    EXPECT_EQ(repositoryOutcome([&] {
                const POSBusinessOperation row = awaitTask(
                    business.orderFulfillment().readOriginalFulfillmentOperation(f.scope(), key));
                EXPECT_EQ(row.operationKey, key);
              }),
              c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

}  // namespace
}  // namespace pos::test
