// A cashier over a demo session in a temporary home, its catalogue cached in that home.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos::test {

class DemoCashierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = home.start();
    // On failure this leaves SetUp with no cashier created, so derived fixtures check
    // HasFatalFailure before they go on.
    ASSERT_TRUE(SessionHome::settle(*session));
    session->publish(session->state().copyWith({.phase = PosSessionPhase::demo}));
    CashierControllerOptions options;
    options.session = session.get();
    options.preferences = home.prefs;
    options.catalogCache = std::make_shared<POSCatalogCacheRepository>(
        std::make_shared<PosFileCatalogCacheStore>(home.home.filePath("catalog_cache")));
    cashier = std::make_unique<CashierController>(std::move(options));
  }

  // Members are destroyed in reverse order: the cashier goes first, then the session it was given
  // as a raw pointer, and last the home with the files both work on.
  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<CashierController> cashier;
};

}  // namespace pos::test
