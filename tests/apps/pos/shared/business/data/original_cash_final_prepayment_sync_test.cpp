// The final settlement's synchronisation over a real file with the fiscal core double: the
// pairing checks that stop the build before any dependency is read, the pending signal while the
// order's dependencies are not accepted, and the sync read of a row with no capture or a capture
// that is not canonical, through the repository and the product's readers.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <memory>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/final_sync_world.h"

namespace pos::test {
namespace {

QString syncState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

TEST(OriginalCashFinalPrepaymentSync, PairingIsCheckedBeforeAnyDependencyIsRead) {
  SyncWorld world;
  const QString forty(40, QLatin1Char('v'));
  struct Case {
    const char* name;
    qint64 restaurantId;
    qint64 terminalId;
    QString appVersion;
    QString outcome;
  };
  const QString format = QStringLiteral("PosFormatError: Original final client version required");
  const std::vector<Case> cases{
      {"restaurant 0", 0, 22, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"negative terminal", 11, -1, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"empty version", 11, 22, QString(), format},
      {"41 characters", 11, 22, QString(41, QLatin1Char('v')), format},
      {"leading blank", 11, 22, QStringLiteral(" 1.0.0"), format},
      {"trailing blank", 11, 22, QStringLiteral("1.0.0 "), format},
      // Past the pairing the order source is the first dependency, not accepted here.
      {"40 characters", 11, 22, forty, QStringLiteral("pending")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world.pendingOutcome(c.restaurantId, c.terminalId, c.appVersion), c.outcome)
        << c.name;
  }
}

TEST(OriginalCashFinalPrepaymentSync, NoCaptureGivesNothingAndNoAcceptance) {
  for (const qint64 menus : {1, 3}) {
    SyncWorld world(menus);
    LocalBusinessRepository business = world.f.business();
    OriginalCashFinalPrepaymentSynchronization& sync =
        business.cashFinalPrepaymentSynchronization();
    bool given = true;
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction note =
        [&given](const CurrentCashFinalPrepaymentSyncRead* read,
                 PosTransaction&) -> QCoro::Task<void> {
      given = read != nullptr;
      co_return;
    };
    awaitBounded(sync.withReadCashFinalPrepaymentSync(world.f.scope(), world.key(), note));
    EXPECT_FALSE(given) << menus;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
    // The product's readers: nothing accepted yet, nothing captured.
    std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
    EXPECT_FALSE(awaitBounded(readers->readVerifiedCashFinalPrepaymentReceipt(
        business, world.f.scope(), world.application->operation(), nullptr)))
        << menus;
    EXPECT_FALSE(awaitBounded(
        readers->readCashFinalPrepaymentSync(business, world.f.scope(), world.key(), nullptr)))
        << menus;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(readers->requireAcceptedCashFinalPrepayment(business, world.f.scope(),
                                                                         world.key(), nullptr));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
  }
}

TEST(OriginalCashFinalPrepaymentSync, CaptureMustBeExactCanonical) {
  SyncWorld world;
  const std::vector<std::pair<const char*, QString>> captures{
      {"padded", QStringLiteral(R"({ "batch_body":{},"restaurant_id":11,"terminal_id":22})")},
      {"not an object", QStringLiteral("[]")},
      {"body not a map", QStringLiteral(R"({"batch_body":1,"restaurant_id":11,"terminal_id":22})")},
      {"id not integer",
       QStringLiteral(R"({"batch_body":{},"restaurant_id":"11","terminal_id":22})")},
  };
  LocalBusinessRepository business = world.f.business();
  OriginalCashFinalPrepaymentSynchronization& sync = business.cashFinalPrepaymentSynchronization();
  for (const auto& [name, text] : captures) {
    world.f.capture(world.key(), text);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Exact captured final network request required"))
        << name;
  }
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(sync.requireAcceptedCashFinalPrepayment(
                  world.f.scope(), QStringLiteral("01JAQZ0000000000000000QPF9")));
            }),
            syncState("Actual final application missing"));
}

// The command as the service expects it, assembled here from the stored rows with a sorted map and
// its compact text (every value here is ASCII, so that text is the canonical one).
std::string expectedFinalCommand(SyncWorld& world, const std::string& at) {
  using Sorted = nlohmann::json;
  const OriginalCashFinalPrepaymentApplication& application = *world.application;
  const POSBusinessOperation& row = application.operation();
  const std::string key = row.operationKey.toStdString();
  const std::string batchKey =
      "fiscal-final-prepayment-v1:" +
      syncSha256(QByteArray(R"({"operation_key":")") + key.c_str() +
                 R"(","request_fingerprint":")" + row.requestFingerprint.toUtf8() +
                 R"(","scope":")" + world.f.scope().scopeKey().toUtf8() + R"("})")
          .toStdString();
  Sorted payload{
      {"business_original", {{"version", 1}, {"payload_json", row.payloadJson.toStdString()}}}};
  Sorted operation{{"idempotency_key", key}, {"occurred_at", at}};
  Sorted command{{"version", 1},
                 {"scope", Sorted::parse(world.f.scope().toJson().dump())},
                 {"restaurant_id", 11},
                 {"terminal_id", 22},
                 {"order_id", 801},
                 {"shift_id", 501},
                 {"authorization_no", "01JAQZ0000000000000000A7H1"},
                 {"operation_key", key},
                 {"operation_type", row.operationType.toStdString()},
                 {"operation_sequence", row.operationSequence},
                 {"request_fingerprint", row.requestFingerprint.toStdString()},
                 {"payload_sha256", syncSha256(row.payloadJson.toUtf8()).toStdString()},
                 {"batch_key", batchKey},
                 {"batch_body",
                  {{"client_batch_key", batchKey},
                   {"shift_id", 501},
                   {"operation_count", 1},
                   {"client_started_at", at},
                   {"client_finished_at", at},
                   {"app_version", "1.0.0"}}}};
  if (const std::optional<POSBusinessPayment>& payment = application.payment()) {
    const QString fiscalKey = application.fiscalRecord()->operationKey;
    const LocalFiscalOriginalUpload upload =
        awaitTask(world.f.fiscal().records().originalUpload(world.f.scope(), fiscalKey));
    command["fiscal_operation_key"] = fiscalKey.toStdString();
    command["original_sha256"] = upload.originalSha256().toStdString();
    command["payment_method_id"] = 3;
    payload["provider"] = "manual";
    payload["payment_method_id"] = 3;
    payload["amount_minor"] = payment->amountMinor + payment->tipMinor;
    if (payment->tipMinor > 0) {
      payload["tip_amount_minor"] = payment->tipMinor;
      payload["money_contract"] = "tips_v1";
    }
    payload["received_amount_minor"] = payment->tenderedMinor;
    payload["currency"] = "EUR";
    payload["order_id"] = 801;
    operation["local_operation_id"] = payment->paymentNo.toStdString();
    operation["entity_local_key"] = payment->paymentNo.toStdString();
    operation["operation_type"] = "payment_create";
    operation["entity_type"] = "payment_transaction";
  } else {
    command["fiscal_operation_key"] = nullptr;
    command["original_sha256"] = nullptr;
    command["payment_method_id"] = nullptr;
    operation["local_operation_id"] = key;
    operation["entity_local_key"] = application.quote().orderNo().toStdString();
    operation["operation_type"] = "prepayment_apply_original";
    operation["entity_type"] = "order";
  }
  operation["payload"] = payload;
  command["operation"] = operation;
  return command.dump();
}

TEST(OriginalCashFinalPrepaymentSync, BuildsTheExactCommandOfEachBranch) {
  struct Case {
    const char* name;
    qint64 menus, tip, tendered, change;
    // The settlement's instant: a second after the tender, or after the intent for a zero.
    std::string at;
    std::vector<std::pair<const char*, Json>> payload;
  };
  const std::vector<Case> cases{
      {"tipped",
       2,
       150,
       1200,
       50,
       "2025-01-01T00:02:03.000Z",
       {{"amount_minor", 1150}, {"tip_amount_minor", 150}, {"money_contract", "tips_v1"}}},
      {"ordinary",
       3,
       0,
       2000,
       0,
       "2025-01-01T00:02:03.000Z",
       {{"amount_minor", 2000}, {"tip_amount_minor", nullptr}}},
      {"zero balance",
       1,
       0,
       0,
       0,
       "2025-01-01T00:02:02.000Z",
       {{"amount_minor", nullptr}, {"provider", nullptr}}},
  };
  for (const Case& c : cases) {
    SyncWorld world(c.menus, true, c.tip, c.tendered, c.change);
    const OriginalCashFinalPrepaymentSyncCommand command = world.build();
    EXPECT_EQ(command.canonicalJson().toStdString(), expectedFinalCommand(world, c.at)) << c.name;
    const Json payload = command.values().at("operation").at("payload");
    for (const auto& [key, value] : c.payload) {
      EXPECT_EQ(payload.value(key, Json()), value) << c.name << " " << key;
    }
    if (c.menus == 1) {
      EXPECT_EQ(payload.size(), 1u) << c.name;
    }
    // Built again: the same text and batch key.
    const OriginalCashFinalPrepaymentSyncCommand again = world.build();
    EXPECT_EQ(again.canonicalJson(), command.canonicalJson()) << c.name;
    EXPECT_EQ(again.batchKey(), command.batchKey()) << c.name;
  }
}

TEST(OriginalCashFinalPrepaymentSync, AcceptsOnlyTheReceiptOfExactlyThisZeroSettlement) {
  SyncWorld world(1, true);
  const OriginalCashFinalPrepaymentSyncCommand command = world.build();
  world.f.capture(world.key(), command.canonicalJson());
  const auto accepted = [&world] {
    return repositoryOutcome([&world] {
      LocalBusinessRepository business = world.f.business();
      std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
      awaitBounded(readers->requireAcceptedCashFinalPrepayment(business, world.f.scope(),
                                                               world.key(), nullptr));
    });
  };
  const auto store = [&](const TestFunction<void(Json&)>& change, const char* status) {
    world.f.storeReceipt(world.key(),
                         OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
                             zeroReceiptAnswer(world, command, change))
                             .canonicalJson(),
                         QString::fromLatin1(status));
  };
  const QString other = syncState("Final37 receipt identifies another original application");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString outcome;
  };
  const std::vector<Case> cases{
      {"exact", {}, QStringLiteral("ok")},
      // The decoder already refuses a receipt without an order id.
      {"another order", [](Json& a) { a["order_id"] = 802; }, other},
      {"a millisecond later", [](Json& a) { a["occurred_at_utc"] = "2025-01-01T00:02:02.001Z"; },
       other},
      {"another staff", [](Json& a) { a["staff_no"] = "S002"; }, other},
      {"another basis",
       [](Json& a) { a["zero_completion"]["payment_basis_sha256"] = std::string(64, 'a'); },
       syncState("Final zero receipt differs from actual sole-core basis")},
  };
  for (const Case& c : cases) {
    store(c.change, "ingested");
    EXPECT_EQ(accepted(), c.outcome) << c.name;
  }

  // The row's status against its receipt and capture.
  LocalBusinessRepository business = world.f.business();
  std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  const auto receiptRead = [&] {
    return repositoryOutcome([&] {
      const POSBusinessOperation row = world.f.row(world.key());
      const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = awaitBounded(
          readers->readVerifiedCashFinalPrepaymentReceipt(business, world.f.scope(), row, nullptr));
      if (!receipt) throw PosStateError(QStringLiteral("none"));
    });
  };
  store({}, "ingested");
  EXPECT_EQ(receiptRead(), QStringLiteral("ok"));
  store({}, "pending_final_ingestion");
  EXPECT_EQ(receiptRead(), syncState("Final application receipt/status differs"));
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = "
                                     "NULL, status = 'ingested' WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("Final37 application receipt missing"));
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = "
                                     "'pending_final_ingestion' WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("none"));
  store({}, "ingested");
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                     "NULL WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("Final37 captured request missing"));
  // The version is the capture's own pairing value: the rebuild follows it. Any other field
  // moved makes the capture another command.
  const auto recapture = [&](const TestFunction<void(Json&)>& change) {
    Json moved = command.values();
    change(moved);
    world.f.capture(world.key(), QString::fromStdString(fiscalCanonicalJsonUtf8(moved, 262144)));
  };
  recapture([](Json& c) { c["batch_body"]["app_version"] = "1.0.1"; });
  EXPECT_EQ(accepted(), QStringLiteral("ok"));
  recapture([](Json& c) { c["operation"]["occurred_at"] = "2025-01-01T00:02:01.000Z"; });
  EXPECT_EQ(accepted(), syncState("Original final network request changed"));
}

}  // namespace
}  // namespace pos::test
