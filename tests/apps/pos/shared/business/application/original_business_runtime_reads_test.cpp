// What the original business runtime decides and reads besides its writes, over a real database
// file and the fiscal core double: whether a failed service request lets an act go on offline,
// the denial it records for this session's probed request, and the workspace reads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

const std::string kReadsCurrent =
    "PosStateError: Current original employee, pairing or permission changed";

// An exception that is not a PosError is returned with the prefix "other: ", so it appears as a
// mismatch in the comparison instead of ending the test.
std::string readsOutcome(const std::function<void()>& step) {
  try {
    step();
    return "ok";
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

// Clients made with different staff tokens have different request session scopes. The tests use
// this to make a failure that belongs to another session.
PosApiClient readsClient(const char* staffToken = "staff-token") {
  return originalRuntimeClient(QStringLiteral("https://api.example.test"),
                               QString::fromLatin1(staffToken));
}

const QString kReadsProtocol = QString(kOfflineCashRefundV2);
const QSet<QString> kReadsRefund = {QStringLiteral("order.read"), QStringLiteral("payment.refund")};

// A journal whose grant lists the offline protocols, accepted through the journal.
BusinessJournalFixture* protocolJournal() {
  // The caller owns the returned journal and has to delete it; both callers put it into a
  // unique_ptr at once.
  return new OriginalRuntimeJournal(FiscalOfflineProtocolSupport::current());
}

TEST(OriginalRuntimeDecisions, OnlyThisSessionsNetworkFailureMayGoOnOfflineUnderItsAdmission) {
  enum class Whose { own, other, none };
  struct Case {
    const char* name;
    int status;
    const char* code;
    Whose whose;
    bool answer;
  };
  // Only status 0 with NETWORK_ERROR and this client's own session scope is answered yes. The same
  // code with status 502 is refused, so neither the code nor the session is enough alone.
  const Case cases[] = {
      {"network failure of this session", 0, "NETWORK_ERROR", Whose::own, true},
      {"network failure of another session", 0, "NETWORK_ERROR", Whose::other, false},
      {"network failure of no session", 0, "NETWORK_ERROR", Whose::none, false},
      {"network code with a status", 502, "NETWORK_ERROR", Whose::own, false},
      {"too many requests", 429, "PERMISSION_DENIED", Whose::own, false},
      {"unlisted refusal", 409, "ORDER_LOCKED", Whose::own, false},
      {"server failure", 503, "SERVICE_UNAVAILABLE", Whose::own, false},
      {"listed refusal without a probe", 403, "FORBIDDEN", Whose::own, false},
  };
  // One journal and one runtime serve all the cases in turn and the permission check at the end,
  // so a case added here must not leave a changed request behind for those after it.
  const std::unique_ptr<BusinessJournalFixture> journal(protocolJournal());
  OriginalBusinessRuntimeFactory factory(*journal);
  const auto runtime = factory.make();
  const PosApiClient client = readsClient();
  const PosApiClient other = readsClient("another-staff-token");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty for Whose::none: a failure that names no session is not taken for this one's.
    std::optional<QString> scope;
    if (c.whose == Whose::own) scope = client.requestSessionScope();
    if (c.whose == Whose::other) scope = other.requestSessionScope();
    const PosApiException failure(c.status, QString::fromLatin1(c.code),
                                  QStringLiteral("Request failed"), nullptr, scope);
    // No probe is passed, so the FORBIDDEN case has no earlier request to be matched with and is
    // simply answered no.
    EXPECT_EQ(awaitBounded(runtime->offlineProtocolOnNetworkFailure(client, failure, kReadsRefund,
                                                                    kReadsProtocol, std::nullopt)),
              c.answer);
  }
  // The admission itself decides: a protocol the grant does not list is not admitted.
  OriginalRuntimeJournal plain;
  OriginalBusinessRuntimeFactory plainFactory(plain);
  // The same failure that is answered yes in the first case, so the no below comes from the grant
  // of the plain journal.
  const PosApiException network(0, QStringLiteral("NETWORK_ERROR"), QStringLiteral("offline"),
                                nullptr, client.requestSessionScope());
  // The runtime is a temporary that lives until the end of the full expression, by which time
  // awaitBounded has returned.
  EXPECT_FALSE(awaitBounded(plainFactory.make()->offlineProtocolOnNetworkFailure(
      client, network, kReadsRefund, kReadsProtocol, std::nullopt)));
  // The employee must still hold the act's permissions.
  factory.session.revoke(QStringLiteral("payment.refund"));
  // A missing permission throws and is not answered with false, so a caller has to expect both.
  // The failure itself would have been let through, as in the first case.
  EXPECT_EQ(readsOutcome([&] {
              awaitBounded(runtime->offlineProtocolOnNetworkFailure(client, network, kReadsRefund,
                                                                    kReadsProtocol, std::nullopt));
            }),
            kReadsCurrent);
}

TEST(OriginalRuntimeDecisions, AListedDenialIsRecordedOnlyWhileTheProbedRequestStillMatches) {
  struct Case {
    const char* name;
    const char* code;
    bool ownSession;
    bool changedProbe;
    const char* status;  // of the request afterwards
  };
  // The denial is recorded only when the probe is unchanged, the session is the client's own and
  // the code is a listed one. Each row after the first breaks one of these, and the request stays
  // accepted.
  const Case cases[] = {
      {"the probed request unchanged", "FORBIDDEN", true, false, "denied"},
      {"another decision since the probe", "FORBIDDEN", true, true, "accepted"},
      {"another session's refusal", "FORBIDDEN", false, false, "accepted"},
      {"an unlisted code", "CONFLICT", true, false, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BusinessJournalFixture> journal(protocolJournal());
    OriginalBusinessRuntimeFactory factory(*journal);
    const auto runtime = factory.make();
    // The probe is a copy of the request as it stood before the service was asked; the runtime
    // compares it with the stored one before it records a denial.
    std::optional<POSFiscalAuthorizationRequest> probed =
        awaitBounded(runtime->offlineProtocolProbeOriginal());
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->status, QStringLiteral("accepted"));
    // Only the copy is changed, not the row. With the stored revision at n and the probe at n + 1,
    // the two differ just as they would after a new decision.
    if (c.changedProbe) probed->decisionRevision += 1;
    const PosApiClient client = readsClient();
    const std::optional<QString> scope =
        c.ownSession ? client.requestSessionScope() : readsClient("other").requestSessionScope();
    const PosApiException failure(403, QString::fromLatin1(c.code), QStringLiteral("Refused"),
                                  nullptr, scope);
    // The answer is no in all four cases, even where the denial is recorded, so only the stored
    // status below tells them apart.
    EXPECT_FALSE(awaitBounded(runtime->offlineProtocolOnNetworkFailure(
        client, failure, kReadsRefund, kReadsProtocol, probed)));
    EXPECT_EQ(
        journal->world().text(
            QStringLiteral("SELECT status FROM pos_fiscal_authorization_requests WHERE id = ?"),
            {probed->id}),
        QString::fromLatin1(c.status));
  }
}

TEST(OriginalRuntimeWorkspace, GettersTestCurrencyPermissionsAndEnabledOperations) {
  struct Case {
    const char* name;
    QSet<QString> held;
    OriginalRuntimeShape shape;
    bool ended;
    const char* expected;  // add, void, cancel, discount, gift, refund as 0/1
    const char* addPermission;
  };
  OriginalRuntimeShape noRefunds;
  noRefunds.cashRefundEnabled = false;
  OriginalRuntimeShape nothingEnabled;
  // Only the set of operations is emptied, and cash refunds keep their own switch. That is why
  // this shape expects "000001", with the refund still allowed.
  nothingEnabled.enabledOperations = {};
  const QSet<QString> all = originalRuntimePermissions();
  QSet<QString> updateOnly = all;
  updateOnly.remove(QStringLiteral("order.add_items"));
  const Case cases[] = {
      {"everything held and enabled", all, {}, false, "111111", "order.add_items"},
      {"update in place of add items", updateOnly, {}, false, "111111", "order.update"},
      {"neither", {QStringLiteral("order.read")}, {}, false, "000000", "order.update"},
      {"refunds not enabled", all, noRefunds, false, "111110", "order.add_items"},
      {"no operation enabled", all, nothingEnabled, false, "000001", "order.add_items"},
      {"session ended", all, {}, true, "000000", "order.update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalRuntimeJournal journal;
    OriginalBusinessRuntimeFactory factory(journal);
    factory.session.hold(c.held);
    const auto runtime = factory.make(c.shape);
    // Ended after the runtime was made: the getters ask the session at each call, so all six turn
    // to no on a runtime that was built with everything held.
    if (c.ended) factory.session.end();
    std::string seen;
    // The order here has to match the digits in the table. For "111110" only the sixth getter,
    // canRefundCash, answers no.
    for (bool value :
         {runtime->canAddItems(), runtime->canVoidItems(), runtime->canCancelUnpaid(),
          runtime->canDiscountOrder(), runtime->canGiftItem(), runtime->canRefundCash()}) {
      seen += value ? '1' : '0';
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(runtime->canQuoteCashRefund(), runtime->canRefundCash());
    EXPECT_EQ(runtime->addItemsPermission(), QString::fromLatin1(c.addPermission));
    // This follows the enabled operations alone. It stays true after the session has ended, when
    // the six getters above all answer no.
    EXPECT_EQ(runtime->mutationContentEnabled(), !c.shape.enabledOperations.isEmpty());
  }
}

TEST(OriginalRuntimeWorkspace, TheCatalogueIsReadUnderTheAddItemsPermissionOrTheCreateOne) {
  struct Case {
    const char* name;
    QSet<QString> held;
    std::string outcome;
  };
  // Any one of the three permissions is enough. Each of the first three cases holds just one, so
  // none of them can pass on the strength of another.
  const Case cases[] = {
      {"add items", {QStringLiteral("order.add_items")}, "ok"},
      {"update only", {QStringLiteral("order.update")}, "ok"},
      {"create only", {QStringLiteral("order.create")}, "ok"},
      {"none of them", {QStringLiteral("order.read")}, kReadsCurrent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalRuntimeJournal journal;
    OriginalBusinessRuntimeFactory factory(journal);
    factory.session.hold(c.held);
    const auto runtime = factory.make();
    EXPECT_EQ(readsOutcome([&] { awaitBounded(runtime->loadCatalog(stockContext())); }), c.outcome);
  }
}

TEST(OriginalRuntimeWorkspace, TheOwnArchiveNeedsTheRefundPermissionBeforeAnyCoordinator) {
  OriginalRuntimeJournal journal;
  OriginalBusinessRuntimeFactory factory(journal);
  // Only the refund permission is withdrawn; the others stay held, so the refusals below come from
  // this one.
  factory.session.revoke(QStringLiteral("payment.refund"));
  const auto runtime = factory.make();
  const PosApiClient client = readsClient();
  EXPECT_EQ(readsOutcome([&] { awaitBounded(runtime->cashDeliveryArchiveHistory(client)); }),
            kReadsCurrent);
  // No archive was made under the key "k", yet the refusal is the permission's, so the permission
  // is asked before the key could matter.
  EXPECT_EQ(readsOutcome([&] {
              awaitBounded(runtime->cashDeliveryArchiveStatus(client, QStringLiteral("k")));
            }),
            kReadsCurrent);
}

TEST(OriginalRuntimeWorkspace, TheHandoverStatusIsNoneUntilBegunThenPending) {
  OriginalRuntimeJournal journal;
  OriginalBusinessRuntimeFactory factory(journal);
  const auto runtime = factory.make();
  // An empty value means that no handover has begun; it is an answer and not an error.
  EXPECT_EQ(awaitBounded(runtime->readCloudHandoverStatus()), std::nullopt);
  const POSFiscalInstallation installation = journal.world().installationRow();
  beginCloudHandover(journal, installation);
  EXPECT_EQ(awaitBounded(runtime->readCloudHandoverStatus()), QStringLiteral("pending"));
  // The same runtime has just read the status twice, so the refusal comes from the withdrawn
  // permission and not from the state of the handover.
  factory.session.revoke(QStringLiteral("cashier.shift.read"));
  EXPECT_EQ(readsOutcome([&] { awaitBounded(runtime->readCloudHandoverStatus()); }), kReadsCurrent);
}

}  // namespace
}  // namespace pos::test
