// Working days of the runtime's own acts at the service double, each handed over and released
// before the next grant, as a terminal that reaches the service each evening does. This build's
// sender sends none of the queued actions, so the service's answers to a day's rows are written
// into the file first (as the road tests write them), the double told the day's orders, refund
// receipts and stock, and the runtime's own hand-over run to "released"; the next grant then
// names the records the service holds.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/original_business/original_day_fill.h"
#include "tests/support/original_business/terminal_receipt_writer.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The service double over TLS whose origin the days' scope names.
struct DayService {
  DayService() { listening = service.listenTls(0) != 0; }
  PosServiceDouble service;
  bool listening = false;
};

// The journal of these days: its grants admit the offline protocols an advance is written under,
// name the issuer's address an advance's invoice carries, allow invoice replacements and declare
// the whole system identity a cloud original names; its repositories trust the grant's key in the
// form a cloud claim lists trusted keys; its scope names the service double, which knows its
// installation (`ready` false otherwise).
struct DayJournal : DayService, BusinessJournalFixture {
  DayJournal()
      : BusinessJournalFixture(
            // A permanent fact of the installation: its first registration declares it.
            [](FiscalTestGrant& facts) { facts.systemIdentity = pairSystemIdentity(); },
            originalRuntimeScope(service.baseUrl()), stockContext(), std::nullopt, std::nullopt,
            FiscalOfflineProtocolSupport::current()) {
    ready = listening && service.registerFiscalInstallation(
                             QByteArray::fromStdString(posCompactJson(scope().toJson())));
    service.setTerminalRestaurant(PosServiceDouble::kTerminalId, kRuntimeRestaurantId);
    world().core->keepCallArguments = false;
    world().facts.issuerAddressSnapshot =
        Json{{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
    // The grants let a simplified invoice be replaced.
    world().facts.businessCapabilities.push_back("fiscal.replace");
    // The grant's key in the form a cloud claim lists trusted keys, which every repository over
    // the file is made with: the file is opened again before any is kept.
    world().keys = cloudTrustedKeysFixture("fiscal-authorization-1");
    world().adopt(world().file());
  }
  bool ready = false;
};

// How far behind the wall clock the fill's working days start, for about `rows` rows: each tap
// moves the terminal's clock a second (about 1.2 s a row), and a cash delivery's steps, stamped
// on the wall clock, must not fall behind it; the service, which qualifies a cloud claim on its
// own clock, must still find the day's grant current once the clock is brought up to it.
inline qint64 behindWallClock(qint64 rows) { return qint64(12) * 3600 * 1000 + rows * 1200; }

// The fill's acts at the double's own terminal, the cashier's client that of its staff session;
// the runtime is made again over the new pairing, under a grant taken `behindMillis` before the
// wall clock.
inline void pairAtService(DayJournal& journal, OriginalDayFill& day, qint64 behindMillis) {
  PosServiceDouble& service = journal.service;
  day.factory().pairTerminal(PosServiceDouble::kTerminalId);
  day.useClient(originalDoubleClient(
      service.baseUrl(), QString::number(PosServiceDouble::kTerminalId), service.caCertificate(),
      QString::fromLatin1(PosServiceDouble::kTerminalToken),
      QString::fromLatin1(PosServiceDouble::kStaffSessionToken)));
  const qint64 ahead = QDateTime::currentMSecsSinceEpoch() - behindMillis - day.trustedMillis();
  if (ahead > 0) journal.world().core->clock().advance(ahead);
  day.nextWorkingDay();
}

// Each working day's business handed over, its shift closed, before the next grant is taken.
class DayHandovers {
 public:
  // `waitMs` bounds a hand-over: a benchmark's over a long day may take minutes.
  DayHandovers(DayJournal& journal, OriginalDayFill& day, int waitMs = kBoundedWaitMs)
      : journal_(journal), day_(day), waitMs_(waitMs) {
    day.factory().session.grant(QStringLiteral("offline_sync.upload"));
  }

  // The service's answers to the rows since the last hand-over, told to the double: empty, or
  // the failure.
  QString answer() {
    FiscalRepositoryWorld& world = journal_.world();
    if (!writer_) {
      writer_.emplace(world.database, world.core, world.staffReader(), kRuntimeRestaurantId,
                      PosServiceDouble::kTerminalId);
    }
    const road::TerminalReceipts receipts = writer_->write();
    answered_ = receipts.written.size();
    if (!receipts.failure.isEmpty()) return receipts.failure;
    PosServiceDouble& service = journal_.service;
    service.setFiscalHandoverOrders(receipts.handoverOrders);
    for (const auto& [refund, reference] : receipts.refundReceiptReferences)
      service.setRefundReceiptReference(refund, reference);
    const POSFiscalInstallation installed = world.installationRow();
    service.setFiscalClosureAuthority(installed.authorizationNo, journal_.scope().installationNo(),
                                      allocationsOf(installed.authorizationNo));
    service.setFiscalClosureClock(QDateTime::fromMSecsSinceEpoch(day_.trustedMillis(), Qt::UTC));
    return {};
  }

  // The runtime's hand-over to its release: "ok" or its refusal. Released, the next grant
  // confirms the records the service holds.
  QString release() {
    const QString outcome = repositoryOutcome([&] {
      released_ = awaitTaskWithin(day_.runtime()->handOverToCloud(day_.client()), waitMs_);
    });
    if (outcome != QLatin1String("ok")) return outcome;
    ++releases_;
    FiscalRepositoryWorld& world = journal_.world();
    const POSFiscalInstallation after = world.installationRow();
    world.facts.authorization.serverSequence = after.lastRecordSequence;
    world.facts.serverRecordHash = fiscalUtf8(after.lastHash.value_or(QString()));
    return outcome;
  }

  // Both: "ok" or the failure.
  QString handOver() {
    const QString failure = answer();
    return failure.isEmpty() ? release() : failure;
  }

  int releases() const { return releases_; }
  // The rows the last answer wrote.
  qsizetype answered() const { return answered_; }
  // The last hand-over's receipt.
  const std::optional<OfflineCloudHandoverReceipt>& released() const { return released_; }

 private:
  // The authorization's stock as the terminal consumed it, as the service's closure lists it.
  QByteArray allocationsOf(const QString& authorizationNo) {
    return journal_.world()
        .text(QStringLiteral(
                  "SELECT json_group_array(json_object('allocation_no', allocation_no, "
                  "'granted_quantity', granted_quantity, 'consumed_quantity', consumed_quantity)) "
                  "FROM (SELECT * FROM pos_offline_inventory_allocations WHERE authorization_no = "
                  "? ORDER BY allocation_no)"),
              {authorizationNo})
        .toUtf8();
  }

  DayJournal& journal_;
  OriginalDayFill& day_;
  int waitMs_;
  std::optional<road::TerminalReceiptWriter> writer_;
  std::optional<OfflineCloudHandoverReceipt> released_;
  int releases_ = 0;
  qsizetype answered_ = 0;
};

}  // namespace pos::test
