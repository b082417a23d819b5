// Hand-run timings of an offline fiscal day through the runtime's own acts over a real file (the
// history filled by tests/support/original_business/original_day_fill.h, nothing written beside
// the acts): first the fresh day, 600 orders (every tenth discounted, every fifth partly refunded
// with its cash handed out and confirmed), with the fiscal core double answering at once and
// after 1 ms a call, the time and core calls per order at the day's start and end and the shift's
// close; then each act of a day (a cash sale, a refund quote, a refund, its delivery's start and
// confirm, an advance, a local invoice replacement, a workspace page and refresh, a supervisor's
// confirmation of a delivery left unknown and the carrier of its refund, the seal's
// reconciliation, the shift's close, a cloud invoice replacement (an F2 the service issued,
// replaced by an F3 of the terminal: the service's claim on it qualified untimed, then prepared
// and issued through the runtime's workflow as the workspace's dialog does, each call on a claim
// of its own, after the day's last cash delivery) and the seal after its reconciliation, the
// hand-over's local part, with the reconciliation's share, its first call after the start's
// walk), its first call after a start and a later one (the start's walks of the runtimes they use
// waited out before the first calls, and what the first calls' starts doubted walked again untimed
// before the later ones), after the fresh day's orders and after a history of at least the rows
// given as the first argument (10^4 unless given; the second gives the fresh day's orders): two
// employees, a working day's grant each 2,000 rows in turn, advances settled finally and some
// refunded, each working day handed over to the double and released before the next grant
// (tests/support/original_business/day_handovers.h). Each act on the history beside its fresh day's
// figure (goal: within 1.5x; the shift's close under 10 s at 10^5), a costly one with the
// operations most of its core calls went to. The scope names the service double over TLS: the
// advances ask it for their protocol, the supervisor's authorization is signed there and the
// carrier sends there, and it issued the cloud originals and qualifies their claims on its own
// clock: the fill starts its days behind the wall clock, the terminal's clock is brought past the
// service's once a claim is qualified. With QUORVANE_PERF_CONTROL, perf samples the history's acts
// alone (bench/bench_stats.h); with QUORVANE_PERF_ACT naming an act too, that act's later call
// alone (on the fresh day's instead with QUORVANE_PERF_FRESH; its first after the start's walk with
// QUORVANE_PERF_WALKED). With QUORVANE_SQL_PROFILE, each later call's statements, their own time
// and the pages its connection read from the file; with QUORVANE_HEAP_BALLAST_MB, the fresh day
// beside a heap of that size.
#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "bench/bench_stats.h"
#include "bench/bench_write_watch.h"
#include "bench/business_journal_fill.h"
#include "bench/own_refunds_workspace.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/business/domain/cloud_replacement_fixtures.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/original_business/day_handovers.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

// An act's first call after a start apart proves the whole history: over 10^5 rows that takes
// minutes, past the tests' bound.
constexpr int kActWaitMs = 3600000;
template <typename T>
T awaitAct(QCoro::Task<T> task) {
  return pos::test::awaitTaskWithin(std::move(task), kActWaitMs);
}

using namespace pos;
using namespace pos::test;

qint64 journalRows(BusinessJournalFixture& f) { return pos::bench::businessJournalRows(f); }

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// What the allocator holds: a long history's acts pay for a large, fragmented heap in malloc.
void printHeap(const char* when) {
  const struct mallinfo2 heap = mallinfo2();
  std::printf("  the heap %s: %zu MB in use, %zu MB free in the allocator, %zu MB mapped apart\n",
              when, heap.uordblks >> 20, heap.fordblks >> 20, heap.hblkhd >> 20);
}

using Timed = pos::bench::CoreFigure;

// One call of `act` with the core answering `delay` late, timed with its core calls.
Timed timeAct(BusinessJournalFixture& f, std::chrono::milliseconds delay,
              const std::function<void()>& act) {
  return pos::bench::timedCoreCall(*f.world().core, delay, act);
}

// One order of the day: created, every tenth discounted, paid in cash, every fifth refunded.
void sellOne(OriginalDayFill& day, int n) {
  OriginalBusinessOrderView view = day.order(n, 2);
  if (n % 10 == 0) view = day.discount(view, 100);
  DayFillSale sale = day.payInCash(view);
  if (n % 5 == 0) day.refundOneUnit(sale);
}

struct DayFigures {
  double startMillis = 0;  // median of the first 50 orders
  double endMillis = 0;    // median of the last 50
  double startCalls = 0;
  double endCalls = 0;
  double closeMillis = 0;
};

struct ActFigure;
using DayActs = std::vector<ActFigure>;
DayActs timeDayActs(DayJournal& journal, OriginalDayFill& day, int& n, bool sampled = false);
void printActs(const DayActs& acts, const DayActs* fresh, qint64 rows);

// With `acts`, the day's acts are timed after its close, in a new shift.
DayFigures freshDay(std::chrono::milliseconds delay, int orders, DayActs* acts = nullptr);
// One act of the day timed twice: its first call after a start, and a later one; some a third
// time, first after a start whose walk has ended.
struct ActFigure {
  std::string what;
  Timed first;
  Timed later;
  std::optional<Timed> walked;
  QString outcome = QStringLiteral("ok");
  // The share of each call a part of the act took (the seal's reconciliation), when measured.
  std::optional<double> firstShare;
  std::optional<double> laterShare;
  // The operations that took most of each call's core calls.
  std::string firstOps;
  std::string laterOps;
  std::string walkedOps;
  // The start's walk a call after one waited for, and where its core calls went.
  std::optional<Timed> startWalk;
  std::string startWalkOps;
  // With QUORVANE_SQL_PROFILE: the later call's statements, its page cache misses and its
  // costliest statements; the first call's too when it comes after the start's walk.
  std::string laterSql;
  std::string firstSql;
};

// "op count, ..." of the three operations called most since the `before`-th call.
std::string busiestOperations(const FiscalCoreDouble& core, size_t before) {
  std::map<QString, int> byOp;
  for (size_t i = before; i < core.calls().size(); ++i)
    ++byOp[fiscalCoreOpName(core.calls()[i].op)];
  std::vector<std::pair<int, QString>> counted;
  for (const auto& [op, count] : byOp) counted.emplace_back(count, op);
  std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a > b; });
  std::string text;
  for (size_t i = 0; i < std::min<size_t>(3, counted.size()); ++i) {
    if (!text.empty()) text += ", ";
    text += counted[i].second.toStdString() + " " + std::to_string(counted[i].first);
  }
  return text;
}

// A day's journal at the service double; the run ends where the double cannot take it.
struct ReadyJournal : DayJournal {
  ReadyJournal() {
    if (ready) return;
    std::printf("the service double does not listen or refuses the installation\n");
    std::exit(1);
  }
};

// The terminal's clock brought a second past the service's when it is behind it.
void reachServiceTime(DayJournal& journal, OriginalDayFill& day) {
  const qint64 behind = QDateTime::currentMSecsSinceEpoch() - day.trustedMillis();
  if (behind >= 0) journal.world().core->clock().advance(behind + 1000);
}

// The manager M001 signed in at the double's terminal beside the cashier: the recovery runtime
// of a supervisor's reconciliation of unknown cash deliveries, over the day's own file.
struct DaySupervisor {
  DaySupervisor(DayJournal& journal, OriginalDayFill& day) : journal(journal), day(day) {
    journal.service.confirmCashRecoveryAtServiceTime(true);
    as([&] {
      FiscalCoreDouble& core = *journal.world().core;
      // A reconciliation's four permissions and a transfer's two.
      const std::function<bool(const QString&)> held = [](const QString& permission) {
        static const QSet<QString> permissions{
            QStringLiteral("order.read"),          QStringLiteral("cashier.shift.read"),
            QStringLiteral("payment.refund"),      QStringLiteral("pos.approval.approve"),
            QStringLiteral("offline_sync.upload"), QStringLiteral("bill.checkout")};
        return permissions.contains(permission);
      };
      OriginalCashDeliveryRecoveryParts parts{
          managerClient(),
          day.factory().pairing(),
          day.factory().identities,
          journal.world().database,
          QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
          std::shared_ptr<FiscalCoreService>(journal.world().core),
          std::shared_ptr<FiscalClock>(journal.world().core, &core.clock()),
          [] { return true; },
          FiscalConsumerImplementation::defaultImplementation(),
          held,
          std::make_shared<LocalBusinessRepository>(journal.business()),
          nullptr,
          carrier(held),
          nullptr};
      runtime = std::make_shared<OriginalCashDeliveryRecoveryRuntime>(std::move(parts));
    });
  }

  // The carrier of a colleague's refund the manager reconciled, to the double's terminal.
  std::shared_ptr<OriginalCashRefundCarrierCoordinator> carrier(
      const std::function<bool(const QString&)>& held) {
    OriginalCashRefundCarrierParts parts{QStringLiteral("1.0.0"),
                                         managerClient(),
                                         day.factory().pairing(),
                                         held,
                                         day.factory().identities,
                                         [] { return true; },
                                         std::shared_ptr<FiscalCoreService>(journal.world().core),
                                         journal.business(),
                                         kRuntimeRestaurantId,
                                         PosServiceDouble::kTerminalId,
                                         journal.scope()};
    return std::make_shared<OriginalCashRefundCarrierCoordinator>(std::move(parts));
  }
  PosApiClient managerClient() const {
    return pairedTlsClient(journal.service.baseUrl(), journal.service.caCertificate(),
                           PosServiceDouble::kManagerSessionToken);
  }

  // `step` with the repositories reading as the manager, then as the cashier again.
  void as(const std::function<void()>& step) {
    journal.world().staffReader = [] {
      return QString::fromLatin1(PosServiceDouble::kManagerStaffNo);
    };
    const QString cashier = day.factory().session.staffNo();
    try {
      step();
    } catch (...) {
      journal.world().staffReader = [cashier] { return cashier; };
      throw;
    }
    journal.world().staffReader = [cashier] { return cashier; };
  }

  // A usable authorization held, taken at the service when none is.
  void authorize() {
    as([&] {
      if (!awaitAct(runtime->authorizationStatus()).usable()) awaitAct(runtime->authorize());
    });
  }
  // The unknown delivery of the refund, as the supervisor's list shows it, closed as handed over.
  // A decision is timed by the authorization's instant and the terminal's monotonic clock since,
  // while the delivery's steps are stamped on the wall clock: a terminal's clock runs with it, the
  // double's only with the taps, so it is first moved by the real time passed since the last call.
  void confirm(const QString& refundKey) {
    const auto now = std::chrono::steady_clock::now();
    if (paced)
      journal.world().core->clock().advance(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *paced).count());
    paced = now;
    as([&] {
      const OriginalCashDeliveryView shown = awaitAct(runtime->read(refundKey));
      awaitAct(runtime->confirm(shown, QStringLiteral("supervise-") + refundKey,
                                QStringLiteral("Cash handed over at the counter")));
    });
  }
  // The refund whose delivery the supervisor confirmed, carried to the service; its wait for an
  // earlier refund without its final receipt is the act's refusal.
  void carry(const QString& refundKey) {
    as([&] {
      const OriginalCashDeliveryView shown = awaitAct(runtime->read(refundKey));
      try {
        awaitAct(runtime->syncOriginalRefund(shown));
      } catch (const OriginalCashRefundDependenciesPending& waiting) {
        throw PosStateError(QString::fromUtf8(waiting.what()));
      }
    });
  }

  DayJournal& journal;
  OriginalDayFill& day;
  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> runtime;
  std::optional<std::chrono::steady_clock::time_point> paced;
};

// The cashier's replacement of F2 invoices the service issued, through the runtime's own workflow
// as the workspace's dialog calls it; the terminal's clock is brought a second past the
// service's once a claim is qualified, when it is behind.
struct DayCloudReplacement {
  DayCloudReplacement(DayJournal& journal, OriginalDayFill& day,
                      const std::shared_ptr<OriginalBusinessRuntime>& runtime)
      : journal(journal),
        day(day),
        workflow(runtime->cloudInvoiceReplacementWorkflow(
            std::make_shared<const PosApiClient>(day.client()), QStringLiteral("1.0.0"))) {}

  // The `n`-th original the service issued under the grant's own issuer and system, claimed
  // for the fixture's recipient and qualified at the service.
  void qualify(int n) {
    if (workflow->staffNo() != QLatin1String(PosServiceDouble::kStaffNo)) {
      throw PosStateError(QStringLiteral("A claim names the service session's employee ") +
                          QLatin1String(PosServiceDouble::kStaffNo) +
                          QStringLiteral(", not the terminal's ") + workflow->staffNo());
    }
    documentNo = QString::fromStdString(dayFillNumbered("01JAQZ0000000000000000F2", n));
    const FiscalTestGrant& facts = journal.world().facts;
    Json original = replacementRequestFixture();
    original.erase("version");
    original.erase("recipient");
    Json& document = original["original_document"];
    document["fiscal_document_no"] = documentNo.toStdString();
    document["document_number_text"] = dayFillNumbered("T1-2027-", n);
    document["fiscal_record_hash"] =
        QCryptographicHash::hash(documentNo.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .toUpper()
            .toStdString();
    document["issuer_legal_name_snapshot"] = facts.issuerLegalName;
    document["issuer_tax_identifier_snapshot"] =
        journal.scope().issuerTaxIdentifier().toStdString();
    document["system_identity"] = {
        {"producer_tax_identifier", facts.systemIdentity.at("producer_tax_identifier")},
        {"system_id", facts.systemIdentity.at("system_id")}};
    original["original_invoice"]["issuer_address_snapshot"] = facts.issuerAddressSnapshot;
    if (!journal.service.addCloudInvoiceOriginal(
            documentNo, QByteArray::fromStdString(posCompactJson(original)))) {
      throw PosStateError(QStringLiteral("The service double refuses the cloud original"));
    }
    const LocalFiscalScope& scope = workflow->scope();
    Json body = cloudSourceBody();
    body["installation_no"] = scope.installationNo().toStdString();
    body["installation_generation"] = scope.installationGeneration().toStdString();
    const CloudInvoiceReplacementSourceRequest request =
        CloudInvoiceReplacementSourceRequest::fromBody(
            body, documentNo, scope, createPosIdempotencyKey(QStringLiteral("cloud-f3-source")),
            workflow->staffNo());
    serverKey = request.serverCommandKey();
    digest = request.requestDigest();
    awaitAct(workflow->prepare(request, QDateTime::currentMSecsSinceEpoch()));
    const CloudInvoiceReplacementApplication qualified =
        awaitAct(workflow->qualify(documentNo, serverKey, digest));
    if (qualified.source.receipt() == std::nullopt ||
        qualified.source.receipt()->state() != u"qualified") {
      throw PosStateError(QStringLiteral("The service did not qualify the cloud claim"));
    }
    reachServiceTime(journal, day);
  }

  // The act: the qualified claim frozen as the local command, then its F3 issued.
  void replace() {
    day.tick();
    const CloudInvoiceReplacementApplication prepared =
        awaitAct(workflow->prepareIssuance(documentNo, serverKey, digest));
    if (!prepared.command) throw PosStateError(QStringLiteral("No prepared cloud command"));
    day.tick();
    const CloudInvoiceReplacementApplication issued = awaitAct(
        workflow->issue(documentNo, serverKey, digest, prepared.command->requestFingerprint()));
    if (!issued.issued()) throw PosStateError(QStringLiteral("The cloud F3 was not issued"));
  }

  DayJournal& journal;
  OriginalDayFill& day;
  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow;
  QString documentNo;
  QString serverKey;
  QString digest;
};

// What a start leaves a connection (another connection's commit), made once no read of the
// workspace in flight holds the file: the event loop runs between tries.
void startApart(BusinessJournalFixture& f) {
  for (;;) {
    try {
      pos::bench::anotherConnectionCommit(f);
      return;
    } catch (const PosSqliteError&) {
      pos::test::waitUntil([] { return false; }, 5);
    }
  }
}

// One read of the service through the day's client, untimed: a walk over a long history outlasts
// the client's idle connection, and the act after it would be timed with a new TLS handshake the
// fresh day's does not make. A cashier's later call comes on the connection the last one used.
void warmClient(OriginalDayFill& day, const LocalFiscalScope& scope) {
  repositoryOutcome([&] {
    awaitTaskWithin(
        day.client().getOriginalCashPrepaymentServerProtocol(scope.installationGeneration()),
        kActWaitMs);
  });
}

// Waits out the history walks the runtimes just made started: an act's first call is then the
// first after a start apart, and no later one shares the database with a start's walk. The
// walks are over once the core is quiet for a second and a walk of our own proves no more than
// the one before it: a selection of three refunds or fewer (the open shift's) is proven again on
// every check, so a walk never comes to nothing then.
void settleStartWalks(DayJournal& journal) {
  const FiscalCoreDouble& core = *journal.world().core;
  LocalBusinessRepository business = journal.business();
  std::optional<size_t> previous;
  for (int walks = 1;; ++walks) {
    for (size_t seen = SIZE_MAX; seen != core.calls().size();) {
      seen = core.calls().size();
      pos::test::waitUntil([] { return false; }, 1000);
    }
    const size_t before = core.calls().size();
    awaitTaskWithin(walkOriginalBusinessHistory(business, journal.scope()), 3600000);
    const size_t calls = core.calls().size() - before;
    if (calls <= 2 || calls == previous) {
      std::printf(
          "  the start's walks settled after %d walks of our own, the last with %zu core "
          "calls (%s)\n",
          walks, calls, busiestOperations(core, before).c_str());
      return;
    }
    previous = calls;
  }
}

// "ok", or what the act refused with; a refused act is timed to its refusal.
Timed timeOutcome(BusinessJournalFixture& f, const std::function<void()>& act, QString& outcome) {
  return timeAct(f, std::chrono::milliseconds(0),
                 [&] { outcome = repositoryOutcome([&] { act(); }); });
}

// Each act of a day through the runtime, the workspace's controller and the seal's readers, on
// what the journal holds: first after a start, then again. The shift is open; it ends closed and
// the authorization sealed. With `sampled` and QUORVANE_PERF_ACT naming an act, perf samples
// that act's later call alone. With QUORVANE_SQL_PROFILE, each later call's statements are
// timed, with the pages the connection read from the file.
DayActs timeDayActs(DayJournal& journal, OriginalDayFill& day, int& n, bool sampled) {
  const char* sampledAct = sampled ? std::getenv("QUORVANE_PERF_ACT") : nullptr;
  const int sampledCall = std::getenv("QUORVANE_PERF_WALKED") != nullptr ? 2 : 1;
  std::optional<pos::bench::WriteWatch> statements;
  if (std::getenv("QUORVANE_SQL_PROFILE")) statements.emplace(journal);
  DayActs acts;
  const auto act = [&](const char* what) -> ActFigure& {
    for (ActFigure& a : acts)
      if (a.what == what) return a;
    acts.emplace_back().what = what;
    return acts.back();
  };
  // `i` 0: the first call after a start apart; 1: a later one; 2: the first after a start apart
  // whose walk has ended.
  // `walkedFirst`: the first call too comes after the start's walk, as an act a day holds only
  // once does in a terminal started that morning.
  const auto timed = [&](int i, const char* what, const std::function<void()>& call,
                         bool walkedFirst = false) {
    ActFigure& figure = act(what);
    QString outcome;
    if (i != 1) startApart(journal);
    if (i == 2 || (i == 0 && walkedFirst)) {
      // The walks a runtime starts, the chain's first, over a repository whose seal reads
      // through the product's readers as the runtime's does.
      const std::unique_ptr<SqlLocalFiscalRepository> sealing = originalSealRepository(journal);
      LocalBusinessRepository business(*sealing, journal.world().database);
      const FiscalCoreDouble& core = *journal.world().core;
      const size_t before = core.calls().size();
      const auto start = std::chrono::steady_clock::now();
      business.fiscal().chain().startChainWalk(journal.scope());
      awaitTaskWithin(walkOriginalBusinessHistory(business, journal.scope(),
                                                  day.runtime()->mutationContentEnabled()),
                      3600000);
      figure.startWalk =
          Timed{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count(),
                core.calls().size() - before};
      figure.startWalkOps = busiestOperations(core, before);
      warmClient(day, journal.scope());
    }
    const FiscalCoreDouble& core = *journal.world().core;
    const size_t before = core.calls().size();
    // QUORVANE_PERF_WALKED: the first call after the start's walk, however that act counts it.
    const bool sampling = (i == sampledCall || (sampledCall == 2 && i == 0 && walkedFirst)) &&
                          sampledAct && figure.what == sampledAct;
    if (sampling) pos::bench::perfControl("enable");
    const bool counting = statements && (i == 1 || (i == 0 && walkedFirst));
    if (counting) {
      statements->takeBusiest(0);
      statements->profile(true);
    }
    const Timed measured = timeOutcome(journal, call, outcome);
    if (counting) {
      statements->profile(false);
      (i == 1 ? figure.laterSql : figure.firstSql) = statements->takeBusiest(5);
    }
    if (sampling) pos::bench::perfControl("disable");
    std::string ops = busiestOperations(core, before);
    if (i == 0) {
      figure.first = measured;
      figure.firstOps = std::move(ops);
    } else if (i == 1) {
      figure.later = measured;
      figure.laterOps = std::move(ops);
    } else {
      figure.walked = measured;
      figure.walkedOps = std::move(ops);
    }
    if (outcome != QLatin1String("ok")) figure.outcome = outcome;
    return outcome == QLatin1String("ok");
  };
  day.factory().session.grant(QStringLiteral("fiscal.update"));
  day.factory().session.grant(QStringLiteral("offline_sync.upload"));
  OriginalRuntimeShape replacing;
  replacing.enabledOperations.insert(QStringLiteral("fiscal.replace"));
  pos::bench::OwnRefundsWorkspace workspace(journal, day);
  DaySupervisor supervisor(journal, day);
  const std::shared_ptr<OriginalBusinessRuntime> runtime = day.factory().make(replacing);
  DayCloudReplacement cloud(journal, day, runtime);
  settleStartWalks(journal);
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      // What the first calls' starts apart doubted is walked again here, untimed, the start's
      // walk with it (the replacement's prefix among what it keeps): a later call is one after
      // nothing doubted since, as every call after a start's walk is.
      sellOne(day, ++n);
      day.newest();
      awaitAct(workspace.controller->refresh());
      LocalBusinessRepository business = journal.business();
      awaitTaskWithin(walkOriginalBusinessHistory(business, journal.scope()), 3600000);
      warmClient(day, journal.scope());
    }
    ++n;
    DayFillSale sold;
    timed(i, "a cash sale (order, pickup, cash)", [&] { sold = day.payInCash(day.order(n, 2)); });
    std::optional<OriginalCashRefundQuote> quote;
    timed(i, "a refund quote", [&] { quote = day.quoteOneUnit(sold); });
    timed(i, "a refund", [&] { day.refundQuoted(sold, *quote, false); });
    std::optional<OriginalCashDeliveryView> started;
    timed(i, "the delivery's start", [&] { started = day.beginDelivery(*sold.refundKey); });
    timed(i, "the delivery's confirm", [&] { day.confirmDelivery(*sold.refundKey, *started); });
    const OriginalBusinessOrderView open = day.order(++n, 2);
    if (timed(i, "an advance", [&] { day.payAdvance(open, 1000); }))
      day.settleFinally(day.newest());
    const DayFillSale replaced = day.payInCash(day.order(++n, 1));
    timed(i, "a local invoice replacement", [&] {
      const QString command = QStringLiteral("replace-") + replaced.paymentNo;
      day.tick();
      awaitAct(runtime->prepareInvoiceReplacement(replaced.cashKey, command,
                                                  replacementSaleRecipient(),
                                                  originalDocumentReference(command)));
      day.tick();
      awaitAct(runtime->issueInvoiceReplacement(command));
    });
    timed(i, "a workspace page", [&] { day.newest(); });
    timed(i, "a workspace refresh", [&] { awaitAct(workspace.controller->refresh()); });
  }
  timed(2, "a workspace page", [&] { day.newest(); });
  // A refund whose cash was handed out with its outcome unknown, closed by the supervisor and
  // carried: after the cashier's acts, whose later calls it would otherwise precede.
  for (int i = 0; i < 2; ++i) {
    ++n;
    DayFillSale unsure = day.payInCash(day.order(n, 2));
    day.refundOneUnit(unsure, false);
    day.beginDelivery(*unsure.refundKey);
    supervisor.authorize();
    timed(i, "the supervisor's confirmation", [&] { supervisor.confirm(*unsure.refundKey); });
    timed(i, "the carrier of that refund", [&] { supervisor.carry(*unsure.refundKey); });
  }
  for (int i = 0; i < 3; ++i) {
    timed(i, "the seal's reconciliation", [&] {
      const QString outcome = originalSealReconciliation(journal);
      if (outcome != QLatin1String("ok")) throw PosStateError(outcome);
    });
  }
  // A refused close leaves the shift open, which the acts after it would open again: the figures
  // so far are printed with its refusal.
  if (!timed(0, "the shift's close", [&] { day.closeShift(); })) return acts;
  day.openShift();
  for (int i = 0; i < 5; ++i) sellOne(day, ++n);
  timed(1, "the shift's close", [&] { day.closeShift(); });
  day.openShift();
  for (int i = 0; i < 5; ++i) sellOne(day, ++n);
  timed(2, "the shift's close", [&] { day.closeShift(); });
  // A cloud F2 replaced after the day's last cash delivery, whose steps are stamped on the wall
  // clock, which the terminal's clock must not pass: it passes the service's once a claim is
  // qualified. Each call on a claim of its own, qualified untimed.
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      LocalBusinessRepository business = journal.business();
      awaitTaskWithin(walkOriginalBusinessHistory(business, journal.scope()), 3600000);
      warmClient(day, journal.scope());
    }
    const QString claimed = repositoryOutcome([&] { cloud.qualify(i + 1); });
    timed(i, "a cloud invoice replacement", [&] {
      if (claimed != QLatin1String("ok")) throw PosStateError(QStringLiteral("claim: ") + claimed);
      cloud.replace();
    });
  }
  // The hand-over's local part: the reconciliation, then the seal it is kept with; the
  // reconciliation's share of each call. The first after the start's walk: a day's seal comes
  // hours after its terminal started.
  for (int i = 0; i < 2; ++i) {
    double reconciling = 0;
    const char* what = "the seal after its reconciliation";
    timed(
        i, what,
        [&] {
          const auto start = std::chrono::steady_clock::now();
          const QString reconciled = originalSealReconciliation(journal);
          reconciling =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          if (reconciled != QLatin1String("ok")) throw PosStateError(reconciled);
          const QString outcome = originalSealPreparation(journal, kActWaitMs);
          if (outcome != QLatin1String("ok")) throw PosStateError(outcome);
        },
        true);
    ActFigure& figure = act(what);
    const double millis = i == 0 ? figure.first.millis : figure.later.millis;
    (i == 0 ? figure.firstShare : figure.laterShare) = millis > 0 ? reconciling / millis : 0;
  }
  return acts;
}

// The goal of an act on a history, beside the fresh day's figure.
std::string goalOf(const ActFigure& act, const ActFigure* fresh, qint64 rows) {
  char text[160];
  if (act.what == "the shift's close" && rows >= 100000) {
    std::snprintf(text, sizeof text, "goal: under 10 s at 10^5: %s",
                  act.later.millis < 10000 ? "met" : "MISSED");
    return text;
  }
  // A second seal of one authorization reads the stored one: the first is the act.
  const bool once = act.what == "the seal after its reconciliation";
  const double mine = once ? act.first.millis : act.later.millis;
  const double theirs = !fresh ? 0 : once ? fresh->first.millis : fresh->later.millis;
  if (theirs <= 0) return "no fresh figure";
  const double ratio = mine / theirs;
  std::snprintf(text, sizeof text, "fresh day %.1f ms: %.2fx (goal: within 1.5x: %s)", theirs,
                ratio, ratio <= 1.5 ? "met" : "MISSED");
  return text;
}

void printActs(const DayActs& acts, const DayActs* fresh, qint64 rows) {
  for (const ActFigure& a : acts) {
    const ActFigure* f = nullptr;
    if (fresh) {
      for (const ActFigure& candidate : *fresh)
        if (candidate.what == a.what) f = &candidate;
    }
    std::printf("  %-34s first %8.1f ms (%3zu calls), later %8.1f ms (%3zu calls)", a.what.c_str(),
                a.first.millis, a.first.calls, a.later.millis, a.later.calls);
    if (fresh) std::printf(", %s", goalOf(a, f, rows).c_str());
    if (a.firstShare && a.laterShare)
      std::printf("\n    the reconciliation's share: first %.0f %%, later %.0f %%",
                  100 * *a.firstShare, 100 * *a.laterShare);
    // Where the core calls of a costly act go.
    if (a.first.calls >= 100 || a.later.calls >= 100)
      std::printf("\n    core calls first: %s; later: %s", a.firstOps.c_str(), a.laterOps.c_str());
    if (!a.firstSql.empty()) std::printf("\n    first SQL: %s", a.firstSql.c_str());
    if (!a.laterSql.empty()) std::printf("\n    later SQL: %s", a.laterSql.c_str());
    if (a.walked) {
      const double ratio = a.later.millis > 0 ? a.walked->millis / a.later.millis : 0;
      std::printf(
          "\n    first after the start's walk %8.1f ms (%3zu calls), %.2fx the later call (goal: "
          "within 1.5x: %s)",
          a.walked->millis, a.walked->calls, ratio, ratio <= 1.5 ? "met" : "MISSED");
      if (a.walked->calls >= 100) std::printf("; core calls: %s", a.walkedOps.c_str());
    }
    if (a.startWalk) {
      std::printf("\n    the start's walk before it %8.1f ms (%zu core calls: %s)",
                  a.startWalk->millis, a.startWalk->calls, a.startWalkOps.c_str());
    }
    if (a.outcome != QLatin1String("ok")) std::printf("\n    refused: %s", qPrintable(a.outcome));
    std::printf("\n");
  }
}

DayFigures freshDay(std::chrono::milliseconds delay, int orders, DayActs* acts) {
  ReadyJournal journal;
  OriginalDayFill day(journal);
  day.waitAtMost(kActWaitMs);
  pairAtService(journal, day, behindWallClock(qint64(orders) * 5));
  day.openShift();
  std::vector<double> times;
  std::vector<double> calls;
  for (int n = 1; n <= orders; ++n) {
    const Timed t = timeAct(journal, delay, [&] { sellOne(day, n); });
    times.push_back(t.millis);
    calls.push_back(double(t.calls));
  }
  const auto part = [](const std::vector<double>& all, size_t from, size_t to) {
    return std::vector<double>(all.begin() + static_cast<long>(from),
                               all.begin() + static_cast<long>(to));
  };
  DayFigures figures;
  const size_t window = std::min<size_t>(50, times.size());
  figures.startMillis = pos::bench::median(part(times, 0, window));
  figures.endMillis = pos::bench::median(part(times, times.size() - window, times.size()));
  figures.startCalls = pos::bench::median(part(calls, 0, window));
  figures.endCalls = pos::bench::median(part(calls, calls.size() - window, calls.size()));
  // The last order's core calls by operation: what grows with the day.
  {
    FiscalCoreDouble& core = *journal.world().core;
    const size_t before = core.calls().size();
    sellOne(day, orders + 1);
    std::map<QString, int> byOp;
    for (size_t i = before; i < core.calls().size(); ++i)
      ++byOp[fiscalCoreOpName(core.calls()[i].op)];
    std::printf("  the day's last order, core calls by operation:");
    for (const auto& [op, count] : byOp) std::printf(" %s %d", qPrintable(op), count);
    std::printf("\n");
  }
  const Timed close = timeAct(journal, delay, [&] { day.closeShift(); });
  figures.closeMillis = close.millis;
  std::printf(
      "fresh day, %d orders, core at %lld ms: per order %.1f ms at the start, %.1f ms at the "
      "end (%.2fx, goal: flat), core calls %.0f -> %.0f; the shift's close %.1f ms (%zu core "
      "calls); %lld journal rows, the seal's reconciliation: %s; peak %ld MB\n",
      orders, static_cast<long long>(delay.count()), figures.startMillis, figures.endMillis,
      figures.endMillis / figures.startMillis, figures.startCalls, figures.endCalls,
      figures.closeMillis, close.calls, static_cast<long long>(journalRows(journal)),
      qPrintable(originalSealReconciliation(journal)), peakMegabytes());
  if (acts) {
    day.openShift();
    int n = orders + 1;
    *acts = timeDayActs(journal, day, n, std::getenv("QUORVANE_PERF_FRESH") != nullptr);
    std::printf("fresh day's acts after its %d orders, %lld journal rows, core at 0 ms:\n", orders,
                static_cast<long long>(journalRows(journal)));
    printActs(*acts, nullptr, 0);
    printHeap("after the fresh day");
  }
  return figures;
}

// Each working day handed over and released before the next grant, its time printed; the fill
// stops on a refusal. QUORVANE_PERF_HANDOVER=N: perf samples working day N's hand-over alone, and
// the run ends after it.
void handOverTheDay(DayHandovers& handovers, const OriginalDayFill& day) {
  const auto seconds = [](auto from, auto to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const auto start = std::chrono::steady_clock::now();
  const QString failure = handovers.answer();
  if (!failure.isEmpty()) {
    std::printf("working day %d's receipts: %s\n", day.workingDay(), qPrintable(failure));
    std::exit(1);
  }
  const auto answered = std::chrono::steady_clock::now();
  const char* sampled = std::getenv("QUORVANE_PERF_HANDOVER");
  const bool sampling = sampled && std::atoi(sampled) == day.workingDay();
  if (sampling) pos::bench::perfControl("enable");
  const QString outcome = handovers.release();
  if (sampling) pos::bench::perfControl("disable");
  if (outcome != QLatin1String("ok")) {
    std::printf("working day %d's hand-over: %s\n", day.workingDay(), qPrintable(outcome));
    std::exit(1);
  }
  std::printf("  working day %d handed over: %lld rows answered in %.1f s, released in %.1f s\n",
              day.workingDay(), static_cast<long long>(handovers.answered()),
              seconds(start, answered), seconds(answered, std::chrono::steady_clock::now()));
  if (sampling) {
    std::fflush(stdout);
    std::_Exit(0);
  }
}

// Each act after a history of two employees, a working day's grant each in turn, each day
// handed over and released, against the fresh day's figure.
void dayAfterHistory(qint64 rows, const DayActs& fresh) {
  ReadyJournal journal;
  OriginalDayFill day(journal);
  day.waitAtMost(kActWaitMs);
  pairAtService(journal, day, behindWallClock(rows));
  const auto filling = std::chrono::steady_clock::now();
  const QString employees[] = {QStringLiteral("S001"), QStringLiteral("S002")};
  qint64 grantFrom = 0;
  int n = 0;
  DayHandovers handovers(journal, day, kActWaitMs);
  day.openShift();
  // A line at each 10^4 rows: how far a long fill got.
  qint64 reported = 0;
  for (qint64 filled = journalRows(journal); filled < rows; filled = journalRows(journal)) {
    if (filled / 10000 > reported) {
      reported = filled / 10000;
      std::printf(
          "  history filled to %lld rows in %.0f s\n", static_cast<long long>(filled),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
    }
    if (++n % 200 == 0) {
      day.closeShift();
      if (journalRows(journal) - grantFrom >= 2000) {
        handOverTheDay(handovers, day);
        day.signIn(employees[day.workingDay() % 2]);
        grantFrom = journalRows(journal);
      }
      day.openShift();
    }
    sellOne(day, n);
    if (n % 50 == 0) {
      DayFillSale advance = day.payAdvance(day.order(++n, 2), 1000);
      if (n % 100 == 1) day.refundAdvance(advance, 500);
      day.settleFinally(day.newest());
    }
  }
  // The service's staff session is S001's: its cloud replacement's claim names that employee.
  if (journal.world().staffReader() != employees[0]) {
    day.closeShift();
    handOverTheDay(handovers, day);
    day.signIn(employees[0]);
    day.openShift();
  }
  std::printf(
      "history of %lld rows, two employees under %d working days' grants, %d of them handed "
      "over and released, filled in %.0f s; the seal's reconciliation: %s\n",
      static_cast<long long>(journalRows(journal)), day.workingDay(), handovers.releases(),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count(),
      qPrintable(originalSealReconciliation(journal)));
  // QUORVANE_PERF_FRESH samples the act on the fresh day instead.
  const bool oneAct = std::getenv("QUORVANE_PERF_ACT") != nullptr;
  printHeap("after the fill");
  // For a heap profiler: what is still allocated when the fill ends is reported as not freed.
  if (std::getenv("QUORVANE_EXIT_AFTER_FILL")) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (!oneAct) pos::bench::perfControl("enable");
  const DayActs acts =
      timeDayActs(journal, day, n, oneAct && std::getenv("QUORVANE_PERF_FRESH") == nullptr);
  if (!oneAct) pos::bench::perfControl("disable");
  printActs(acts, &fresh, rows);
  std::printf("  peak %ld MB\n", peakMegabytes());
}

// With QUORVANE_HEAP_BALLAST_MB, about that many megabytes of small blocks stay allocated, every
// other one freed at random, before the fresh day: what a heap the size of a long history's,
// holding none of it, costs the same acts.
std::vector<void*> heapBallast() {
  std::vector<void*> blocks;
  const char* megabytes = std::getenv("QUORVANE_HEAP_BALLAST_MB");
  if (!megabytes) return blocks;
  const size_t bytes = size_t(std::max(0LL, std::atoll(megabytes))) << 20;
  unsigned seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (size_t held = 0; held < 2 * bytes;) {
    const size_t size = 32 + (next() >> 8) % 480;
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    blocks.push_back(block);
    held += size;
  }
  for (void*& block : blocks) {
    if ((next() >> 16) & 1) {
      std::free(block);
      block = nullptr;
    }
  }
  std::printf("a heap ballast of %zu blocks, half of them freed\n", blocks.size());
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 rows = argc > 1 ? std::max<qint64>(1000, std::atoll(argv[1])) : 10000;
  const int orders = argc > 2 ? std::max(20, std::atoi(argv[2])) : 600;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<void*> ballast = heapBallast();
  DayActs fresh;
  freshDay(std::chrono::milliseconds(0), orders, &fresh);
  freshDay(std::chrono::milliseconds(1), orders);
  dayAfterHistory(rows, fresh);
  return 0;
}
