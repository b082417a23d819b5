// Opening the runtime over a working core, on a real database file with the fiscal core double:
// what it holds comes from the pairing's binding and the installation's grant, and every way the
// terminal is not ready refuses before a runtime exists.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/business/application/original_business_runtime_opening.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

const std::string kOpeningDesktop =
    "PosStateError: Original business requires the staged current Android pairing";
const std::string kOpeningCurrent =
    "PosStateError: Current original employee, pairing or permission changed";

// A core that is not there, as on a build without the native component.
class AbsentFiscalCore : public FiscalCoreDouble {
 public:
  bool available() const override { return false; }
};

class OriginalBusinessRuntimeOpening : public ::testing::Test {
 protected:
  explicit OriginalBusinessRuntimeOpening(std::optional<FiscalOfflineProtocolSupport> protocols =
                                              BusinessJournalFixture::adjustmentProtocols())
      : journal(protocols), factory(journal) {}

  std::shared_ptr<OriginalBusinessRuntime> open(
      OriginalCurrentCheck isCurrent = nullptr,
      std::shared_ptr<LocalFiscalIdentityRepository> identities = nullptr,
      std::optional<OriginalBusinessRuntimeParts> parts = std::nullopt) {
    const OriginalCurrentCheck current = isCurrent ? isCurrent : factory.session.currentCheck();
    const OriginalOnlineClear clear = originalOnlineClear(
        std::make_shared<SqlOriginalOnlineCommandBarrier>(journal.world().database),
        factory.onlineScope(), current);
    return awaitBounded(openOriginalBusinessRuntimeOverCore(
        factory.pairing(), journal.world().database, clear, factory.session.permissionCheck(),
        identities ? identities : factory.identities, current, factory.onlineScope(),
        factory.session.staffNo(), parts.value_or(factory.parts())));
  }

  std::string outcome(const std::function<void()>& step) { return originalActOutcome(step); }

  OriginalRuntimeJournal journal;
  OriginalBusinessRuntimeFactory factory;
};

// The grant lists eleven operations and the cash base with the prepaid consumption adjustment:
// the runtime holds exactly them, in the scope the pairing is bound to, and works there.
TEST_F(OriginalBusinessRuntimeOpening, HoldsTheBoundScopeAndWhatTheInstallationsGrantAllows) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = open();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->scope().scopeKey(), journal.scope().scopeKey());
  EXPECT_EQ(runtime->staffNo(), QString::fromLatin1(kJournalStaff));
  EXPECT_EQ(
      runtime->enabledOperations(),
      (QSet<QString>{"order.create", "order.add_items", "order.void_item", "order.cancel_unpaid",
                     "order.discount", "order.gift", "order.fulfill", "cashier.shift.open",
                     "cashier.shift.close", "payment.create", "payment.refund"}));
  EXPECT_TRUE(runtime->cashRefundEnabled());
  EXPECT_TRUE(runtime->multiplePrepaidAdjustmentsEnabled());
  EXPECT_TRUE(runtime->canRefundCash());
  EXPECT_TRUE(runtime->canAddItems());
  EXPECT_FALSE(runtime->consumerImplementation().reviewedReleaseDigest().has_value());
  // The kept keys verify the records the runtime proves: the snapshot reads and a shift opens.
  const OriginalBusinessSnapshot snapshot = awaitBounded(runtime->readSnapshot());
  EXPECT_FALSE(snapshot.shift());
  EXPECT_EQ(outcome([&] {
              awaitBounded(
                  runtime->openShift(5000, QStringLiteral("op-open-S-1"), QStringLiteral("S-1")));
            }),
            "ok");
}

class OriginalBusinessRuntimeOpeningBase : public OriginalBusinessRuntimeOpening {
 protected:
  OriginalBusinessRuntimeOpeningBase()
      : OriginalBusinessRuntimeOpening(FiscalOfflineProtocolSupport::current()) {}
};

// The cash base without the adjustment protocol: one advance adjustment per order only.
TEST_F(OriginalBusinessRuntimeOpeningBase, AGrantWithoutTheAdjustmentProtocolOpensWithoutIt) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = open();
  ASSERT_TRUE(runtime);
  EXPECT_TRUE(runtime->cashRefundEnabled());
  EXPECT_FALSE(runtime->multiplePrepaidAdjustmentsEnabled());
}

class OriginalBusinessRuntimeOpeningWithoutProtocols : public OriginalBusinessRuntimeOpening {
 protected:
  OriginalBusinessRuntimeOpeningWithoutProtocols() : OriginalBusinessRuntimeOpening(std::nullopt) {}
};

// A test installation's request negotiates the refunds protocol and cannot declare finite
// offline protocols: its grant, which lists none, still refunds cash by the operation alone.
TEST_F(OriginalBusinessRuntimeOpeningWithoutProtocols, ATestInstallationsGrantRefundsCash) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = open();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->scope().environment(), "test");
  EXPECT_TRUE(runtime->cashRefundEnabled());
  EXPECT_TRUE(runtime->canRefundCash());
  EXPECT_FALSE(runtime->multiplePrepaidAdjustmentsEnabled());
}

// Every way the terminal is not ready refuses, and nothing is written.
TEST_F(OriginalBusinessRuntimeOpening, RefusesWhatIsNotTheStagedCurrentPairing) {
  const auto queued = [&] {
    return journal.world().text(QStringLiteral(
        "SELECT CAST((SELECT COUNT(*) FROM pos_business_operations) + (SELECT COUNT(*) FROM "
        "pos_local_queue_items) AS TEXT)"));
  };
  const QString before = queued();
  struct Case {
    const char* name;
    std::function<std::string()> open;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no core",
       [&] {
         OriginalBusinessRuntimeParts parts = factory.parts();
         parts.core = std::make_shared<AbsentFiscalCore>();
         return outcome([&] { open(nullptr, nullptr, parts); });
       },
       kOpeningDesktop},
      {"session gone", [&] { return outcome([&] { open([] { return false; }); }); },
       kOpeningCurrent},
      {"identities over another file",
       [&] {
         OriginalRuntimeJournal other;
         OriginalBusinessRuntimeFactory elsewhere(other);
         return outcome([&] { open(nullptr, elsewhere.identities); });
       },
       kOpeningDesktop},
      {"binding suspended",
       [&] {
         factory.rebind("suspended");
         const std::string result = outcome([&] { open(); });
         factory.rebind("active");
         return result;
       },
       kOpeningDesktop},
      {"no granted request",
       [&] {
         journal.world().sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET scope_key = ?"),
             {QString(64, u'e')});
         const std::string result = outcome([&] { open(); });
         journal.world().sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET scope_key = ?"),
             {journal.scope().scopeKey()});
         return result;
       },
       kOpeningDesktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(), c.expected);
  }
  EXPECT_EQ(queued(), before);
  // And the ready terminal still opens.
  EXPECT_TRUE(open());
}

}  // namespace
}  // namespace pos::test
