// Manager approval and member lookup against the service double, with the logout journal
// plugged in as the application runs it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_member_lookup_service.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets a paired terminal with the cashier signed in, and drives the approval service
// against the double inside home. The checks read what the double received, so they cover the
// traffic and not just the return values.
class ManagerApprovalTest : public ::testing::Test {
 protected:
  // The pairing is saved before the session starts, and the session must settle as authenticated
  // before the service is taken from it. A failed ASSERT here makes gtest skip the test body, so
  // no test runs with a null service.
  void SetUp() override {
    home.savePairing(true);
    session = home.startWithLogout();
    session->setStaffLoginOptions(PosSessionController::withLogoutJournal({}));
    ASSERT_TRUE(test::SessionHome::settle(*session));
    ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
    service = ManagerApprovalService::forSession(session.get(), QStringLiteral("1.0.0"));
    ASSERT_TRUE(service);
  }

  // One dialog's request: a key of its own each time.
  ManagerApprovalRequest created() {
    const QString key = QStringLiteral("k-create-%1").arg(++creates);
    return test::awaitTask(service->createRequest(
        500, QStringLiteral("discount_override"), Json{{"operation", "orderDiscount"}},
        QStringLiteral("EUR"), key, QStringLiteral("Regular"), 42, QStringLiteral("order")));
  }
  // The approval's outcome: the token, or the failure's code.
  QString approveAs(qint64 approvalId, const char* login, const char* pin) {
    // Token and failure code come back in the same QString, and callers tell them apart by the
    // "approved-" prefix. Only ManagerApprovalFailure is turned into a value; another exception
    // leaves the helper and fails the test.
    try {
      return test::awaitTask(service->approve(approvalId, QStringLiteral("k-approve"),
                                              QString::fromLatin1(pin), QString(),
                                              QString::fromLatin1(login)));
    } catch (const ManagerApprovalFailure& failure) {
      return failure.code;
    }
  }
  // The manager sessions the service opened: every login after the cashier's own.
  QStringList managerTokensRevoked() const {
    // Built from the logout requests the double received, so a token appears only once its
    // revocation was sent, and twice if it was sent twice.
    QStringList tokens;
    for (const PosDoubleRequest& logout : home.service.requestsTo(QStringLiteral("/v2/pos/logout")))
      tokens.append(QString::fromUtf8(logout.header("X-POS-Staff-Session-Token")));
    // The cashier's token is dropped so that the size counts manager sessions alone.
    tokens.removeAll(QString::fromLatin1(PosServiceDouble::kStaffSessionToken));
    return tokens;
  }
  // Zero means the approval was stopped before its request was sent, which a refusal code alone
  // would not show.
  int approveRequests(qint64 approvalId) const {
    return int(home.service
                   .requestsTo(QStringLiteral("/v2/pos/approval-tokens/%1/approve").arg(approvalId))
                   .size());
  }
  // Searches the raw bytes of the files in the folder and its subfolders for the UTF-8 form of the
  // secret, so it finds text in the clear but not an encrypted copy. A file that cannot be opened
  // is passed over.
  bool dataFolderHolds(const QString& secret) const {
    QDirIterator files(home.home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8())) return true;
    }
    return false;
  }

  // Declared first and so destroyed last: the service goes before the session, and both go before
  // the home they were started from.
  test::LogoutHome home;
  std::unique_ptr<PosSessionController> session;
  std::shared_ptr<ManagerApprovalService> service;
  int creates = 0;
};

TEST_F(ManagerApprovalTest, ACreatedRequestCarriesItsNumber) {
  const ManagerApprovalRequest request = created();
  EXPECT_GT(request.approvalId, 0);
  EXPECT_EQ(request.approvalNo, "AP-" + QString::number(request.approvalId));
  const auto sent = home.service.requestsTo(QStringLiteral("/v2/pos/approval-tokens"));
  ASSERT_EQ(sent.size(), 1);
  // The whole body is compared, so an extra field fails as well as a missing one. The 500 passed
  // in created() arrives as amount_minor and the 42 as target_id.
  EXPECT_EQ(Json::parse(sent[0].body.toStdString()),
            Json::parse(R"({"approval_type": "discount_override", "target_type": "order",
              "target_id": 42, "amount_minor": 500, "currency": "EUR", "reason": "Regular",
              "context": {"operation": "orderDiscount"}})"));

  // A success status with an unusable id: 201 alone must not count as a created request.
  home.service.scriptFault(
      "POST", QStringLiteral("/v2/pos/approval-tokens"),
      PosDoubleFault::answer(201, "application/json",
                             R"({"approval": {"id": 0, "approval_no": "AP"}})"));
  try {
    created();
    ADD_FAILURE() << "an approval without an id was accepted";
  } catch (const ManagerApprovalFailure& failure) {
    EXPECT_EQ(failure.code, "APPROVAL_REQUEST_MISSING");
    // Status is 0 although the double answered 201, so this failure does not pass on the HTTP
    // status.
    EXPECT_EQ(failure.status, 0);
  }
}

TEST_F(ManagerApprovalTest, EveryOutcomeAfterALoginLeavesNoManagerSessionOpen) {
  struct Case {
    const char* name;
    const char* login;
    const char* pin;
    const char* outcome;  // a token starts with "approved-"
  };
  // Both self rows sign in with valid credentials and are refused afterwards, so they too leave a
  // session to revoke. The padded lower-case number must still match the cashier, and the e-mail
  // must be recognised as the same person.
  const Case cases[] = {
      {"manager", PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin, "approved-"},
      {"self by staff number", " s001 ", PosServiceDouble::kStaffPin, "APPROVAL_SELF_BLOCKED"},
      {"self by e-mail", PosServiceDouble::kStaffEmail, PosServiceDouble::kStaffPin,
       "APPROVAL_SELF_BLOCKED"},
  };
  // The double keeps the requests of earlier cases, so the expected total grows by one per case
  // and ends at 3.
  int revoked = 0;
  for (const Case& c : cases) {
    const ManagerApprovalRequest request = created();
    const QString outcome = approveAs(request.approvalId, c.login, c.pin);
    EXPECT_TRUE(outcome.startsWith(QLatin1String(c.outcome)))
        << c.name << ": " << outcome.toStdString();
    const bool approved = outcome.startsWith(QLatin1String("approved-"));
    EXPECT_EQ(approveRequests(request.approvalId), approved ? 1 : 0) << c.name;
    ++revoked;
    // Polled for up to ten seconds, as the logout may arrive after approve has returned. It has to
    // be an ASSERT: last() below needs a list that is not empty.
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return managerTokensRevoked().size() == revoked; }, 10000))
        << c.name;
    const QString manager = managerTokensRevoked().last();
    EXPECT_FALSE(home.service.hasStaffSession(manager)) << c.name;
    EXPECT_FALSE(dataFolderHolds(manager)) << c.name;
  }
  // Ending the manager sessions must leave the cashier signed in.
  EXPECT_TRUE(
      home.service.hasStaffSession(QString::fromLatin1(PosServiceDouble::kStaffSessionToken)));
  EXPECT_FALSE(dataFolderHolds(QString::fromLatin1(PosServiceDouble::kManagerPin)));
}

TEST_F(ManagerApprovalTest, ARefusedApprovalAlsoRevokesTheManagerSession) {
  // The service refuses: the approval was made by someone else's request id.
  const QString outcome =
      approveAs(999999, PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin);
  EXPECT_EQ(outcome, "APPROVAL_NOT_FOUND");
  // The login succeeded before the approval was refused, so this path has a session to end as
  // well.
  ASSERT_TRUE(pos::test::waitUntil([&] { return managerTokensRevoked().size() == 1; }, 10000));
  EXPECT_FALSE(home.service.hasStaffSession(managerTokensRevoked().first()));

  // A wrong PIN never opens a session: nothing to revoke, the service's refusal comes back.
  EXPECT_EQ(approveAs(1, PosServiceDouble::kManagerStaffNo, "000000"), "INVALID_CREDENTIALS");
}

// Without a session controller, or with one that has no logout journal, the manager's session
// still goes into the revocation journal and is revoked at the service.
TEST(ManagerApprovalWithoutALogoutJournal, TheManagerSessionIsJournalledAndRevokedAnyway) {
  for (const bool withController : {false, true}) {
    SCOPED_TRACE(withController ? "a session controller without logout journal"
                                : "no session controller");
    test::LogoutHome home;
    home.savePairing(true);
    std::unique_ptr<PosSessionController> session;
    std::shared_ptr<const PosApiClient> client;
    if (withController) {
      session = home.start();
      ASSERT_TRUE(test::SessionHome::settle(*session));
      ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
      client = session->apiClient();
    } else {
      // Without a controller the client is built by hand with the cashier's token, so the requests
      // are still made as the signed-in cashier.
      client = std::make_shared<const PosApiClient>(PosApiClient::forBaseUrl(
          home.service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
          QString::fromLatin1(PosServiceDouble::kTerminalToken),
          QString::fromLatin1(PosServiceDouble::kStaffSessionToken), home.options().apiOptions));
    }
    ASSERT_TRUE(client);
    home.openLogout();
    const QString databasePath = home.databasePath();
    const auto cipher = home.cipher;
    // The last argument stores the revocation in the same database file that home.rows() reads
    // below. Path and cipher are captured by value, so the callback holds no reference to these
    // locals.
    ManagerApprovalService service(
        client, session.get(), QStringLiteral("1.0.0"), [databasePath, cipher](auto revocation) {
          return persistDetachedPOSSession(std::move(revocation),
                                           {[databasePath] { return databasePath; }, cipher});
        });
    const ManagerApprovalRequest request = test::awaitTask(service.createRequest(
        500, QStringLiteral("discount_override"), Json{{"operation", "orderDiscount"}},
        QStringLiteral("EUR"), QStringLiteral("k-create"), QString(), 42, QStringLiteral("order")));
    const QString token = test::awaitTask(
        service.approve(request.approvalId, QStringLiteral("k-approve"),
                        QString::fromLatin1(PosServiceDouble::kManagerPin), QString(),
                        QString::fromLatin1(PosServiceDouble::kManagerStaffNo)));
    EXPECT_TRUE(token.startsWith(QLatin1String("approved-")));

    QString manager;
    for (const PosDoubleRequest& login : home.service.requestsTo(QStringLiteral("/v2/pos/logout")))
      manager = QString::fromUtf8(login.header("X-POS-Staff-Session-Token"));
    ASSERT_FALSE(manager.isEmpty()) << "the manager's session was asked to end";
    EXPECT_NE(manager, QString::fromLatin1(PosServiceDouble::kStaffSessionToken));
    EXPECT_FALSE(home.service.hasStaffSession(manager));
    const auto rows = home.rows();
    // The row is still there although the session has already ended at the service.
    ASSERT_EQ(rows.size(), 1u) << "the revocation is in the journal";
    // The key follows from base URL, terminal and token, so the test can compute it again without
    // reading the sealed request.
    EXPECT_EQ(rows[0].commandKey, POSSessionRevocation::keyFor(
                                      client->baseUrl(), PosServiceDouble::kTerminalId, manager));
    EXPECT_FALSE(rows[0].sealedRequest.contains(manager)) << "sealed, never in the clear";
    EXPECT_TRUE(
        home.service.hasStaffSession(QString::fromLatin1(PosServiceDouble::kStaffSessionToken)));
  }
}

TEST(ManagerApprovalRules, SelfApprovalComparesTrimmedAndInAnyCase) {
  EXPECT_TRUE(isSelfApprovalAttempt(" m001 ", "M001"));
  EXPECT_FALSE(isSelfApprovalAttempt("M002", "M001"));
  // Two empty names are equal as text but do not count as the same person.
  EXPECT_FALSE(isSelfApprovalAttempt("", ""));
  EXPECT_FALSE(isSelfApprovalAttempt(" ", "M001"));
}

TEST_F(ManagerApprovalTest, MemberLookupSearchesActiveMembersOfTheRestaurant) {
  const CashierMemberLookupService members = CashierMemberLookupService::forSession(*session);
  const Json found = test::awaitTask(members.search(QStringLiteral("  ana ")));
  EXPECT_EQ(found["items"][0]["display_name"], "Ana García");
  const auto sent =
      home.service.requestsTo(QStringLiteral("/v2/pos/restaurants/%1/memberships/search")
                                  .arg(PosServiceDouble::kRestaurantId));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].queryValue("status"), "active");
  EXPECT_EQ(sent[0].queryValue("page_size"), "20");
  EXPECT_EQ(test::awaitTask(members.loadMembership(801))["id"], 801);

  // Without a restaurant nothing is sent.
  const CashierMemberLookupService none(session->apiClient(), 0, false, {});
  try {
    test::awaitTask(none.search(QStringLiteral("x")));
    ADD_FAILURE() << "a search without a restaurant was sent";
  } catch (const CashierMemberLookupFailure& failure) {
    EXPECT_EQ(failure.code, "POS_TERMINAL_UNAVAILABLE");
  }
  // The path comes from the copy taken above, and the one request counted is the first search
  // itself.
  EXPECT_EQ(home.service.requestsTo(sent[0].path).size(), 1);
}

}  // namespace
}  // namespace pos
