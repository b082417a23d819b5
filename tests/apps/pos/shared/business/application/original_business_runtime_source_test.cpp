// The provider of the original business runtime over a scripted session port: when it yields
// none, what its build fails with, and how every change of what a runtime was opened for ends
// that runtime's currency, the runtime itself coming from the test factory through the source's
// own checks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <functional>
#include <memory>
#include <string>

#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

// The fixture feeds an OriginalBusinessRuntimeSource from a mutable session, a catalog and a
// binding revision, which the tests change before the source is built or after it has returned a
// runtime. The port's lambdas share the session by pointer, so a change reaches the runtime's next
// check without any rebuild. A counter around the opener tells a source that opened nothing from
// one that did. Failures are compared as exact text, so both the error type and its message are
// pinned. The bundle test stands apart from all this and only searches two binaries for class
// names.
const std::string kSourceCurrent =
    "PosStateError: Current original employee, pairing or permission changed";

// Only PosError becomes text. Any other exception leaves the helper and fails the test that called
// it, so it can't pass for an expected refusal.
std::string sourceOutcome(const std::function<void()>& step) {
  try {
    step();
    return "ok";
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  }
}

// Each call makes a new client object, even for the same base URL. The "another client" case
// depends on this: its second client has the same URL and differs only in identity.
std::shared_ptr<const PosApiClient> sourceClient(const char* baseUrl = "https://api.example.test") {
  return std::make_shared<const PosApiClient>(originalRuntimeClient(QString::fromLatin1(baseUrl)));
}

// The session as the port shows it; every publish is a new state object.
struct SourceSession {
  // The state object kept in this view is not what the source sees: the port's read lambda puts
  // `object` into the copy it returns.
  FiscalSetupSessionView view{nullptr,
                              true,
                              QStringLiteral("https://api.example.test"),
                              kRuntimeRestaurantId,
                              kRuntimeTerminalId,
                              QString::fromLatin1(kJournalStaff),
                              originalRuntimePermissions().values()};
  std::shared_ptr<const PosApiClient> client = sourceClient();
  std::shared_ptr<const void> object = std::make_shared<int>(0);

  // Both objects hold 0, so only the pointer tells them apart. The new one is allocated before the
  // old one is released, which keeps the two addresses different.
  void publish() { object = std::make_shared<int>(0); }
};

// The members are public because the case lambdas reach them through a RuntimeSource reference,
// which protected access would not allow. The journal is declared before the factory that is
// constructed from it.
class RuntimeSource : public ::testing::Test {
 public:
  OriginalRuntimeJournal journal_;
  OriginalBusinessRuntimeFactory factory_{journal_};
  std::shared_ptr<SourceSession> session_ = std::make_shared<SourceSession>();
  FiscalSetupCatalogContextSource catalog_{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("en"), 0, {}}};
  FiscalIssuerBindingRevision revision_;
  int opened_ = 0;

  // The options carry raw pointers to the catalog, the revision, the factory and the counter, so a
  // source built from them must not outlive the fixture; the session alone is shared by ownership.
  // With `factoryOpen` false, `open` stays unset and the source falls back on its own way of
  // opening.
  OriginalBusinessRuntimeSource::Options options(bool enabled = true, bool factoryOpen = true) {
    OriginalBusinessRuntimeSource::Options o;
    const auto session = session_;
    o.session.read = [session] {
      FiscalSetupSessionView view = session->view;
      view.stateObject = session->object;
      return view;
    };
    o.session.client = [session] { return session->client; };
    OriginalBusinessRuntimeFactory* factory = &factory_;
    o.session.onlineScope = [factory](const PosApiClient&) { return factory->onlineScope(); };
    o.database = journal_.world().database;
    o.catalog = &catalog_;
    o.bindingRevision = &revision_;
    o.enabled = enabled;
    if (factoryOpen) {
      const OriginalBusinessRuntimeOpen open = factory_.opener();
      int* opened = &opened_;
      o.open = [open, opened](FiscalPairingContext pairing,
                              std::shared_ptr<POSLocalDatabase> database, OriginalOnlineClear clear,
                              OriginalPermissionCheck permission,
                              std::shared_ptr<LocalFiscalIdentityRepository> identities,
                              OriginalCurrentCheck current, OriginalBusinessOnlineScope scope,
                              QString staffNo, OriginalBusinessRuntimeParts parts) {
        // Counted before the call is passed on, so an opening that throws is counted too.
        ++*opened;
        return open(std::move(pairing), std::move(database), std::move(clear),
                    std::move(permission), std::move(identities), std::move(current),
                    std::move(scope), std::move(staffNo), std::move(parts));
      };
    }
    return o;
  }
};

// Having no runtime is a null result and not an error: an exception from read() would fail the
// test. For example, terminal 0 must give null with `opened_` still 0, while the hosting session
// gives a runtime and exactly 1.
TEST_F(RuntimeSource, YieldsNoneAndOpensNothingUnlessTheSessionCanHostLocalBusiness) {
  struct Case {
    const char* name;
    bool enabled;
    std::function<void(SourceSession&)> change;
    bool runtime;
  };
  const Case cases[] = {
      {"a hosting session", true, {}, true},
      {"gate closed", false, {}, false},
      {"no client", true, [](SourceSession& s) { s.client.reset(); }, false},
      {"not authenticated", true, [](SourceSession& s) { s.view.authenticated = false; }, false},
      {"restaurant 0", true, [](SourceSession& s) { s.view.restaurantId = 0; }, false},
      {"terminal 0", true, [](SourceSession& s) { s.view.terminalId = 0; }, false},
      {"no staff member", true, [](SourceSession& s) { s.view.staffNo.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *session_ = SourceSession();
    // The first two cases carry no change, and calling an empty std::function would throw.
    if (c.change) c.change(*session_);
    opened_ = 0;
    OriginalBusinessRuntimeSource source(options(c.enabled));
    EXPECT_EQ(source.read() != nullptr, c.runtime);
    EXPECT_EQ(opened_, c.runtime ? 1 : 0);
    EXPECT_FALSE(source.opening());
  }
}

// The two messages show how far a build got. The session's view names the same https server in
// both cases and only the client's base URL differs, so it is the client that leaves the http case
// without a pairing.
TEST_F(RuntimeSource, AFailedBuildIsTheValuesFailure) {
  struct Case {
    const char* name;
    const char* baseUrl;
    std::string failure;
  };
  const Case cases[] = {
      {"an https session reaches opening", "https://api.example.test",
       "PosStateError: Original business requires the staged current Android pairing"},
      {"an http session has no pairing", "http://127.0.0.1:41750",
       "PosStateError: Current fiscal pairing unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->client = sourceClient(c.baseUrl);
    OriginalBusinessRuntimeSource source(options(true, false));
    EXPECT_EQ(sourceOutcome([&] { source.read(); }), c.failure);
  }
}

TEST_F(RuntimeSource, EveryChangeOfWhatTheRuntimeWasOpenedForEndsItsCurrency) {
  struct Case {
    const char* name;
    std::function<void(RuntimeSource&, std::unique_ptr<OriginalBusinessRuntimeSource>&)> change;
  };
  // A published change has two steps in this order: the new state object first, then the notice to
  // the source, which can then read the new state. Cases that skip this helper show that a runtime
  // also notices changes nobody announced.
  const auto publish = [](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>& s) {
    t.session_->publish();
    s->sessionChanged();
  };
  const Case cases[] = {
      {"staff switched",
       [publish](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>& s) {
         t.session_->view.staffNo = QStringLiteral("S002");
         publish(t, s);
       }},
      {"staff switched, not yet published",
       [](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>&) {
         // The state object and the client stay the same here, so the staff number itself has to
         // be compared.
         t.session_->view.staffNo = QStringLiteral("S002");
       }},
      {"another client",
       [](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>&) {
         t.session_->client = sourceClient();
       }},
      {"another menu selection",
       [](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>&) {
         t.catalog_.update(
             FiscalSetupCashierView{QStringLiteral("delivery"), QStringLiteral("en"), 0, {}});
       }},
      {"binding revision moved",
       [](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>&) {
         t.revision_.markChanged();
       }},
      {"any publish of the session",
       [publish](RuntimeSource& t, std::unique_ptr<OriginalBusinessRuntimeSource>& s) {
         // Staff, client and permissions are all unchanged; the new state object alone is enough
         // to end the runtime.
         publish(t, s);
       }},
      {"source disposed",
       [](RuntimeSource&, std::unique_ptr<OriginalBusinessRuntimeSource>& s) { s.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *session_ = SourceSession();
    // The catalog belongs to the fixture and outlives a case, so the "delivery" selection of one
    // case would otherwise carry over into the next.
    catalog_.update(
        FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("en"), 0, {}});
    auto source = std::make_unique<OriginalBusinessRuntimeSource>(options());
    const std::shared_ptr<OriginalBusinessRuntime> runtime = source->read();
    ASSERT_TRUE(runtime);
    // Proves the runtime current before the change, so that the refusals below can only come from
    // the change.
    EXPECT_EQ(sourceOutcome([&] { runtime->current(originalSnapshotPermissions()); }), "ok");
    const int builds = source->builds();
    c.change(*this, source);
    EXPECT_EQ(sourceOutcome([&] { runtime->current(); }), kSourceCurrent);
    // The same cause has another message here: the online check reports a changed pairing where
    // current() reports employee, pairing or permission.
    EXPECT_EQ(sourceOutcome([&] { awaitBounded(runtime->ensureOnlineClear()); }),
              "PosStateError: Original pairing changed");
    EXPECT_FALSE(runtime->canRefundCash());
    // A rebuild opens a new runtime, never the old one again.
    if (source && source->builds() > builds) {
      // `runtime` still holds the old object, so a new one cannot reuse its address and the
      // pointers can be compared. After the dispose case `source` is null, hence the test above.
      EXPECT_NE(source->read(), runtime);
    }
  }
}

// The permission is removed from the live view without a publish, so the runtime stays current and
// only checks that name "payment.refund" fail. The refund ability turns false while voiding items
// stays allowed.
TEST_F(RuntimeSource, ARevokedPermissionFailsOnlyTheActsNamingIt) {
  OriginalBusinessRuntimeSource source(options());
  const std::shared_ptr<OriginalBusinessRuntime> runtime = source.read();
  ASSERT_TRUE(runtime);
  session_->view.permissions.removeAll(QStringLiteral("payment.refund"));
  EXPECT_EQ(sourceOutcome([&] { runtime->current({QStringLiteral("payment.refund")}); }),
            kSourceCurrent);
  EXPECT_EQ(sourceOutcome([&] { runtime->current(originalSnapshotPermissions()); }), "ok");
  EXPECT_FALSE(runtime->canRefundCash());
  EXPECT_TRUE(runtime->canVoidItems());
}

// The shipped library builds the runtime's source and carries none of the test factory.
TEST(OriginalRuntimeFactoryBundle, TheAppLibraryHoldsTheSourceAndNoneOfTheFactory) {
  const char* const markers[] = {"OriginalBusinessRuntimeFactory", "ScriptedOriginalSession",
                                 "OriginalRuntimeJournal"};
  QFile library(QStringLiteral(QUORVANE_BUNDLE_DATA_DIR "/libapp.so"));
  ASSERT_TRUE(library.open(QIODevice::ReadOnly)) << library.fileName().toStdString();
  const QByteArray bytes = library.readAll();
  QFile self(QCoreApplication::applicationFilePath());
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray own = self.readAll();
  for (const char* marker : markers) {
    SCOPED_TRACE(marker);
    EXPECT_TRUE(own.contains(marker));
    EXPECT_FALSE(bytes.contains(marker));
  }
  // Without a name that must be found, an empty library file would pass the absence checks above.
  EXPECT_TRUE(bytes.contains("OriginalBusinessRuntimeSource"));
}

}  // namespace
}  // namespace pos::test
