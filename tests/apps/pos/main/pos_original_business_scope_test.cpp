// The original business runtime as the shipped root builds it per session: behind its closed
// gate it yields nothing; with the gate forced open a signed-in session reaches the runtime's
// opening, which fails on this build with its fixed text, or, at an http base URL, the pairing
// fails first.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/main/home_app_environment.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

std::string scopeValue(const OriginalBusinessRuntimeSource& source) {
  try {
    return source.read() ? "runtime" : "none";
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  }
}

class RootOriginalBusiness : public ::testing::Test {
 protected:
  void SetUp() override { database = test::openPairedHome(home); }
  void TearDown() override {
    root.reset();
    database->close();
  }

  // The root signed in at `baseUrl` (none: the double's), with the gate as given.
  OriginalBusinessRuntimeSource* start(std::optional<bool> gate,
                                       std::optional<QString> baseUrl = std::nullopt) {
    if (baseUrl) awaitTask(home.prefs->setString(pref("base_url"), *baseUrl + u'/'));
    PosAppEnvironment environment = test::homeAppEnvironment(home, database);
    environment.overrides.originalBusinessEnabled = gate;
    root = std::make_unique<PosAppRoot>(std::move(environment));
    EXPECT_TRUE(pos::test::waitUntil(
        [this] {
          return root->session() &&
                 root->session()->state().phase == PosSessionPhase::authenticated;
        },
        10000));
    return root->sessionScope()->originalBusiness();
  }

  SessionHome home;
  std::shared_ptr<POSLocalDatabase> database;
  std::unique_ptr<PosAppRoot> root;
};

TEST_F(RootOriginalBusiness, TheClosedGateYieldsNoRuntime) {
  OriginalBusinessRuntimeSource* source = start(std::nullopt);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(scopeValue(*source), "none");
  // Nor a supervisor's cash recovery runtime.
  ASSERT_NE(root->sessionScope()->cashRecovery(), nullptr);
  EXPECT_EQ(root->sessionScope()->cashRecovery()->read(), nullptr);
}

TEST_F(RootOriginalBusiness, AnHttpSessionBehindTheOpenedGateHasNoPairing) {
  OriginalBusinessRuntimeSource* source = start(true);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(scopeValue(*source), "PosStateError: Current fiscal pairing unavailable");
}

TEST_F(RootOriginalBusiness, AnHttpsSessionBehindTheOpenedGateReachesTheRuntimesOpening) {
  OriginalBusinessRuntimeSource* source = start(true, QStringLiteral("https://api.quorvane.com"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(scopeValue(*source),
            "PosStateError: Original business requires the staged current Android pairing");
}

// The shipped parts carry where the terminal keeps its printer settings and the base URL exactly as
// the session stored it: the fiscal printer built over them finds the
// printers a staff login stored for this pairing.
TEST_F(RootOriginalBusiness, TheFiscalPrinterOverTheShippedPartsFindsThePairingsPrinters) {
  start(true, QStringLiteral("https://api.quorvane.com"));
  const PosSessionState& session = root->session()->state();
  NetworkESCPOSPrinterSettings settings;
  NetworkESCPOSPrinterProfile printer;
  printer.id = QStringLiteral("5");
  printer.name = QStringLiteral("Front counter");
  printer.enabled = true;
  printer.host = QStringLiteral("127.0.0.1");
  printer.port = 9100;
  settings.profiles = {printer};
  awaitTask(settings.save(home.prefs));

  const OriginalBusinessRuntimeParts shipped =
      awaitTask(root->sessionScope()->originalBusinessParts());
  EXPECT_EQ(shipped.printerPreferences, home.prefs);
  EXPECT_EQ(shipped.printerBaseUrl, awaitTask(home.prefs->getString(pref("base_url"))));
  EXPECT_TRUE(shipped.printerBaseUrl.startsWith(QStringLiteral("https://api.quorvane.com")));
  // The runtime over the fixture's file and core (the shipped core answers nothing here), its
  // printing as shipped.
  OriginalRuntimeJournal journal;
  OriginalBusinessRuntimeFactory factory(journal, true, session.restaurantId, session.terminalId);
  OriginalBusinessRuntimeParts parts = factory.parts();
  parts.printerPreferences = shipped.printerPreferences;
  parts.printerBaseUrl = shipped.printerBaseUrl;
  parts.printAdapter = shipped.printAdapter;
  const auto runtime = factory.make({}, parts);
  const QList<NetworkESCPOSPrinterProfile> profiles = awaitTask(runtime->fiscalPrintProfiles());
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0].id, "5");
}

}  // namespace
}  // namespace pos::test
