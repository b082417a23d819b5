// The command scope of the session and the repository's rebuild rule.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/features/checkout/application/checkout_repository_provider.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/test_database.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::run;

// Session state and the API client are plain variables that the providers read through callbacks
// on each call, so a test simulates a new login or client by editing them and asking again. The
// first test drives CommandScopeContextProvider alone, with FixedShift as a shift source whose id
// can be edited between calls. The fixture tests put a CheckoutRepositoryProvider over the service
// double and a temporary database, and compare the returned pointers to tell reuse from a rebuild.
// The last test keeps a pointer across a change of staff and expects its write to stop before a
// request is sent.
class FixedShift : public CheckoutShiftSource {
 public:
  CheckoutShiftState shiftState() const override { return {false, shiftId}; }
  qint64 shiftId = 0;
};

// Callers start from a session that yields a scope and then change one field, so the changed field
// alone explains a different outcome.
PosSessionState authenticated(const QString& baseUrl) {
  PosSessionState state = PosSessionState::initial(baseUrl);
  state.phase = PosSessionPhase::authenticated;
  state.baseUrl = baseUrl;
  state.restaurantId = 1;
  state.terminalId = PosServiceDouble::kTerminalId;
  state.staffNo = "S001";
  return state;
}

TEST(CommandScopeContext, OnlyForAnAuthenticatedTerminal) {
  PosSessionState session = authenticated("https://api.example.test");
  auto shift = std::make_shared<FixedShift>();
  CommandScopeContextProvider provider(
      [&session] { return std::make_shared<const PosSessionState>(session); }, shift);
  const auto closed = provider.current();
  ASSERT_TRUE(closed);
  // The literal 7 has to agree with PosServiceDouble::kTerminalId, which authenticated() puts into
  // the session.
  EXPECT_EQ(closed->scope(), RefundCommandContext::scopeKeyFor("https://api.example.test", 1, 7));
  EXPECT_EQ(closed->shiftId(), 0);
  shift->shiftId = 5;
  // Going from shift 0 to shift 5 changes the reported shift id but leaves the scope key as it
  // was.
  EXPECT_EQ(provider.current()->scope(), closed->scope());
  EXPECT_EQ(provider.current()->shiftId(), 5);

  const struct {
    const char* name;
    pos::test::TestFunction<void(PosSessionState&)> change;
  } cases[] = {
      {"no restaurant", [](PosSessionState& s) { s.restaurantId = 0; }},
      {"no terminal", [](PosSessionState& s) { s.terminalId = -1; }},
      {"locked", [](PosSessionState& s) { s.phase = PosSessionPhase::locked; }},
      {"demo", [](PosSessionState& s) { s.phase = PosSessionPhase::demo; }},
  };
  for (const auto& c : cases) {
    // Starting over for each case keeps the previous change from causing this refusal.
    session = authenticated("https://api.example.test");
    c.change(session);
    EXPECT_FALSE(provider.current()) << c.name;
  }
}

class CheckoutRepositoryProviderTest : public test::DoubleFixture {
 protected:
  void SetUp() override {
    DoubleFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
    database_ = test::openTestDatabase(dir_);
    session_ = authenticated(service.baseUrl());
    client_ = std::make_shared<const PosApiClient>(client());
    // The repository source and the command scope share this reader, so both see the same session_
    // at any moment.
    auto sessionReader = [this] { return std::make_shared<const PosSessionState>(session_); };
    CheckoutRepositoryProvider::Sources sources;
    sources.session = sessionReader;
    sources.client = [this] { return client_; };
    sources.commandScope =
        std::make_shared<const CommandScopeContextProvider>(sessionReader, nullptr);
    sources.adjustmentJournal = std::make_shared<SqlBillAdjustmentRowLookup>(database_);
    sources.refunds = std::make_shared<const test::FakeRefundMapping>();
    sources.adjustmentReceipts = std::make_shared<const test::FakeAdjustmentReceipts>();
    provider_ = std::make_unique<CheckoutRepositoryProvider>(std::move(sources));
  }

  // Members are destroyed in reverse order: the provider goes before the session and client its
  // callbacks read, and the directory outlasts this fixture's hold on the database.
  QTemporaryDir dir_;
  std::shared_ptr<POSLocalDatabase> database_;
  PosSessionState session_;
  std::shared_ptr<const PosApiClient> client_;
  std::unique_ptr<CheckoutRepositoryProvider> provider_;
};

TEST_F(CheckoutRepositoryProviderTest, RebuiltOnlyForAnotherIdentityOrCurrency) {
  const auto first = provider_->repository();
  ASSERT_TRUE(first);
  // A new client object of the same identity, and a busy or permissions publish: the same one.
  client_ = std::make_shared<const PosApiClient>(client());
  session_.busy = true;
  session_.permissions = QStringList{"bill.adjust"};
  EXPECT_EQ(provider_->repository(), first);

  session_.currency = "USD";
  const auto second = provider_->repository();
  EXPECT_NE(second, first);
  EXPECT_EQ(std::static_pointer_cast<ApiCheckoutRepository>(second)->currency(), "USD");

  session_.staffNo = "M001";
  const auto third = provider_->repository();
  EXPECT_NE(third, second);

  // Only the token differs here; the session is untouched, so the client's identity alone forces
  // the rebuild.
  client_ = std::make_shared<const PosApiClient>(client("another-staff-token"));
  EXPECT_NE(provider_->repository(), third);

  client_.reset();
  EXPECT_FALSE(provider_->repository());
}

TEST_F(CheckoutRepositoryProviderTest, AnOldRepositoryNoLongerWrites) {
  ASSERT_TRUE(service.putOrder(R"({"id":42,"order_no":"A42","currency":"EUR","total_minor":100})"));
  const auto old = provider_->repository();
  // The switch from S001 to M001 happens while the old repository is still held.
  session_.staffNo = "M001";
  const auto created = run(old->createBill("pos-bill-create-1", 42, std::nullopt));
  ASSERT_FALSE(created.isSuccess());
  EXPECT_EQ(created.failure()->code(), "BILL_ADJUSTMENT_UNCONFIRMED");
  // Nothing reached the service, so the same key can be used again below by the current
  // repository.
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_TRUE(
      run(provider_->repository()->createBill("pos-bill-create-1", 42, std::nullopt)).isSuccess());
}

}  // namespace
}  // namespace pos
