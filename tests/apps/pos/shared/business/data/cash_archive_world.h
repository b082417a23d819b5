// A cash delivery archive world over the service double and a real database file: a sale of
// the terminal's own acts accepted for restaurant 11 and the double's terminal, refunded by S001
// as the refund act writes it, the refund accepted by the service, its delivery confirmed by
// S001 or by the supervisor M001 under a recorded recovery grant; and the coordinator over it.
// Shared by the coordinator's tests and its hand-run timing program.
#pragma once

#include <QCryptographicHash>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {

// Default journal key of the helpers below. It goes with number 1, the default of refund and
// accepted, so a second refund needs its own key and its own number passed together.
inline const QString kArchiveKey = QStringLiteral("op-refund-R-1");
// Start, confirm and the supervised confirmation all pass this one attempt, so the later step
// speaks of the attempt that was begun.
inline const char* const kArchiveAttempt = "pos-cash-delivery-attempt1";
inline const char* const kArchiveRecovery = "01JAQZ000000000000000RCVR1";
inline const QString kArchiveRefundReference = QStringLiteral("01JAQZ0000000000000000SRC2");
// This and the next constant have the "type: message" form that archiveOutcomeOf returns, so they
// compare with a whole outcome and not with a bare exception message.
inline const QString kArchiveAuthority =
    QStringLiteral("PosStateError: Current authenticated cash archive authority changed");
inline const QString kArchiveSource =
    QStringLiteral("PosStateError: Current cash archive source authority changed");
// The pairing, the sale's binding, the imported shift and the refund command all carry this id.
// With differing ids the world would describe two terminals.
inline constexpr qint64 kArchiveTerminal = PosServiceDouble::kTerminalId;

// The key is appended as it stands, without percent-encoding; the default one gives a path ending
// in /cash-delivery-archives/op-refund-R-1. The method sent looks requests up by this exact text.
inline QString archivePath(const LocalFiscalScope& scope, const QString& key = kArchiveKey) {
  return QStringLiteral("/v2/pos/fiscal-installations/") + scope.installationNo() +
         QStringLiteral("/cash-delivery-archives/") + key;
}

// Hashes the text's bytes as they stand and gives 64 lowercase hex digits, so a single differing
// blank in the JSON gives another digest.
inline QString archiveSha256(const std::string& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
          .toHex());
}

// The registered scope of the double's origin, its business named by ULIDs.
inline LocalFiscalScope archiveWorldScope(const QString& origin) {
  // Starts from the shared test scope and replaces just the origin and the three business numbers;
  // the remaining members keep their shared values. The origin has to be the endpoint's base URL,
  // because the pairing is built from the same one.
  Json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  scope["merchant_no"] = "01JAQZ0000000000000000MER1";
  scope["restaurant_no"] = "01JAQZ0000000000000000RST1";
  scope["terminal_no"] = "01JAQZ0000000000000000TRM1";
  return LocalFiscalScope::fromJson(scope);
}

// "ok", "<type>: <message>", "pending" for the refund's pending signal, or "api <status>".
inline QString archiveOutcomeOf(const std::function<void()>& call) {
  // A service refusal is caught here, outside originalRefundOutcome, and reduced to its status
  // code: a 409 reads "api 409". An exception that neither function handles still reaches the
  // test.
  try {
    const QString outcome = originalRefundOutcome(call);
    return outcome == kOriginalRefundPending ? QStringLiteral("pending") : outcome;
  } catch (const PosApiException& error) {
    return QStringLiteral("api %1").arg(error.statusCode());
  }
}

// Where the service answers and the authority its certificate is signed by.
struct ArchiveEndpoint {
  QString baseUrl;
  QSslCertificate authority;
};

// Members are initialised in the order of their declaration: the fixture's scope needs the
// endpoint, the delivery helper needs the fixture's world, and the channel double needs the
// messenger. Keep that order when adding or moving a member. The service is held by reference and
// must outlive the world.
struct ArchiveWorld {
  PosServiceDouble& service;
  ArchiveEndpoint endpoint;
  BusinessJournalFixture f;
  CashDeliveryRefunds deliveries{f.world()};
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  // Bound to one open database, which is why adopt builds it anew.
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  FiscalPairingContext pairing;
  // Read through a lambda at each check, so a test can change it between two calls, or during one,
  // without making a new coordinator.
  bool current = true;
  // Empty at first: a coordinator has no permission until the test inserts it here. Changes count
  // at once for coordinators already made.
  std::set<QString> permissions;

  // `at` none: `service` itself; else a double of another process (this one's is then only
  // told of the installation). `grant`: the change of the sale's grant; `sold`: what follows
  // the sale before the service accepts it.
  explicit ArchiveWorld(PosServiceDouble& service,
                        const std::optional<ArchiveEndpoint>& at = std::nullopt,
                        const TestFunction<void(FiscalTestGrant&)>& grant = replacementSaleGrant,
                        const TestFunction<void(BusinessJournalFixture&)>& sold = {})
      : service(service),
        endpoint(at.value_or(ArchiveEndpoint{service.baseUrl(), service.caCertificate()})),
        f(grant, archiveWorldScope(endpoint.baseUrl)),
        pairing(endpoint.baseUrl, 11, kArchiveTerminal) {
    // The order matters: the sale exists first, then the caller's additions, and only then does
    // the service accept. The shift comes last, for the same restaurant and terminal.
    makeReplacementSale(f);
    if (sold) sold(f);
    Json binding = BusinessJournalFixture::saleBinding();
    // The fixture's binding names its own terminal; it must be the double's, or the accepted sale
    // and the pairing would disagree.
    binding["terminal_id"] = kArchiveTerminal;
    f.acceptSale(binding);
    f.importShift(f.row(QStringLiteral("op-open-S-1")), 11, kArchiveTerminal);

    // One generation goes to three places: the native channel double, the local identity row and,
    // inside the scope, the binding stored under the pairing's key. The repository made below
    // reads an installation on which all three agree.
    const QString generation = f.scope().installationGeneration();
    native.installation.emplace(generation.toStdString(), "confirmed");
    f.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    const Json document{
        {"scope", f.scope().toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
    f.world().sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
                  {pairing.key(), f.scope().scopeKey(), QString::fromStdString(document.dump())});
    identity = std::make_shared<LocalFiscalIdentityRepository>(f.world().database, &messenger);
    // EXPECT and not ASSERT: a GoogleTest fatal assertion returns from its function and cannot be
    // used in a constructor. A failed registration therefore marks the test as failed while
    // construction goes on.
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(f.scope().toJson()))));
  }

  const LocalFiscalScope& scope() { return f.scope(); }
  // The file another process left behind, in place of this world's.
  void adopt(const QString& file) {
    // The old repository is let go before the file changes and a new one is made over the new
    // database. A coordinator made earlier keeps its share of the old one, so make coordinators
    // after this call.
    identity.reset();
    f.world().adopt(file);
    identity = std::make_shared<LocalFiscalIdentityRepository>(f.world().database, &messenger);
  }
  QString file() {
    // Asks SQLite for the path of the open main database, which another process can be told to
    // open.
    return f.world().text(
        QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }

  // A one-unit refund by S001, its correction stored by the service; its journal key.
  QString refund(const std::string& number = "1") {
    // The number is the last character of both references: number 1 gives a correction ending in
    // RF01 and an upload ending in AP3D1. The method accepted rebuilds the same pair from the same
    // number, so the two calls must be given equal numbers.
    const QString key = refundReplacementSaleUnit(f, number);
    f.storeOriginal(QString::fromStdString("01JAQZ0000000000000000RF0" + number),
                    "01J000000000000000000AP3D" + number);
    return key;
  }
  // The service's final receipt of the refund, kept as the refund upload leaves it.
  void accepted(const QString& key = kArchiveKey, const std::string& number = "1") {
    acceptedAs(key, QString::fromStdString("01JAQZ0000000000000000RF0" + number),
               "01J000000000000000000AP3D" + number);
  }
  // The same for the refund `key` whose correction `correction` was stored under `uploadNo`.
  void acceptedAs(const QString& key, const QString& correction, const std::string& uploadNo) {
    LocalBusinessRepository frame = f.business();
    // The command is derived from the journal row as it is now, so the refund must already be
    // written under this key.
    const OriginalCashRefundSyncCommand command =
        awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
            f.scope(), f.row(key), 11, kArchiveTerminal, QStringLiteral("1.0.0")));
    // The command's canonical text is captured first; the answer is then built from that same
    // command and key, and its receipt is stored in canonical form.
    f.capture(key, command.canonicalJson());
    OriginalCashRefundUploads uploads;
    uploads.correctionUploadNo = uploadNo;
    const Json answer = originalCashRefundAnswer(f, command, key, uploads);
    f.storeReceipt(key, OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson(),
                   QStringLiteral("ingested"));
    // The record is verified first because the upload receipt is applied with its hash and
    // sequence number, not with values written by hand.
    const POSFiscalRecord record =
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), correction));
    awaitTask(f.fiscal().records().applyUploadReceipt(
        f.scope(), correction, record.recordHash, record.recordSequence,
        QStringLiteral("01JAQZ0000000000000000RC05")));
    service.setRefundReceiptReference(key, kArchiveRefundReference);
  }
  OriginalCashDeliverySource source(const QString& key = kArchiveKey) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(key));
  }
  OriginalCashDeliveryJournal journal() {
    // The guard here is constantly true and does not follow the world's current flag. A test can
    // set current to false to have the coordinator refused and still read or advance the journal.
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  void created(const QString& key = kArchiveKey) {
    OriginalCashDeliveryJournal j = journal();
    // The times of the steps count from the refund's own: for a refund at T the row is created at
    // T, begun at T + 1000, confirmed at T + 2000 or supervised at T + 5000, all in milliseconds.
    deliveries.ensureNew(j, source(key), "S001", f.row(key).occurredAtMillis);
  }
  // Begun by S001 from the created row, its outcome unknown.
  void start(const QString& key = kArchiveKey) {
    awaitBounded(journal().start(source(key), QStringLiteral("S001"), kArchiveAttempt, 1,
                                 f.row(key).occurredAtMillis + 1000));
  }
  // Then confirmed by S001 at the drawer.
  void confirm(const QString& key = kArchiveKey) {
    awaitBounded(journal().confirm(source(key), QStringLiteral("S001"), kArchiveAttempt, 2,
                                   f.row(key).occurredAtMillis + 2000));
  }
  void begun(const QString& key = kArchiveKey) {
    created(key);
    start(key);
  }
  void confirmed(const QString& key = kArchiveKey) {
    begun(key);
    confirm(key);
  }
  // Or confirmed by M001 under the recorded recovery grant.
  void supervised(const QString& key = kArchiveKey) {
    // Runs the beginning itself, as confirmed does. The two are alternative ends of one delivery,
    // so call one of them per refund, not both.
    begun(key);
    superviseCashDelivery(f.world(), source(key), kArchiveAttempt, kArchiveRecovery,
                          f.row(key).occurredAtMillis + 5000);
  }
  qint64 elapsed() {
    // The cast is there because the query helper returns text. Text that is no number would read
    // as 0.
    return f.world()
        .text(
            QStringLiteral("SELECT CAST(last_elapsed_millis AS TEXT) FROM "
                           "pos_cash_delivery_recovery_authorizations WHERE authorization_no = ?"),
            {QString::fromLatin1(kArchiveRecovery)})
        .toLongLong();
  }
  void setElapsed(qint64 millis) {
    // Writes the observation straight into the row, past the authority's own checks, so a test can
    // place it ahead of or behind the clock. If no grant was recorded, the update matches no row
    // and changes nothing.
    f.world().sql(QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET "
                                 "last_elapsed_millis = ? WHERE authorization_no = ?"),
                  {millis, QString::fromLatin1(kArchiveRecovery)});
  }
  QString column(const char* name, const QString& key = kArchiveKey) {
    // A column name cannot be a bound parameter, so it is joined into the statement and has to be
    // a literal of the test. COALESCE shows a null as the word NULL, which keeps it apart from an
    // empty text.
    return f.world().text(QStringLiteral("SELECT COALESCE(") + QLatin1String(name) +
                              QStringLiteral(", 'NULL') FROM pos_cash_delivery_actions WHERE "
                                             "refund_operation_key = ?"),
                          {key});
  }
  QString history(const QString& key = kArchiveKey) {
    // The result is dereferenced at once, so the delivery row must already have been created.
    return awaitBounded(journal().read(source(key)))->historyJson();
  }

  std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> coordinator(
      const QString& staffNo = QStringLiteral("S001"), bool ownHistoryOnly = false,
      std::shared_ptr<FiscalCoreService> core = nullptr) {
    // The parts are filled by position, so the order here has to follow the struct's declaration.
    // Two lambdas hold this world by pointer; the coordinator must not outlive it.
    OriginalCashDeliveryArchiveParts parts{
        pairedTlsClient(endpoint.baseUrl, endpoint.authority),
        pairing,
        [this](const QString& permission) { return permissions.count(permission) > 0; },
        identity,
        [this] { return current; },
        core ? core : std::shared_ptr<FiscalCoreService>(f.world().core),
        f.business(),
        staffNo,
        ownHistoryOnly};
    return std::make_unique<OriginalCashDeliveryArchiveCoordinator>(std::move(parts));
  }

  QString status(OriginalCashDeliveryArchiveCoordinator& c, const QString& key = kArchiveKey) {
    QString code;
    const QString outcome = archiveOutcomeOf([&] {
      const CashDeliveryArchiveStatus found = awaitBounded(c.status(key));
      // Filled inside the call but returned only on success, so a failure shows its outcome and
      // not a half-read status. With an archive number the text is the code, a blank and the
      // number.
      code = found.status();
      if (found.archiveNo()) code += QStringLiteral(" ") + *found.archiveNo();
    });
    return outcome == QLatin1String("ok") ? code : outcome;
  }
  QString archive(OriginalCashDeliveryArchiveCoordinator& c, const QString& key = kArchiveKey) {
    return archiveOutcomeOf([&] { awaitBounded(c.archive(key)); });
  }
  QString keys(OriginalCashDeliveryArchiveCoordinator& c, bool pending = false) {
    QString listed;
    // The brackets tell an empty list from a refusal: no keys read "[]", one reads
    // "[op-refund-R-1]", and a failure comes back without brackets.
    const QString outcome = archiveOutcomeOf(
        [&] { listed = awaitBounded(pending ? c.pendingKeys() : c.historyKeys()).join(u','); });
    return outcome == QLatin1String("ok") ? QStringLiteral("[") + listed + u']' : outcome;
  }
  QList<PosDoubleRequest> sent(const QString& key = kArchiveKey) {
    // Asks this process's double. When the endpoint belongs to another process, requests sent
    // there do not show up here.
    return service.requestsTo(archivePath(scope(), key));
  }

  // The command as written by hand: the body of four keys, the key over {scope_key, key, body},
  // the five keys in canonical order.
  struct Expected {
    std::string body;
    QString idempotencyKey;
    std::string command;
  };
  Expected expected(const QString& key, std::optional<qint64> observed) {
    // History and source are read at the time of this call, so call it while the journal is in the
    // state whose command is being compared. Without an observed time the last member stays in the
    // body as a JSON null and is not left out.
    Json body{{"history_json", history(key).toStdString()},
              {"installation_generation", scope().installationGeneration().toStdString()},
              {"original_payload_sha256", source(key).originalPayloadSha256().toStdString()},
              {"recovery_observed_elapsed_millis", observed ? Json(*observed) : Json()}};
    const std::string bodyText = *posCanonicalJson(body);
    // The body goes in as a JSON object, not as a quoted string, and the names are written in
    // sorted order. The keys are not escaped, so they must hold no quote, backslash or control
    // character.
    const std::string keyed = "{\"body\":" + bodyText + ",\"key\":\"" + key.toStdString() +
                              "\",\"scope_key\":\"" + scope().scopeKey().toStdString() + "\"}";
    // The prefix has 13 characters and the digest 64, so the key has 77. Since the body is hashed
    // too, another history or observed time gives another idempotency key.
    const QString idempotencyKey = QStringLiteral("cash-archive-") + archiveSha256(keyed);
    const std::string command = "{\"body\":" + bodyText + ",\"idempotency_key\":\"" +
                                idempotencyKey.toStdString() + "\",\"refund_operation_key\":\"" +
                                key.toStdString() + "\",\"scope_key\":\"" +
                                scope().scopeKey().toStdString() + "\",\"version\":1}";
    return {bodyText, idempotencyKey, command};
  }
};

}  // namespace pos::test
