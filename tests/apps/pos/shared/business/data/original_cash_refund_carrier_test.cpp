// The refund carrier over a real file with the fiscal core double: a sale of the terminal's own
// acts accepted by the service with its shift, refunded by S001 as the refund act writes it, the
// refund's R5 stored, its cash delivery left unknown and confirmed by the supervisor M001 under a
// recorded recovery grant; S002 then carries it. The command is frozen once, the receipt kept
// once, and every refusal writes nothing.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_source.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_carrier_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/test_function.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

// What the outcome helpers give for a call that did not throw; `run` treats every other text as a
// refusal.
const QString kCarrierOk = QStringLiteral("ok");
const QString kCarrierPending = kOriginalRefundPending;
// The journal key that `refund("1")` returns, so tests that make that one refund can name its row
// without keeping the result.
const QString kCarrierKey = QStringLiteral("op-refund-R-1");
const QString kCarrierVersion = QStringLiteral("1.0.0");
// The same attempt is named when the delivery is started and when the supervisor settles it, so
// `begun` and `supervised` must share this value.
const char* const kCarrierAttempt = "pos-cash-delivery-attempt1";
const char* const kCarrierRecovery = "01JAQZ000000000000000RCVR1";

// The outcome text of a thrown `PosStateError`: `carrierState("x")` is "PosStateError: x".
QString carrierState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

struct CarrierWorld;
// Declared ahead of the struct because `installation()` hands it out, while its body needs the
// complete struct.
QCoro::Task<void> carrierInstallation(CarrierWorld* world, PosTransaction& transaction);

// The sale P-1 accepted for restaurant 11 and terminal 22 with its shift S-1.
struct CarrierWorld {
  // Must stay above `deliveries`, which is built from `f.world()`; members are initialised in the
  // order they are declared.
  BusinessJournalFixture f{replacementSaleGrant};
  CashDeliveryRefunds deliveries{f.world()};
  // Raised on each entry to `carrierInstallation`, also when that check then fails.
  int installs = 0;
  bool installationFails = false;
  bool installationReadsBeside = false;  // as a check must not: beside the transaction
  // Like the two installation flags, read at the moment a callback runs and not when the callback
  // is made, so a test may switch it between two calls.
  bool permitted = true;

  // The sale comes first: its binding is accepted next, and the shift is then imported from the
  // journal row of its opening act.
  CarrierWorld() {
    makeReplacementSale(f);
    f.acceptSale(BusinessJournalFixture::saleBinding());
    f.importShift(f.row(QStringLiteral("op-open-S-1")));
  }

  // A one-unit refund by S001, its R5 stored under `uploadNo`; its journal key.
  QString refund(const std::string& number,
                 const std::string& uploadNo = "01J000000000000000000AP3D0") {
    // The fiscal record's key is built from the number: "1" gives `01JAQZ0000000000000000RF01`,
    // which the tests later use to look up the R5. A second refund in the same world passes its
    // own `uploadNo`.
    const QString key = refundReplacementSaleUnit(f, number);
    f.storeOriginal(QString::fromStdString("01JAQZ0000000000000000RF0" + number), uploadNo);
    return key;
  }
  // Built from the journal row as it stands now, so the row of `key` must already exist.
  OriginalCashDeliverySource source(const QString& key) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(key));
  }
  // Each call makes a new journal over the same database, with a callback that always answers
  // true. The permission these tests withdraw is `permitted`, which goes to the carrier's calls
  // only.
  OriginalCashDeliveryJournal journal() {
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  // The delivery created and begun by S001, its outcome unknown.
  void begun(const QString& key) {
    OriginalCashDeliveryJournal j = journal();
    // All delivery times are counted from the refund's own recording time: created at that moment,
    // started 1000 ms later, confirmed by the supervisor 5000 ms later. None of them can therefore
    // fall before the refund.
    const qint64 at = f.row(key).occurredAtMillis;
    deliveries.ensureNew(j, source(key), "S001", at);
    // Started through a second journal object, so the start works from what `ensureNew` stored and
    // not from anything `j` holds.
    awaitBounded(journal().start(source(key), "S001", kCarrierAttempt, 1, at + 1000));
  }
  // Then confirmed by M001 under the recorded recovery grant.
  void supervised(const QString& key) {
    begun(key);
    superviseCashDelivery(f.world(), source(key), kCarrierAttempt, kCarrierRecovery,
                          f.row(key).occurredAtMillis + 5000);
  }
  // Needs a delivery that was at least created, since the result of the read is dereferenced. The
  // text is what `accept` passes as the history the caller saw.
  QString history(const QString& key = kCarrierKey) {
    return awaitBounded(journal().read(source(key)))->historyJson();
  }
  // Switches the current employee to S002. Tests call it after the refund and its delivery, which
  // are S001's acts; left out, the reader is still the refund's own employee and the carrier
  // refuses.
  void carrier() {
    f.world().staffReader = [] { return QStringLiteral("S002"); };
  }

  // The callback holds `this`, so the world must outlive the call it is passed to.
  std::function<bool()> requireCurrent() {
    return [this] { return permitted; };
  }
  OriginalCashRefundCarrierRepository::OriginalRefundCarrierCheck installation() {
    return [this](PosTransaction& transaction) { return carrierInstallation(this, transaction); };
  }
  // The outcome of `call`; a refusal must write nothing.
  QString run(const TestFunction<void(LocalBusinessRepository&)>& call) {
    // The contents are compared only after a refusal, because a successful call may write. Tests
    // that expect a success to write nothing compare the contents themselves. An exception that
    // `originalRefundOutcome` does not turn into text passes through here before the comparison,
    // so its catcher must make it.
    const QString before = f.contents();
    const QString outcome = originalRefundOutcome([&] {
      // A new repository for each call: what one call leaves for the next has to come from the
      // database, not from this object.
      LocalBusinessRepository frame = f.business();
      call(frame);
    });
    if (outcome != kCarrierOk) {
      EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    }
    return outcome;
  }
  // Stricter than `run`: reading must leave the contents unchanged on success too.
  QString read(std::optional<OriginalCashRefundCarrierSource>* out = nullptr,
               const QString& key = kCarrierKey, qint64 terminal = 22) {
    const QString before = f.contents();
    const QString outcome = run([&](LocalBusinessRepository& frame) {
      OriginalCashRefundCarrierSource found =
          awaitBounded(frame.cashRefundCarrier().readOriginalCashRefundCarrierSource(
              f.scope(), key, requireCurrent(), 11, terminal));
      // `emplace` replaces an earlier value, so one optional can serve several reads. After a
      // refusal it still holds the previous source.
      if (out) out->emplace(std::move(found));
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
  // `text` is set only on success; after a refusal it keeps what it had.
  QString prepare(QString* text = nullptr, const QString& key = kCarrierKey) {
    return run([&](LocalBusinessRepository& frame) {
      const OriginalCashRefundSyncCommand command =
          awaitBounded(frame.cashRefundCarrier().prepareOriginalCashRefundCarrierSync(
              f.scope(), key, kCarrierVersion, requireCurrent(), installation(), 11, 22));
      if (text) *text = command.canonicalJson();
    });
  }
  // The command and the answer are parsed inside the call, so a parsing error would also come back
  // as an outcome and be held to the rule that a refusal writes nothing.
  QString accept(const QString& command, const Json& answer, const QString& history) {
    return run([&](LocalBusinessRepository& frame) {
      awaitBounded(frame.cashRefundCarrier().acceptOriginalCashRefundCarrierSync(
          f.scope(), OriginalCashRefundSyncCommand(command),
          OfflineOriginalCashRefundReceipt::fromResponse(answer), requireCurrent(), history,
          installation(), 11, 22));
    });
  }
  // The service's answer to the frozen command of the refund.
  Json answer(const QString& command, const QString& key = kCarrierKey) {
    return originalCashRefundAnswer(f, OriginalCashRefundSyncCommand(command), key);
  }
  // The stored capture with `edit` applied, kept canonical.
  void editCapture(const TestFunction<void(Json&)>& edit) {
    // Goes round the repository with plain SQL, and needs a capture to be there already. Writing
    // the result back in canonical form keeps the edited member as the only difference, so a
    // refusal cannot be blamed on formatting.
    Json values = readFiscalJson(*f.row(kCarrierKey).networkRequestJson);
    edit(values);
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ? "
                                 "WHERE operation_key = ?"),
                  {fiscalCanonicalJson(values, 262144), kCarrierKey});
  }
};

// As the coordinator's check will: the installation row of the scope, read through the
// operation's transaction.
QCoro::Task<void> carrierInstallation(CarrierWorld* world, PosTransaction& transaction) {
  // Counted before anything can throw or suspend, so `installs` gives the number of times the
  // check was asked, not the number of times it passed.
  ++world->installs;
  const QString scopeKey = world->f.scope().scopeKey();
  auto reading = transaction.run([scopeKey](PosSqlConnection& c) {
    return std::get<qint64>(*c.scalar(
        QStringLiteral("SELECT count(*) FROM pos_fiscal_installations WHERE scope_key = ?"),
        {scopeKey}));
  });
  const qint64 installed = co_await reading;
  // This read goes to the database itself instead of `transaction`, while the operation's
  // transaction is still open. It is expected to be refused, and the refusal to leave through the
  // carrier's call.
  if (world->installationReadsBeside) {
    // After a core answer (the fiscal clock's), which comes on a later turn as on the device.
    auto answering = world->f.world().core->clock().read();
    // Awaiting the clock first means that the database call is made after this coroutine has been
    // suspended and resumed. The open transaction must still be recognised then, not only in the
    // turn that opened it.
    co_await answering;
    auto changes = [](PosSqlConnection& c) { return c.totalChanges(); };
    auto beside = world->f.world().database->run(changes);
    co_await beside;
  }
  // Exactly one row must exist for the scope. None, or more than one, gives the same error as the
  // forced failure.
  if (world->installationFails || installed != 1) {
    throw PosStateError(QStringLiteral("Original refund carrier installation changed"));
  }
}

// Follows one refund through its whole life: read without a command, prepared, prepared again,
// accepted, accepted again. Every repeated step must give the same bytes and leave the contents as
// they were.
TEST(OriginalCashRefundCarrier, FreezesTheCommandOnceAndKeepsTheReceiptOnce) {
  CarrierWorld w;
  const QString key = w.refund("1");
  w.supervised(key);
  // The refund's own employee renders the same command through the owned readers.
  QString own;
  {
    // Runs before `carrier()`, while the current employee is still the refund's own. The rendering
    // must not store a capture: the read below still expects `command` to be empty.
    LocalBusinessRepository frame = w.f.business();
    own = awaitBounded(frame.cashRefundSynchronization().cashRefundCommand(
                           w.f.scope(), w.f.row(key), 11, 22, kCarrierVersion))
              .canonicalJson();
  }
  w.carrier();

  std::optional<OriginalCashRefundCarrierSource> source;
  ASSERT_EQ(w.read(&source), kCarrierOk);
  EXPECT_EQ(source->entry.operationKey, key);
  EXPECT_EQ(source->refund.refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(source->refund.staffNo, QStringLiteral("S001"));
  // The delivery must be settled, and its last event must be the supervisor's: the carrier relies
  // on that confirmation, not on one by S001.
  EXPECT_EQ(source->action.state(), OriginalCashDeliveryState::confirmed);
  EXPECT_EQ(source->action.events().back().type(), QStringLiteral("supervisor_confirmed"));
  EXPECT_EQ(source->action.historyJson(), w.history());
  // Only the lower bound is checked, as the test does not set the elapsed time itself.
  EXPECT_GE(source->recoveryElapsedMillis, 0);
  ASSERT_TRUE(source->upload.has_value());
  EXPECT_TRUE(source->uploadStored);
  // This refund was made without a pair, so every member that describes a pair or its negative
  // upload must be empty or false.
  EXPECT_FALSE(source->hasRefundPair);
  EXPECT_FALSE(source->advanceRefund);
  EXPECT_FALSE(source->negativeUpload.has_value());
  EXPECT_FALSE(source->negativeUploadStored);
  EXPECT_FALSE(source->command.has_value());
  EXPECT_FALSE(source->receipt.has_value());

  QString command;
  // `run` proves nothing about writes when a call succeeds, so the contents before the capture are
  // kept to show that the first preparation did write.
  const QString empty = w.f.contents();
  ASSERT_EQ(w.prepare(&command), kCarrierOk);
  EXPECT_NE(w.f.contents(), empty);
  // Asked first, before the write and at the end.
  EXPECT_EQ(w.installs, 3);
  // The bytes must not depend on who renders them: S002's frozen command equals the one S001
  // rendered.
  EXPECT_EQ(command, own);
  EXPECT_EQ(*w.f.row(key).networkRequestJson, command);
  const Json values = readFiscalJson(command);
  EXPECT_EQ(values.at("restaurant_id"), 11);
  EXPECT_EQ(values.at("terminal_id"), 22);
  EXPECT_EQ(values.at("batch_body").at("app_version"), "1.0.0");
  EXPECT_EQ(values.at("operation").at("operation_type"), "refund_cash_original");
  EXPECT_EQ(values.at("operation").at("idempotency_key"), "op-refund-R-1");
  // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the key open.
  EXPECT_EQ(values.at("batch_key").get<std::string>().rfind("original-refund-v1:", 0), 0u);
  // Prepared again: the frozen command, nothing written.
  const QString frozen = w.f.contents();
  QString again;
  ASSERT_EQ(w.prepare(&again), kCarrierOk);
  EXPECT_EQ(again, command);
  EXPECT_EQ(w.f.contents(), frozen);
  // Read again, the same source now carries the frozen command, which shows that it comes from the
  // stored row.
  ASSERT_EQ(w.read(&source), kCarrierOk);
  ASSERT_TRUE(source->command.has_value());
  EXPECT_EQ(source->command->canonicalJson(), command);

  const Json answer = w.answer(command);
  // The receipt is stored in its canonical form, so the expected text is the parsed answer
  // rendered again, not the answer as it arrived.
  const QString receipt = OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson();
  ASSERT_EQ(w.accept(command, answer, w.history()), kCarrierOk);
  const POSBusinessOperation entry = w.f.row(key);
  EXPECT_EQ(entry.status, QStringLiteral("ingested"));
  EXPECT_EQ(entry.finalReceiptJson, receipt);
  // Acceptance writes in two places: the refund's journal row, and the fiscal record of its R5,
  // which takes the `RC05` reference from the receipt. Marking only one of them would leave the
  // two in disagreement.
  EXPECT_EQ(
      w.f.world().text(
          QStringLiteral("SELECT sync_state || '|' || "
                         "json_extract(server_receipt_json, '$.server_receipt_reference') FROM "
                         "pos_fiscal_records WHERE operation_key = ?"),
          {QStringLiteral("01JAQZ0000000000000000RF01")}),
      QStringLiteral("ingested|01JAQZ0000000000000000RC05"));
  ASSERT_EQ(w.read(&source), kCarrierOk);
  ASSERT_TRUE(source->receipt.has_value());
  EXPECT_EQ(source->receipt->canonicalJson(), receipt);

  // The same receipt again passes and writes nothing; another one is refused.
  const QString accepted = w.f.contents();
  EXPECT_EQ(w.accept(command, answer, w.history()), kCarrierOk);
  EXPECT_EQ(w.f.contents(), accepted);
  // One changed member is enough to make it a different receipt. The stored one must win, even
  // though the command and the history still match.
  Json other = answer;
  other["refund_id"] = 72;
  EXPECT_EQ(w.accept(command, other, w.history()),
            carrierState("Original carrier final receipt cannot be replaced"));
  // A final receipt does not close the way to the command: preparing still returns the frozen
  // bytes.
  EXPECT_EQ(w.prepare(&again), kCarrierOk);
  EXPECT_EQ(again, command);
}

// Each case starts in its own world with refund "1" already made, applies `setup`, then runs
// `call` and compares the outcome. The exact text matters, because several cases differ only in
// which check refuses them.
TEST(OriginalCashRefundCarrier, RefusesWhatItMustNotCarry) {
  struct Case {
    const char* name;
    TestFunction<void(CarrierWorld&)> setup;
    TestFunction<QString(CarrierWorld&)> call;
    QString expected;
  };
  // Leaves the world as S002 with a frozen command. A failed ASSERT inside a lambda returns from
  // the lambda only, so the case would still go on to its call.
  const auto prepared = [](CarrierWorld& w) {
    w.supervised(kCarrierKey);
    w.carrier();
    QString command;
    ASSERT_EQ(w.prepare(&command), kCarrierOk);
  };
  const auto prepareCall = [](CarrierWorld& w) { return w.prepare(); };
  const auto readCall = [](CarrierWorld& w) { return w.read(); };
  // Takes the command from the row and builds a matching answer and history, so only what the case
  // changed can cause the refusal.
  const auto acceptCall = [](CarrierWorld& w) {
    const QString command = *w.f.row(kCarrierKey).networkRequestJson;
    return w.accept(command, w.answer(command), w.history());
  };
  // Two kinds of outcome appear here. Pending means that something has to happen first, such as
  // the delivery being settled; a `PosStateError` means that the state or the authority itself is
  // wrong.
  const Case cases[] = {
      {"the carrier's own refund", [](CarrierWorld& w) { w.supervised(kCarrierKey); }, readCall,
       carrierState("Another employee original refund is required")},
      {"a delivery only begun",
       [](CarrierWorld& w) {
         // Started but never confirmed, so whether the cash was handed over is still unknown. The
         // carrier has to wait and must not freeze a command.
         w.begun(kCarrierKey);
         w.carrier();
       },
       prepareCall, kCarrierPending},
      {"a refund without delivery", [](CarrierWorld& w) { w.carrier(); }, readCall,
       kCarrierPending},
      {"the installation check failing",
       [](CarrierWorld& w) {
         w.supervised(kCarrierKey);
         w.carrier();
         w.installationFails = true;
       },
       prepareCall, carrierState("Original refund carrier installation changed")},
      {"the permission gone",
       [](CarrierWorld& w) {
         w.supervised(kCarrierKey);
         w.carrier();
         w.permitted = false;
       },
       prepareCall, carrierState("Current original refund carrier authority changed")},
      {"a capture for another terminal",
       [&](CarrierWorld& w) {
         prepared(w);
         // The read asks for terminal 22, so a capture that names 23 does not belong to the refund
         // being carried.
         w.editCapture([](Json& v) { v["terminal_id"] = 23; });
       },
       readCall, carrierState("Original carrier captured command differs")},
      {"a capture without its version",
       [&](CarrierWorld& w) {
         prepared(w);
         w.editCapture([](Json& v) { v["batch_body"].erase("app_version"); });
       },
       prepareCall, carrierState("Original carrier captured command differs")},
      {"a capture re-keyed",
       [&](CarrierWorld& w) {
         prepared(w);
         // The prefix is kept and the text is canonical, but the key no longer fits the rest of
         // the command. This is the one capture edit refused for its bytes and not as a differing
         // command.
         w.editCapture(
             [](Json& v) { v["batch_key"] = "original-refund-v1:" + std::string(64, 'a'); });
       },
       readCall, carrierState("Original carrier captured bytes changed")},
      {"a capture not canonical",
       [&](CarrierWorld& w) {
         prepared(w);
         // The added space leaves the JSON value the same, so this can be refused only if the
         // stored text itself is compared with its canonical form.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                        "network_request_json || ' ' WHERE operation_key = ?"),
                         {kCarrierKey});
       },
       readCall, carrierState("Original carrier captured command differs")},
      {"the delivery history changed before acceptance", [&](CarrierWorld& w) { prepared(w); },
       [](CarrierWorld& w) {
         const QString command = *w.f.row(kCarrierKey).networkRequestJson;
         // One trailing space is enough: the history is compared as exact text, so any change to
         // the delivery since the caller read it stops the acceptance.
         return w.accept(command, w.answer(command), w.history() + u' ');
       },
       carrierState("Original carrier command or history changed")},
      {"another command accepted", [&](CarrierWorld& w) { prepared(w); },
       [](CarrierWorld& w) {
         Json values = readFiscalJson(*w.f.row(kCarrierKey).networkRequestJson);
         values["batch_body"]["app_version"] = "1.0.1";
         // The answer is built for this altered command, so the two agree with each other. What
         // refuses them is that the command is not the one frozen in the row.
         const QString command = fiscalCanonicalJson(values, 262144);
         return w.accept(command, w.answer(command), w.history());
       },
       carrierState("Original carrier command or history changed")},
      {"a receipt before any command",
       [](CarrierWorld& w) {
         w.supervised(kCarrierKey);
         w.carrier();
         // Puts a receipt on a row that has no captured command, an order that `prepare` followed
         // by `accept` cannot produce.
         w.f.storeReceipt(kCarrierKey, QStringLiteral("{}"), QStringLiteral("ingested"));
       },
       readCall, carrierState("Original carrier final dependency differs")},
      {"an installation failing at acceptance", [&](CarrierWorld& w) { prepared(w); },
       [&](CarrierWorld& w) {
         // Set only now, after `prepared` has passed the same check, so the failure falls on the
         // acceptance and not on the preparation.
         w.installationFails = true;
         return acceptCall(w);
       },
       carrierState("Original refund carrier installation changed")},
      {"an installation check reading beside its transaction after a core answer",
       [](CarrierWorld& w) {
         w.supervised(kCarrierKey);
         w.carrier();
         w.installationReadsBeside = true;
       },
       [](CarrierWorld& w) {
         // This error is not turned into an outcome text and leaves `run` before its comparison,
         // so the case compares the contents itself and returns the bare message.
         const QString before = w.f.contents();
         try {
           return w.prepare();
         } catch (const PosDatabaseStateError& error) {
           EXPECT_EQ(w.f.contents(), before);
           return error.message();
         }
       },
       QStringLiteral("Database call made inside an open transaction")},
  };
  for (const Case& c : cases) {
    CarrierWorld w;
    w.refund("1");
    c.setup(w);
    EXPECT_EQ(c.call(w), c.expected) << c.name;
  }
}

// The wait of preparing `key` on a frame whose wall clock reads `nowMillis`; none when it
// prepares.
std::optional<OriginalCashRefundDependenciesPending> carrierWait(CarrierWorld& w,
                                                                 const QString& key,
                                                                 qint64 nowMillis) {
  // Built directly instead of through `business()`, in order to give it a wall clock that stands
  // still at `nowMillis`; the age in the wait then comes out exact.
  LocalBusinessRepository frame(w.f.fiscal(), w.f.world().database, nullptr,
                                [nowMillis] { return QDateTime::fromMSecsSinceEpoch(nowMillis); });
  try {
    awaitTask(frame.cashRefundCarrier().prepareOriginalCashRefundCarrierSync(
        w.f.scope(), key, kCarrierVersion, w.requireCurrent(), w.installation(), 11, 22));
  } catch (const OriginalCashRefundDependenciesPending& pending) {
    // Only the pending exception is turned into a result. Any other error leaves the function and
    // fails the test.
    return pending;
  }
  return std::nullopt;
}

// The wait for an earlier refund names it: its payment, its employee and its age by the frame's
// clock.
TEST(OriginalCashRefundCarrier, CarriesRefundsInJournalOrder) {
  // Only the second refund gets a delivery and a supervisor. The first has neither, so it is both
  // the blocker of the second and, asked about itself, a refund that waits for its own delivery.
  CarrierWorld w;
  const QString first = w.refund("1");
  const QString second = w.refund("2", "01J000000000000000000AP5D0");
  w.supervised(second);
  w.carrier();
  // The source reads, but nothing is frozen while the earlier refund has no final receipt.
  EXPECT_EQ(w.read(nullptr, second), kCarrierOk);
  // The order is enforced when the command is frozen, not when the source is read, so the same
  // refund can be read but not yet prepared.
  EXPECT_EQ(w.prepare(nullptr, second), kCarrierPending);
  EXPECT_FALSE(w.f.row(second).networkRequestJson.has_value());

  // Two hours, five minutes and a little less than a minute after the first was recorded.
  const qint64 at = w.f.row(first).occurredAtMillis;
  const QString before = w.f.contents();
  // 125 × 60000 + 59999 = 7559999 ms. The blocker keeps the full figure, while the message cuts it
  // down to "2 h 5 min".
  std::optional<OriginalCashRefundDependenciesPending> wait =
      carrierWait(w, second, at + 125 * 60000 + 59999);
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(wait->kind(),
            POSOriginalDependencyPending::Kind::OriginalCashRefundDependenciesPending);
  EXPECT_EQ(wait->blocker(),
            (OriginalCashRefundBlocker{QStringLiteral("P-1"), QStringLiteral("S001"),
                                       125 * 60000 + 59999}));
  EXPECT_EQ(QString::fromUtf8(wait->what()),
            QStringLiteral("Original refund dependencies are not accepted yet: the refund of "
                           "payment P-1 by employee S001, recorded 2 h 5 min ago, has no final "
                           "receipt"));
  // A clock behind the refund reads as no age at all.
  wait = carrierWait(w, second, at - 5000);
  ASSERT_TRUE(wait.has_value() && wait->blocker().has_value());
  EXPECT_EQ(wait->blocker()->ageMillis, 0);
  EXPECT_NE(QString::fromUtf8(wait->what()).indexOf(u"recorded 0 min ago"), -1);
  // The first refund's own wait, its delivery not reconciled, names no earlier refund.
  wait = carrierWait(w, first, at);
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(wait->blocker().has_value());
  EXPECT_EQ(QString::fromUtf8(wait->what()),
            QStringLiteral("Original refund dependencies are not accepted yet"));
  // `carrierWait` does not go through `run`, so this one comparison covers all three waits.
  EXPECT_EQ(w.f.contents(), before);

  // Once the earlier refund is final, it is carried.
  w.f.storeReceipt(first, QStringLiteral("{}"), QStringLiteral("ingested"));
  QString command;
  EXPECT_EQ(w.prepare(&command, second), kCarrierOk);
  EXPECT_EQ(*w.f.row(second).networkRequestJson, command);
}

TEST(OriginalCashRefundCarrier, AWaitsAgeReadsInItsTwoLargestWholeUnits) {
  // Ages are cut down, never rounded up, and a lower unit of zero is still shown. 273600000 ms is
  // 3 days (259200000) plus 14400000 ms, which is 4 hours: "3 d 4 h". Below one hour there is only
  // the minute figure, and a negative age reads as "0 min".
  const struct {
    qint64 millis;
    const char* text;
  } cases[] = {
      {-60000, "0 min"},         {59999, "0 min"},       {60000, "1 min"},
      {3599999, "59 min"},       {3600000, "1 h 0 min"}, {7559999, "2 h 5 min"},
      {86399999, "23 h 59 min"}, {86400000, "1 d 0 h"},  {273600000, "3 d 4 h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(originalCashRefundWaitAge(c.millis), QString::fromLatin1(c.text)) << c.millis;
  }
}

// ---- A pair's negative F3 ----

// The service's receipt of a refund after the invoice replacement, answered as it answers a pair
// (the command's own members as a carrier would have sent them).
OfflineOriginalCashRefundReceipt carrierPairReceipt(CashRefundWorld& w, const QString& key) {
  // No command was prepared for these refunds, so one is put together from a few members to ask
  // for an answer. It is never stored or sent through the carrier.
  const OriginalCashRefundSyncCommand command(
      fiscalCanonicalJson(Json{{"authorization_no", "01JAQZ0000000000000000AUT1"},
                               {"payload_sha256", std::string(64, 'a')},
                               {"source_fiscal_receipt_reference", "01JAQZ0000000000000000RC01"},
                               {"batch_body", {{"shift_id", 501}}}},
                          262144));
  return OfflineOriginalCashRefundReceipt::fromResponse(
      originalCashRefundAnswer(w.f, command, key));
}

// The receipt parser already ties the negative F3 to the meal part of the receipt's own facts;
// the marker ties it to the pair the journal kept.
TEST(OriginalCashRefundCarrier, KeepsThePairsNegativeReceiptOnlyWhereThePairHasOne) {
  // Two refunds after the replacement: one of a unit, whose pair has a negative F3, and one of the
  // tip alone, whose pair has none. The marker must accept each receipt only for its own kind.
  CashRefundWorld w(200);
  w.replace();
  const QString meal = QStringLiteral("op-refund-R-1");
  w.refundPair(w.refund("1", w.unit()));
  const QString tip = QStringLiteral("op-refund-R-2");
  // No units and an amount of 100 make this refund tip-only.
  w.refundPair(w.refund("2", Json::array(), 100));
  const QString negativeKey = QStringLiteral("01JAQZ0000000000000000NF01");
  // The marker works on stored originals, so the R5, the negative F3 and the pair's own F3 are all
  // put in place first, and the pair command gets its receipt.
  w.f.storeOriginal(QStringLiteral("01JAQZ0000000000000000RF01"), "01J000000000000000000AP3D0");
  w.f.storeOriginal(negativeKey, "01J000000000000000000AP4D0");
  w.f.storeOriginal(kRefundPairF3, "01J000000000000000000AP2D0");
  w.f.storeReceipt(kRefundPairCommand,
                   fiscalCanonicalJson(
                       Json{{"fiscal_receipt", originalCashRefundIngested(
                                                   w.f, kRefundPairF3, "01J000000000000000000AP2D0",
                                                   "01JAQZ0000000000000000RC04")}},
                       262144),
                   QStringLiteral("ingested"));
  const OfflineOriginalCashRefundReceipt mealReceipt = carrierPairReceipt(w, meal);
  const OfflineOriginalCashRefundReceipt tipReceipt = carrierPairReceipt(w, tip);
  int guards = 0;
  // Resets `guards`, so the count read afterwards belongs to the latest call alone. Like `run`, it
  // demands that a refusal write nothing.
  const auto mark = [&](const QString& key, const OfflineOriginalCashRefundReceipt& receipt) {
    guards = 0;
    const QString before = w.f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository frame = w.f.business();
      awaitBounded(frame.cashRefundCarrier().applyOriginalCashRefundPairFinalMarker(
          w.f.scope(), w.f.row(key), receipt, [&guards] { ++guards; }, nullptr));
    });
    if (outcome != kCarrierOk) {
      EXPECT_EQ(w.f.contents(), before) << outcome.toStdString();
    }
    return outcome;
  };
  const auto negativeState = [&] {
    // Without COALESCE a record that has no receipt would turn the whole text into NULL, because
    // joining with NULL gives NULL in SQLite. With it, such a record reads "pending|none".
    return w.f.world().text(QStringLiteral("SELECT sync_state || '|' || "
                                           "COALESCE(json_extract(server_receipt_json, "
                                           "'$.server_receipt_reference'), 'none') FROM "
                                           "pos_fiscal_records WHERE operation_key = ?"),
                            {negativeKey});
  };
  // The receipts are crossed on purpose. The tip's receipt lacks the negative F3 that the meal's
  // pair needs, and the meal's receipt brings one that the tip's pair does not have. Neither may
  // touch the negative record.
  EXPECT_EQ(mark(meal, tipReceipt), carrierState("Final negative F3 marker is missing"));
  EXPECT_EQ(mark(tip, mealReceipt), carrierState("Tip-only final mirror is not null"));
  EXPECT_EQ(negativeState(), QStringLiteral("pending|none"));
  EXPECT_EQ(mark(meal, mealReceipt), kCarrierOk);
  // Storing the negative receipt asks the guard three times. The tip-only marker, which has no
  // negative record to update, asks it once.
  EXPECT_EQ(guards, 3);
  EXPECT_EQ(negativeState(), QStringLiteral("ingested|01JAQZ0000000000000000RC06"));
  // Kept once: the same receipt again writes nothing.
  const QString kept = w.f.contents();
  EXPECT_EQ(mark(meal, mealReceipt), kCarrierOk);
  EXPECT_EQ(w.f.contents(), kept);
  EXPECT_EQ(mark(tip, tipReceipt), kCarrierOk);
  EXPECT_EQ(guards, 1);
}

// Without the native core the carrier stops at its first verification and writes nothing.
TEST(OriginalCashRefundCarrier, WithTheDesktopCoreEveryOperationStopsAtItsFirstVerification) {
  // Everything is made ready with the working core first: a frozen command, a matching answer and
  // the current history. The only reason left for a refusal is then the other core.
  CarrierWorld w;
  w.refund("1");
  w.supervised(kCarrierKey);
  w.carrier();
  QString command;
  ASSERT_EQ(w.prepare(&command), kCarrierOk);
  const Json answer = w.answer(command);
  const QString history = w.history();
  // Default options give a repository without the native core, over the same world and database.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  LocalBusinessRepository frame(*desktop, w.f.world().database);
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  const QString before = w.f.contents();
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitBounded(frame.cashRefundCarrier().readOriginalCashRefundCarrierSource(
                  w.f.scope(), kCarrierKey, w.requireCurrent(), 11, 22));
            }),
            unsupported);
  // The command is already frozen in the row, yet returning it also needs a verification first, so
  // this call is refused as well.
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitBounded(frame.cashRefundCarrier().prepareOriginalCashRefundCarrierSync(
                  w.f.scope(), kCarrierKey, kCarrierVersion, w.requireCurrent(), w.installation(),
                  11, 22));
            }),
            unsupported);
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitBounded(frame.cashRefundCarrier().acceptOriginalCashRefundCarrierSync(
                  w.f.scope(), OriginalCashRefundSyncCommand(command),
                  OfflineOriginalCashRefundReceipt::fromResponse(answer), w.requireCurrent(),
                  history, w.installation(), 11, 22));
            }),
            unsupported);
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitBounded(frame.cashDeliveryRecovery().readCashDeliverySource(
                  w.f.scope(), w.requireCurrent(), kCarrierKey));
            }),
            unsupported);
  // These calls do not pass through `run`, so the contents are compared once, after all four.
  EXPECT_EQ(w.f.contents(), before);
}

// ---- A killed preparation ----

const char* const kCarrierKillPoint = "QUORVANE_CARRIER_KILL_POINT";

// The child: the supervised refund prepared by S002, killed at the capture inside the open
// transaction ("held") or after the commit ("committed").
TEST(OriginalCashRefundCarrierKill, DISABLED_ChildPreparesUntilKilled) {
  // The DISABLED_ prefix keeps this out of an ordinary run; the parent starts it by name. Run
  // without the variable, it stops at the assertion below.
  const QByteArray point = qgetenv(kCarrierKillPoint);
  ASSERT_TRUE(point == "held" || point == "committed");
  CarrierWorld w;
  w.refund("1");
  w.supervised(kCarrierKey);
  w.carrier();
  // Static because the kill trigger is given its address and uses it after this statement; the
  // text has to live as long as the process.
  static const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  if (point == "held") {
    // Fires once the capture has been written by the UPDATE but before the transaction commits, so
    // the process dies with the write still open.
    armBusinessKillTrigger(
        *w.f.world().database, &file,
        QStringLiteral("AFTER UPDATE OF network_request_json ON pos_business_operations"));
  }
  // Only the "committed" child gets past this line; the "held" one is killed inside the call.
  ASSERT_EQ(w.prepare(), kCarrierOk);
  awaitFiscalKill(file);
}

TEST(OriginalCashRefundCarrierKill, AKilledPreparationLeavesNoCaptureOrTheSameCommand) {
  for (const char* point : {"held", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashRefundCarrierKill.DISABLED_ChildPreparesUntilKilled"),
        folder.path(), {{QString::fromLatin1(kCarrierKillPoint), QString::fromLatin1(point)}});
    // An empty path means that the child never reported its database, for instance because it
    // failed earlier, so its output is shown.
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    CarrierWorld w;
    // From here on the refund and its supervised delivery are the ones in the child's file, which
    // is why this test makes none itself.
    w.f.world().adopt(killed.file);
    w.f.world().core->clock().advance(60000);  // past the floor the child's acts left
    w.carrier();
    // Must be read before `prepare`, which would fill the capture and hide what the kill left
    // behind.
    const std::optional<QString> left = w.f.row(kCarrierKey).networkRequestJson;
    // Killed while held, the open transaction is lost and no capture remains; killed after the
    // commit, the capture is there.
    EXPECT_EQ(left.has_value(), QByteArray(point) == "committed");
    QString command;
    ASSERT_EQ(w.prepare(&command), kCarrierOk);
    // A command that was committed must come back byte for byte. After a held kill there is
    // nothing to compare with, and the new preparation simply freezes one.
    if (left) {
      EXPECT_EQ(command, *left);
    }
    EXPECT_EQ(*w.f.row(kCarrierKey).networkRequestJson, command);
    QString again;
    ASSERT_EQ(w.prepare(&again), kCarrierOk);
    EXPECT_EQ(again, command);
  }
}

}  // namespace
}  // namespace pos::test
