#include "apps/pos/features/auth/application/pos_session_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/guarded_identity_preferences.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;
using namespace pos_session_keys;

class SessionRestore : public ::testing::Test {
 protected:
  SessionHome home;
};

TEST_F(SessionRestore, FirstStartIsUnpairedOnTheDefaultEndpointAndWritesNothing) {
  auto controller = home.start();
  EXPECT_EQ(controller->state().phase, PosSessionPhase::loading);
  ASSERT_TRUE(SessionHome::settle(*controller));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::unpaired);
  EXPECT_EQ(controller->state().baseUrl, home.service.baseUrl());
  EXPECT_FALSE(controller->state().restoreFailed);
  EXPECT_EQ(controller->apiClient(), nullptr);
  EXPECT_FALSE(QFile::exists(home.prefs->filePath()));
}

TEST_F(SessionRestore, SavedPairingRestoresLockedOrAuthenticatedWithTheServiceNames) {
  for (bool withStaff : {false, true}) {
    SCOPED_TRACE(withStaff);
    SessionHome fresh;
    fresh.savePairing(withStaff);
    auto controller = fresh.start();
    ASSERT_TRUE(SessionHome::settle(*controller));
    const PosSessionState& state = controller->state();
    EXPECT_EQ(state.phase, withStaff ? PosSessionPhase::authenticated : PosSessionPhase::locked);
    EXPECT_EQ(state.baseUrl, fresh.service.baseUrl());
    EXPECT_EQ(state.terminalId, PosServiceDouble::kTerminalId);
    EXPECT_EQ(state.restaurantName, "Quorvane Demo");
    EXPECT_EQ(state.timezone, "Europe/Madrid");
    EXPECT_EQ(state.savedLoginId, "cashier@example.com");
    EXPECT_TRUE(state.error.isEmpty());
    ASSERT_EQ(state.savedRestaurants.size(), 1);
    EXPECT_EQ(state.savedRestaurants[0].terminalId, PosServiceDouble::kTerminalId);
    // The trailing slash is stored in its normal form, the service's names replace the old.
    EXPECT_EQ(awaitTask(fresh.prefs->getString(pref("base_url"))), fresh.service.baseUrl());
    EXPECT_EQ(awaitTask(fresh.prefs->getString(pref("restaurant_name"))), "Quorvane Demo");
    if (withStaff) {
      EXPECT_EQ(state.staffName, "Ana");
      EXPECT_EQ(state.permissions, QStringList{"bill.checkout"});
      ASSERT_NE(controller->apiClient(), nullptr);
      EXPECT_EQ(controller->apiClient()->staffSessionToken(), PosServiceDouble::kStaffSessionToken);
      // The client answers for the restored identity.
      auto profile = awaitTask(controller->apiClient()->getProfile());
      (void)profile;
    } else {
      EXPECT_EQ(controller->apiClient(), nullptr);
    }
  }
}

TEST_F(SessionRestore, RejectedTerminalCredentialUnpairsAndKeepsTheSignInDetails) {
  home.savePairing(true);
  awaitTask(home.prefs->setString(kLanguagePreference, "en"));
  home.service.scriptFault("GET", "/v2/pos/terminals/7/bootstrap",
                           PosDoubleFault::errorBody(404, R"({"code":"NOT_FOUND"})"));
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  const PosSessionState& state = controller->state();
  EXPECT_EQ(state.phase, PosSessionPhase::unpaired);
  EXPECT_EQ(state.error,
            "Saved terminal credentials are invalid or unbound. Ask a manager to "
            "activate this device again.");
  EXPECT_EQ(state.savedLoginId, "cashier@example.com");
  EXPECT_TRUE(state.savedRestaurants.isEmpty());
  EXPECT_EQ(state.terminalId, 0);
  EXPECT_FALSE(awaitTask(home.prefs->getInt(pref("terminal_id"))));
  EXPECT_FALSE(awaitTask(home.prefs->getString(pref("saved_restaurants_v1"))));
  EXPECT_FALSE(awaitTask(home.platformSecrets->read(secure("terminal_token"))));
  EXPECT_FALSE(awaitTask(home.platformSecrets->read(secure("staff_session_token"))));
  EXPECT_TRUE(awaitTask(home.prefs->getString(pref("base_url"))));
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("login_id"))), "cashier@example.com");
}

TEST_F(SessionRestore, UnreachableServiceRestoresTheSavedTerminalWithAWarning) {
  home.savePairing(false);
  awaitTask(home.prefs->setString(kLanguagePreference, "en"));
  home.service.stopListening();
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_FALSE(controller->state().restoreFailed);
  EXPECT_EQ(controller->state().error,
            "Cannot verify this POS terminal right now. Check the network and retry.");
  EXPECT_EQ(controller->state().restaurantName, "Old name");
}

TEST_F(SessionRestore, RestartKeepsTheSessionAndLegacyPlainCredentialsLeaveThePreferences) {
  // An older version kept credentials in the plain preferences, even without remembering.
  awaitTask(home.prefs->setString(pref("base_url"), home.service.baseUrl()));
  awaitTask(home.prefs->setInt(pref("terminal_id"), PosServiceDouble::kTerminalId));
  awaitTask(home.prefs->setInt(pref("restaurant_id"), PosServiceDouble::kRestaurantId));
  awaitTask(home.prefs->setString(pref("terminal_token"), PosServiceDouble::kTerminalToken));
  awaitTask(
      home.prefs->setString(pref("staff_session_token"), PosServiceDouble::kStaffSessionToken));
  awaitTask(home.prefs->setString(pref("password"), "legacy-Pa55word"));
  awaitTask(home.prefs->setBool(pref("remember_password"), false));
  awaitTask(home.prefs->setString(pref("staff_name"), "Ana"));
  awaitTask(home.prefs->setString(pref("staff_no"), PosServiceDouble::kStaffNo));
  {
    auto controller = home.start();
    ASSERT_TRUE(SessionHome::settle(*controller));
    EXPECT_EQ(controller->state().phase, PosSessionPhase::authenticated);
    EXPECT_TRUE(controller->state().savedPassword.isEmpty());
  }
  for (const char* name : {"terminal_token", "staff_session_token", "password"}) {
    EXPECT_FALSE(awaitTask(home.prefs->getString(pref(name)))) << name;
    EXPECT_TRUE(awaitTask(home.platformSecrets->read(secure(name)))) << name;
  }
  const QByteArray files = home.allFileBytes();
  for (const char* secret :
       {PosServiceDouble::kTerminalToken, PosServiceDouble::kStaffSessionToken, "legacy-Pa55word"})
    EXPECT_FALSE(files.contains(secret)) << secret;

  home.reopenStores();
  auto again = home.start();
  ASSERT_TRUE(SessionHome::settle(*again));
  EXPECT_EQ(again->state().phase, PosSessionPhase::authenticated);
  EXPECT_EQ(again->state().staffNo, PosServiceDouble::kStaffNo);
  EXPECT_EQ(again->state().savedRestaurants.size(), 1);
}

// A restart the service confirms as the terminal is stored writes nothing; once the service
// renames the restaurant, the restart stores the new name as before.
TEST_F(SessionRestore, ARestartTheServiceConfirmsUnchangedReplacesNoFile) {
  for (bool withStaff : {false, true}) {
    SCOPED_TRACE(withStaff);
    SessionHome fresh;
    fresh.savePairing(withStaff);
    {
      auto first = fresh.start();
      ASSERT_TRUE(SessionHome::settle(*first));
    }
    // A replaced file has a new inode.
    const auto stamp = [&](const QString& path) {
      struct stat info {};
      ::stat(QFile::encodeName(path).constData(), &info);
      return std::make_pair(info.st_ino, info.st_mtim.tv_nsec);
    };
    const auto prefsBefore = stamp(fresh.prefs->filePath());
    const auto secretsBefore = stamp(fresh.platformSecrets->options().storePath);
    const QByteArray before = fresh.allFileBytes();
    fresh.reopenStores();
    {
      auto again = fresh.start();
      ASSERT_TRUE(SessionHome::settle(*again));
      EXPECT_EQ(again->state().phase,
                withStaff ? PosSessionPhase::authenticated : PosSessionPhase::locked);
      EXPECT_EQ(again->state().restaurantName, "Quorvane Demo");
      EXPECT_TRUE(again->state().error.isEmpty());
    }
    EXPECT_EQ(fresh.allFileBytes(), before);
    EXPECT_EQ(stamp(fresh.prefs->filePath()), prefsBefore);
    EXPECT_EQ(stamp(fresh.platformSecrets->options().storePath), secretsBefore);

    awaitTask(fresh.prefs->setString(pref("restaurant_name"), "Old name"));
    fresh.reopenStores();
    auto renamed = fresh.start();
    ASSERT_TRUE(SessionHome::settle(*renamed));
    EXPECT_EQ(awaitTask(fresh.prefs->getString(pref("restaurant_name"))), "Quorvane Demo");
  }
}

TEST_F(SessionRestore, ExpiredOrIncompleteStaffSessionIsClearedAndLocked) {
  for (const char* variant : {"expired", "no-number"}) {
    SCOPED_TRACE(variant);
    SessionHome fresh;
    fresh.savePairing(true);
    if (QByteArray(variant) == "expired")
      awaitTask(fresh.prefs->setString(pref("staff_session_expires_at"), "2020-01-01T00:00:00Z"));
    else
      awaitTask(fresh.prefs->setString(pref("staff_no"), ""));
    auto controller = fresh.start();
    ASSERT_TRUE(SessionHome::settle(*controller));
    EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
    EXPECT_EQ(awaitTask(fresh.prefs->getBool(pref("staff_locked"))), true);
    EXPECT_FALSE(awaitTask(fresh.platformSecrets->read(secure("staff_session_token"))));
    EXPECT_FALSE(awaitTask(fresh.prefs->getString(pref("staff_name"))));
  }
}

TEST_F(SessionRestore, UnreadableStoreHoldsTheRestoreUntilARetrySucceeds) {
  home.savePairing(false);
  awaitTask(home.prefs->setString(kLanguagePreference, "en"));
  const QString sealed = home.home.filePath("secure_store.bin");
  QFile file(sealed);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  auto writeFile = [&](const QByteArray& bytes) {
    QFile out(sealed);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
  };
  writeFile(QByteArray("not a sealed store"));
  home.reopenStores();
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(controller->state().restoreFailed);
  EXPECT_EQ(controller->state().error.left(36), "Login details could not be fully sav");
  // Nothing was unpaired or deleted.
  EXPECT_EQ(awaitTask(home.prefs->getInt(pref("terminal_id"))), PosServiceDouble::kTerminalId);
  controller->signOut();  // ignored while held
  EXPECT_TRUE(controller->state().restoreFailed);

  writeFile(good);
  awaitTask(controller->retrySessionRestore());
  EXPECT_FALSE(controller->state().restoreFailed);
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_EQ(controller->state().restaurantName, "Quorvane Demo");
}

TEST_F(SessionRestore, OnlyAFailureOfTheCurrentClientSignsOut) {
  home.savePairing(true);
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  ASSERT_EQ(controller->state().phase, PosSessionPhase::authenticated);
  const QString scope = controller->apiClient()->requestSessionScope();
  EXPECT_FALSE(controller->handleUnauthorized(std::nullopt));
  EXPECT_FALSE(controller->handleUnauthorized(QString("stale-scope")));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::authenticated);

  controller->handlePermissionDenied(scope);  // not listed: the same state object stays
  const auto before = controller->stateObject();
  controller->handlePermissionDenied(scope);
  EXPECT_EQ(controller->stateObject(), before);

  EXPECT_TRUE(controller->handleUnauthorized(scope));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(controller->state().staffName.isEmpty());
  EXPECT_EQ(controller->state().terminalId, PosServiceDouble::kTerminalId);
  EXPECT_EQ(controller->apiClient(), nullptr);
  EXPECT_FALSE(controller->handleUnauthorized(scope));
}

TEST_F(SessionRestore, IdentityOperationsRunInOrderAndAFailureDoesNotBlockTheNext) {
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  QStringList order;
  auto op = [&](const char* name, bool fail) {
    const QString text = QString::fromLatin1(name);
    return controller->writeIdentity([&order, text, fail]() -> QCoro::Task<> {
      order << text + "-start";
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      order << text + "-end";
      if (fail) throw PosStateError("step failed");
    });
  };
  auto first = op("a", true);
  auto second = op("b", false);
  EXPECT_THROW(awaitTask(std::move(first)), PosStateError);
  awaitTask(std::move(second));
  EXPECT_EQ(order, (QStringList{"a-start", "a-end", "b-start", "b-end"}));

  // A raised generation stops a running operation at its next guarded write.
  auto stale = controller->writeIdentity([&]() -> QCoro::Task<> {
    controller->raiseIdentityGeneration();
    co_await controller->preferences().setString(pref("login_id"), "x");
  });
  try {
    awaitTask(std::move(stale));
    ADD_FAILURE() << "the write went through";
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Local identity operation changed");
  }
}

TEST_F(SessionRestore, SavedRegistryRules) {
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  QList<PosRestaurantAccess> list;
  for (int id = 1; id <= 8; ++id) {
    PosRestaurantAccess access;
    access.restaurantId = 1;
    access.terminalId = id;
    list = PosSessionController::upsertSavedRestaurant(list, access);
  }
  PosRestaurantAccess ninth;
  ninth.restaurantId = 1;
  ninth.terminalId = 9;
  list = PosSessionController::upsertSavedRestaurant(list, ninth);
  ASSERT_EQ(list.size(), 8);
  EXPECT_EQ(list.first().terminalId, 9);
  EXPECT_EQ(list.last().terminalId, 2);
  PosRestaurantAccess again = list[3];
  list = PosSessionController::upsertSavedRestaurant(list, again);
  EXPECT_EQ(list.size(), 8);
  EXPECT_EQ(list.first().terminalId, again.terminalId);
  EXPECT_EQ(PosSessionController::preferredSavedRestaurant(list, 42)->terminalId,
            list.first().terminalId);
  EXPECT_EQ(PosSessionController::preferredSavedRestaurant(list, 5)->terminalId, 5);
  EXPECT_FALSE(PosSessionController::preferredSavedRestaurant({}, 5));

  const std::pair<const char*, const char*> stored[] = {
      {"{}", "Invalid saved terminals"},
      {R"([{"restaurant_id":1,"terminal_id":0}])", "Invalid saved terminal"},
      {R"([{"restaurant_id":1,"terminal_id":3}])", "Saved terminal credential unavailable"},
  };
  for (const auto& [text, message] : stored) {
    awaitTask(home.prefs->setString(pref("saved_restaurants_v1"), text));
    try {
      awaitTask(controller->loadSavedRestaurants());
      ADD_FAILURE() << text;
    } catch (const PosError& error) {
      EXPECT_EQ(error.message(), message) << text;
    }
  }
  awaitTask(home.prefs->setString(pref("saved_restaurants_v1"), "[]"));
  EXPECT_TRUE(awaitTask(controller->loadSavedRestaurants()).isEmpty());

  EXPECT_EQ(PosSessionController::decodePermissions(QString("not json")), QStringList());
  EXPECT_EQ(PosSessionController::decodePermissions(QString(R"([" a ","",5])")),
            (QStringList{"a", "5"}));
}

TEST_F(SessionRestore, FingerprintFollowsIdentityEntriesButNotTheLanguage) {
  home.savePairing(false);
  auto controller = home.start();
  ASSERT_TRUE(SessionHome::settle(*controller));
  const QString before = awaitTask(controller->restoreFingerprint());
  awaitTask(home.prefs->setString(kLanguagePreference, "de"));
  EXPECT_EQ(awaitTask(controller->restoreFingerprint()), before);
  awaitTask(home.platformSecrets->write(secure("terminal_token"), "another-token"));
  EXPECT_NE(awaitTask(controller->restoreFingerprint()), before);
  EXPECT_THROW(awaitTask(controller->requireRestoreFingerprint(before)), PosRestoreChanged);
}

}  // namespace
}  // namespace pos
