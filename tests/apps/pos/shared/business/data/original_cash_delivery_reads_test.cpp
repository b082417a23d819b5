// The cash delivery reads over a real file with the fiscal core double: a sale the terminal's own
// acts made, refunded as the refund act writes it, each refund's delivery row written by the
// delivery journal and moved on by the cashier or a supervisor under a recorded recovery grant.
// Which refunds are pending, the supervisor's proof, the scripted groups of a two-advance
// adjustment, and every refusal with its text and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_seal_sources.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/apps/pos/shared/business/domain/cloud_handover_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const char* const kReadAttempt = "pos-cash-delivery-attempt1";
const char* const kReadRecovery = "01JAQZ000000000000000RCVR1";
const QString kReadPending = QStringLiteral(
    "OriginalCashDeliveryPending: Cash delivery needs reconciliation before another refund, "
    "closure or handover");
const QString kReadTimeDiffers =
    QStringLiteral("PosStateError: Original supervisor recovery authority or time differs");

OriginalCashDeliveryOptions paymentOption(const char* paymentNo) {
  OriginalCashDeliveryOptions options;
  options.paymentNo = QString::fromLatin1(paymentNo);
  return options;
}
OriginalCashDeliveryOptions shiftOption(const char* shiftNo) {
  OriginalCashDeliveryOptions options;
  options.shiftNo = QString::fromLatin1(shiftNo);
  return options;
}

// The sale O-1 / P-1 of the terminal's acts, its refunds and their deliveries.
struct DeliveryReadWorld {
  BusinessJournalFixture f{replacementSaleGrant};
  CashDeliveryRefunds deliveries{f.world()};

  DeliveryReadWorld() { makeReplacementSale(f); }

  void step() { f.world().core->clock().advance(1000); }
  // A one-unit refund by the refund act; its journal key.
  QString refund(const std::string& number) { return refundReplacementSaleUnit(f, number); }
  // Refund R-<number>: two units of O-1 and of each later sale are refunded (the sale made
  // first unless `sold`).
  QString numberedRefund(int number, bool sold = false) {
    if (number <= 2) return refund(std::to_string(number));
    const std::string sale = std::to_string((number + 1) / 2);
    const std::string fiscalKey = "01JAQZ0000000000000000SA0" + sale;
    if (number % 2 == 1 && !sold) numberedSale(sale);
    step();
    JournalRefund r;
    r.refundNo = "R-" + std::to_string(number);
    r.key = "op-refund-" + r.refundNo;
    r.correctionKey = "01JAQZ0000000000000000RF0" + std::to_string(number);
    r.selections = replacementSaleUnit(f, QString::fromStdString(fiscalKey));
    f.refundCash("P-" + sale, r);
    return QString::fromStdString(r.key);
  }
  // Sale O-<sale> / P-<sale> paid in cash by the cash act.
  void numberedSale(const std::string& sale) {
    const MutationOrder order = f.createOrder(JournalOrderShape::numbered("O-" + sale));
    JournalCash cash;
    cash.paymentNo = "P-" + sale;
    cash.key = "op-pay-P-" + sale;
    cash.fiscalKey = "01JAQZ0000000000000000SA0" + sale;
    f.collectCash(order, cash);
  }

  OriginalCashDeliverySource source(const QString& key) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(key));
  }
  OriginalCashDeliveryJournal journal() {
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  qint64 at(const QString& key) { return f.row(key).occurredAtMillis; }
  // The delivery row the refund's transaction writes; then the cashier's start and confirmation.
  void create(const QString& key) {
    OriginalCashDeliveryJournal j = journal();
    deliveries.ensureNew(j, source(key), "S001", at(key));
  }
  void start(const QString& key) {
    awaitTask(journal().start(source(key), "S001", kReadAttempt, 1, at(key) + 1000));
  }
  void confirm(const QString& key) {
    awaitTask(journal().confirm(source(key), "S001", kReadAttempt, 2, at(key) + 2000));
  }
  void delivered(const QString& key) {
    create(key);
    start(key);
    confirm(key);
  }

  // The outcome of `call`, which must write nothing.
  QString unwritten(const TestFunction<void()>& call) {
    const QString before = f.contents();
    const QString outcome = repositoryOutcome(call);
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
  // The pending keys joined by commas, or the failure.
  QString pending(const OriginalCashDeliveryOptions& options = {},
                  std::shared_ptr<OriginalBusinessReaders> readers = nullptr) {
    QString keys;
    const QString outcome = unwritten([&] {
      LocalBusinessRepository frame = f.business(readers);
      keys = awaitTask(frame.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), options))
                 .join(u',');
    });
    return outcome == QLatin1String("ok") ? keys : outcome;
  }
  QString resolved(const OriginalCashDeliveryOptions& options) {
    return unwritten([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.cashDeliveryRecovery().requireCashDeliveriesResolved(f.scope(), options));
    });
  }
};

TEST(OriginalCashDeliveryReads, ARefundIsPendingUntilItsDeliveryIsConfirmed) {
  DeliveryReadWorld w;
  const QString first = w.refund("1");
  const QString second = w.refund("2");
  // Neither has a delivery row yet.
  EXPECT_EQ(w.pending(), first + u',' + second);
  w.create(first);
  EXPECT_EQ(w.pending(), first + u',' + second);
  w.start(first);
  EXPECT_EQ(w.pending(), first + u',' + second);
  w.confirm(first);
  EXPECT_EQ(w.pending(), second);

  // By payment and by shift.
  EXPECT_EQ(w.pending(paymentOption("P-1")), second);
  EXPECT_EQ(w.pending(paymentOption("P-2")), QString());
  EXPECT_EQ(w.pending(shiftOption("S-1")), second);
  EXPECT_EQ(w.pending(shiftOption("S-2")), QString());
  EXPECT_EQ(w.resolved(paymentOption("P-1")), kReadPending);
  EXPECT_EQ(w.resolved(paymentOption("P-2")), QStringLiteral("ok"));
  EXPECT_EQ(w.resolved(shiftOption("S-1")), kReadPending);
  EXPECT_EQ(w.resolved({}), kReadPending);
  w.delivered(second);
  EXPECT_EQ(w.resolved({}), QStringLiteral("ok"));
  EXPECT_EQ(w.resolved(shiftOption("S-1")), QStringLiteral("ok"));

  // A malformed number is refused before anything is read.
  const QString invalid = QStringLiteral("PosStateError: Invalid local fiscal reference");
  EXPECT_EQ(w.pending(paymentOption("P 1")), invalid);
  EXPECT_EQ(w.pending(shiftOption("S-1 ")), invalid);
  EXPECT_EQ(w.resolved(paymentOption("")), invalid);
}

// Through the product's readers: the handover, closing and refund acts reach these reads there.
TEST(OriginalCashDeliveryReads, TheProductsReadersAnswerFromTheRepository) {
  DeliveryReadWorld w;
  const QString first = w.refund("1");
  w.create(first);
  w.start(first);
  LocalBusinessRepository product = w.f.business(productOriginalBusinessReaders());
  OriginalBusinessReaders& readers = product.readers();
  EXPECT_EQ(w.unwritten([&] {
    awaitTask(
        readers.requireCashDeliveriesResolved(product, w.f.scope(), paymentOption("P-1"), nullptr));
  }),
            kReadPending);
  const OriginalCashDeliveryView view =
      awaitTask(readers.readCashDelivery(product, w.f.scope(), first, nullptr));
  EXPECT_EQ(view.source(), w.source(first));
  EXPECT_EQ(view.refund().refundNo, QStringLiteral("R-1"));
  ASSERT_TRUE(view.action());
  EXPECT_EQ(view.action()->state(), OriginalCashDeliveryState::unknown);
  EXPECT_FALSE(view.started());
  const OriginalCashDeliveryView again = awaitTask(readers.readVerifiedCashDelivery(
      product, w.f.scope(), w.f.row(first), view.refund(), nullptr));
  EXPECT_EQ(again.action()->historyJson(), view.action()->historyJson());
  w.confirm(first);
  EXPECT_EQ(w.unwritten([&] {
    awaitTask(
        readers.requireCashDeliveriesResolved(product, w.f.scope(), shiftOption("S-1"), nullptr));
  }),
            QStringLiteral("ok"));
  // A refund without its delivery row reads as a view without an action.
  const QString second = w.refund("2");
  EXPECT_FALSE(awaitTask(readers.readCashDelivery(product, w.f.scope(), second, nullptr)).action());
  EXPECT_EQ(w.unwritten([&] {
    awaitTask(
        readers.readCashDelivery(product, w.f.scope(), QStringLiteral("op-refund R-2"), nullptr));
  }),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
}

// Another employee's refund is proven as history: confirmed it does not count, unconfirmed it
// does, and neither stops the scope-wide check of the employee signed in now.
TEST(OriginalCashDeliveryReads, AnotherEmployeesRefundCountsOnlyWhileItsCashIsNotHandedOver) {
  DeliveryReadWorld w;
  const QString first = w.refund("1");
  const QString second = w.refund("2");
  w.delivered(first);
  w.create(second);
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(w.pending(), second);
  EXPECT_EQ(w.pending(paymentOption("P-1")), second);
  w.start(second);
  w.confirm(second);
  EXPECT_EQ(w.pending(), QString());
  // Reading one delivery stays the refunding employee's.
  EXPECT_EQ(w.unwritten([&] {
    LocalBusinessRepository frame = w.f.business();
    awaitTask(frame.cashDeliveryRecovery().readCashDelivery(w.f.scope(), first));
  }),
            QStringLiteral("PosStateError: Own original cash refund required"));
}

TEST(OriginalCashDeliveryReads, ReadsAtMostItsBoundOfRefundRows) {
  BusinessJournalFixture f;
  const auto fill = [&f](int rows) { fillCashDeliveryRefundRows(f.world(), rows); };
  const auto pending = [&f](const OriginalCashDeliveryOptions& options) {
    return repositoryOutcome([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), options));
    });
  };
  fill(4097);
  EXPECT_EQ(pending({}),
            QStringLiteral("PosStateError: Cash delivery history requires bounded recovery"));
  EXPECT_EQ(pending(paymentOption("P-1")),
            QStringLiteral("PosStateError: Cash delivery history requires bounded recovery"));
  EXPECT_EQ(pending(paymentOption("P-1\n")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  // Within the bound the rows are read one by one: the first has no journal row here.
  f.world().sql(QStringLiteral("DELETE FROM pos_business_refunds WHERE refund_no = 'R-4097'"));
  EXPECT_EQ(pending({}), QStringLiteral("PosStateError: Exact local business row required"));
  EXPECT_EQ(pending(paymentOption("P-2")), QStringLiteral("ok"));
}

// The bound is one read's: a scope of more refunds than that, all of them delivered, is walked
// in full (its bare rows then stop at their missing journal rows); only more unconfirmed ones
// than one read holds are refused.
TEST(OriginalCashDeliveryReads, TheBoundHoldsForTheUnconfirmedRowsOfOneRead) {
  BusinessJournalFixture f;
  fillCashDeliveryRefundRows(f.world(), 4100);
  f.world().sql(
      QStringLiteral(
          "INSERT INTO pos_cash_delivery_actions (scope_key, refund_operation_key, "
          "original_payload_sha256, state, revision, active_attempt_key, history_json, "
          "created_at_millis, updated_at_millis) SELECT scope_key, operation_key, ?, CASE WHEN "
          "CAST(substr(refund_no, 3) AS INTEGER) <= ? THEN 'confirmed' ELSE 'unknown' END, CASE "
          "WHEN "
          "CAST(substr(refund_no, 3) AS INTEGER) <= ? THEN 3 ELSE 2 END, 'a', '{}', 1, 1 FROM "
          "pos_business_refunds"),
      {QString(64, u'e'), qint64{3}, qint64{3}});
  const auto pending = [&f] {
    return repositoryOutcome([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}));
    });
  };
  EXPECT_EQ(pending(),
            QStringLiteral("PosStateError: Cash delivery history requires bounded recovery"));
  f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_actions SET state = 'confirmed', "
                     "revision = 3 WHERE refund_operation_key <> 'op-refund-R-4100'"));
  EXPECT_EQ(pending(), QStringLiteral("PosStateError: Exact local business row required"));
}

// Refunds found delivered stay proven with the connection: a later check in a write transaction
// proves only what is not confirmed or was written since, and on another connection's change it
// walks every refund again, failing as a first walk fails.
QCoro::Task<QStringList> pendingThenUndone(LocalBusinessRepository* frame, LocalFiscalScope scope,
                                           POSLocalDatabase* database,
                                           PosTransaction* transaction) {
  std::function<QCoro::Task<QStringList>(PosTransaction&)> undone =
      [frame, scope](PosTransaction& savepoint) -> QCoro::Task<QStringList> {
    auto listing = frame->cashDeliveryRecovery().pendingCashDeliveries(scope, {}, &savepoint);
    co_await listing;
    throw PosStateError(QStringLiteral("undo"));
  };
  auto joining = database->transaction(transaction, std::move(undone));
  try {
    co_await joining;
  } catch (const PosStateError&) {
    // Only the savepoint is rolled back.
  }
  auto listing = frame->cashDeliveryRecovery().pendingCashDeliveries(scope, {}, transaction);
  co_return co_await listing;
}

// In a write transaction and in a read one (the workspace's snapshot): the proven prefix is kept
// and trusted until a row it rests on changes, by this connection or another.
TEST(OriginalCashDeliveryReads, DeliveredRefundsStayProvenUntilSomethingChanges) {
  struct Case {
    const char* name;
    const char* change;
    bool elsewhere;
    PosTransactionKind kind = PosTransactionKind::Write;
  };
  const Case cases[] = {
      {"a refund row, by another connection",
       "UPDATE pos_business_refunds SET reason = 'Other' WHERE refund_no = 'R-2'", true},
      {"a delivery row, by another connection",
       "UPDATE pos_cash_delivery_actions SET original_payload_sha256 = "
       "'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff' WHERE "
       "refund_operation_key = 'op-refund-R-2'",
       true},
      {"a refund row, by this connection",
       "UPDATE pos_business_refunds SET reason = 'Other' WHERE refund_no = 'R-2'", false},
      {"a refund row, by another connection, read in read transactions",
       "UPDATE pos_business_refunds SET reason = 'Other' WHERE refund_no = 'R-2'", true,
       PosTransactionKind::Read},
      {"a delivery row, by another connection, read in read transactions",
       "UPDATE pos_cash_delivery_actions SET original_payload_sha256 = "
       "'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff' WHERE "
       "refund_operation_key = 'op-refund-R-2'",
       true, PosTransactionKind::Read},
      {"a refund row, by this connection, read in read transactions",
       "UPDATE pos_business_refunds SET reason = 'Other' WHERE refund_no = 'R-2'", false,
       PosTransactionKind::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryReadWorld w;
    const auto refund = [&w](int number) { return w.numberedRefund(number); };
    std::vector<QString> keys;
    for (int number = 1; number <= 4; ++number) {
      keys.push_back(refund(number));
      w.delivered(keys.back());
    }
    LocalBusinessRepository frame = w.f.business();
    const auto inWrite = [&](size_t* coreCalls, bool undoneFirst = false) {
      const size_t before = w.f.world().core->calls().size();
      QString keysFound;
      const QString outcome = repositoryOutcome([&] {
        std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [&](PosTransaction& t) {
          if (undoneFirst) {
            return pendingThenUndone(&frame, w.f.scope(), w.f.world().database.get(), &t);
          }
          return frame.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {}, &t);
        };
        keysFound =
            awaitTaskWithin(w.f.world().database->transaction(std::move(body), c.kind), 60000)
                .join(u',');
      });
      if (coreCalls) *coreCalls = w.f.world().core->calls().size() - before;
      return outcome == QLatin1String("ok") ? keysFound : outcome;
    };
    size_t first = 0;
    size_t again = 0;
    EXPECT_EQ(inWrite(&first), QString());
    EXPECT_EQ(inWrite(&again), QString());
    EXPECT_GT(first, 0u);
    EXPECT_EQ(again, 0u);

    // A new refund is walked alone until its cash is handed over.
    keys.push_back(refund(5));
    size_t added = 0;
    EXPECT_EQ(inWrite(&added), keys.back());
    EXPECT_GT(added, 0u);
    EXPECT_LT(added, first);
    w.delivered(keys.back());
    EXPECT_EQ(inWrite(nullptr), QString());

    // Another connection's commit leaves everything to be proven again; so does a savepoint that
    // kept that proof and was rolled back.
    // (Two commits that leave the row as it was.)
    const auto otherCommits = [&w] {
      w.f.world().sqlElsewhere(QStringLiteral(
          "UPDATE pos_business_refunds SET reason = reason || '.' WHERE refund_no = 'R-1'"));
      w.f.world().sqlElsewhere(
          QStringLiteral("UPDATE pos_business_refunds SET reason = substr(reason, 1, "
                         "length(reason) - 1) WHERE refund_no = 'R-1'"));
    };
    otherCommits();
    size_t afterCommit = 0;
    EXPECT_EQ(inWrite(&afterCommit), QString());
    EXPECT_GE(afterCommit, first);
    otherCommits();
    size_t undone = 0;
    EXPECT_EQ(inWrite(&undone, true), QString());
    EXPECT_GE(undone, 2 * first);
    EXPECT_EQ(inWrite(&again), QString());
    EXPECT_EQ(again, 0u);

    if (c.elsewhere)
      w.f.world().sqlElsewhere(QString::fromLatin1(c.change));
    else
      w.f.world().sql(QString::fromLatin1(c.change));
    const QString found = inWrite(nullptr);
    EXPECT_TRUE(found.startsWith(QLatin1String("PosStateError: "))) << found.toStdString();
    // The same as a first walk on a connection of its own.
    EXPECT_EQ(found, w.pending());
  }
}

// A refund of an advance rests on more than its own rows (its advance's order, operation, payment
// and invoice, and no replacement of that invoice): found delivered, it stays proven while no row
// written since names its order, nothing puts the kept rows in doubt and the same employee reads.
// Each case says whether the advance is proven again (the core derives its order's prepayment
// source, or a refusal only a proof gives); after each, the kept check, in a write transaction and
// in a read one, answers what a first walk answers.
TEST(OriginalCashDeliveryReads, ADeliveredAdvanceRefundStaysProvenWhileNoWriteNamesItsOrder) {
  const char* const advanceKey = "op-advance-refund-4";
  const char* const changedAdvance = "PosStateError: Original local cash operation was changed";
  enum class Act { none, sale, refund };
  struct Case {
    const char* name;
    const char* change;  // by this connection unless `elsewhere`
    bool elsewhere;
    const char* found;  // the pending keys, or the refusal
    bool again;         // the advance is proven again
    Act act = Act::none;
    const char* reader = nullptr;   // the employee signed in afterwards
    const char* between = nullptr;  // an employee who reads after the change, before the first
  };
  const Case cases[] = {
      {"nothing changed", nullptr, false, "", false},
      {"a cash sale of another order", nullptr, false, "", false, Act::sale},
      {"another order's refund, delivered", nullptr, false, "", false, Act::refund},
      {"a row of another order",
       "UPDATE pos_business_operations SET status = status WHERE operation_key = 'op-create-O-1'",
       false, "", false},
      {"another row of the advance's order",
       "UPDATE pos_business_orders SET status = status WHERE order_no = 'O-9'", false, "", true},
      {"a byte of the advance's operation",
       "UPDATE pos_business_operations SET payload_json = payload_json || ' ' WHERE "
       "operation_key = 'op-advance-1'",
       false, changedAdvance, true},
      {"a byte of the advance's operation, by another connection",
       "UPDATE pos_business_operations SET payload_json = payload_json || ' ' WHERE "
       "operation_key = 'op-advance-1'",
       true, changedAdvance, true},
      {"the advance's operation deleted",
       "DELETE FROM pos_business_operations WHERE operation_key = 'op-advance-1'", false,
       "PosStateError: Original advance payment is ambiguous", true},
      {"a replacement of the advance's invoice",
       "INSERT INTO pos_fiscal_replacements (scope_key, original_fiscal_operation_key, "
       "command_key, replacement_fiscal_operation_key, original_cash_operation_key, "
       "source_fingerprint, request_fingerprint) SELECT scope_key, original_fiscal_operation_key, "
       "'replace-1', '01JAQZ0000000000000000REP1', payment_operation_key, scope_key, scope_key "
       "FROM "
       "pos_business_refunds WHERE operation_key = 'op-advance-refund-4'",
       false, "PosStateError: Advance requires its unchanged original F1/F2", true},
      {"a replacement of another order's invoice",
       "INSERT INTO pos_fiscal_replacements (scope_key, original_fiscal_operation_key, "
       "command_key, replacement_fiscal_operation_key, original_cash_operation_key, "
       "source_fingerprint, request_fingerprint) SELECT scope_key, original_fiscal_operation_key, "
       "'replace-1', '01JAQZ0000000000000000REP1', payment_operation_key, scope_key, scope_key "
       "FROM pos_business_refunds WHERE refund_no = 'R-1'",
       false, "", false},
      {"a replacement command of the advance's invoice",
       "INSERT INTO pos_fiscal_replacement_commands (scope_key, command_key, staff_no, "
       "original_cash_operation_key, original_fiscal_operation_key, "
       "replacement_fiscal_operation_key, request_fingerprint, request_json, source_fingerprint, "
       "source_record_hash, source_content_fingerprint, created_at_millis) SELECT scope_key, "
       "'replace-1', 'S001', payment_operation_key, original_fiscal_operation_key, "
       "'01JAQZ0000000000000000REP1', scope_key, '{}', scope_key, scope_key, scope_key, 1 FROM "
       "pos_business_refunds WHERE operation_key = 'op-advance-refund-4'",
       false, "", true},
      {"a cloud replacement command",
       "INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, command_key, "
       "server_command_key, request_fingerprint, server_request_fingerprint, staff_no, claim_no, "
       "original_document_no, replacement_fiscal_operation_key, request_json, state, "
       "created_at_millis) SELECT scope_key, 'cloud-1', 'server-1', scope_key, scope_key, "
       "'S001', '01J0000000000000000000000A', 'DOC-1', 'F3-cloud-1', '{}', 'issued', 1 FROM "
       "pos_fiscal_installations",
       false, "", true},
      {"the advance's payment row",
       "UPDATE pos_business_payments SET tendered_minor = tendered_minor + 1, change_minor = "
       "change_minor + 1 WHERE payment_no = '01JAQZ0000000000000000PAY1'",
       false, "PosStateError: Original advance payment, drawer and fiscal facts differ", true},
      {"its delivery row gone",
       "DELETE FROM pos_cash_delivery_actions WHERE refund_operation_key = "
       "'op-advance-refund-4'",
       false, advanceKey, true},
      {"another employee reads", nullptr, false, "", true, Act::none, "S002"},
      {"another employee reads in between", nullptr, false, "", false, Act::none, nullptr, "S002"},
      {"a cash sale of another order, another employee reading in between", nullptr, false, "",
       false, Act::sale, nullptr, "S002"},
      {"another row of the advance's order, another employee reading in between",
       "UPDATE pos_business_orders SET status = status WHERE order_no = 'O-9'", false, "", true,
       Act::none, nullptr, "S002"},
  };
  for (const PosTransactionKind kind : {PosTransactionKind::Write, PosTransactionKind::Read}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == PosTransactionKind::Read ? ", read" : ""));
      DeliveryReadWorld w;
      for (int number = 1; number <= 3; ++number) w.delivered(w.numberedRefund(number));
      w.f.collectCashPrepayment(w.f.createOrder(JournalOrderShape::numbered("O-9")));
      w.step();
      JournalAdvanceRefund refund;
      refund.refundNo = "R-4";
      refund.key = advanceKey;
      refund.correctionKey = "01JAQZ0000000000000000CRN4";
      w.f.refundCashPrepayment("01JAQZ0000000000000000PAY1", refund);
      w.delivered(QString::fromLatin1(advanceKey));

      // The order sold or refunded afterwards is written first (and the order sold picked up):
      // the fixture writes those rows and moves the installation's journal head directly, as no
      // act does.
      std::optional<MutationOrder> unpaid;
      if (c.act == Act::sale) {
        unpaid = w.f.createOrder(JournalOrderShape::numbered("O-20"));
        w.f.ready(*unpaid, "op-ready-O-20");
        w.f.pickup(*unpaid, "op-pickup-O-20", "op-ready-O-20");
      }
      if (c.act == Act::refund) w.numberedSale("3");

      LocalBusinessRepository frame = w.f.business();
      // The pending keys or the refusal; the core calls it made, and of those the ones deriving an
      // advance's source.
      const auto check = [&](size_t* coreCalls, size_t* advanceCalls = nullptr) {
        const std::vector<FiscalCoreCall>& calls = w.f.world().core->calls();
        const size_t before = calls.size();
        QString keys;
        const QString outcome = repositoryOutcome([&] {
          std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [&](PosTransaction& t) {
            return frame.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {}, &t);
          };
          keys = awaitTaskWithin(w.f.world().database->transaction(std::move(body), kind), 60000)
                     .join(u',');
        });
        if (coreCalls) *coreCalls = calls.size() - before;
        if (advanceCalls) {
          *advanceCalls = static_cast<size_t>(
              std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                            [](const FiscalCoreCall& call) {
                              return call.op == FiscalCoreOp::prepareOriginalOrderPrepaymentSource;
                            }));
        }
        return outcome == QLatin1String("ok") ? keys : outcome;
      };
      size_t first = 0;
      size_t firstAdvance = 0;
      size_t again = 0;
      EXPECT_EQ(check(&first, &firstAdvance), QString());
      EXPECT_EQ(check(&again), QString());
      EXPECT_GT(firstAdvance, 0u);
      EXPECT_EQ(again, 0u);

      if (c.act == Act::sale) {
        JournalCash cash;
        cash.paymentNo = "P-20";
        cash.key = "op-pay-P-20";
        cash.fiscalKey = "01JAQZ0000000000000000SA20";
        cash.fulfilled = true;
        w.f.collectCash(*unpaid, cash);
      } else if (c.act == Act::refund) {
        w.delivered(w.numberedRefund(5, true));
      }
      if (c.change && c.elsewhere)
        w.f.world().sqlElsewhere(QString::fromLatin1(c.change));
      else if (c.change)
        w.f.world().sql(QString::fromLatin1(c.change));
      if (c.between) {
        // Proven again for that employee, whose answer is the first's; then the first reads.
        const auto first = w.f.world().staffReader;
        const QString reader = QString::fromLatin1(c.between);
        w.f.world().staffReader = [reader] { return reader; };
        size_t theirs = 0;
        EXPECT_EQ(check(nullptr, &theirs).toStdString(), c.found);
        EXPECT_GT(theirs, 0u);
        w.f.world().staffReader = first;
      }
      if (c.reader) {
        const QString reader = QString::fromLatin1(c.reader);
        w.f.world().staffReader = [reader] { return reader; };
      }
      size_t kept = 0;
      size_t keptAdvance = 0;
      const QString found = check(&kept, &keptAdvance);
      EXPECT_EQ(found.toStdString(), c.found);
      EXPECT_EQ(keptAdvance > 0 || found.startsWith(QLatin1String("PosStateError: ")), c.again)
          << keptAdvance;
      // Nothing else is left to prove when the advance stands, but a refund added since.
      if (!c.again && c.act != Act::refund) {
        EXPECT_EQ(kept, 0u);
      }
      // A first walk: two commits of another connection that leave the row as it was put
      // everything the connection kept in doubt.
      w.f.world().sqlElsewhere(QStringLiteral(
          "UPDATE pos_business_refunds SET reason = reason || '.' WHERE refund_no = 'R-1'"));
      w.f.world().sqlElsewhere(
          QStringLiteral("UPDATE pos_business_refunds SET reason = substr(reason, 1, "
                         "length(reason) - 1) WHERE refund_no = 'R-1'"));
      size_t whole = 0;
      EXPECT_EQ(check(&whole).toStdString(), found.toStdString());
      EXPECT_GT(whole, 0u);
    }
  }
}

// A start's walk proves the scope's refunds a page at a time, each page in a read transaction of
// its own, and keeps what it proved as one check would: the first check after it proves again
// only what is not settled; a change after it, or a row that does not hold, is met by the check
// with the text a first walk gives.
TEST(OriginalCashDeliveryReads, AStartsWalkInPagesIsKeptAsOneCheckWould) {
  struct Case {
    const char* name;
    const char* before;  // by this connection, before the walk
    const char* after;   // by another connection, after it
  };
  const char* const changedRefund =
      "UPDATE pos_business_refunds SET reason = 'Other' WHERE refund_no = 'R-4'";
  const Case cases[] = {
      {"nothing changed", nullptr, nullptr},
      {"a refund row changed after the walk", nullptr, changedRefund},
      {"a refund row changed before the walk", changedRefund, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryReadWorld w;
    std::vector<QString> keys;
    for (int number = 1; number <= 5; ++number) {
      keys.push_back(w.numberedRefund(number));
      w.create(keys.back());
      if (number != 3) {
        w.start(keys.back());
        w.confirm(keys.back());
      }
    }
    if (c.before) w.f.world().sql(QString::fromLatin1(c.before));
    LocalBusinessRepository frame = w.f.business();
    int pages = 0;
    bool more = true;
    const size_t walkFrom = w.f.world().core->calls().size();
    while (more && pages < 10) {
      more = awaitTaskWithin(frame.cashDeliveryRecovery().walkCashDeliveriesPage(w.f.scope(), 2),
                             60000);
      ++pages;
    }
    // The changed row stops the page it is in; the one before it stays proven.
    EXPECT_EQ(pages, c.before ? 2 : 3);
    const size_t walked = w.f.world().core->calls().size() - walkFrom;
    if (c.after) w.f.world().sqlElsewhere(QString::fromLatin1(c.after));
    const size_t before = w.f.world().core->calls().size();
    const QString found = w.unwritten([&] {
      std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [&](PosTransaction& t) {
        return frame.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {}, &t);
      };
      const QStringList pending =
          awaitTaskWithin(w.f.world().database->transaction(std::move(body)), 60000);
      if (pending.join(u',') != keys[2]) throw PosStateError(pending.join(u','));
    });
    const size_t calls = w.f.world().core->calls().size() - before;
    if (!c.before && !c.after) {
      EXPECT_EQ(found, QStringLiteral("ok"));
      // Only the unconfirmed refund is proven again: fewer calls than a whole proof, which two
      // commits of another connection that leave the row as it was bring back.
      w.f.world().sqlElsewhere(QStringLiteral(
          "UPDATE pos_business_refunds SET reason = reason || '.' WHERE refund_no = 'R-1'"));
      w.f.world().sqlElsewhere(
          QStringLiteral("UPDATE pos_business_refunds SET reason = substr(reason, 1, "
                         "length(reason) - 1) WHERE refund_no = 'R-1'"));
      const size_t whole = w.f.world().core->calls().size();
      EXPECT_EQ(w.pending(), keys[2]);
      EXPECT_LT(calls, w.f.world().core->calls().size() - whole);
      // A later page leaves the unconfirmed refund of an earlier one to the check: the pages
      // together prove each refund once, as the whole proof does.
      EXPECT_EQ(walked, w.f.world().core->calls().size() - whole);
    } else {
      EXPECT_TRUE(found.startsWith(QLatin1String("PosStateError: "))) << found.toStdString();
      EXPECT_EQ(found, w.pending());
    }
  }
}

// ---- Refunds from before deliveries were recorded ----

// A refund without a delivery row passes a handover's check only inside a business seal the
// cloud released.
TEST(OriginalCashDeliveryReads, ALegacyRefundPassesAHandoverOnlyOnceItsSealIsReleased) {
  DeliveryReadWorld w;
  const QString first = w.refund("1");
  OriginalCashDeliveryOptions handover;
  handover.allowReleasedLegacyHistory = true;
  EXPECT_EQ(w.pending(handover), first);

  // The shift closed by its journal row after the refund, as the closing act writes it.
  const POSBusinessOperation last =
      w.f.rowsOf<POSBusinessOperation>(QStringLiteral("ORDER BY operation_sequence DESC LIMIT 1"))
          .front();
  w.f.orders.adopt(last);
  const qint64 drawer =
      5000 + std::get<qint64>(
                 w.f.world()
                     .select(QStringLiteral("SELECT COALESCE(SUM(amount_minor), 0) FROM "
                                            "pos_business_cash_events WHERE shift_no = 'S-1'"))
                     .front()
                     .at(0));
  JournalAppend closing("shift.close", "op-close-S-1",
                        Json{{"shift_no", "S-1"},
                             {"currency", "EUR"},
                             {"counted_cash_minor", drawer},
                             {"expected_cash_minor", drawer},
                             {"difference_minor", 0}});
  closing.occurredAtMillis = last.occurredAtMillis + 1000;
  const POSBusinessOperation closed = w.f.append(closing);
  w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET status = 'closed', active_scope "
                                 "= NULL, closed_at_millis = ?, counted_cash_minor = ?, "
                                 "expected_cash_minor = ?, difference_minor = 0"),
                  {closed.occurredAtMillis, drawer, drawer});
  // The built readers prove the journal over the world's own repository.
  std::unique_ptr<SqlLocalFiscalRepository> sealing =
      deliverySealRepository(w.f.world(), w.f.fiscal(), false);
  const QString authorizationNo = w.f.world().grant().authorization().authorizationNo();
  const OfflineBusinessSealCommand seal =
      awaitTask(sealing->businessSeal().prepareBusinessSeal(w.f.scope(), authorizationNo));
  // Sealed, not yet handed over.
  EXPECT_EQ(w.pending(handover), first);

  LocalCloudHandoverJournal handovers(
      w.f.world().database, [] { return QDateTime::fromSecsSinceEpoch(1735812000, Qt::UTC); });
  const CloudHandoverSessionCheck current = [] { return true; };
  LocalCloudHandoverState state =
      awaitTask(handovers.begin(w.f.scope(), QStringLiteral("S001"), current, 3));
  state = awaitTask(handovers.attachSeal(state, seal, current));
  const auto receipt = [&seal](const char* status) {
    HandoverReceiptFacts facts;
    facts.status = status;
    return handoverReceiptOf(seal, facts);
  };
  state =
      awaitTask(handovers.retain(state, QStringLiteral("prepare"), receipt("prepared"), current));
  state =
      awaitTask(handovers.retain(state, QStringLiteral("ack"), receipt("acknowledged"), current));
  EXPECT_EQ(w.pending(handover), first);
  state =
      awaitTask(handovers.retain(state, QStringLiteral("release"), receipt("released"), current));
  EXPECT_EQ(w.pending(handover), QString());
  EXPECT_EQ(w.pending(), first);
  EXPECT_EQ(w.pending(paymentOption("P-1")), first);
}

// ---- A supervisor's confirmation ----

// The supervisor M001's recorded recovery grant and a delivery of R-1 confirmed under it.
struct SupervisedDelivery {
  DeliveryReadWorld w;
  QString key;
  qint64 confirmedAt = 0;  // the supervisor's event
  qint64 requestElapsed = 0;
  qint64 lastElapsed = 0;
  CashDeliveryRecoveryAuthority::Row row;

  SupervisedDelivery() {
    key = w.refund("1");
    w.create(key);
    w.start(key);
    confirmedAt = w.at(key) + 5000;
    CashDeliveryRecoveryAuthority supervisor = authority();
    row = awaitTask(supervisor.prepare(keys()));
    requestElapsed = readFiscalJson(row.requestJson).at("elapsed_millis").get<qint64>();
    w.f.world().core->clock().advance(2000);
    awaitTask(supervisor.accept(row, envelope([](FiscalTestCashRecoveryGrant&) {}),
                                QString::fromLatin1(kReadRecovery), keys()));
    lastElapsed =
        w.f.rowsOf<CashDeliveryRecoveryAuthority::Row>(QStringLiteral("WHERE staff_no = 'M001'"))
            .front()
            .lastElapsedMillis;
    const CashDeliveryRecoveryDecision decision(
        QStringLiteral("pos-cash-recovery-confirm-k1"), QStringLiteral("Cash handed over"),
        QString::fromLatin1(kReadRecovery), QString(64, u'b'));
    awaitTask(w.journal().confirmBySupervisor(w.source(key), QStringLiteral("M001"), kReadAttempt,
                                              decision, confirmedAt));
  }

  std::shared_ptr<FiscalClock> clock() {
    return std::shared_ptr<FiscalClock>(w.f.world().core, &w.f.world().core->clock());
  }
  CashDeliveryRecoveryAuthority authority() {
    return CashDeliveryRecoveryAuthority(
        w.f.world().database, w.f.scope(), QStringLiteral("M001"), w.f.world().core, clock(),
        [] { return true; }, FiscalConsumerImplementation::defaultImplementation());
  }
  Json keys() {
    const LocalFiscalScope& scope = w.f.scope();
    return Json::array({{{"key_id", "cash-recovery-1"},
                         {"public_key", "pk-cash-recovery-1"},
                         {"server_origin", fiscalUtf8(scope.serverOrigin())},
                         {"environment", fiscalUtf8(scope.environment())},
                         {"not_before_utc", "2024-01-01T00:00:00Z"},
                         {"not_after_utc", "2030-01-01T00:00:00Z"}}});
  }
  // The signed reply to the stored request: confirmed a second before the supervisor's event,
  // valid an hour, then `change`.
  QString envelope(const TestFunction<void(FiscalTestCashRecoveryGrant&)>& change) {
    const Json request = readFiscalJson(row.requestJson);
    FiscalTestCashRecoveryGrant grant = fiscalTestCashRecoveryGrantFor(
        w.f.scope().toJson(), "M001", request.at("request_nonce").get<std::string>(),
        request.at("boot_count").get<qint64>(), request.at("elapsed_millis").get<qint64>());
    grant.authorizationNo = kReadRecovery;
    grant.confirmedAtMillis = confirmedAt - 1000;
    grant.validUntilMillis = confirmedAt + 3600000;
    change(grant);
    return QString::fromStdString(fiscalTestCashRecoveryEnvelope(grant));
  }
  // The recorded reply replaced by another one.
  void record(const TestFunction<void(FiscalTestCashRecoveryGrant&)>& change) {
    w.f.world().sql(QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET "
                                   "envelope = ? WHERE staff_no = 'M001'"),
                    {envelope(change)});
  }
  QString read() {
    return w.unwritten([&] {
      LocalBusinessRepository frame = w.f.business();
      awaitTask(frame.cashDeliveryRecovery().readCashDelivery(w.f.scope(), key));
    });
  }
  OriginalCashDeliveryAction action() { return *awaitTask(w.journal().read(w.source(key))); }
};

TEST(OriginalCashDeliveryReads, ASupervisorsConfirmationIsProvenByItsRecordedGrant) {
  SupervisedDelivery s;
  EXPECT_EQ(s.read(), QStringLiteral("ok"));
  EXPECT_EQ(s.w.pending(), QString());
  // E = event + elapsed at the request - confirmation.
  LocalBusinessRepository frame = s.w.f.business();
  EXPECT_EQ(awaitTask(frame.cashDeliveryRecovery().verifyOriginalSupervisorDecision(s.w.f.scope(),
                                                                                    s.action())),
            s.requestElapsed + 1000);

  const qint64 at = s.confirmedAt;
  struct Case {
    const char* name;
    TestFunction<void(FiscalTestCashRecoveryGrant&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"confirmed at the event", [at](auto& g) { g.confirmedAtMillis = at; }, "ok"},
      {"confirmed after the event", [at](auto& g) { g.confirmedAtMillis = at + 1; },
       kReadTimeDiffers},
      {"valid a millisecond past the event", [at](auto& g) { g.validUntilMillis = at + 1; }, "ok"},
      {"valid until the event", [at](auto& g) { g.validUntilMillis = at; }, kReadTimeDiffers},
      {"valid until before the event", [at](auto& g) { g.validUntilMillis = at - 1; },
       kReadTimeDiffers},
      {"elapsed exactly the last observed",
       [&s](auto& g) { g.confirmedAtMillis = s.confirmedAt + s.requestElapsed - s.lastElapsed; },
       "ok"},
      {"elapsed beyond the last observed",
       [&s](auto& g) {
         g.confirmedAtMillis = s.confirmedAt + s.requestElapsed - s.lastElapsed - 1;
       },
       kReadTimeDiffers},
      {"another decision", [](auto& g) { g.fingerprint = std::string(64, 'c'); }, kReadTimeDiffers},
      {"another authorization number",
       [](auto& g) { g.authorizationNo = "01JAQZ000000000000000RCVR2"; },
       QStringLiteral("PosStateError: Original recovery authorization identity differs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.record(c.change);
    EXPECT_EQ(s.read(), c.expected);
    EXPECT_EQ(s.w.pending(), c.expected == QLatin1String("ok") ? QString() : c.expected);
  }
}

TEST(OriginalCashDeliveryReads, ASupervisorsConfirmationStopsWithTheReaderOrTheCore) {
  SupervisedDelivery s;
  const OriginalCashDeliveryAction action = s.action();

  // The signed-in employee changes once the grant is verified.
  const size_t verified =
      s.w.f.world().core->callsOf(FiscalCoreOp::verifyCashDeliveryRecoveryGrant).size();
  int asksAfter = 0;
  s.w.f.world().staffReader = [&] {
    if (s.w.f.world().core->callsOf(FiscalCoreOp::verifyCashDeliveryRecoveryGrant).size() >
            verified &&
        ++asksAfter > 2) {
      return QStringLiteral("S002");
    }
    return QStringLiteral("S001");
  };
  EXPECT_EQ(s.w.unwritten([&] {
    LocalBusinessRepository frame = s.w.f.business();
    awaitTask(frame.cashDeliveryRecovery().verifyOriginalSupervisorDecision(s.w.f.scope(), action));
  }),
            QStringLiteral("PosStateError: Current reader changed"));
  // While the grant is verified: the authority's own check stops it.
  asksAfter = -100;
  s.w.f.world().staffReader = [&] {
    return s.w.f.world().core->callsOf(FiscalCoreOp::verifyCashDeliveryRecoveryGrant).size() >
                   verified + 1
               ? QStringLiteral("S002")
               : QStringLiteral("S001");
  };
  EXPECT_EQ(s.w.unwritten([&] {
    LocalBusinessRepository frame = s.w.f.business();
    awaitTask(frame.cashDeliveryRecovery().verifyOriginalSupervisorDecision(s.w.f.scope(), action));
  }),
            QStringLiteral("PosStateError: Current cash recovery authority changed"));
  s.w.f.world().staffReader = [] { return QStringLiteral("S001"); };

  // No recorded authorization of that supervisor and number.
  s.w.f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET staff_no = 'M002'"));
  EXPECT_EQ(s.read(), QStringLiteral("PosStateError: Exact local business row required"));
  s.w.f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET staff_no = 'M001'"));

  // The desktop build's core cannot verify a recovery grant.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      s.w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  LocalBusinessRepository frame(*desktop, s.w.f.world().database);
  EXPECT_EQ(s.w.unwritten([&] {
    awaitTask(frame.cashDeliveryRecovery().verifyOriginalSupervisorDecision(s.w.f.scope(), action));
  }),
            QStringLiteral("PosUnsupportedError: Cash recovery verification requires Android."));
}

// ---- Groups of a two-advance adjustment, as its readers are scripted ----

// Two refunds of one adjustment as its act writes their rows, each with its delivery, and the
// adjustment's readers answering from them.
struct DeliveryGroupWorld {
  BusinessJournalFixture f;
  CashDeliveryRefunds refunds{f.world()};
  static Json advances() {
    return Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
                        adjustmentAdvance(2, Json::array({adjustmentPaella(250, 23, "0.2")})),
                        adjustmentAdvance(3, Json::array({adjustmentPaella(1250, 114, "1"),
                                                          adjustmentWater(400, "1")}))});
  }
  // The order the adjustment reduces, as a journal of this scope and grant creates it (kept out
  // of this journal, whose rows the refunds' act writes).
  static MutationOrder adjustedOrder() {
    BusinessJournalFixture journal;
    journal.openShift();
    return journal.createOrder();
  }
  MutationOrder order = adjustedOrder();
  // The same adjustment retained again with another source bound.
  OriginalPrepaidConsumptionAdjustmentIntent laterIntent() const {
    return retainedAdjustmentIntent(order, f.scope(), 2, 2, advances(), 42);
  }
  OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(order, f.scope(), 2, 2, advances());
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  std::vector<POSBusinessOperation> operations;
  std::vector<POSBusinessRefund> rows;
  // Each refund's delivery as it stands before a check: the scripted readers answer from memory,
  // never beside the check's transaction.
  std::vector<std::optional<OriginalCashDeliveryAction>> actions;

  DeliveryGroupWorld() {
    LocalBusinessRepository business = f.business();
    for (int i = 1; i <= 2; ++i) {
      const std::string number = std::to_string(i);
      refunds.write([&number](CashDeliveryRefundShape& shape) {
        shape.key = "op-refund-R-" + number;
        shape.refundNo = "R-" + number;
      });
      const QString key = QString::fromStdString("op-refund-R-" + number);
      // The refund's facts are the adjustment's leg as its act journals it.
      const FiscalCashPrepaymentRefundProjection leg =
          awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentExactRefundPlan(
              f.scope(), intent, i - 1));
      Json body = readFiscalJson(f.row(key).payloadJson);
      body["facts"] = OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundFacts(
          intent, adjustmentLegSource(), leg,
          OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundRequest(intent, leg,
                                                                                      i - 1));
      f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                   "operation_key = ?"),
                    {fiscalCanonicalJson(body, 98304), key});
      // The refund row those facts project.
      const Json& facts = body.at("facts");
      const auto text = [&facts](const char* member) {
        return QString::fromStdString(facts.at(member).get<std::string>());
      };
      f.world().sql(
          QStringLiteral("UPDATE pos_business_refunds SET refund_no = ?, payment_no = ?, "
                         "payment_operation_key = ?, original_fiscal_operation_key = ?, "
                         "fiscal_operation_key = ?, order_no = ?, bill_no = ?, "
                         "original_shift_no = ?, shift_no = ?, reason = ?, plan_json = ?, "
                         "amount_minor = ?, meal_amount_minor = ?, tip_amount_minor = ? WHERE "
                         "operation_key = ?"),
          {text("refund_no"), text("payment_no"), text("payment_operation_key"),
           text("original_fiscal_operation_key"), text("fiscal_operation_key"), text("order_no"),
           text("bill_no"), text("original_shift_no"), text("shift_no"), text("reason"),
           fiscalCanonicalJson(facts.at("plan"), 98304), facts.at("amount_minor").get<qint64>(),
           facts.at("meal_amount_minor").get<qint64>(), facts.at("tip_amount_minor").get<qint64>(),
           key});
      operations.push_back(f.row(key));
      rows.push_back(
          f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {key}).front());
    }
    writeAdjustmentControl(f, f.scope(), intent);
    readers->adjustmentRefund = [this](const POSBusinessOperation& row) {
      return row.operationKey == operations[0].operationKey ? rows[0] : rows[1];
    };
    readers->multiRefundSet = [this](const OriginalPrepaidConsumptionAdjustmentIntent&) {
      return OriginalPrepaidAdjustmentRefundSet{operations, operations, rows, {}};
    };
    readers->deliveredRefundGroup = [this](const OriginalPrepaidConsumptionAdjustmentIntent&) {
      OriginalPrepaidAdjustmentDeliveredGroup group;
      for (size_t i = 0; i < operations.size(); ++i) {
        group.delivered.push_back({operations[i], rows[i], *actions[i]});
      }
      return group;
    };
  }

  // The control row gone, as a test peer may take it.
  void forgetControl() {
    f.world().sql(QStringLiteral("DELETE FROM pos_local_queue_items WHERE queue_type = ?"),
                  {QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)});
  }
  OriginalCashDeliverySource source(const QString& key) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(key));
  }
  OriginalCashDeliveryJournal journal() {
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  void deliver(size_t index, int revision) {
    const POSBusinessOperation& row = operations[index];
    OriginalCashDeliveryJournal j = journal();
    const OriginalCashDeliverySource s = source(row.operationKey);
    refunds.ensureNew(j, s, "S001", row.occurredAtMillis);
    if (revision > 1) awaitTask(j.start(s, "S001", kReadAttempt, 1, row.occurredAtMillis + 10));
    if (revision > 2) awaitTask(j.confirm(s, "S001", kReadAttempt, 2, row.occurredAtMillis + 20));
  }
  QString pending(const OriginalCashDeliveryOptions& options = {}) {
    actions.clear();
    for (const POSBusinessOperation& operation : operations) {
      actions.push_back(awaitTask(journal().read(source(operation.operationKey))));
    }
    QString keys;
    const QString before = f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository frame = f.business(readers);
      keys = awaitTask(frame.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), options))
                 .join(u',');
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome == QLatin1String("ok") ? keys : outcome;
  }
};

TEST(OriginalCashDeliveryReads, ADeliveredTwoAdvanceGroupIsNotPending) {
  DeliveryGroupWorld g;
  g.deliver(0, 3);
  g.deliver(1, 2);
  // While one leg waits, each refund is proven on its own and the waiting one counts.
  EXPECT_EQ(g.pending(), QStringLiteral("op-refund-R-2"));
  awaitTask(g.journal().confirm(g.source(QStringLiteral("op-refund-R-2")), "S001", kReadAttempt, 2,
                                g.operations[1].occurredAtMillis + 20));
  EXPECT_EQ(g.pending(), QString());
  // Asked by payment, the group is not looked for: both legs are proven as refunds.
  EXPECT_EQ(g.pending(paymentOption("P-1")), QString());
}

TEST(OriginalCashDeliveryReads, AGroupMustBeTheOneItsRowsAndDeliveriesShow) {
  struct Case {
    const char* name;
    TestFunction<void(DeliveryGroupWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a row outside its group",
       [](DeliveryGroupWorld& g) {
         g.readers->multiRefundSet = [&g](const OriginalPrepaidConsumptionAdjustmentIntent&) {
           std::vector<POSBusinessOperation> current{g.operations[1], g.operations[1]};
           current[0].operationKey = QStringLiteral("op-refund-R-9");
           return OriginalPrepaidAdjustmentRefundSet{current, current, {g.rows[1]}, {}};
         };
       },
       QStringLiteral("PosStateError: Selected cash refund is outside its actual group")},
      {"a group of one delivered leg",
       [](DeliveryGroupWorld& g) {
         g.readers->deliveredRefundGroup = [&g](const OriginalPrepaidConsumptionAdjustmentIntent&) {
           OriginalPrepaidAdjustmentDeliveredGroup group;
           group.delivered.push_back({g.operations[0], g.rows[0], *g.actions[0]});
           return group;
         };
       },
       QStringLiteral("PosStateError: Actual cash group differs from selected rows")},
      {"a leg whose delivery differs from the group's",
       [](DeliveryGroupWorld& g) {
         g.readers->deliveredRefundGroup = [&g](const OriginalPrepaidConsumptionAdjustmentIntent&) {
           OriginalPrepaidAdjustmentDeliveredGroup group;
           for (size_t i = 0; i < 2; ++i) {
             group.delivered.push_back({g.operations[i], g.rows[i], *g.actions[1 - i]});
           }
           return group;
         };
       },
       QStringLiteral("PosStateError: Actual selected cash group member changed")},
      // A colleague's legs are proven each as a historical refund, not looked up in a group:
      // both handed over, neither counts.
      {"another employee's leg",
       [](DeliveryGroupWorld& g) {
         g.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       QString()},
      {"an intent whose marker differs",
       [](DeliveryGroupWorld& g) {
         g.forgetControl();
         writeAdjustmentControl(g.f, g.f.scope(), g.laterIntent());
       },
       QStringLiteral("PosStateError: Original refund lost its unchanged retained T0")},
      {"no retained intent", [](DeliveryGroupWorld& g) { g.forgetControl(); },
       QStringLiteral("PosStateError: Original refund lost its unchanged retained T0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryGroupWorld g;
    g.deliver(0, 3);
    g.deliver(1, 3);
    c.change(g);
    EXPECT_EQ(g.pending(), c.expected);
  }
  // The product's readers read the legs, the retained intent and the refund set themselves: this
  // intent's snapshot holds three advances, which no refund set of two legs covers.
  DeliveryGroupWorld g;
  g.deliver(0, 3);
  g.deliver(1, 3);
  g.readers = nullptr;
  EXPECT_EQ(g.pending(),
            QStringLiteral("PosStateError: Exact complete multi source identities required"));
}

// Both legs of a two-advance reduction recorded by the product: the group is read through the
// product's readers over the stored rows; the second leg only started is the one pending, and
// once it is confirmed nothing is.
TEST(OriginalCashDeliveryReads, ARecordedTwoAdvanceGroupIsPendingUntilBothLegsAreConfirmed) {
  std::unique_ptr<LegWorld> w = LegWorld::twoAdvances();
  BusinessJournalFixture& f = w->f;
  ASSERT_EQ(w->leg(), kRecorded);
  w->deliver(kLegKey, kPrepareMillis + 5000);
  f.trustAt(kPrepareMillis + 6000);
  LegAsk second;
  second.index = 1;
  ASSERT_EQ(w->leg(second), prepareState("refund ") + kSecondLegRefund);
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  const OriginalCashDeliverySource source =
      OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(kSecondLegKey));
  awaitTask(journal.start(source, "S001", kReadAttempt, 1, kPrepareMillis + 7000));
  const auto pending = [&] {
    QString keys;
    const QString before = f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      keys = awaitBounded(business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}))
                 .join(u',');
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome == QLatin1String("ok") ? keys : outcome;
  };
  EXPECT_EQ(pending(), kSecondLegKey);
  awaitTask(journal.confirm(source, "S001", kReadAttempt, 2, kPrepareMillis + 8000));
  EXPECT_EQ(pending(), QString());
}

}  // namespace
}  // namespace pos::test
