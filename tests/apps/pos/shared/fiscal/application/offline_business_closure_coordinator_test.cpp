// The closure of an offline authority against the service double over TLS and a real database
// file: the seal and the inventory return built from the stored seal, each receipt kept before
// the next request and never asked for again, one closure in flight shared by its callers, the
// pairing checked before anything is sent, and a closure killed with SIGKILL after the service
// sealed, resumed by a new process with the same key and body.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/offline_business_closure_coordinator.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Granted for allocation A both in the local world and in the service double. The two sides have
// to agree, because the repository refuses a return whose quantities differ from its own.
constexpr qint64 kClosureStock = 50;
// The environment variables through which the parent hands the child process the double's origin
// and its CA certificate as PEM text.
const char* const kClosureKillOrigin = "QUORVANE_FISCAL_CLOSURE_KILL_ORIGIN";
const char* const kClosureKillCa = "QUORVANE_FISCAL_CLOSURE_KILL_CA";
// The one refusal for each kind of mismatch between client, terminal and session, compared as type
// and message together.
const QString kClosurePairing =
    QStringLiteral("PosStateError: Current original closure pairing unavailable");

QString closureAuthorization() { return QString::fromStdString(kInstalledAuthorization); }
QString closurePath(const char* tail) {
  return QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + closureAuthorization() +
         QLatin1String(tail);
}

// The world's test scope, its origin the double's.
LocalFiscalScope closureScope(const QString& origin) {
  // Goes through JSON so that only the origin is replaced. The double's port is known only at run
  // time, and the coordinator refuses a client whose origin is not that of the scope.
  nlohmann::ordered_json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  return LocalFiscalScope::fromJson(scope);
}

// The stock the authorization granted, as the service knows it.
QByteArray closureAllocations(qint64 consumedA = 0) {
  // B is listed before A here, while the receipt checked below has A first, so nothing may rely on
  // this order. A consumedA of 1 makes the service's figures differ from the local ones, where
  // nothing was drawn.
  return QByteArray::fromStdString(posCompactJson(nlohmann::ordered_json::array(
      {{{"allocation_no", kStockB}, {"granted_quantity", 3}, {"consumed_quantity", 0}},
       {{"allocation_no", kStockA},
        {"granted_quantity", kClosureStock},
        {"consumed_quantity", consumedA}}})));
}

// An authorization ready to close: its grant installed with stock nobody drew on and an empty,
// verified business journal.
class ClosureWorld {
 public:
  explicit ClosureWorld(const QString& origin)
      : sources(kClosureStock, true, closureScope(origin)) {
    // With sequence 0, no last key and the head marked as verified, the journal counts as empty
    // and complete. This is why the seal in the first test ends at operation 0 with an empty
    // fiscal hash.
    world().sql(
        QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 0, "
                       "last_business_operation_key = NULL, business_head_verified = 1"));
    remake();
  }

  // The file another process left behind, in place of this world's.
  void adopt(const QString& file) {
    // Both repositories are let go before the file is exchanged, and a new one is built
    // afterwards, so that none is kept over the database being replaced.
    repository.reset();
    sources.repository.reset();
    world().adopt(file);
    remake();
  }

  FiscalRepositoryWorld& world() { return sources.m.world; }
  const LocalFiscalScope& scope() { return world().scope; }
  // The name is joined into the statement as it stands, so pass only literal column names. A
  // column with no value reads as the text "null", which the tests compare with.
  QString column(const char* name) {
    return world().text(QStringLiteral("SELECT ") + QLatin1String(name) +
                            QStringLiteral(" FROM pos_fiscal_authorization_requests WHERE "
                                           "authorization_no = ?"),
                        {closureAuthorization()});
  }

  // Declared before the repository, which is built with its readers, and so destroyed after it.
  SourceReconciliationWorld sources;
  std::shared_ptr<SqlLocalFiscalRepository> repository;

 private:
  void remake() {
    SqlLocalFiscalRepositoryOptions options;
    options.core = world().core;
    // Shares ownership with the core double while pointing to its clock, so the clock lives as
    // long as the repository needs it.
    options.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options.handover = world().handover;
    options.businessSources = sources.readers;
    repository = world().make(options);
  }
};

PosApiClient closureClient(
    const QString& baseUrl, const QSslCertificate& ca,
    const QString& terminalId = QString::number(PosServiceDouble::kTerminalId),
    const QString& staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken)) {
  PosApiClientOptions options = shortOptions();
  // Long enough that a held request outlives the test's wait for it.
  options.connectTimeout = std::chrono::milliseconds(30000);
  options.receiveTimeout = std::chrono::milliseconds(30000);
  // The double serves TLS with a certificate of its own, so the client has to be given the
  // double's CA to connect at all.
  options.testCaCertificates = {ca};
  return PosApiClient::forBaseUrl(baseUrl, terminalId,
                                  QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken,
                                  std::move(options));
}

// What the coordinator's callers decide, and how often its guard was asked.
struct ClosureChecks {
  bool current = true;
  std::optional<QString> guardRefusal;
  int guards = 0;
};

QCoro::Task<void> closureTestGuard(ClosureChecks* checks) {
  // Counted before the refusal is looked at, so a refused call counts as well.
  ++checks->guards;
  if (checks->guardRefusal) throw PosStateError(*checks->guardRefusal);
  co_return;
}

std::unique_ptr<OfflineBusinessClosureCoordinator> closureCoordinator(
    ClosureWorld& w, PosApiClient client, ClosureChecks* checks,
    qint64 terminalNo = PosServiceDouble::kTerminalId) {
  // The lambdas keep the pointer and read the values when they are asked, so a test can change
  // them after building the coordinator. The checks have to outlive it.
  return std::make_unique<OfflineBusinessClosureCoordinator>(
      std::move(client), w.scope(), terminalNo, w.repository, [checks] { return checks->current; },
      [checks] { return closureTestGuard(checks); });
}

// "ok", "api <code> <status>" or "<type>: <message>".
QString closureOutcome(QCoro::Task<OfflineBusinessSealReceipt> task,
                       std::optional<OfflineBusinessSealReceipt>* receipt = nullptr) {
  QString outcome = QStringLiteral("ok");
  const QString failure = repositoryOutcome([&] {
    try {
      OfflineBusinessSealReceipt returned = awaitTask(std::move(task));
      // Filled only when the closure succeeded, so an optional left empty tells the caller that no
      // receipt came back.
      if (receipt) *receipt = std::move(returned);
    } catch (const PosApiException& error) {
      outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
    }
  });
  // "ok" from the outer helper means only that nothing got out of the lambda, so `outcome` then
  // decides between success and a service error.
  return failure == QLatin1String("ok") ? outcome : failure;
}

// The receipt the double keeps, in the form the repository keeps it.
QString closureKept(const PosServiceDouble& service, bool returned) {
  const QByteArray text = service.fiscalClosureReceiptJson(closureAuthorization(), returned);
  // The same word that column() gives for an empty column, so the two can be compared even when
  // the service has made no receipt.
  if (text.isEmpty()) return QStringLiteral("null");
  // The service's text is decoded and written again as the repository does it; comparing the raw
  // answer would also compare its formatting.
  return OfflineBusinessSealReceipt::fromResponse(nlohmann::ordered_json::parse(text.toStdString()),
                                                  returned)
      .receiptText();
}

class OfflineBusinessClosure : public ::testing::Test {
 public:
  void SetUp() override {
    // Port 0 lets the system choose a free one. The double must be listening before the world is
    // built, because its base URL becomes the origin in the scope.
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<ClosureWorld>(service.baseUrl());
    // Gives the double the same authorization, installation number and stock as the world, without
    // which the closure could not match on both sides.
    ASSERT_TRUE(service.setFiscalClosureAuthority(
        closureAuthorization(), w->scope().installationNo(), closureAllocations()));
  }
  PosApiClient client() { return closureClient(service.baseUrl(), service.caCertificate()); }
  std::unique_ptr<OfflineBusinessClosureCoordinator> coordinator() {
    return closureCoordinator(*w, client(), &checks);
  }

  PosServiceDouble service;
  std::unique_ptr<ClosureWorld> w;
  ClosureChecks checks;
};

TEST_F(OfflineBusinessClosure, SealsThenReturnsFromTheStoredSealAndKeepsEachReceipt) {
  std::optional<OfflineBusinessSealReceipt> returned;
  ASSERT_EQ(
      closureOutcome(coordinator()->closeOriginalAuthority(closureAuthorization()), &returned),
      QStringLiteral("ok"));
  EXPECT_EQ(checks.guards, 4);  // before and after each request

  // Each body is the stored seal's, each key on the one fingerprint of the seal.
  const QString sealText = w->column("business_seal_json");
  const nlohmann::ordered_json seal = nlohmann::ordered_json::parse(sealText.toStdString());
  // The empty journal that ClosureWorld set up, seen in the seal: no operation and no fiscal hash.
  EXPECT_EQ(seal.at("final_operation_sequence"), 0);
  EXPECT_EQ(seal.at("final_fiscal_hash"), "");
  const QList<PosDoubleRequest> sealed = service.requestsTo(closurePath("/seal"));
  const QList<PosDoubleRequest> returns = service.requestsTo(closurePath("/return-inventory"));
  ASSERT_EQ(sealed.size(), 1);
  ASSERT_EQ(returns.size(), 1);
  // Compared byte for byte: the request carries the stored text itself and not a new rendering of
  // its values.
  EXPECT_EQ(sealed.front().body, sealText.toUtf8());
  // The return sends just these two members in this order, the installation generation and the
  // hash of the operations as the stored seal has it.
  EXPECT_EQ(returns.front().body,
            QByteArray(R"({"installation_generation":")") +
                w->scope().installationGeneration().toUtf8() + R"(","operations_sha256":")" +
                QByteArray::fromStdString(seal.at("operations_sha256").get<std::string>()) + "\"}");
  const QString sealKey = QString::fromUtf8(sealed.front().header("Idempotency-Key"));
  const QString returnKey = QString::fromUtf8(returns.front().header("Idempotency-Key"));
  ASSERT_TRUE(sealKey.startsWith(QStringLiteral("business-seal-v1:")));
  ASSERT_TRUE(returnKey.startsWith(QStringLiteral("inventory-return-v1:")));
  // "business-seal-v1:" is 17 characters long and "inventory-return-v1:" is 20, so both calls cut
  // off the prefix and compare the same 64 characters. The prefix keeps the two requests apart
  // under the one fingerprint.
  EXPECT_EQ(sealKey.mid(17), returnKey.mid(20));
  EXPECT_EQ(sealKey.size(), 17 + 64);

  // Both receipts as the service made them, kept once; the return answered.
  EXPECT_EQ(w->column("business_seal_receipt_json"), closureKept(service, false));
  EXPECT_EQ(w->column("inventory_return_receipt_json"), closureKept(service, true));
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->receiptText(), closureKept(service, true));
  const nlohmann::ordered_json values = returned->values();
  EXPECT_EQ(values.at("allocations").size(), 2u);
  EXPECT_EQ(values.at("allocations").at(0).at("allocation_no"), kStockA);
  // The full 50 granted come back, since nothing was drawn from allocation A.
  EXPECT_EQ(values.at("allocations").at(0).at("returned_quantity"), kClosureStock);

  // Closed: a new closure only reads back what is kept.
  const int requests = service.requests().size();
  std::optional<OfflineBusinessSealReceipt> again;
  EXPECT_EQ(closureOutcome(coordinator()->closeOriginalAuthority(closureAuthorization()), &again),
            QStringLiteral("ok"));
  EXPECT_EQ(service.requests().size(), requests);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->receiptText(), returned->receiptText());

  // The service seals once: its head again answers that seal, another head is refused.
  const PosApiClient c = client();
  // Calls the service directly under another key, past the coordinator: what counts for the
  // service is the head that was sealed, not the key.
  const nlohmann::ordered_json same =
      awaitTask(c.sealOriginalOfflineAuthority(closureAuthorization(), seal, "another-seal-key"));
  EXPECT_EQ(QString::fromStdString(posCompactJson(same)),
            QString::fromUtf8(service.fiscalClosureReceiptJson(closureAuthorization(), false)));
  nlohmann::ordered_json other = seal;
  // Differs from the sealed head only in the final sequence, 1 in place of 0, which is enough for
  // the conflict.
  other["final_operation_sequence"] = 1;
  const PosApiException refused = apiFailure(
      [&] { return c.sealOriginalOfflineAuthority(closureAuthorization(), other, "other-head"); });
  EXPECT_EQ(refused.statusCode(), 409);
  EXPECT_EQ(refused.code(), QStringLiteral("OFFLINE_AUTHORIZATION_SEALED"));
}

// A failed request, or an answer the decoder or the repository refuses, keeps nothing; the next
// closure sends what is still missing under the same key and body. A lost answer is the
// service's replay then; a refused one comes back the same and is refused again.
TEST(OfflineBusinessClosureResume, ResumesAtTheFirstReceiptNotKept) {
  struct Case {
    const char* name;
    const char* failedPath;  // the request that fails
    TestFunction<void(PosServiceDouble&)> fault;
    QString failure;
    // When false, the second closure meets the same failure as the first and the checks below
    // expect no progress.
    bool resumes = true;  // the next closure completes
  };
  const auto unavailable = [](const char* path) {
    return [path](PosServiceDouble& s) {
      s.scriptFault("POST", closurePath(path),
                    PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
    };
  };
  const Case cases[] = {
      {"the seal answered 503", "/seal", unavailable("/seal"),
       QStringLiteral("api DEPENDENCY_UNAVAILABLE 503")},
      {"the seal's answer lost", "/seal",
       [](PosServiceDouble& s) {
         // The service does seal here and only its answer is lost, so the client sees a network
         // error with status 0 while the authority is in fact sealed.
         s.scriptFault("POST", closurePath("/seal"), PosDoubleFault::dropAfterActing());
       },
       QStringLiteral("api NETWORK_ERROR 0")},
      {"the return answered 503", "/return-inventory", unavailable("/return-inventory"),
       QStringLiteral("api DEPENDENCY_UNAVAILABLE 503")},
      {"a seal receipt the decoder refuses", "/seal",
       [](PosServiceDouble& s) {
         PosDoubleAnswerScript script;
         // Looks like a receipt by its version and status but has none of the other members, so
         // the decoder refuses it and nothing is kept.
         script.body = QByteArray(R"({"version":1,"status":"sealed"})");
         script.times = 1;
         s.scriptAnswer("POST", closurePath("/seal"), script);
       },
       QStringLiteral("PosFormatError: Invalid original business seal receipt"), false},
      {"a return of other quantities", "/return-inventory",
       [](PosServiceDouble& s) {
         // Replaces the authority set up for the case with one where the service counts 1 unit of
         // A as consumed. The seal still succeeds; the return is refused because locally nothing
         // was used.
         s.setFiscalClosureAuthority(closureAuthorization(),
                                     closureScope(s.baseUrl()).installationNo(),
                                     closureAllocations(1));
       },
       QStringLiteral("PosStateError: Returned original inventory quantities differ"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    ClosureWorld world(service.baseUrl());
    ASSERT_TRUE(service.setFiscalClosureAuthority(
        closureAuthorization(), world.scope().installationNo(), closureAllocations()));
    // Has to follow the setup of the authority, since the last case overwrites that setup.
    c.fault(service);
    ClosureChecks checks;
    const PosApiClient sender = closureClient(service.baseUrl(), service.caCertificate());
    const bool sealFailed = QLatin1String(c.failedPath) == QLatin1String("/seal");
    // Run 0 meets the fault and run 1 tries again. Each has a new coordinator, so what the second
    // one knows comes from the database and not from memory.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(closureOutcome(closureCoordinator(world, sender, &checks)
                                   ->closeOriginalAuthority(closureAuthorization())),
                run == 0 || !c.resumes ? c.failure : QStringLiteral("ok"));
      const bool closed = run == 1 && c.resumes;
      // The seal's receipt is missing only as long as the seal itself is what failed. If the
      // return failed, it was kept in run 0 and stays there.
      EXPECT_EQ(world.column("business_seal_receipt_json") == QLatin1String("null"),
                sealFailed && !closed);
      EXPECT_EQ(world.column("inventory_return_receipt_json") == QLatin1String("null"), !closed);
    }
    const QList<PosDoubleRequest> seals = service.requestsTo(closurePath("/seal"));
    const QList<PosDoubleRequest> returns = service.requestsTo(closurePath("/return-inventory"));
    // A failed seal is sent twice, and the return then once if the second run gets through and not
    // at all otherwise. A failed return is sent twice, after a single seal.
    EXPECT_EQ(seals.size(), sealFailed ? 2 : 1);
    EXPECT_EQ(returns.size(), sealFailed ? (c.resumes ? 1 : 0) : 2);
    // front() is used only inside the inner loop, so a list with no requests is passed over
    // without touching it.
    for (const QList<PosDoubleRequest>* sent : {&seals, &returns}) {
      for (const PosDoubleRequest& request : *sent) {
        EXPECT_EQ(request.header("Idempotency-Key"), sent->front().header("Idempotency-Key"));
        EXPECT_EQ(request.body, sent->front().body);
      }
    }
    // Up to two seal requests arrive, yet the service acts on one at the most; the repeated key is
    // what ties them together.
    EXPECT_LE(service.actedCount(closurePath("/seal")), 1);
    if (c.resumes) {
      EXPECT_EQ(world.column("inventory_return_receipt_json"), closureKept(service, true));
    }
  }
}

TEST_F(OfflineBusinessClosure, OneClosureInFlightIsSharedByItsCallers) {
  // Keeps the first closure waiting in its seal request, so that the calls below are sure to
  // arrive while it is in flight.
  service.scriptFault("POST", closurePath("/seal"), PosDoubleFault::hold());
  const auto coordinating = coordinator();
  QCoro::Task<OfflineBusinessSealReceipt> first =
      coordinating->closeOriginalAuthority(closureAuthorization());
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 10000));
  // Joins the closure already running for this authorization instead of starting its own; the
  // single request of each kind counted below shows it.
  QCoro::Task<OfflineBusinessSealReceipt> second =
      coordinating->closeOriginalAuthority(closureAuthorization());
  // Only callers with the same authorization share a closure. Another authorization is refused at
  // once and not queued behind it.
  EXPECT_EQ(closureOutcome(
                coordinating->closeOriginalAuthority(QString::fromStdString(kOlderAuthorization))),
            QStringLiteral("PosStateError: Another original authority closure is in flight"));
  service.releaseHeld();
  std::optional<OfflineBusinessSealReceipt> one;
  std::optional<OfflineBusinessSealReceipt> other;
  EXPECT_EQ(closureOutcome(std::move(first), &one), QStringLiteral("ok"));
  EXPECT_EQ(closureOutcome(std::move(second), &other), QStringLiteral("ok"));
  ASSERT_TRUE(one && other);
  EXPECT_EQ(one->receiptText(), other->receiptText());
  EXPECT_EQ(service.requestsTo(closurePath("/seal")).size(), 1);
  EXPECT_EQ(service.requestsTo(closurePath("/return-inventory")).size(), 1);
  // Once it ended, another authorization starts a closure of its own (this one has no request).
  EXPECT_EQ(closureOutcome(
                coordinating->closeOriginalAuthority(QString::fromStdString(kOlderAuthorization))),
            QStringLiteral("PosStateError: Original business authority archive requires recovery"));
}

TEST_F(OfflineBusinessClosure, SendsNothingOffItsPairingOrBesideASealThatNoLongerRestores) {
  struct Case {
    const char* name;
    TestFunction<std::unique_ptr<OfflineBusinessClosureCoordinator>(OfflineBusinessClosure&)> make;
    QString failure;
    bool sealStored = false;  // the seal was prepared before the failure
  };
  const auto withClient = [](TestFunction<PosApiClient(OfflineBusinessClosure&)> build,
                             qint64 terminalNo = PosServiceDouble::kTerminalId) {
    // Captured by value, because the returned function is called long after the parameters have
    // gone.
    return [build, terminalNo](OfflineBusinessClosure& f) {
      return closureCoordinator(*f.w, build(f), &f.checks, terminalNo);
    };
  };
  const auto at = [](const QString& suffix) {
    return [suffix](OfflineBusinessClosure& f) {
      return closureClient(f.service.baseUrl() + suffix, f.service.caCertificate());
    };
  };
  const Case cases[] = {
      {"a base URL with a path", withClient(at(QStringLiteral("/api"))), kClosurePairing},
      {"a base URL with a query", withClient(at(QStringLiteral("/?branch=2"))), kClosurePairing},
      {"another terminal id", withClient([](OfflineBusinessClosure& f) {
         return closureClient(f.service.baseUrl(), f.service.caCertificate(), QStringLiteral("8"));
       }),
       kClosurePairing},
      {"a terminal number of 0", withClient(at(QString()), 0), kClosurePairing},
      {"no staff session", withClient([](OfflineBusinessClosure& f) {
         return closureClient(f.service.baseUrl(), f.service.caCertificate(),
                              QString::number(PosServiceDouble::kTerminalId), QString());
       }),
       kClosurePairing},
      {"another origin", withClient([](OfflineBusinessClosure& f) {
         // The same port under another host name: the origin has to match the one in the scope,
         // and reaching the same service is not enough.
         return closureClient(QStringLiteral("https://localhost:%1").arg(f.service.port()),
                              f.service.caCertificate());
       }),
       kClosurePairing},
      {"a session no longer current",
       [](OfflineBusinessClosure& f) {
         f.checks.current = false;
         return f.coordinator();
       },
       kClosurePairing},
      {"a guard that refuses",
       [](OfflineBusinessClosure& f) {
         // The guard is asked after the seal has been prepared and before the first request. The
         // stored seal therefore remains, but nothing is sent.
         f.checks.guardRefusal = QStringLiteral("Original handover current authority changed");
         return f.coordinator();
       },
       QStringLiteral("PosStateError: Original handover current authority changed"), true},
      {"a stored seal out of canonical form",
       [](OfflineBusinessClosure& f) {
         // Prepares a valid seal first, then stores the same values with one key moved to the
         // front. The values still agree, but the text is no longer the one that was sealed, and
         // the body to be sent is that text.
         const OfflineBusinessSealCommand seal =
             awaitTask(f.w->repository->businessSeal().prepareBusinessSeal(f.w->scope(),
                                                                           closureAuthorization()));
         f.w->world().sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                            "business_seal_json = ? WHERE authorization_no = ?"),
             {textWithKeyFirst(seal.values(), "operations_sha256"), closureAuthorization()});
         return f.coordinator();
       },
       QStringLiteral("PosFormatError: Original business seal was changed"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world and new checks for each case, so that a seal or a refusal does not carry over.
    // The service double stays the same, which is why its list of requests is cleared.
    w = std::make_unique<ClosureWorld>(service.baseUrl());
    checks = ClosureChecks{};
    service.clearRequests();
    const auto coordinating = c.make(*this);
    EXPECT_EQ(closureOutcome(coordinating->closeOriginalAuthority(closureAuthorization())),
              c.failure);
    EXPECT_TRUE(service.requests().isEmpty());
    // Tells the two kinds of failure apart: a wrong pairing is refused before a seal is written,
    // the last two cases fail with one already stored.
    EXPECT_EQ(w->column("business_seal_json") != QLatin1String("null"), c.sealStored);
    EXPECT_EQ(w->column("business_seal_receipt_json"), QStringLiteral("null"));
  }
}

// The child: tells the parent where its file is, then closes; the parent's double seals and
// loses the answer, and the parent kills the child wherever it then stands.
TEST(OfflineBusinessClosureKill, DISABLED_ChildClosesUntilKilled) {
  // Set by the parent when it starts this test in a process of its own; without it there is no
  // service to close against and the test fails here.
  const QString origin = qEnvironmentVariable(kClosureKillOrigin);
  ASSERT_FALSE(origin.isEmpty());
  const QSslCertificate ca(qgetenv(kClosureKillCa));
  ASSERT_FALSE(ca.isNull());
  ClosureWorld w(origin);
  // Asks SQLite for the path of the main database. It is reported before the closure starts,
  // because the parent may kill this process at any moment after the seal request.
  reportFiscalKillFile(
      w.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'")));
  ClosureChecks checks;
  const QString outcome = closureOutcome(closureCoordinator(w, closureClient(origin, ca), &checks)
                                             ->closeOriginalAuthority(closureAuthorization()));
  // If the closure ends before the kill arrives, the process waits here with its outcome and does
  // not leave the test, so the parent still finds something to kill.
  blockAtCrashPoint("closure-ended", outcome);
}

TEST(OfflineBusinessClosureKill, AKilledClosureResendsTheSealOnceAndReturns) {
  // Both seal at the service and give no answer. With the first the child sees the connection drop
  // and its closure fails; with the second it is still waiting when it is killed.
  const PosDoubleFault faults[] = {PosDoubleFault::dropAfterActing(),
                                   PosDoubleFault::actThenStall()};
  for (const PosDoubleFault& fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault.kind));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    const QString origin = service.baseUrl();
    // The parent has no world yet, so it takes the installation number from a scope built for the
    // same origin, as the child will do.
    ASSERT_TRUE(service.setFiscalClosureAuthority(
        closureAuthorization(), closureScope(origin).installationNo(), closureAllocations()));
    const QString sealPath = closurePath("/seal");
    service.scriptFault("POST", sealPath, fault);

    // The pattern selects the disabled test of this suite. A second disabled test added here would
    // be run by it as well.
    const FiscalKilledChild killed =
        killFiscalChild(QStringLiteral("OfflineBusinessClosureKill.DISABLED_*"), folder.path(),
                        {{QString::fromLatin1(kClosureKillOrigin), origin},
                         {QString::fromLatin1(kClosureKillCa),
                          QString::fromLatin1(service.caCertificate().toPem())}},
                        [&] { return service.actedCount(sealPath) == 1; });
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    // Uses the origin the child used, since the scope contains it and the adopted file was written
    // under that scope.
    ClosureWorld restarted(origin);
    restarted.adopt(killed.file);
    const QString sealText = restarted.column("business_seal_json");
    // The seal is written to the database before it is sent, which is what lets a new process send
    // the very same body.
    ASSERT_NE(sealText, QStringLiteral("null"));
    EXPECT_EQ(restarted.column("business_seal_receipt_json"), QStringLiteral("null"));

    ClosureChecks checks;
    std::optional<OfflineBusinessSealReceipt> returned;
    EXPECT_EQ(closureOutcome(closureCoordinator(
                                 restarted, closureClient(origin, service.caCertificate()), &checks)
                                 ->closeOriginalAuthority(closureAuthorization()),
                             &returned),
              QStringLiteral("ok"));
    const QList<PosDoubleRequest> seals = service.requestsTo(sealPath);
    // The first request came from the killed child and the second from the new process, both to
    // the one double that outlived the child.
    ASSERT_EQ(seals.size(), 2);
    EXPECT_EQ(seals.at(1).header("Idempotency-Key"), seals.at(0).header("Idempotency-Key"));
    EXPECT_EQ(seals.at(1).body, seals.at(0).body);
    EXPECT_EQ(seals.at(1).body, sealText.toUtf8());
    // Two requests, one sealing: the second was answered from what the service had kept for the
    // first.
    EXPECT_EQ(service.actedCount(sealPath), 1);
    EXPECT_EQ(service.actedCount(closurePath("/return-inventory")), 1);
    EXPECT_EQ(restarted.column("business_seal_receipt_json"), closureKept(service, false));
    ASSERT_TRUE(returned);
    EXPECT_EQ(restarted.column("inventory_return_receipt_json"), returned->receiptText());
    EXPECT_EQ(returned->receiptText(), closureKept(service, true));
  }
}

}  // namespace
}  // namespace pos::test
