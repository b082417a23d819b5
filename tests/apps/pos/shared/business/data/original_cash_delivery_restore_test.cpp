// The restore of an archived cash delivery decision against the service double over TLS and a
// real database file: decisions archived through the coordinator, the local rows then removed,
// cut back or changed, and the restore checked against the rows it leaves: the confirmed row, its
// receipt and command, and a supervisor's historical authorization, never a row for a refusal.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <chrono>

#include "tests/apps/pos/shared/business/data/cash_archive_world.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

const QString kPinnedKeys = QStringLiteral("pinned-keys");

class OriginalCashDeliveryRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<ArchiveWorld>(service);
    w->refund();
  }

  // The decision archived at the service; a supervisor's with its authorization kept there and
  // its keys pinned by a fiscal authorization request of the scope.
  void archived(bool supervisor) {
    w->accepted();
    if (supervisor) {
      w->supervised();
    } else {
      w->confirmed();
    }
    auto c = w->coordinator();
    ASSERT_EQ(w->archive(*c), QStringLiteral("ok"));
    if (!supervisor) return;
    const QString row = w->f.world().text(QStringLiteral(
        "SELECT json_object('command_key', command_key, 'request_json', request_json, "
        "'request_fingerprint', request_fingerprint, 'authorization_no', authorization_no, "
        "'envelope', envelope, 'trusted_keys', json(trusted_keys_json)) FROM "
        "pos_cash_delivery_recovery_authorizations"));
    service.storeCashRecoveryAuthorization(row.toUtf8());
    pin(w->f.world().text(
        QStringLiteral("SELECT trusted_keys_json FROM pos_cash_delivery_recovery_authorizations")));
  }
  // A fiscal authorization request of the scope holding a signed reply under `keys`, of a staff
  // member no act here reads the requests of.
  void pin(const QString& keys, const QString& commandKey = kPinnedKeys) {
    w->f.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, "
                       "staff_no, request_json, request_fingerprint, trusted_keys_json, status, "
                       "envelope, authorization_no) VALUES (?, ?, 'K009', '{}', ?, ?, "
                       "'accepted', '{}', ?)"),
        {commandKey, w->scope().scopeKey(), QString(64, u'a'), keys, commandKey + u'-'});
  }
  // The terminal as a reinstallation leaves it: the refund, no delivery row, no authorization.
  void forget() {
    w->f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_actions"));
    w->f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_recovery_authorizations"));
  }

  Json answer() {
    return Json::parse(
        service.cashDeliveryArchiveAnswer(w->scope().installationNo(), kArchiveKey).toStdString());
  }
  void script(const Json& answer) {
    service.scriptCashDeliveryArchiveAnswer(w->scope().installationNo(), kArchiveKey,
                                            QByteArray::fromStdString(answer.dump()));
  }
  QString restore() {
    auto c = w->coordinator();
    return archiveOutcomeOf([&] { awaitBounded(c->restore(kArchiveKey)); });
  }
  // Every delivery and recovery authorization row as stored, rowids included.
  QString rows() {
    return w->f.world().text(QStringLiteral(
        "SELECT COALESCE((SELECT group_concat(rowid || ' ' || state || ' ' || revision || ' ' || "
        "COALESCE(active_attempt_key, '-') || ' ' || history_json || ' ' || "
        "COALESCE(archive_command_json, '-') || ' ' || COALESCE(archive_receipt_json, '-') || ' ' "
        "|| created_at_millis || ' ' || updated_at_millis, ';') FROM pos_cash_delivery_actions), "
        "'') || '|' || COALESCE((SELECT group_concat(command_key || ' ' || status || ' ' || "
        "last_elapsed_millis || ' ' || trusted_keys_json, ';') FROM "
        "pos_cash_delivery_recovery_authorizations), '')"));
  }
  qint64 number(const char* column) {
    return w->f.world()
        .text(QStringLiteral("SELECT CAST(") + QLatin1String(column) +
              QStringLiteral(" AS TEXT) FROM pos_cash_delivery_actions"))
        .toLongLong();
  }
  int authorizations() {
    return w->f.world()
        .text(QStringLiteral(
            "SELECT CAST(count(*) AS TEXT) FROM pos_cash_delivery_recovery_authorizations"))
        .toInt();
  }
  // The local row cut back to the first two events of `full`: started, outcome unknown.
  void cutBack(const QString& full, qint64 shiftSecond = 0) {
    Json history = Json::parse(full.toStdString());
    history["events"].erase(history["events"].end() - 1);
    Json& second = history["events"][1];
    second["occurred_at_millis"] = second["occurred_at_millis"].get<qint64>() + shiftSecond;
    w->f.world().sql(
        QStringLiteral("UPDATE pos_cash_delivery_actions SET state = 'unknown', revision = 2, "
                       "history_json = ?, archive_receipt_json = NULL, updated_at_millis = ?"),
        {QString::fromStdString(*posCanonicalJson(history)),
         second["occurred_at_millis"].get<qint64>()});
  }

  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
};

TEST_F(OriginalCashDeliveryRestore, WritesTheArchivedCashierDecisionIntoAnEmptyTerminal) {
  archived(false);
  const QString history = w->column("history_json");
  const Json before = answer();
  EXPECT_TRUE(before.at("recovery_authorization").is_null());
  forget();
  auto c = w->coordinator();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));

  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(w->column("state"), QStringLiteral("confirmed"));
  EXPECT_EQ(number("revision"), 3);
  EXPECT_EQ(w->column("history_json"), history);
  EXPECT_EQ(w->column("active_attempt_key"), QString::fromLatin1(kArchiveAttempt));
  EXPECT_EQ(w->column("archive_receipt_json").toStdString(),
            *posCanonicalJson(before.at("receipt")));
  EXPECT_EQ(w->column("archive_command_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->column("original_payload_sha256"), w->source().originalPayloadSha256());
  EXPECT_EQ(number("created_at_millis"), w->f.row(kArchiveKey).occurredAtMillis);
  EXPECT_EQ(number("updated_at_millis"), w->f.row(kArchiveKey).occurredAtMillis + 2000);
  EXPECT_EQ(authorizations(), 0);
  EXPECT_EQ(w->status(*c),
            QStringLiteral("stored_original ") +
                QString::fromStdString(before.at("receipt").at("archive_no").get<std::string>()));
}

// The rows of the state table that meet a local row.
TEST_F(OriginalCashDeliveryRestore, ExtendsOnlyALocalHistoryThatBeginsTheArchive) {
  archived(false);
  const QString history = w->column("history_json");
  const QString receipt = w->column("archive_receipt_json");
  const QString command = w->column("archive_command_json");
  const QString rowid = w->f.world().text(
      QStringLiteral("SELECT CAST(rowid AS TEXT) FROM pos_cash_delivery_actions"));
  ASSERT_NE(command, QStringLiteral("NULL"));

  // Confirmed with the same history and receipt: rewritten with the same values.
  const QString full = rows();
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(rows(), full);

  // Without its receipt: the receipt attached, the captured command and the rowid kept.
  w->f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = "
                     "NULL"));
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(rows(), full);

  // Still unknown at revision 2 with the archive's first two events: completed.
  cutBack(history);
  EXPECT_EQ(w->column("state"), QStringLiteral("unknown"));
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(rows(), full);
  EXPECT_EQ(w->f.world().text(
                QStringLiteral("SELECT CAST(rowid AS TEXT) FROM pos_cash_delivery_actions")),
            rowid);
  EXPECT_EQ(w->column("archive_command_json"), command);

  // Another second event, or another receipt: nothing written.
  cutBack(history, 1);
  const QString other = rows();
  EXPECT_EQ(restore(),
            QStringLiteral("PosStateError: Original local history conflicts with cloud archive"));
  EXPECT_EQ(rows(), other);

  cutBack(history);
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  Json changed = Json::parse(receipt.toStdString());
  changed["archive_no"] = "01JAQZ0000000000000000ARC9";
  w->f.world().sql(QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = ?"),
                   {QString::fromStdString(*posCanonicalJson(changed))});
  const QString stored = rows();
  EXPECT_EQ(restore(),
            QStringLiteral("PosStateError: Original local history conflicts with cloud archive"));
  EXPECT_EQ(rows(), stored);
  EXPECT_EQ(w->column("history_json"), history);
}

TEST_F(OriginalCashDeliveryRestore, RefusesAnswersThatAreNotTheArchivedDecision) {
  archived(false);
  const Json natural = answer();
  Json history = Json::parse(natural.at("history_json").get<std::string>());
  forget();
  const QString empty = rows();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    QString outcome;
  };
  const Json twoEvents = [&] {
    Json h = history;
    h["events"].erase(h["events"].end() - 1);
    return h;
  }();
  const std::vector<Case> cases{
      {"a fourth key", [](Json& a) { a["extra"] = 1; },
       QStringLiteral("PosStateError: Authenticated original archive response differs")},
      {"no authorization key", [](Json& a) { a.erase("recovery_authorization"); },
       QStringLiteral("PosStateError: Authenticated original archive response differs")},
      {"history not a text", [&](Json& a) { a["history_json"] = history; },
       QStringLiteral("PosStateError: Authenticated original archive response differs")},
      {"two events", [&](Json& a) { a["history_json"] = *posCanonicalJson(twoEvents); },
       QStringLiteral("PosStateError: Only complete original decisions may be restored")},
      {"a last event without attempt",
       [&](Json& a) {
         Json h = history;
         h["events"][2]["attempt_key"] = nullptr;
         a["history_json"] = *posCanonicalJson(h);
       },
       QStringLiteral("PosStateError: Exact original archive events required")},
      {"another creation time",
       [&](Json& a) {
         Json h = history;
         h["events"][0]["occurred_at_millis"] =
             h["events"][0]["occurred_at_millis"].get<qint64>() - 1;
         a["history_json"] = *posCanonicalJson(h);
       },
       QStringLiteral("PosStateError: Original archive author or time differs")},
      {"a cashier decision with an authorization",
       [](Json& a) { a["recovery_authorization"] = Json::object(); },
       QStringLiteral("PosStateError: Original A decision cannot restore a supervisor grant")},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    Json scripted = natural;
    one.change(scripted);
    script(scripted);
    EXPECT_EQ(restore(), one.outcome);
    EXPECT_EQ(rows(), empty);
  }
}

TEST_F(OriginalCashDeliveryRestore, WaitsForTheRefundsFinalReceiptBeforeAnyRequest) {
  EXPECT_EQ(restore(), QStringLiteral("pending"));
  EXPECT_TRUE(w->sent().isEmpty());
  EXPECT_EQ(rows(), QStringLiteral("|"));
}

TEST_F(OriginalCashDeliveryRestore, RestoresASupervisorDecisionWithItsHistoricalProof) {
  archived(true);
  const QString history = w->column("history_json");
  const qint64 observed = w->elapsed();
  const QString keys = w->f.world().text(
      QStringLiteral("SELECT trusted_keys_json FROM pos_cash_delivery_recovery_authorizations"));
  const Json natural = answer();
  EXPECT_EQ(natural.at("recovery_authorization").at("observed_elapsed_millis"), observed);
  forget();

  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(w->column("history_json"), history);
  EXPECT_EQ(w->column("state"), QStringLiteral("confirmed"));
  EXPECT_EQ(w->f.world().text(QStringLiteral(
                "SELECT status || ' ' || staff_no || ' ' || COALESCE(active_slot, '-') || ' ' || "
                "authorization_no || ' ' || last_elapsed_millis || ' ' || trusted_keys_json FROM "
                "pos_cash_delivery_recovery_authorizations")),
            QStringLiteral("historical M001 - ") + QString::fromLatin1(kArchiveRecovery) +
                QStringLiteral(" %1 ").arg(observed) + keys);

  // The restored row proves itself.
  auto c = w->coordinator();
  EXPECT_TRUE(w->status(*c).startsWith(QStringLiteral("stored_original ")));
  const OriginalCashDeliveryView view =
      awaitBounded(w->f.business().cashDeliveryRecovery().readCashDeliverySource(
          w->scope(), [] { return true; }, kArchiveKey));
  ASSERT_TRUE(view.action());
  EXPECT_EQ(view.action()->historyJson(), history);

  // Again: the historical row verified, no second one.
  const QString once = rows();
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(rows(), once);
  EXPECT_EQ(authorizations(), 1);

  // A stored proof that saw less time than the archive's observation.
  w->setElapsed(observed - 1);
  const QString smaller = rows();
  EXPECT_EQ(restore(),
            QStringLiteral("PosStateError: Existing original supervisor proof conflicts"));
  EXPECT_EQ(rows(), smaller);
}

// The answer's proof verifies against the keys it brings; only keys the terminal pinned count.
TEST_F(OriginalCashDeliveryRestore, TrustsOnlyKeysThisTerminalPinned) {
  archived(true);
  const Json natural = answer();
  forget();
  Json authorization = natural.at("recovery_authorization");
  std::optional<FiscalTestCashRecoveryGrant> grant =
      readFiscalTestCashRecoveryEnvelope(authorization.at("envelope").get<std::string>());
  ASSERT_TRUE(grant);
  grant->keyId = "rogue-1";
  Json rogue = authorization.at("trusted_keys").at(0);
  rogue["key_id"] = "rogue-1";
  rogue["public_key"] = "pk-rogue-1";
  authorization["envelope"] = fiscalTestCashRecoveryEnvelope(*grant);
  authorization["trusted_keys"] = Json::array({rogue});
  Json scripted = natural;
  scripted["recovery_authorization"] = authorization;
  script(scripted);
  const QString empty = rows();
  EXPECT_EQ(restore(), QStringLiteral("PosStateError: Exact historical supervisor proof required"));
  EXPECT_EQ(rows(), empty);

  // The same key id under another public key is not the pinned key either.
  pin(QString::fromStdString(*posCanonicalJson(Json::array({[&] {
        Json other = rogue;
        other["public_key"] = "pk-rogue-2";
        return other;
      }()}))),
      QStringLiteral("pinned-other"));
  EXPECT_EQ(restore(), QStringLiteral("PosStateError: Exact historical supervisor proof required"));
  EXPECT_EQ(rows(), empty);

  pin(QString::fromStdString(*posCanonicalJson(Json::array({rogue}))),
      QStringLiteral("pinned-rogue"));
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(authorizations(), 1);
}

TEST_F(OriginalCashDeliveryRestore, RefusesAProofWithoutAnyPinnedKey) {
  archived(true);
  forget();
  w->f.world().sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
  const QString empty = rows();
  EXPECT_EQ(restore(), QStringLiteral("PosStateError: Exact historical supervisor proof required"));
  EXPECT_EQ(rows(), empty);
}

// Each condition of the decision's time against its grant failing once, and the edges.
TEST_F(OriginalCashDeliveryRestore, PlacesTheSupervisorDecisionInsideItsGrant) {
  archived(true);
  const Json natural = answer();
  const Json history = Json::parse(natural.at("history_json").get<std::string>());
  const qint64 t = history.at("events").at(2).at("occurred_at_millis").get<qint64>();
  forget();
  const FiscalTestCashRecoveryGrant signedGrant = *readFiscalTestCashRecoveryEnvelope(
      natural.at("recovery_authorization").at("envelope").get<std::string>());
  const qint64 observed =
      natural.at("recovery_authorization").at("observed_elapsed_millis").get<qint64>();
  struct Case {
    const char* name;
    std::function<void(FiscalTestCashRecoveryGrant&, qint64&)> change;
    bool restores;
  };
  const std::vector<Case> cases{
      {"another fingerprint",
       [](FiscalTestCashRecoveryGrant& g, qint64&) { g.fingerprint = std::string(64, 'c'); },
       false},
      {"decided before the confirmation",
       [t](FiscalTestCashRecoveryGrant& g, qint64&) { g.confirmedAtMillis = t + 1; }, false},
      {"decided at the end of the grant",
       [t](FiscalTestCashRecoveryGrant& g, qint64&) { g.validUntilMillis = t; }, false},
      {"observed beyond the grant's span",
       [](FiscalTestCashRecoveryGrant& g, qint64& o) {
         o = g.elapsedMillis + (g.validUntilMillis - g.confirmedAtMillis);
       },
       false},
      {"observed before the decision",
       [t](FiscalTestCashRecoveryGrant& g, qint64& o) {
         o = (t - g.confirmedAtMillis) + g.elapsedMillis - 1;
       },
       false},
      {"decided at the confirmation",
       [t](FiscalTestCashRecoveryGrant& g, qint64&) { g.confirmedAtMillis = t; }, true},
      {"observed just inside both bounds",
       [t](FiscalTestCashRecoveryGrant& g, qint64& o) {
         o = (t - g.confirmedAtMillis) + g.elapsedMillis;
       },
       true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    forget();
    FiscalTestCashRecoveryGrant grant = signedGrant;
    qint64 seen = observed;
    one.change(grant, seen);
    Json scripted = natural;
    scripted["recovery_authorization"]["envelope"] = fiscalTestCashRecoveryEnvelope(grant);
    scripted["recovery_authorization"]["observed_elapsed_millis"] = seen;
    script(scripted);
    const QString empty = rows();
    if (one.restores) {
      EXPECT_EQ(restore(), QStringLiteral("ok"));
      EXPECT_EQ(authorizations(), 1);
    } else {
      EXPECT_EQ(
          restore(),
          QStringLiteral("PosStateError: Original archived supervisor decision time differs"));
      EXPECT_EQ(rows(), empty);
    }
  }
}

// The core answers late while the restore's transaction is open: every read the write awaits
// meanwhile (the refund, its receipt, the row, the journal, the pinned keys, the binding) goes
// through that transaction, so the restore still ends.
TEST_F(OriginalCashDeliveryRestore, ALateCoreDoesNotStallTheRestoresOwnReads) {
  archived(true);
  forget();
  FiscalCoreDouble& core = *w->f.world().core;
  for (FiscalCoreOp op :
       {FiscalCoreOp::verifyOriginalRecord, FiscalCoreOp::verifyCashDeliveryRecoveryGrant}) {
    for (int i = 0; i < 6; ++i)
      core.script(op, FiscalCoreScript::generated().after(std::chrono::milliseconds(100)));
  }
  EXPECT_EQ(restore(), QStringLiteral("ok"));
  EXPECT_EQ(authorizations(), 1);
  EXPECT_EQ(w->column("state"), QStringLiteral("confirmed"));
}

QCoro::Task<QString> restoreOutcomeTask(OriginalCashDeliveryArchiveCoordinator& coordinator,
                                        bool restore) {
  QString outcome = QStringLiteral("ok");
  try {
    auto running = restore ? coordinator.restore(kArchiveKey) : coordinator.archive(kArchiveKey);
    co_await running;
  } catch (const PosError& error) {
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  }
  co_return outcome;
}

QCoro::Task<QStringList> restoreBesideArchive(OriginalCashDeliveryArchiveCoordinator& one,
                                              OriginalCashDeliveryArchiveCoordinator& two) {
  auto restoring = restoreOutcomeTask(one, true);
  auto archiving = restoreOutcomeTask(two, false);
  const QString restored = co_await restoring;
  const QString archived = co_await archiving;
  co_return QStringList{restored, archived};
}

// A restore and an archive of one refund at once, the row without command or receipt: both end,
// the restore keeps the command the archive captured, and one command and one archive stay.
TEST_F(OriginalCashDeliveryRestore, ARestoreBesideAnArchiveLeavesOneCommand) {
  archived(false);
  const QString command = w->column("archive_command_json");
  const QString receipt = w->column("archive_receipt_json");
  w->f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = "
                     "NULL, archive_command_json = NULL"));
  auto one = w->coordinator();
  auto two = w->coordinator();
  const QStringList outcomes = awaitBounded(restoreBesideArchive(*one, *two));
  EXPECT_EQ(outcomes.at(0), QStringLiteral("ok"));
  EXPECT_EQ(outcomes.at(1), QStringLiteral("ok"));
  EXPECT_EQ(w->column("archive_receipt_json"), receipt);
  EXPECT_EQ(w->column("archive_command_json"), command);
  EXPECT_EQ(w->status(*one).section(u' ', 0, 0), QStringLiteral("stored_original"));
  // Run again, each ends with the same one row.
  EXPECT_EQ(awaitBounded(restoreOutcomeTask(*one, true)), QStringLiteral("ok"));
  EXPECT_EQ(w->column("archive_command_json"), command);
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
}

// The archive is read outside any transaction; the refund changes while the service holds the
// answer, and the write that re-reads it first aborts.
QCoro::Task<QString> restoreWhileTheRefundChanges(OriginalCashDeliveryArchiveCoordinator& c,
                                                  PosServiceDouble& service,
                                                  std::function<void()> change) {
  auto restoring = restoreOutcomeTask(c, true);
  while (service.heldCount() == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  change();
  service.releaseHeld();
  const QString outcome = co_await restoring;
  co_return outcome;
}

TEST_F(OriginalCashDeliveryRestore, ARefundChangedDuringTheReadAbortsTheWrite) {
  archived(false);
  forget();
  service.scriptFault("GET", archivePath(w->scope()), PosDoubleFault::hold());
  auto c = w->coordinator();
  // The service's final receipt gone again: the refund no longer finally accepted.
  std::function<void()> change = [this] {
    w->f.world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = NULL, "
                                    "status = 'pending_final_ingestion' WHERE operation_key = ?"),
                     {kArchiveKey});
  };
  EXPECT_EQ(awaitBounded(restoreWhileTheRefundChanges(*c, service, change)),
            QStringLiteral("PosStateError: Original archive source changed during read"));
  EXPECT_EQ(rows(), QStringLiteral("|"));
}

// The refund's operation row gone while the service holds the answer, then before a restore
// asks: the journal's text for that fact, nothing written, and no second request.
TEST_F(OriginalCashDeliveryRestore, RefusesARefundWhoseOperationRowIsGone) {
  archived(false);
  forget();
  const QString missing =
      QStringLiteral("PosStateError: Current exact original cash refund source required");
  service.scriptFault("GET", archivePath(w->scope()), PosDoubleFault::hold());
  auto c = w->coordinator();
  const auto asked = [this] {
    qsizetype gets = 0;
    for (const PosDoubleRequest& request : w->sent()) gets += request.method == "GET";
    return gets;
  };
  std::function<void()> change = [this] {
    w->f.world().sql(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = ?"),
                     {kArchiveKey});
  };
  EXPECT_EQ(awaitBounded(restoreWhileTheRefundChanges(*c, service, change)), missing);
  EXPECT_EQ(rows(), QStringLiteral("|"));
  ASSERT_EQ(asked(), 1);

  EXPECT_EQ(restore(), missing);
  EXPECT_EQ(rows(), QStringLiteral("|"));
  EXPECT_EQ(asked(), 1);
}

}  // namespace
}  // namespace pos::test
