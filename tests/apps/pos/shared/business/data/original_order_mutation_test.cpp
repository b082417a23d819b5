// The five changes of an open original order over a real database file, the core double planning
// them: the rows each writes (the projection as the journal's own writer keeps it, the command and
// facts the journal reads back, the queue row), the refusals of the intent, of the order's guards
// and of the core's answer, each writing nothing, and a retried tap answered from its row.
#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "tests/apps/pos/shared/business/data/business_golden.h"
#include "tests/apps/pos/shared/business/data/business_journal_access.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using MutationIntent = LocalBusinessJournalAccess::MutationIntent;

// The cases "an http online origin" and "another online origin" swap just this value and are
// refused as an incomplete intent, so a call has to carry this very origin to get past the intent
// check.
const QString kMutationOrigin = QStringLiteral("https://api.example.test");
// Shared by the online scope and by the recovery rows that pendOnline and the pend_online trigger
// insert. If the two differed, a pending row would belong to some other submission and the barrier
// cases would no longer test this scope.
const QString kMutationSubmission = QString(64, u'a');
// Refusals are compared as whole texts, the kind before the colon included, so a case fails when a
// different guard answers first, even if nothing was written.
const QString kIntentRequired =
    QStringLiteral("PosFormatError: Complete bounded original mutation intent required");
// One text covers several guards: money on the bill, an order no longer open, a stale revision or
// digest, a foreign menu and a dine-in order. Set-ups therefore break one condition at a time,
// since the text cannot tell which guard spoke.
const QString kOwnUnchanged =
    QStringLiteral("PosStateError: Own unchanged unpaid original content is required");
const QString kOwnShift =
    QStringLiteral("PosStateError: Original mutation requires its unique current own shift");
const QString kMoneyFlow = QStringLiteral(
    "PosStateError: Paid, fulfilled or unresolved original money requires its existing flow");
const QString kWithdrawn =
    QStringLiteral("PosStateError: Current original mutation permission withdrawn");
const QString kOtherFacts =
    QStringLiteral("PosStateError: Original local command belongs to different facts or employee");
const QString kSubmissionPending =
    QStringLiteral("OriginalOnlineCommandPending: Original online submission requires recovery");

// Builds a new scope on each call with the origin as its one variable part, so a test that changes
// the origin keeps the same submission.
OriginalBusinessOnlineScope mutationOnline(QString origin = kMutationOrigin) {
  return OriginalBusinessOnlineScope(kMutationSubmission, QString(64, u'b'), std::move(origin), 5,
                                     7);
}

// The line key L3 stands beside L1 and L2, which the void and gift acts name. Item 4, the default,
// reaches only calls that are refused; the add that is stored asks for item 3.
OfflineOrderSelection addedSelection(qint64 menuItemId = 4) {
  return OfflineOrderSelection(Json{{"version", 1},
                                    {"order_type", "takeaway"},
                                    {"lang_code", "es"},
                                    {"items", Json::array({ordersLine("L3", menuItemId, 1)})}});
}

// One open take-away order of the employee's one open shift, and the five acts on it as it
// stands (its current revision and digest unless the call names others).
struct MutationActs {
  // The shift is opened before the order is created, and the clock then moves on by a minute, so
  // the acts happen at a later instant than the creation. The menu passed here has to suit the
  // shape's order type, as the dine-in test does with both.
  explicit MutationActs(const JournalOrderShape& shape = {},
                        const FiscalCatalogContext& menu = stockContext())
      : f({}, std::nullopt, menu) {
    f.openShift();
    order = f.createOrder(shape);
    f.world().core->clock().advance(60000);
  }

  BusinessJournalFixture f;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  // Declared after f and readers because members are initialised in declaration order and this
  // initialiser uses both. It holds the fixture's fiscal repository, so a test that needs another
  // one builds its own business repository.
  LocalBusinessRepository business{f.fiscal(), f.world().database, readers};
  // What the screen shows: the acts take their revision, digest and numbers from here, not from
  // the database. Tests edit or replace it to play a stale or wrong screen, and mirror moves it on
  // after a stored change.
  MutationOrder order;
  // Read at the moment of each act, so a test can replace it beforehand. The counting probes in
  // the later tests rely on the act asking more than once.
  std::function<bool()> permission = [] { return true; };
  OriginalBusinessOnlineScope online = mutationOnline();

  LocalFiscalScope scope() const { return f.scope(); }
  QString orderNo() const { return QString::fromStdString(order.orderNo); }
  QString billNo() const { return QString::fromStdString(order.billNo); }
  QString shiftNo() const { return QString::fromStdString(order.shiftNo); }
  // The key of the operation that created the order, op-create-O-1 for the default shape. A line
  // is named by this key together with its line key, which is why void and gift pass both.
  QString source() const { return QString::fromStdString(order.createKey); }
  qint64 revision() const { return order.revision; }

  // Stores a fixed amount with a rate of zero. Like the other acts it leaves `order` untouched, so
  // a second act without mirror in between still names the old revision and is refused, which the
  // case "a revision moved on" uses on purpose.
  OriginalOrderMutationResult discount(const QString& key, qint64 cents = 100,
                                       const QString& reason = QStringLiteral("Guest request")) {
    return awaitTask(business.orderMutations().discountOriginalOrder(
        scope(), billNo(), OriginalOrderDiscountSelection(QStringLiteral("fixed"), cents, 0, {}),
        revision(), order.digest, permission, online, key, orderNo(), reason, shiftNo(), source()));
  }
  OriginalOrderMutationResult voidLines(const QString& key,
                                        std::vector<OriginalOrderVoidSelection> lines,
                                        const QString& reason = QStringLiteral("Guest request")) {
    return awaitTask(business.orderMutations().voidOriginalOrderItems(
        scope(), billNo(), revision(), order.digest, permission, online, key, orderNo(), reason,
        std::move(lines), shiftNo(), source()));
  }
  OriginalOrderMutationResult gift(const QString& key, const QString& line) {
    return awaitTask(business.orderMutations().giftOriginalOrderItem(
        scope(), billNo(), revision(), order.digest, OriginalOrderPricingTarget(source(), line),
        permission, online, key, orderNo(), QStringLiteral("Regular guest"), shiftNo(), source()));
  }
  // Takes no reason, unlike the other four acts; an add that carries one is refused, and only the
  // shared step below can express that.
  OriginalOrderMutationResult add(const QString& key, const FiscalCatalogContext& menu,
                                  const OfflineOrderSelection& selection = addedSelection()) {
    return awaitTask(business.orderMutations().addOriginalOrderItems(
        scope(), billNo(), menu, revision(), order.digest, permission, online, key, orderNo(),
        selection, shiftNo(), source()));
  }
  OriginalOrderMutationResult cancel(const QString& key) {
    return awaitTask(business.orderMutations().cancelOriginalUnpaidOrder(
        scope(), billNo(), revision(), order.digest, permission, online, key, orderNo(),
        QStringLiteral("Guest left"), shiftNo(), source()));
  }
  // The shared step with the common inputs of a discount; `change` sets the change members.
  OriginalOrderMutationResult mutate(const QString& type,
                                     const TestFunction<void(MutationIntent&)>& change) {
    // Goes to the journal's step directly, so a test can build intents the typed calls cannot
    // form: an add with a reason, a discount together with a gift, or an unknown type. The reason
    // is passed whatever the type.
    return awaitTask(LocalBusinessJournalAccess::mutate(
        business, scope(), type, billNo(), revision(), order.digest, permission, online,
        QStringLiteral("op-m"), orderNo(), QStringLiteral("Guest request"), shiftNo(), source(),
        change));
  }

  // Follows a stored change as the order's writer in the fixture would, so that its projection
  // is built independently of the act's.
  void mirror(const QString& key) {
    // Reads the stored row by its key, so the act must have succeeded first. Call it once for each
    // stored change and in their order, because the history, the mutation rows and the revision
    // all grow by one each time.
    const POSBusinessOperation row = f.row(key);
    const Json facts = readFiscalJson(row.payloadJson).at("facts");
    // The plan is kept as JSON text inside the facts, hence the second parse. Its state and digest
    // after the change become the starting point of the next act.
    const Json plan = readFiscalJson(fiscalText(facts.at("plan_json").get<std::string>()));
    order.chain["history"].push_back(facts.at("command"));
    order.state = plan.at("state");
    order.digest = fiscalText(plan.at("after_content_sha256").get<std::string>());
    // Counted here and not read from the plan, so comparing it with the stored version checks the
    // act's own step of one.
    ++order.revision;
    order.mutations.push_back(row);
  }
  int plans() {
    // Counts how often the core was asked for a plan. An unchanged count shows that a refusal came
    // before the core was reached, which the database contents alone cannot show.
    return static_cast<int>(
        f.world().core->callsOf(FiscalCoreOp::prepareOfflineOrderMutation).size());
  }
  void pendOnline() {
    // Leaves a recovery row under the submission of the online scope, which holds back a new
    // change but not the answer to a retried one.
    f.world().sql(QStringLiteral(
                      "INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', 'owner', 'sealed')"),
                  {kMutationSubmission});
  }
  // Order and bill: version, status and total; the journal and queue sizes; the stock taken.
  QString standing() {
    // Each inner select is read as one value, so this suits a database with a single order and
    // bill. The coalesce matters: a sum over no rows is NULL, and joining NULL with || would make
    // the whole text NULL.
    return f.world().text(QStringLiteral(
        "SELECT (SELECT version || ' ' || status || ' ' || total_minor FROM pos_business_orders) "
        "|| ' | ' || (SELECT version || ' ' || status || ' ' || total_minor FROM "
        "pos_business_bills) || ' | ' || (SELECT count(*) FROM pos_business_operations) || ' ' "
        "|| (SELECT count(*) FROM pos_local_queue_items) || ' ' || (SELECT "
        "coalesce(sum(consumed_quantity), 0) FROM pos_offline_inventory_allocations)"));
  }
};

TEST(OriginalOrderMutations, EachChangeStoresTheCoresContentAsTheJournalReadsItBack) {
  MutationActs w;
  // Kept from before the first change, because every later projection must still carry this
  // creation time.
  const POSBusinessOrder created = awaitTask(
      originalBusinessOrderRow(*w.f.world().database, nullptr, w.scope().scopeKey(), w.orderNo()));
  // Version 1, open, 2900 minor units for order and bill alike, then one journal row, an empty
  // queue and no stock taken. From here the journal count equals the revision and the queue count
  // is one less.
  EXPECT_EQ(w.standing(), QStringLiteral("1 open 2900 | 1 open 2900 | 1 0 0"));
  struct Step {
    const char* key;
    const char* type;
    TestFunction<OriginalOrderMutationResult(MutationActs&, const QString&)> act;
    Json members;  // the change as the command must carry it
    qint64 stock;  // the stock taken after it
  };
  // The steps run on one world and build on each other, so their order matters: the stock figure
  // is a running total and stays 0 until the add.
  const Step steps[] = {
      {"op-discount", "order.discount",
       [](MutationActs& m, const QString& key) { return m.discount(key, 150); },
       Json{{"reason", "Guest request"},
            {"discount",
             {{"discount_type", "fixed"}, {"amount_minor", 150}, {"rate_basis_points", 0}}}},
       0},
      {"op-void", "order.void_item",
       [](MutationActs& m, const QString& key) {
         // Voids one unit of L1; the expected command below must name the same source key, line
         // and quantity.
         return m.voidLines(key, {OriginalOrderVoidSelection(m.source(), QStringLiteral("L1"), 1)});
       },
       Json{{"reason", "Guest request"},
            {"void_lines", Json::array({{{"source_operation_key", "op-create-O-1"},
                                         {"line_key", "L1"},
                                         {"quantity", 1}}})}},
       0},
      {"op-gift", "order.gift",
       [](MutationActs& m, const QString& key) { return m.gift(key, QStringLiteral("L2")); },
       Json{{"reason", "Regular guest"},
            {"gift", {{"source_operation_key", "op-create-O-1"}, {"line_key", "L2"}}}},
       0},
      {"op-add", "order.add_items",
       [](MutationActs& m, const QString& key) {
         // Item 3 is used in place of the default because it draws on tracked stock: one unit is
         // allocated, which gives this step its 1.
         return m.add(key, stockContext(), addedSelection(3));
       },
       Json{{"add_selection",
             {{"order_type", "takeaway"},
              {"lang_code", "es"},
              {"items", Json::array({ordersLine("L3", 3, 1)})}}}},
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const QString key = QString::fromLatin1(step.key);
    const qint64 before = w.revision();
    // Taken before the act, since mirror replaces both values, while the stored command must name
    // the revision and digest the change was made against.
    const QString digest = w.order.digest;
    const OriginalOrderMutationResult result = step.act(w, key);
    w.mirror(key);
    EXPECT_EQ(result.revision(), before + 1);
    EXPECT_FALSE(result.cancelled());

    // The landed reader proves the row against the order's whole replayed chain.
    const POSBusinessOperation row =
        awaitTask(w.business.orderMutations().readOriginalOrderMutationOperation(w.scope(), key));
    EXPECT_EQ(row.operationType, QString::fromLatin1(step.type));
    EXPECT_EQ(row.status, QStringLiteral("pending_final_ingestion"));
    const Json body = readFiscalJson(row.payloadJson);
    const std::string at = body.at("occurred_at_utc").get<std::string>();
    // The instant is kept twice, as text in the command and as milliseconds on the row. The factor
    // of 1000 brings the row's value to the finer unit FiscalInstant takes, so both forms must
    // name the same moment.
    EXPECT_EQ(fiscalText(at), originalMutationUtc(FiscalInstant::utc(row.occurredAtMillis * 1000)));
    // Built by hand from the step, with only the time taken from the row. Both sides are compared
    // in canonical form, so the order of members does not matter but an extra or absent member
    // fails.
    Json command{{"version", 1},
                 {"operation_key", step.key},
                 {"operation_type", step.type},
                 {"authority_index", 1},
                 {"occurred_at_utc", at},
                 {"expected_revision", before},
                 {"expected_content_sha256", fiscalUtf8(digest)}};
    for (const auto& [name, value] : step.members.items()) command[name] = value;
    const Json& facts = body.at("facts");
    EXPECT_EQ(fiscalCanonicalJson(facts.at("command")), fiscalCanonicalJson(command));
    EXPECT_EQ(facts.at("order_no"), "O-1");
    EXPECT_EQ(facts.at("bill_no"), "B-1");
    EXPECT_EQ(facts.at("shift_no"), "S-1");
    EXPECT_EQ(facts.at("source_order_operation_key"), "op-create-O-1");
    // The five members checked above plus plan_json, which mirror reads. The count catches a fact
    // added without a check here.
    EXPECT_EQ(facts.size(), 6u);

    // Order and bill as the fixture's own writer projects the same chain.
    const OrderMutationWorld::ProjectionRow projection = w.f.orders.projection(w.order);
    const POSBusinessOrder stored = awaitTask(originalBusinessOrderRow(
        *w.f.world().database, nullptr, w.scope().scopeKey(), w.orderNo()));
    EXPECT_EQ(stored.fiscalDraftJson, projection.fiscalDraftJson);
    EXPECT_EQ(stored.taxMinor, projection.taxMinor);
    EXPECT_EQ(stored.createdAtMillis, created.createdAtMillis);
    const QString total = QString::number(projection.totalMinor);
    const QString version = QString::number(before + 1);
    // For the discount, `before` is 1, so the text reads version 2 and open for order and bill,
    // then 2 journal rows, 1 queue row and 0 stock. Order and bill must show the same total.
    EXPECT_EQ(w.standing(), version + QStringLiteral(" open ") + total + QStringLiteral(" | ") +
                                version + QStringLiteral(" open ") + total + QStringLiteral(" | ") +
                                QString::number(before + 1) + u' ' + QString::number(before) +
                                u' ' + QString::number(step.stock));

    // Its sync action, as the queue keeps it.
    const QString dedupe =
        QStringLiteral("sync_action:fiscal.order.mutation:original-mutation-v1:") +
        fiscalSnapshotFingerprint(
            Json{{"scope", fiscalUtf8(w.scope().scopeKey())}, {"operation_key", step.key}});
    const QString payload = fiscalCanonicalJson(Json{{"action_type", "fiscal.order.mutation"},
                                                     {"operation_key", step.key},
                                                     {"scope", w.scope().toJson()}});
    EXPECT_EQ(w.f.world().text(QStringLiteral("SELECT queue_type || ' ' || status || ' ' || "
                                              "entity_type || ' ' || entity_id || ' ' || "
                                              "priority || ' ' || dedupe_key || ' ' || "
                                              "payload_json FROM pos_local_queue_items WHERE "
                                              "entity_id = ?"),
                               {key}),
              QStringLiteral("sync_action pending local_order_mutation ") + key +
                  QStringLiteral(" 20 ") + dedupe + u' ' + payload);
  }

  // Queued again: the row already there answers.
  const QString id = w.f.world().text(QStringLiteral(
      "SELECT CAST(id AS TEXT) FROM pos_local_queue_items WHERE entity_id = 'op-gift'"));
  // Returns the id of the row stored by the act itself; the count below stays at 4, one for each
  // step.
  EXPECT_EQ(QString::number(awaitTask(w.business.orderMutations().enqueueOriginalOrderMutationSync(
                w.scope(), QStringLiteral("op-gift")))),
            id);
  EXPECT_EQ(w.f.world().text(QStringLiteral("SELECT count(*) || '' FROM pos_local_queue_items")),
            QStringLiteral("4"));

  // Cancelling: order and bill leave "open" together.
  const OriginalOrderMutationResult cancelled = w.cancel(QStringLiteral("op-cancel"));
  EXPECT_TRUE(cancelled.cancelled());
  // Creation gave revision 1 and the four steps led to 5, so the cancellation is 6.
  EXPECT_EQ(cancelled.revision(), 6);
  w.mirror(QStringLiteral("op-cancel"));
  const OrderMutationWorld::ProjectionRow projection = w.f.orders.projection(w.order);
  EXPECT_EQ(projection.status, QStringLiteral("cancelled"));
  const QString total = QString::number(projection.totalMinor);
  // Six journal rows and five queue rows, as the cancellation is journalled and queued like the
  // other changes. The stock figure remains 1: cancelling leaves the allocation of the added item
  // in place.
  EXPECT_EQ(w.standing(), QStringLiteral("6 cancelled ") + total +
                              QStringLiteral(" | 6 cancelled ") + total +
                              QStringLiteral(" | 6 5 1"));
  EXPECT_EQ(awaitTask(originalBusinessOrderRow(*w.f.world().database, nullptr, w.scope().scopeKey(),
                                               w.orderNo()))
                .fiscalDraftJson,
            projection.fiscalDraftJson);
  // A cancelled order takes no further change.
  EXPECT_EQ(repositoryOutcome([&] { w.discount(QStringLiteral("op-late")); }), kOwnUnchanged);
}

TEST(OriginalOrderMutations, AnIncompleteIntentIsRefusedBeforeAnythingIsRead) {
  // One more than a hundred selections, all of them for a single unit of L1, so the length of the
  // list is what the case is about.
  std::vector<OriginalOrderVoidSelection> many;
  for (int i = 0; i < 101; ++i) {
    many.emplace_back(QStringLiteral("op-create-O-1"), QStringLiteral("L1"), 1);
  }
  struct Case {
    const char* name;
    TestFunction<void(MutationActs&)> call;
    QString expected;
  };
  const Case cases[] = {
      {"a void without lines", [](MutationActs& m) { m.voidLines(QStringLiteral("k"), {}); },
       kIntentRequired},
      {"a void of 101 lines", [&many](MutationActs& m) { m.voidLines(QStringLiteral("k"), many); },
       kIntentRequired},
      {"adding with a reason",
       [](MutationActs& m) {
         // The menu and selection are those an add needs; the reason that mutate passes along is
         // what makes the intent wrong.
         m.mutate(QStringLiteral("order.add_items"), [](MutationIntent& intent) {
           intent.menuContext = stockContext();
           intent.selection = addedSelection();
         });
       },
       kIntentRequired},
      {"a reason with a trailing space",
       [](MutationActs& m) { m.discount(QStringLiteral("k"), 100, QStringLiteral("Guest ")); },
       kIntentRequired},
      {"a reason of 256 code points",
       [](MutationActs& m) { m.discount(QStringLiteral("k"), 100, QString(256, u'é')); },
       kIntentRequired},
      {"a discount passed with a gift",
       [](MutationActs& m) {
         // Each member would be valid alone. Setting both shows that an intent must hold exactly
         // the members of its own type, so that a stray one is refused and not ignored.
         m.mutate(QStringLiteral("order.discount"), [&m](MutationIntent& intent) {
           intent.discount =
               OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt);
           intent.gift = OriginalOrderPricingTarget(m.source(), QStringLiteral("L1"));
         });
       },
       kIntentRequired},
      {"an unknown change", [](MutationActs& m) { m.mutate(QStringLiteral("order.merge"), {}); },
       kIntentRequired},
      {"an http online origin",
       [](MutationActs& m) {
         m.online = mutationOnline(QStringLiteral("http://api.example.test"));
         m.discount(QStringLiteral("k"));
       },
       kIntentRequired},
      {"another online origin",
       [](MutationActs& m) {
         m.online = mutationOnline(QStringLiteral("https://other.example.test"));
         m.discount(QStringLiteral("k"));
       },
       kIntentRequired},
      {"an upper-case digest",
       [](MutationActs& m) {
         m.order.digest = m.order.digest.toUpper();
         m.discount(QStringLiteral("k"));
       },
       kIntentRequired},
      {"expected revision 0",
       [](MutationActs& m) {
         // Zero lies below the first revision, which is 1. The refusal speaks of a minor-unit
         // amount although the value is a revision, so the expected text differs from the other
         // cases.
         m.order.revision = 0;
         m.discount(QStringLiteral("k"));
       },
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      {"a malformed operation key", [](MutationActs& m) { m.discount(QStringLiteral("k k")); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an online scope that is no origin",
       [](MutationActs& m) {
         // The trailing slash makes this a URL with a path and no longer a bare origin. The scope
         // is built inside the call, so a refusal by its constructor would be caught as well.
         m.online = mutationOnline(QStringLiteral("https://api.example.test/"));
         m.discount(QStringLiteral("k"));
       },
       QStringLiteral("PosFormatError: Invalid original online command scope")},
      {"a withdrawn permission",
       [](MutationActs& m) {
         m.permission = [] { return false; };
         m.discount(QStringLiteral("k"));
       },
       kWithdrawn},
      {"no permission probe",
       [](MutationActs& m) {
         // An empty std::function would throw std::bad_function_call if it were invoked. The
         // expected outcome is the ordinary withdrawn refusal, so having no probe counts as having
         // no permission.
         m.permission = nullptr;
         m.discount(QStringLiteral("k"));
       },
       kWithdrawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, since the cases edit the order, the scope or the probe. That is
    // also why the number of plans can be compared with zero.
    MutationActs m;
    const QString before = m.f.contents();
    EXPECT_EQ(repositoryOutcome([&] { c.call(m); }), c.expected);
    EXPECT_EQ(m.f.contents(), before);
    EXPECT_EQ(m.plans(), 0);
  }
}

TEST(OriginalOrderMutations, TheOrdersGuardsRefuseAndWriteNothing) {
  struct Case {
    const char* name;
    TestFunction<void(MutationActs&)> setUp;
    QString expected;
    // Most cases only disturb the order and then try this discount. A case that has to act
    // differently, as the one with another menu does, gives its own call as the fourth member.
    TestFunction<void(MutationActs&)> call = [](MutationActs& m) {
      m.discount(QStringLiteral("op-k"));
    };
  };
  const Case cases[] = {
      {"a paid amount",
       [](MutationActs& m) {
         m.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 100"));
       },
       kOwnUnchanged},
      {"a refunded amount",
       [](MutationActs& m) {
         // Paid and refunded cancel out to nothing, yet the order is still refused: the guard
         // looks at the amounts themselves and not at their difference.
         m.f.world().sql(QStringLiteral(
             "UPDATE pos_business_bills SET paid_minor = 100, refunded_minor = 100"));
       },
       kOwnUnchanged},
      {"a cancelled order",
       [](MutationActs& m) {
         // Mirrored after cancelling so that the following discount names the current revision and
         // digest; otherwise a stale revision alone would explain the same refusal.
         m.cancel(QStringLiteral("op-cancel"));
         m.mirror(QStringLiteral("op-cancel"));
       },
       kOwnUnchanged},
      {"a revision moved on",
       // Written by another tap; the screen still shows revision 1.
       [](MutationActs& m) { m.discount(QStringLiteral("op-first")); }, kOwnUnchanged},
      {"another content at the revision",
       [](MutationActs& m) { m.order.digest = QString(64, u'0'); }, kOwnUnchanged},
      {"another bill number", [](MutationActs& m) { m.order.billNo = "B-9"; },
       QStringLiteral("PosStateError: Exact local business row required")},
      {"adding from another menu", [](MutationActs&) {}, kOwnUnchanged,
       [](MutationActs& m) {
         m.add(QStringLiteral("op-k"),
               FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("en")));
       }},
      {"two open shifts",
       [](MutationActs& m) {
         // A second open shift of the same employee. The order's own shift S-1 is still open, but
         // it is no longer the unique one, and that is enough to refuse.
         m.f.world().sql(
             QStringLiteral(
                 "INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, status, "
                 "opening_float_minor, opened_at_millis) VALUES (?, 'S-0', 'S001', 'open', 0, 1)"),
             {m.scope().scopeKey()});
       },
       kOwnShift},
      {"only another's open shift",
       [](MutationActs& m) {
         // Moves the shift to another employee while the reader still answers S001, so a shift is
         // open but none belongs to the person acting.
         m.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
       },
       kOwnShift},
      {"the shift closed", [](MutationActs& m) { m.f.closeShift(); }, kOwnShift},
      {"marked ready", [](MutationActs& m) { m.f.ready(m.order, "op-ready-1"); }, kMoneyFlow},
      {"a journalled cash payment",
       [](MutationActs& m) {
         // The set-up adds a journal entry naming O-1 but inserts no payment row and leaves the
         // bill's paid amount alone, so the guard has to look in the journal itself.
         m.f.append(JournalAppend("payment.cash", "op-pay-1", Json{{"order_no", "O-1"}}));
       },
       kMoneyFlow},
      {"a journalled cash refund",
       [](MutationActs& m) {
         m.f.append(JournalAppend("refund.cash", "op-refund-1", Json{{"order_no", "O-1"}}));
       },
       kMoneyFlow},
      {"a payment row",
       [](MutationActs& m) {
         // The reverse of the journalled payment: a row in the payments table with no journal
         // entry and with the bill's paid amount still zero. Bill, journal and payment rows are
         // thus each a ground for refusal on their own.
         m.f.world().sql(
             QStringLiteral(
                 "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
                 "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
                 "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) "
                 "VALUES "
                 "(?, 'P-1', 'O-1', 'B-1', 'S-1', 'S001', '01JAQZ0000000000000000SA01', ?, 'EUR', "
                 "100, 0, 100, 0, 1)"),
             {m.scope().scopeKey(), QString(64, u'e')});
       },
       kMoneyFlow},
      {"a pending online command", [](MutationActs& m) { m.pendOnline(); }, kSubmissionPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutationActs m;
    c.setUp(m);
    // Taken after the set-up, which may write rows and, as with the cancellation or the first
    // discount, ask the core for a plan. Only what the refused call adds would show as a
    // difference.
    const QString untouched = m.f.contents();
    const int plans = m.plans();
    EXPECT_EQ(repositoryOutcome([&] { c.call(m); }), c.expected);
    EXPECT_EQ(m.f.contents(), untouched);
    EXPECT_EQ(m.plans(), plans);
  }
}

TEST(OriginalOrderMutations, OnlyATakeAwayOrderIsChangedHere) {
  JournalOrderShape shape;
  shape.orderType = "dine_in";
  // Shape and menu both say dine-in, so the order itself is consistent and current. What refuses
  // the discount is the order type, before the core is asked.
  MutationActs m(shape, FiscalCatalogContext(QStringLiteral("dine_in"), QStringLiteral("es"), 3));
  const QString untouched = m.f.contents();
  EXPECT_EQ(repositoryOutcome([&] { m.discount(QStringLiteral("op-k")); }), kOwnUnchanged);
  EXPECT_EQ(m.f.contents(), untouched);
  EXPECT_EQ(m.plans(), 0);
}

TEST(OriginalOrderMutations, AnyPendingCashDeliveryOfTheScopeHoldsEveryChange) {
  // O-1 sold and refunded by one unit, its cash not yet handed over; O-2 still open.
  BusinessJournalFixture f{replacementSaleGrant};
  makeReplacementSale(f);
  f.world().core->clock().advance(1000);
  JournalRefund refund;
  refund.selections = replacementSaleUnit(f);
  f.refundCash("P-1", refund);
  const MutationOrder order = f.createOrder(JournalOrderShape::numbered("O-2"));
  f.world().core->clock().advance(60000);
  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business = f.business(readers);
  // Stops the test unless exactly one delivery is pending, because that delivery is the reason the
  // refusal below is expected.
  ASSERT_EQ(awaitTask(business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {})).size(),
            1);
  const QString untouched = f.contents();
  // The gift names O-2, its bill B-2 and revision 1, an order with no payment of its own. The
  // refusal therefore comes from the cash still owed on O-1: the guard spans the scope and not
  // just the order being changed.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.orderMutations().giftOriginalOrderItem(
                  f.scope(), QStringLiteral("B-2"), 1, order.digest,
                  OriginalOrderPricingTarget(QStringLiteral("op-create-O-2"), QStringLiteral("L2")),
                  [] { return true; }, mutationOnline(), QStringLiteral("op-gift"),
                  QStringLiteral("O-2"), QStringLiteral("Regular guest"), QStringLiteral("S-1"),
                  QStringLiteral("op-create-O-2")));
            }),
            kMoneyFlow);
  EXPECT_EQ(f.contents(), untouched);
}

TEST(OriginalOrderMutations, AnOrderHoldingAPrepaidAdjustmentKeepsItsOwnFlow) {
  MutationActs w;
  const POSBusinessOperation reduction = w.f.reduction(w.order, "op-reduce", "op-adjust");
  auto adjusted = w.f.adjustedContent(w.order, {reduction});
  // A second fiscal repository whose content includes the adjustment, used with the same database.
  // It is declared before the business repository that refers to it, so it is destroyed after it.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(adjusted);
  LocalBusinessRepository business(*fiscal, w.f.world().database, w.readers);
  const QString untouched = w.f.contents();
  // Nothing paid, nothing fulfilled: the adjustment alone refuses.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.orderMutations().discountOriginalOrder(
                  w.scope(), w.billNo(),
                  OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, {}), 1,
                  w.order.digest, w.permission, w.online, QStringLiteral("op-k"), w.orderNo(),
                  QStringLiteral("Guest request"), w.shiftNo(), w.source()));
            }),
            kMoneyFlow);
  EXPECT_EQ(w.f.contents(), untouched);
  EXPECT_EQ(w.plans(), 0);
}

TEST(OriginalOrderMutations, ARefusalInsideTheActLeavesNothingBehind) {
  struct Case {
    const char* name;
    TestFunction<void(MutationActs&)> setUp;
    QString expected;
  };
  const Case cases[] = {
      {"an online command pending by the append",
       [](MutationActs& m) {
         // The trigger adds the pending row in the same transaction as the journal insert, so the
         // barrier was clear when the act began and is closed after the append. The rollback must
         // remove both rows. A TEMP trigger exists only on the connection that created it.
         m.f.world().sql(
             QStringLiteral(
                 "CREATE TEMP TRIGGER pend_online AFTER INSERT ON pos_business_operations BEGIN "
                 "INSERT INTO pos_submission_recoveries VALUES ('%1', 'k-9', 'owner', 'sealed'); "
                 "END")
                 .arg(kMutationSubmission));
       },
       kSubmissionPending},
      {"the permission withdrawn before the business transaction",
       [](MutationActs& m) {
         // Says yes once and no from the second ask on. The counter sits behind a shared pointer
         // because copies of a std::function would otherwise each count for themselves.
         auto asks = std::make_shared<int>(0);
         m.permission = [asks] { return ++*asks <= 1; };
       },
       kWithdrawn},
      {"the permission withdrawn by the append",
       [](MutationActs& m) {
         // Allows two asks, so the act gets past the start of the business transaction and is
         // stopped at the third, when the journal row has already been appended and must be rolled
         // back.
         auto asks = std::make_shared<int>(0);
         m.permission = [asks] { return ++*asks <= 2; };
       },
       kWithdrawn},
      {"a core plan for another intent",
       [](MutationActs& m) {
         // Matches the discount tried below in type, key, revision, digest and amount, but carries
         // another reason.
         Json command{{"version", 1},
                      {"operation_key", "op-k"},
                      {"operation_type", "order.discount"},
                      {"authority_index", 1},
                      {"occurred_at_utc", "2025-01-01T00:01:05Z"},
                      {"expected_revision", 1},
                      {"expected_content_sha256", fiscalUtf8(m.order.digest)},
                      {"reason", "Another reason"}};
         command["discount"] =
             OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt).toJson();
         // The double plans this command over the real chain, so the answer is well formed and
         // complete. It can be refused only by comparing it with the intent that was asked for.
         m.f.world().core->script(FiscalCoreOp::prepareOfflineOrderMutation,
                                  FiscalCoreScript::canned(fiscalDoubleOrderMutationPlanText(
                                      Json{{"chain", m.order.chain}, {"command", command}},
                                      m.f.world().core->orderMutationPlanner)));
       },
       QStringLiteral("PosStateError: Native original mutation result differs from its intent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutationActs m;
    c.setUp(m);
    // The set-ups change a trigger, a probe or the core's script but no rows, so the fixed
    // standing below, the same as for a fresh order, holds for every case.
    const QString rows = m.f.world().rows();
    EXPECT_EQ(repositoryOutcome([&] { m.discount(QStringLiteral("op-k")); }), c.expected);
    EXPECT_EQ(m.f.world().rows(), rows);
    EXPECT_EQ(m.standing(), QStringLiteral("1 open 2900 | 1 open 2900 | 1 0 0"));
  }
}

TEST(OriginalOrderMutations, ARetriedTapAnswersFromItsRowAndAnotherIntentIsRefused) {
  MutationActs w;
  // A copy of the screen at revision 1, needed later because a retried tap sends the revision and
  // digest it was first made with.
  const MutationOrder screen = w.order;
  ASSERT_EQ(w.discount(QStringLiteral("op-d")).revision(), 2);
  w.mirror(QStringLiteral("op-d"));
  const MutationOrder second = w.order;
  // Not mirrored: the database moves on to revision 3 while the two saved screens stay at 1 and 2,
  // the ones the taps were made on.
  w.voidLines(QStringLiteral("op-v"), {OriginalOrderVoidSelection(w.source(), "L1", 1)});

  // The same taps again, the screen as it was for each, an online command pending meanwhile.
  w.pendOnline();
  const QString untouched = w.f.contents();
  const int plans = w.plans();
  w.order = screen;
  // Names revision 1 although the order now stands at 3, and an online command is pending; either
  // would refuse a new change. The key finds its row first, so the answer is 2, the revision that
  // tap produced, with no new plan.
  const OriginalOrderMutationResult again = w.discount(QStringLiteral("op-d"));
  EXPECT_EQ(again.revision(), 2);
  EXPECT_FALSE(again.cancelled());
  EXPECT_EQ(w.f.contents(), untouched);
  EXPECT_EQ(w.plans(), plans);

  struct Case {
    const char* name;
    TestFunction<void(MutationActs&)> call;
    QString expected;
  };
  const Case cases[] = {
      {"another reason",
       [](MutationActs& m) { m.discount(QStringLiteral("op-d"), 100, QStringLiteral("Other")); },
       kOtherFacts},
      {"another amount", [](MutationActs& m) { m.discount(QStringLiteral("op-d"), 200); },
       kOtherFacts},
      {"other lines",
       [](MutationActs& m) {
         // The first tap under op-v voided L1. The same key with L2 is a different intent and must
         // not be answered with the old result.
         m.voidLines(QStringLiteral("op-v"), {OriginalOrderVoidSelection(m.source(), "L2", 1)});
       },
       kOtherFacts},
      {"another change under the key",
       [](MutationActs& m) { m.gift(QStringLiteral("op-d"), QStringLiteral("L1")); }, kOtherFacts},
      {"another employee",
       [](MutationActs& m) {
         // The stored row belongs to S001, so the same tap by another employee is not a retry. The
         // loop sets the reader back afterwards, as the cases share one world.
         m.f.world().staffReader = [] { return QStringLiteral("S002"); };
         m.discount(QStringLiteral("op-d"));
       },
       kOtherFacts},
      {"the permission withdrawn since",
       [](MutationActs& m) {
         // The single yes is used up before the row answers, and the next ask refuses: even a
         // stored result is given out only while the permission still holds.
         auto asks = std::make_shared<int>(0);
         m.permission = [asks] { return ++*asks <= 1; };
         m.discount(QStringLiteral("op-d"));
       },
       kWithdrawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The void was made on the screen at revision 2, the discount on the one at 1. With the wrong
    // screen the revision would differ too, and the refusal would not show that the lines were
    // compared. The name becomes a std::string because == on two char pointers compares addresses.
    w.order = std::string(c.name) == "other lines" ? second : screen;
    w.permission = [] { return true; };
    EXPECT_EQ(repositoryOutcome([&] { c.call(w); }), c.expected);
    EXPECT_EQ(w.f.contents(), untouched);
    w.f.world().staffReader = [] { return QStringLiteral("S001"); };
  }
}

// The checked-in sync commands of the journal's writer, rendered from the rows the acts write
// at the same key and instant: the sync reads them as its own.
TEST(OriginalOrderMutations, AWrittenChangeRendersTheCheckedInSyncCommand) {
  struct Case {
    const char* golden;
    // Receives the repository, scope and order separately, because these cases prepare a confirmed
    // shift and an accepted order, which MutationActs does not do.
    TestFunction<void(LocalBusinessRepository&, const LocalFiscalScope&, const MutationOrder&)> act;
  };
  const Case cases[] = {
      {"mutation_discount_command.json",
       [](LocalBusinessRepository& business, const LocalFiscalScope& scope,
          const MutationOrder& order) {
         awaitTask(business.orderMutations().discountOriginalOrder(
             scope, QStringLiteral("B-1"),
             OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt), 1,
             order.digest, [] { return true; }, mutationOnline(), QStringLiteral("op-O-1-3"),
             QStringLiteral("O-1"), QStringLiteral("Guest request"), QStringLiteral("S-1"),
             QStringLiteral("op-create-O-1")));
       }},
      {"mutation_cancel_command.json",
       [](LocalBusinessRepository& business, const LocalFiscalScope& scope,
          const MutationOrder& order) {
         // Uses the same key as the discount case, which is possible because each case has its own
         // database.
         awaitTask(business.orderMutations().cancelOriginalUnpaidOrder(
             scope, QStringLiteral("B-1"), 1, order.digest, [] { return true; }, mutationOnline(),
             QStringLiteral("op-O-1-3"), QStringLiteral("O-1"), QStringLiteral("Guest request"),
             QStringLiteral("S-1"), QStringLiteral("op-create-O-1")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    BusinessJournalFixture f;
    const Json shift = f.confirmedShift();
    const MutationOrder order = f.createOrder();
    f.acceptOrder(order, shift);
    auto readers = std::make_shared<JournalFixtureReaders>();
    LocalBusinessRepository business = f.business(readers);
    // The instant is part of the rendered command, so this advance belongs to the checked-in files
    // just as the key op-O-1-3 does. Changing either would change the text being compared.
    f.world().core->clock().advance(3000);
    c.act(business, f.scope(), order);
    // The command is rendered from the stored row and not from the act's result, so the comparison
    // covers what the sync would find in the journal.
    const POSBusinessOperation row = f.row(QStringLiteral("op-O-1-3"));
    expectBusinessGolden(
        awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                      f.scope(), row, 11, 22))
            .canonicalJson(),
        c.golden, "POS_PRINT_MUTATION_COMMANDS");
  }
}

TEST(OriginalOrderMutations, EachChangeRaisesTheRevisionOfOrderBillAndStateByOne) {
  MutationActs w;
  // Three small discounts in a row lead from revision 1 to 2, 3 and 4. The mirror in each round is
  // needed, or the second discount would still name revision 1 and be refused.
  for (int i = 1; i <= 3; ++i) {
    const QString key = QStringLiteral("op-d") + QString::number(i);
    EXPECT_EQ(w.discount(key, 10).revision(), i + 1);
    w.mirror(key);
    // Reads the content back through the creation key, as replayed from the journal. Its revision
    // and digest must match the mirrored plan, and the versions of both rows must follow: after
    // the third round the text is "4 4".
    const FiscalOriginalOrderContent content =
        awaitTask(w.business.orderMutations().readOriginalOrderContent(w.scope(), w.source()));
    EXPECT_EQ(content.state().values().at("revision"), i + 1);
    EXPECT_EQ(content.state().contentDigest(), w.order.digest);
    EXPECT_EQ(w.f.world().text(QStringLiteral(
                  "SELECT (SELECT version FROM pos_business_orders) || ' ' || (SELECT version "
                  "FROM pos_business_bills)")),
              QString::number(i + 1) + u' ' + QString::number(i + 1));
  }
}

}  // namespace
}  // namespace pos::test
