// The setup operations as the session offers them: the gate and both permissions, the pairing
// the client's address makes, the session check bound to the very client object, the menu
// selection of the cashier's state, and which selection a request carries, over a real journal.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Type name and message joined in the way providersOutcome reports them, so the tests can compare
// one string.
const QString kProvidersChanged =
    QStringLiteral("PosStateError: Current fiscal setup pairing changed");

// Finishes at once and leaves the client as it was, so no network is needed for the port's
// refresh.
QCoro::Task<void> providersNoRefresh() { co_return; }

// Turns the result of a call into text that a table of cases can hold. The recovery exception has
// its own clause and gives its name without a message; an exception outside these two types passes
// through and fails the test.
QString providersOutcome(const TestFunction<void()>& call) {
  try {
    call();
    return QStringLiteral("ok");
  } catch (const FiscalIdentityRecoveryRequired&) {
    return QStringLiteral("FiscalIdentityRecoveryRequired");
  } catch (const PosError& error) {
    return error.typeName() + QStringLiteral(": ") + error.message();
  }
}

// A session as the port shows it, changed by the test.
struct ProvidersSession {
  // Starts signed in, with both permissions and a usable address and restaurant, so a case breaks
  // exactly what its name says. The client is made last because it takes its address from the
  // view.
  ProvidersSession() {
    // What matters is which object this is, not the number in it: a test publishes a new state by
    // putting another object here.
    view.stateObject = std::make_shared<int>(1);
    view.authenticated = true;
    view.baseUrl = QStringLiteral("https://api.example.com");
    view.restaurantId = 7;
    view.terminalId = 3;
    view.staffNo = QStringLiteral("S001");
    view.permissions = {QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload")};
    client = makeClient(view.baseUrl);
  }
  // Returns a new object on every call, so two calls with one address give clients that are equal
  // in content yet not the same object.
  static std::shared_ptr<const PosApiClient> makeClient(const QString& baseUrl) {
    return std::make_shared<const PosApiClient>(
        PosApiClient::forBaseUrl(baseUrl, QStringLiteral("3"), QStringLiteral("terminal-token"),
                                 QStringLiteral("staff-token"), shortOptions()));
  }
  // The callbacks hold this session and read its view and client when called, so a change made
  // after the source was built is seen. The session must therefore outlive the source; the tests
  // declare it first.
  FiscalSetupSessionPort port() {
    return {[this] { return view; }, [this] { return client; },
            [this](std::shared_ptr<const PosApiClient>, RegisteredFiscalScope) {
              ++refreshes;
              return providersNoRefresh();
            }};
  }
  FiscalSetupOperationsSource::Options options(bool enabled = true) {
    FiscalSetupOperationsSource::Options o;
    o.session = port();
    o.database = ids.database;
    o.catalog = &catalog;
    o.enabled = enabled;
    return o;
  }

  FiscalIdentityWorld ids;
  // Starts on takeaway, so that the later update to delivery is a real change of selection.
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("es"), 0, {}}};
  FiscalSetupSessionView view;
  std::shared_ptr<const PosApiClient> client;
  int refreshes = 0;
};

TEST(FiscalSetupProviders, OffersOperationsOnlyBehindTheGateToAPermittedSession) {
  // An empty adjust leaves the session as built; offered tells whether read must return an object.
  struct Case {
    const char* name;
    bool enabled;
    TestFunction<void(ProvidersSession&)> adjust;
    bool offered;
  };
  // Both permissions are needed: each is taken away once while the other stays. With the gate off,
  // even the fully permitted session gets nothing.
  const Case cases[] = {
      {"gate off", false, {}, false},
      {"gate off, not signed in", false, [](ProvidersSession& s) { s.view.authenticated = false; },
       false},
      {"gate on", true, {}, true},
      {"without upload", true,
       [](ProvidersSession& s) { s.view.permissions = {QStringLiteral("bill.checkout")}; }, false},
      {"without checkout", true,
       [](ProvidersSession& s) { s.view.permissions = {QStringLiteral("offline_sync.upload")}; },
       false},
      {"not signed in", true, [](ProvidersSession& s) { s.view.authenticated = false; }, false},
      {"no client", true, [](ProvidersSession& s) { s.client.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvidersSession s;
    if (c.adjust) c.adjust(s);
    FiscalSetupOperationsSource source(s.options(c.enabled));
    std::shared_ptr<FiscalSetupOperations> value;
    // Not being offered is no error: read returns null without throwing, also when there is no
    // client at all.
    EXPECT_EQ(providersOutcome([&] { value = source.read(); }), QStringLiteral("ok"));
    EXPECT_EQ(value != nullptr, c.offered);
  }
}

TEST(FiscalSetupProviders, HoldsTheFailureOfAnUnusablePairing) {
  const QString unavailable = QStringLiteral("PosStateError: Current fiscal pairing unavailable");
  struct Case {
    const char* name;
    QString baseUrl;
    qint64 restaurantId;
    QString outcome;
  };
  // Here the gate and permissions are in order, but no pairing can be made from the address or the
  // restaurant. That is thrown by read, unlike the quiet null of a session that is not permitted.
  const Case cases[] = {
      {"plain http on the loopback", QStringLiteral("http://127.0.0.1:9"), 7, unavailable},
      {"a path", QStringLiteral("https://api.example.com/pos"), 7, unavailable},
      {"no restaurant", QStringLiteral("https://api.example.com"), 0, unavailable},
      {"usable", QStringLiteral("https://api.example.com"), 7, QStringLiteral("ok")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvidersSession s;
    // The client alone gets the case's address while the view keeps its usable one, so the refusal
    // shows that the client's address is what counts.
    s.client = ProvidersSession::makeClient(c.baseUrl);
    s.view.restaurantId = c.restaurantId;
    FiscalSetupOperationsSource source(s.options());
    EXPECT_EQ(providersOutcome([&] { source.read(); }), c.outcome);
  }
}

TEST(FiscalSetupProviders, AValueSpeaksOnlyForTheVeryClientAndSessionItWasBuiltFor) {
  struct Case {
    const char* name;
    TestFunction<void(ProvidersSession&, FiscalSetupOperationsSource&)> change;
    bool rebuilt;
  };
  // Lives outside the loop because a case captures it by reference; it supplies a database other
  // than the session's own.
  FiscalIdentityWorld other;
  // The first three cases change the session without telling the source, so no signal comes, yet
  // the old value must already refuse. The last three reach the source by a call or through the
  // catalog, and it must announce a new value.
  const Case cases[] = {
      {"another client object, equal in every field",
       [](ProvidersSession& s, FiscalSetupOperationsSource&) {
         s.client = ProvidersSession::makeClient(s.view.baseUrl);
       },
       false},
      {"another staff member",
       [](ProvidersSession& s, FiscalSetupOperationsSource&) { s.view.staffNo = "S002"; }, false},
      {"upload taken away",
       [](ProvidersSession& s, FiscalSetupOperationsSource&) {
         s.view.permissions.removeAll(QStringLiteral("offline_sync.upload"));
       },
       false},
      {"a new state published",
       [](ProvidersSession& s, FiscalSetupOperationsSource& source) {
         // A new state object is noticed by the source through sessionChanged, so the two steps
         // belong together, the object first.
         s.view.stateObject = std::make_shared<int>(2);
         source.sessionChanged();
       },
       true},
      {"another menu selection",
       [](ProvidersSession& s, FiscalSetupOperationsSource&) {
         // No call to the source is needed here: the catalog's own update is enough to make it
         // emit changed.
         s.catalog.update({QStringLiteral("delivery"), QStringLiteral("es"), 0, {}});
       },
       true},
      {"another database",
       [&other](ProvidersSession&, FiscalSetupOperationsSource& source) {
         source.setDatabase(other.database);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvidersSession s;
    FiscalSetupOperationsSource source(s.options());
    QSignalSpy changed(&source, &FiscalSetupOperationsProvider::changed);
    const auto value = source.read();
    ASSERT_TRUE(value);
    // While current, the step gets past the session check to this build's identity store.
    EXPECT_NE(providersOutcome([&] { awaitTask(value->inspect()); }), kProvidersChanged);
    c.change(s, source);
    // The value was read before the change and is still held by the test. Its session check has to
    // fail in all six cases, whether or not the source has rebuilt.
    EXPECT_EQ(providersOutcome([&] { awaitTask(value->inspect()); }), kProvidersChanged);
    EXPECT_EQ(changed.size(), c.rebuilt ? 1 : 0);
    if (c.rebuilt) {
      // The old value is still alive at this point, so the new one cannot have the same address by
      // chance and the pointers can be compared.
      EXPECT_NE(source.read(), value);
    }
  }
}

TEST(FiscalSetupProviders, TheMenuSelectionFollowsTheCashierAsAValue) {
  // Pairs of a table and its area: table 12 lies in area 5, so dine-in at 12 selects area 5.
  const QList<FiscalSetupTable> tables{{11, 4}, {12, 5}};
  struct Case {
    const char* name;
    FiscalSetupCashierView cashier;
    FiscalCatalogContext context;
  };
  // The area comes from the table for dine-in alone. An unlisted table or none gives area 0, and
  // takeaway ignores a table even when the list has it.
  const Case cases[] = {
      {"dine-in at a listed table", {"dine_in", "es", 12, tables}, {"dine_in", "es", 5, 2}},
      {"dine-in at a table the list lacks", {"dine_in", "es", 13, tables}, {"dine_in", "es", 0, 2}},
      {"dine-in without a table", {"dine_in", "en", 0, tables}, {"dine_in", "en", 0, 2}},
      {"takeaway with a table", {"takeaway", "es", 12, tables}, {"takeaway", "es", 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fiscalSetupCatalogContextOf(c.cashier), c.context);
  }

  // The selection starts as takeaway in area 0. Table 12 changes nothing for takeaway; dine-in at
  // the unlisted 13 gives dine-in in area 0, the first signal; no table gives the same again;
  // table 11 gives area 4, the second signal. Hence two signals for four updates.
  FiscalSetupCatalogContextSource source({"takeaway", "es", 0, tables});
  QSignalSpy changed(&source, &FiscalSetupCatalogContextSource::changed);
  source.update({"takeaway", "es", 12, tables});  // the same selection
  source.update({"dine_in", "es", 13, tables});   // area 0, still another order type
  source.update({"dine_in", "es", 0, tables});    // the same selection again
  source.update({"dine_in", "es", 11, tables});
  EXPECT_EQ(changed.size(), 2);
  EXPECT_EQ(source.context(), FiscalCatalogContext("dine_in", "es", 4, 2));
}

// A request of the root scope journaled with a stored selection, in a status the test sets.
void providersJournaled(FiscalIdentityWorld& ids, const FiscalCatalogContext& stored,
                        const char* status) {
  // Writes through a journal object of its own; what it leaves in the database is what the journal
  // under test later reads.
  SqlFiscalAuthorizationJournal journal(ids.database);
  const FiscalGrantExpectation expectation(worldScope(kRootGeneration, kRootInstallationNo),
                                           QStringLiteral("S001"), QString(64, u'b'), 1, 10);
  const FiscalAuthorizationRequest request = FiscalAuthorizationRequest::restore(
      expectation, std::nullopt, std::nullopt, stored, std::nullopt);
  const nlohmann::ordered_json keys = nlohmann::ordered_json::array({{{"kid", "k1"}}});
  awaitTask(journal.prepare(request, keys, alwaysCurrent()));
  // A request is pending once prepared, so that status needs no more. For another one the row is
  // changed directly by SQL, with an envelope and an authorization number filled in. The statement
  // has no condition and relies on this being the one request in a fresh database.
  if (QLatin1String(status) != QLatin1String("pending"))
    ids.sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = ?, "
                           "envelope = '{}', authorization_no = 'A1'"),
            {QString::fromLatin1(status)});
}

TEST(FiscalSetupProviders, ARenewalTakesThePresentSelectionUnlessARequestIsOpen) {
  // The two selections differ in order type, language and area, so the result shows plainly which
  // one was taken.
  const FiscalCatalogContext present("dine_in", "es", 5, 2);
  const FiscalCatalogContext stored("takeaway", "en", 0, 2);
  struct Case {
    const char* name;
    const char* status;  // nullptr: no request
    bool refresh;
    std::optional<FiscalCatalogContext> resolved;
  };
  // A pending request keeps its stored selection for confirmation and renewal alike, as it is
  // still open. Once accepted, confirmation still uses the stored one, but a renewal begins anew
  // with the present one.
  const Case cases[] = {
      {"no request, confirmation", nullptr, false, present},
      {"no request, renewal", nullptr, true, present},
      {"pending, confirmation", "pending", false, stored},
      {"pending, renewal", "pending", true, stored},
      {"accepted, confirmation", "accepted", false, stored},
      {"accepted, renewal", "accepted", true, present},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case, so a request journaled for an earlier case cannot decide this one.
    FiscalIdentityWorld ids;
    if (c.status) providersJournaled(ids, stored, c.status);
    const auto journal = std::make_shared<SqlFiscalAuthorizationJournal>(ids.database);
    const auto resolved = awaitTask(resolveFiscalSetupCatalogContext(
        alwaysCurrent(), journal, c.refresh, worldScope(kRootGeneration, kRootInstallationNo),
        present, QStringLiteral("S001")));
    EXPECT_EQ(resolved, c.resolved);
  }

  FiscalIdentityWorld ids;
  const auto journal = std::make_shared<SqlFiscalAuthorizationJournal>(ids.database);
  // The journal is empty for these calls, so the outcome depends on the session check and on the
  // selection passed in.
  const auto resolve = [&](FiscalSessionCheck check, FiscalCatalogContext catalog) {
    return providersOutcome([&] {
      awaitTask(resolveFiscalSetupCatalogContext(check, journal, false,
                                                 worldScope(kRootGeneration, kRootInstallationNo),
                                                 catalog, QStringLiteral("S001")));
    });
  };
  EXPECT_EQ(resolve(currentFor(0), present), kProvidersChanged);
  EXPECT_EQ(resolve(currentFor(1), present), kProvidersChanged);  // checked after the read too
  // The session check holds here, so the refusal comes from the selection itself: an order type
  // that is not accepted is reported as a format error, even with no request stored.
  EXPECT_EQ(resolve(alwaysCurrent(), FiscalCatalogContext("eat_in", "es", 0, 2)),
            QStringLiteral("PosFormatError: Invalid original fiscal menu selection"));
}

}  // namespace
}  // namespace pos::test
