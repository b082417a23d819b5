// The local fiscal repository's installation: its construction, the installation lookup, the
// registration anchor, the stored grant verified again, the trusted time, the archived catalogue
// and the interim handover journal, over a real database file and the fiscal core double.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// These texts are compared whole, as the error type, a colon and the message, so a reworded
// message fails the cases that use it. This one is expected when the stored row no longer equals
// what the signed grant yields, which shows only after the core has been called.
const QString kAnchorChanged = QStringLiteral(
    "PosStateError: Original signed fiscal authority or persisted anchor was changed");
// Expected when the registration has no offline authorization, or when its nonce or envelope is
// not text; the core is not called in those cases.
const QString kUnsigned =
    QStringLiteral("PosStateError: Unsigned fiscal registration requires online authorization");
// One failure for two causes, another employee or an authority callback that answers false, and
// for two moments, before and after the core call. The expected number of core calls tells the
// moments apart.
const QString kStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");
// Stands for an instant that cannot be worked out from the clock reading, whereas kExpired means
// that the grant's validity has run out.
const QString kNoTime =
    QStringLiteral("PosStateError: Original authorization time cannot be established");
const QString kExpired = QStringLiteral("PosStateError: Offline fiscal authorization expired");
const QString kGrantRejected = QStringLiteral("PosStateError: Offline fiscal grant rejected");
const QString kMenuMissing =
    QStringLiteral("PosStateError: Signed original fiscal menu archive missing");

TEST(LocalFiscalRepositoryConstruction, KeepsTheTrustedKeysAsCanonicalTextWithinTheirBudget) {
  FiscalRepositoryWorld world;
  const Json keys = Json::array({Json{{"public_key", "k"}, {"key_id", "a"}}});
  // The keys are set before the repository is built and with their members out of order, so the
  // sorted text expected below can only come from the repository's own canonical form.
  world.keys = keys;
  SqlLocalFiscalRepository& repository = world.repository();
  Json copy = RepositoryAccess::trustedKeys(repository);
  EXPECT_EQ(copy.dump(), R"([{"key_id":"a","public_key":"k"}])");
  // Growing the returned list must leave the repository's own list at its single entry.
  copy.push_back(Json::object());
  EXPECT_EQ(RepositoryAccess::trustedKeys(repository).size(), 1u);

  struct Case {
    const char* name;
    Json keys;
    QString outcome;
  };
  // The key text alone has 65536 characters, and the list, object and member name around it add 19
  // more, so the serialised list is 65555 characters long.
  const std::string fill(65536, 'k');
  // An empty list is accepted at construction. The two type errors carry no message, so their
  // outcome ends right after the colon and the space.
  const Case cases[] = {
      {"an empty list", Json::array(), QStringLiteral("ok")},
      {"over the budget", Json::array({Json{{"public_key", fill}}}),
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"not a list", Json{{"key_id", "a"}}, QStringLiteral("PosTypeError: ")},
      {"a list of texts", Json::array({"a"}), QStringLiteral("PosTypeError: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys must be replaced before make(), because the constructor is what checks them; the
    // repository it builds is dropped at once.
    world.keys = c.keys;
    EXPECT_EQ(repositoryOutcome([&] { world.make(); }), c.outcome);
  }
  // Only the first argument is null. Both callbacks and an empty key list, accepted above, are
  // given, so the failure comes from that argument alone.
  EXPECT_EQ(repositoryOutcome([&] {
              SqlLocalFiscalRepository(
                  nullptr, [] { return QString(); }, [] { return true; }, Json::array());
            }),
            QStringLiteral("PosArgumentError: Local fiscal repository requires its database, "
                           "staff and authority"));
}

TEST(LocalFiscalRepositoryInstallation, FindsOnlyTheInstallationOfItsOwnScope) {
  struct Case {
    const char* name;
    TestFunction<void(FiscalRepositoryWorld&)> setup;
    QString outcome;
  };
  const Case cases[] = {
      {"installed", [](FiscalRepositoryWorld& w) { w.install(); }, QStringLiteral("ok")},
      {"not installed", [](FiscalRepositoryWorld&) {},
       QStringLiteral("PosStateError: Fiscal installation is missing or belongs to another scope")},
      {"installed under another scope",
       [](FiscalRepositoryWorld& w) {
         // The row is still there but its scope key is now 64 zeros. The lookup gives the same
         // failure as for an empty table, so the caller cannot tell the two apart.
         w.install();
         w.sql(QStringLiteral("UPDATE pos_fiscal_installations SET scope_key = ?"),
               {QString(64, u'0')});
       },
       QStringLiteral("PosStateError: Fiscal installation is missing or belongs to another scope")},
      {"an invalid scope",
       [](FiscalRepositoryWorld& w) {
         // The installation is made under the valid scope first, so the failure comes from the
         // scope asked for and not from a missing row.
         w.install();
         // The reference reads the old scope while the new one is being built; the assignment
         // happens only after the constructor has taken all its values. Only the environment
         // differs.
         const LocalFiscalScope& s = w.scope;
         w.scope = LocalFiscalScope(s.serverOrigin(), s.merchantNo(), s.restaurantNo(),
                                    s.terminalNo(), s.installationGeneration(), s.installationNo(),
                                    s.issuerTaxIdentifier(), QStringLiteral("staging"));
       },
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    c.setup(world);
    // The lookup uses the scope the world holds now, so the setup has to run first.
    EXPECT_EQ(repositoryOutcome([&] { world.installationRow(); }), c.outcome);
  }
}

TEST(LocalFiscalRepositoryInstallation, AnchorsTheGrantWithItsCanonicalEnvelope) {
  FiscalRepositoryWorld world;
  const QString canonical = world.envelope();
  // The same envelope spelt with white space and its keys out of order.
  const QString spelt = textWithKeyFirst(readFiscalJson(canonical), "signature") + u' ';
  // If both spellings were equal, the test would pass without any canonicalising, so it stops
  // here.
  ASSERT_NE(spelt, canonical);
  // Members are expected in sorted order at every level. The envelope is embedded as a JSON
  // string, not as an object, so its canonical text is itself quoted and escaped.
  const QString expected =
      QStringLiteral(R"({"issue_timezone":"Europe/Madrid",)"
                     R"("issuer_legal_name":"Quorvane Test Restaurant SL",)"
                     R"("offline_authorization":{"envelope":)") +
      fiscalCanonicalJson(Json(fiscalUtf8(canonical))) + QStringLiteral(R"(,"nonce":")") +
      QString::fromStdString(kRepositoryNonce) +
      QStringLiteral(R"(","staff_no":"S001"},)"
                     R"("scope":{"environment":"test",)"
                     R"("installation_generation":"01J0000000000000000000GEN1",)"
                     R"("installation_no":"01J00000000000000000000N57",)"
                     R"("issuer_tax_identifier":"B12345678","merchant_no":"M1",)"
                     R"("restaurant_no":"R1","server_origin":"https://api.example.test",)"
                     R"("terminal_no":"T1"},)"
                     R"("series_by_document_type":{"F1":"A","F2":"B"},)"
                     R"("system_identity":{"system_name":"Quorvane POS","version":"1"}})");
  // The reordered spelling goes in and the canonical one must come out. The stored text is later
  // compared with one rebuilt from the grant, so two spellings of one envelope may not give two
  // anchors.
  EXPECT_EQ(RepositoryAccess::grantRegistrationJson(world.grant(), spelt), expected);
}

// The instant is the confirmation plus the time elapsed since the authorization. It needs the same
// boot, a reading not below the floor or the authorization, at most one day elapsed, and a result
// before the expiry. At the floor, a reading of 5000 less 1000 at the authorization gives the
// confirmation plus 4000.
TEST(LocalFiscalRepositoryTrustedTime, HoldsWithinOneBootADayAndTheExpiry) {
  constexpr qint64 confirmed = 1735689600000;
  constexpr qint64 day = 86400000;
  // Used to push the sums to the edge of the 64-bit range, where plain addition or a conversion to
  // microseconds would overflow.
  constexpr qint64 max = std::numeric_limits<qint64>::max();
  struct Case {
    const char* name;
    // All are milliseconds except boot, which is a boot count. The elapsed values and the floor
    // are on the clock that counts within one boot, while confirmedAt and validUntil are calendar
    // instants.
    qint64 confirmedAt, validUntil, boot, authorizationElapsed, floor;
    // Holds the boot count and then the elapsed milliseconds, as in {1, 1000}.
    FiscalClockReading reading;
    QString outcome;  // the instant in milliseconds, or the failure
  };
  // The limits differ at their edges. Exactly one day elapsed still holds, but an instant equal to
  // the expiry has expired. The day limit also applies alone: one day and a millisecond fails
  // although the expiry is four milliseconds further on. A sum past the largest 64-bit value
  // counts as expired, while an instant that fits in milliseconds but not in microseconds cannot
  // be established.
  const Case cases[] = {
      {"at the authorization",
       confirmed,
       confirmed + day,
       1,
       1000,
       1000,
       {1, 1000},
       QString::number(confirmed)},
      {"a millisecond before the expiry",
       confirmed,
       confirmed + day,
       1,
       1000,
       1000,
       {1, 1000 + day - 1},
       QString::number(confirmed + day - 1)},
      {"exactly at the expiry",
       confirmed,
       confirmed + day,
       1,
       1000,
       1000,
       {1, 1000 + day},
       kExpired},
      {"a whole day before a later expiry",
       confirmed,
       confirmed + day + 1,
       1,
       1000,
       1000,
       {1, 1000 + day},
       QString::number(confirmed + day)},
      {"a millisecond past the day",
       confirmed,
       confirmed + day + 5,
       1,
       1000,
       1000,
       {1, 1001 + day},
       kNoTime},
      {"after the expiry", confirmed, confirmed + 500, 1, 1000, 1000, {1, 1600}, kExpired},
      {"another boot", confirmed, confirmed + day, 1, 1000, 1000, {2, 1500}, kNoTime},
      {"below the floor", confirmed, confirmed + day, 1, 1000, 5000, {1, 4000}, kNoTime},
      {"at the floor",
       confirmed,
       confirmed + day,
       1,
       1000,
       5000,
       {1, 5000},
       QString::number(confirmed + 4000)},
      {"below the authorization", confirmed, confirmed + day, 1, 2000, 0, {1, 1500}, kNoTime},
      {"a confirmation at the end of time", max - 10, max, 1, 0, 0, {1, 20}, kExpired},
      {"an instant beyond microseconds", max / 1000 + 1, max / 1000 + 10, 1, 0, 0, {1, 0}, kNoTime},
      {"an authorization far in the past",
       -day,
       0,
       1,
       -max,
       -max,
       {1, -max + 5},
       QString::number(-day + 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString outcome;
    // On a failure the lambda stops before it sets outcome, so the text returned by raised() is
    // compared instead; "no error" means that an instant came back.
    const QString failure = raised([&] {
      const FiscalInstant at = RepositoryAccess::trustedTime(
          c.confirmedAt, c.validUntil, c.boot, c.authorizationElapsed, c.floor, c.reading);
      EXPECT_TRUE(at.isUtc());
      // The instant is kept in microseconds and the cases are in milliseconds, hence the division
      // by 1000.
      outcome = QString::number(at.microsecondsSinceEpoch() / 1000);
    });
    EXPECT_EQ(failure == QLatin1String("no error") ? outcome : failure, c.outcome);
  }
}

// The trusted keys as the repository hands them on: in canonical form.
Json canonicalKeys(const FiscalRepositoryWorld& world) {
  // Serialising and reading back gives the keys the same form as the ones recorded in the core's
  // arguments, whatever order the world wrote them in.
  return readFiscalJson(fiscalCanonicalJson(world.keys));
}

// An installation changed one way before its stored grant is verified.
struct StoredGrantCase {
  const char* name;
  TestFunction<void(FiscalRepositoryWorld&)> change;
  FiscalStoredGrantChecks checks;
  QString outcome;  // "ok" or the failure
  // How often the core is asked to verify the grant. Zero proves that the failure came from a
  // check made before the core call, one that the core was reached.
  size_t coreCalls;
};

// Edits the stored registration as JSON and writes it back. The update has no condition, so it
// relies on the world holding a single installation.
void changeRegistration(FiscalRepositoryWorld& world, const TestFunction<void(Json&)>& change) {
  Json registration = readFiscalJson(
      world.text(QStringLiteral("SELECT registration_json FROM pos_fiscal_installations")));
  change(registration);
  // The writer must keep the member order that the change leaves, because one case alters nothing
  // but that order.
  world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET registration_json = ?"),
            {fiscalOrderedJson(registration)});
}

TestFunction<void(FiscalRepositoryWorld&)> settingInstallation(const char* assignment,
                                                               PosSqlValue value) {
  // The column name is captured as a bare pointer and joined into the statement, so it must be a
  // string literal; the value is copied and bound as a parameter.
  return [assignment, value](FiscalRepositoryWorld& world) {
    world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET ") + QLatin1String(assignment) +
                  QStringLiteral(" = ?"),
              {value});
  };
}

TestFunction<void(FiscalRepositoryWorld&)> laterRequest(const char* staffNo, const char* status) {
  // Both texts are captured as pointers and read only when the case runs, so callers pass string
  // literals.
  return [staffNo, status](FiscalRepositoryWorld& world) {
    RepositoryRequest request;
    request.staffNo = QString::fromLatin1(staffNo);
    request.status = QString::fromLatin1(status);
    // Only an accepted request is given the installed authorization's number; the others keep the
    // request's default.
    if (request.status == QLatin1String("accepted")) {
      request.authorizationNo = QString::fromStdString(kInstalledAuthorization);
    }
    world.insertRequest(request);
  };
}

// The answers of a reader, one per ask, the last repeated.
template <typename T>
pos::test::TestFunction<T()> answering(std::vector<T> answers) {
  // The position is shared between copies of the callable, so a copy carries on where another
  // stopped instead of starting again.
  auto asked = std::make_shared<size_t>(0);
  // With {true, false} the first ask gives true and each later one false. The list must not be
  // empty: its size less one would wrap round and at(0) would throw.
  return [answers, asked] { return answers.at(std::min((*asked)++, answers.size() - 1)); };
}

TEST(LocalFiscalRepositoryStoredGrant, RebuildsTheStoredAnchorFromTheSignedGrant) {
  // With the defaults both checks are on; each of the other two sets turns off one check, so that
  // a case can be run with and without it.
  const FiscalStoredGrantChecks both;
  const FiscalStoredGrantChecks noDenial{.enforceCurrentDenial = false};
  const FiscalStoredGrantChecks noActor{.requireCurrentActor = false};
  const auto nothing = [](FiscalRepositoryWorld&) {};
  const QString s001 = QStringLiteral("S001");
  const QString s002 = QStringLiteral("S002");
  // Denials, unsigned registrations and a wrong employee are found before the core is asked.
  // Differences in the stored anchor are found afterwards, by comparison with the verified grant.
  // The stored boot count is an exception: it is sent to the core as part of the expectation, so a
  // wrong one makes the grant rejected and not the anchor changed.
  const StoredGrantCase cases[] = {
      {"as installed", nothing, both, QStringLiteral("ok"), 1},
      {"the latest decided request denied", laterRequest("S001", "denied"), both,
       QStringLiteral("PosStateError: Known server rejection blocks new offline fiscal issuance"),
       0},
      {"denied, the denial not enforced", laterRequest("S001", "denied"), noDenial,
       QStringLiteral("ok"), 1},
      {"a denial followed by an acceptance",
       [](FiscalRepositoryWorld& w) {
         // The order of the inserts matters: the later decision counts, so the acceptance lifts
         // the denial.
         laterRequest("S001", "denied")(w);
         laterRequest("S001", "accepted")(w);
       },
       both, QStringLiteral("ok"), 1},
      {"a denial followed by a pending request",
       [](FiscalRepositoryWorld& w) {
         // A pending request is no decision, so the denial before it remains the latest decided
         // one and still blocks.
         laterRequest("S001", "denied")(w);
         laterRequest("S001", "pending")(w);
       },
       both,
       QStringLiteral("PosStateError: Known server rejection blocks new offline fiscal issuance"),
       0},
      {"another employee's denial", laterRequest("S002", "denied"), both, QStringLiteral("ok"), 1},
      {"no offline authorization",
       [](FiscalRepositoryWorld& w) {
         // Removes the whole member; the next two cases keep it and spoil one text inside it, with
         // the same outcome.
         changeRegistration(w, [](Json& r) { r.erase("offline_authorization"); });
       },
       both, kUnsigned, 0},
      {"a nonce that is no text",
       [](FiscalRepositoryWorld& w) {
         changeRegistration(w, [](Json& r) { r["offline_authorization"]["nonce"] = 7; });
       },
       both, kUnsigned, 0},
      {"an envelope that is no text",
       [](FiscalRepositoryWorld& w) {
         changeRegistration(w, [](Json& r) { r["offline_authorization"]["envelope"] = nullptr; });
       },
       both, kUnsigned, 0},
      {"another issuer name stored",
       [](FiscalRepositoryWorld& w) {
         changeRegistration(w, [](Json& r) { r["issuer_legal_name"] = "Other SL"; });
       },
       both, kAnchorChanged, 1},
      {"the registration spelt out of order",
       [](FiscalRepositoryWorld& w) {
         // The content stays equal and only the order changes. The first member is put in front,
         // and the loop then appends the others and merely overwrites the one already there. The
         // expected failure shows that the stored text is compared as text and not as parsed JSON.
         changeRegistration(w, [](Json& r) {
           Json moved{{"system_identity", r.at("system_identity")}};
           for (const auto& item : r.items()) moved[item.key()] = item.value();
           r = std::move(moved);
         });
       },
       both, kAnchorChanged, 1},
      {"another authorization number",
       settingInstallation("authorization_no", QStringLiteral("01JAQZ0000000000000000A7H9")), both,
       kAnchorChanged, 1},
      {"another authorization fingerprint",
       settingInstallation("authorization_fingerprint", QString(64, u'b')), both, kAnchorChanged,
       1},
      {"another confirmation instant",
       settingInstallation("confirmed_at_millis", qint64{1735689600001}), both, kAnchorChanged, 1},
      {"another expiry", settingInstallation("valid_until_millis", qint64{1735775999999}), both,
       kAnchorChanged, 1},
      {"another server sequence", settingInstallation("authorization_server_sequence", qint64{1}),
       both, kAnchorChanged, 1},
      {"another boot count stored", settingInstallation("boot_count", qint64{2}), both,
       kGrantRejected, 1},
      {"another employee signed in",
       [s002](FiscalRepositoryWorld& w) { w.staffReader = [s002] { return s002; }; }, both,
       kStaffChanged, 0},
      {"another employee signed in, no actor required",
       [s002](FiscalRepositoryWorld& w) { w.staffReader = [s002] { return s002; }; }, noActor,
       QStringLiteral("ok"), 1},
      {"the session lost before the core call",
       [](FiscalRepositoryWorld& w) { w.authority = [] { return false; }; }, both, kStaffChanged,
       0},
      {"the session lost during the core call",
       [](FiscalRepositoryWorld& w) {
         // The first ask, before the core call, is answered with true and the next with false, so
         // only the check repeated after the core call can notice the lost session.
         w.authority = answering<bool>({true, false});
       },
       both, kStaffChanged, 1},
      {"the employee changed during the core call",
       [s001, s002](FiscalRepositoryWorld& w) {
         // The first two asks name S001 and later ones S002. A single core call is expected, so
         // the change must be noticed after the call; another early ask of the employee would move
         // the failure and break this case.
         w.staffReader = answering(std::vector<QString>{s001, s001, s002});
       },
       both, kStaffChanged, 1},
      {"an untrusted key",
       [](FiscalRepositoryWorld& w) { w.keys = fiscalTestTrustedKeys({"another-key"}); }, both,
       kGrantRejected, 1},
  };
  for (const StoredGrantCase& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.install();
    c.change(world);
    // Built after the change, since the trusted keys are taken over at construction.
    std::unique_ptr<SqlLocalFiscalRepository> repository = world.make();
    // Read outside the measured block, so a failure to load the row is not mistaken for the
    // outcome of the verification. It already carries the changed columns.
    const POSFiscalInstallation installation =
        awaitTask(RepositoryAccess::installation(*repository, world.scope));
    QString authorizationNo;
    const QString outcome = repositoryOutcome([&] {
      authorizationNo = awaitTask(RepositoryAccess::verifyStoredGrant(*repository, world.scope,
                                                                      installation, c.checks))
                            .authorization()
                            .authorizationNo();
    });
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == QLatin1String("ok")) {
      EXPECT_EQ(authorizationNo.toStdString(), kInstalledAuthorization);
    }
    const auto calls = world.core->callsOf(FiscalCoreOp::verifyOfflineGrant);
    ASSERT_EQ(calls.size(), c.coreCalls);
    // The arguments are compared for failing cases too, as long as the core was reached. The boot
    // count comes from the loaded row, so the case that stores 2 also expects 2 to be sent. Cases
    // without a required actor only have their call counted.
    if (c.coreCalls == 1 && c.checks.requireCurrentActor) {
      // The stored canonical envelope, the trusted keys and the installation's expectation.
      EXPECT_EQ(calls.front().arguments,
                Json::array({world.envelope().toStdString(), canonicalKeys(world),
                             Json{{"scope", world.scope.toJson()},
                                  {"staff_no", "S001"},
                                  {"request_nonce", kRepositoryNonce},
                                  {"boot_count", installation.bootCount},
                                  {"elapsed_millis", 1000}}}));
    }
  }
}

// A grant committed to a catalogue, and the world's archive of it.
struct ArchivedMenu {
  // The grant's facts after the commitment; the envelope is built from them later, in archiveOf.
  FiscalTestGrant facts;
  // The exact text that was committed to, which the archive must hold unchanged.
  std::string catalog;
};

ArchivedMenu committedMenu(const FiscalRepositoryWorld& world, const char* fingerprint = "a") {
  // Works on a copy, so the world's own facts stay without a commitment and can serve the case
  // that has none.
  ArchivedMenu menu{world.facts, {}};
  // Only the first character of the argument counts: "a" gives 64 letters a. The authorization
  // number stays the same, so "b" gives a different authorization under an equal number.
  menu.facts.authorization.fingerprint = std::string(64, fingerprint[0]);
  const FiscalCatalogContext context(QStringLiteral("takeaway"), QStringLiteral("es"));
  menu.catalog = commitFiscalTestCatalog(menu.facts, context.toJson(),
                                         Json{{"currency", "EUR"}, {"items", Json::array()}});
  return menu;
}

// Builds a complete row that the verification accepts; the failing cases each spoil one part of
// it.
RepositoryRequest archiveOf(const ArchivedMenu& menu, const char* status = "historical") {
  RepositoryRequest request;
  request.status = QString::fromLatin1(status);
  request.envelope = QString::fromStdString(fiscalTestGrantEnvelope(menu.facts));
  request.authorizationNo = QString::fromStdString(menu.facts.authorization.authorizationNo);
  // The selection must name the same language and order type as the context in committedMenu,
  // because the verified catalogue is expected to carry that context.
  request.requestJson = QStringLiteral(R"({"catalog":{"lang_code":"es","order_type":"takeaway"}})");
  request.catalogSnapshot = QString::fromStdString(menu.catalog);
  return request;
}

TEST(LocalFiscalRepositoryArchivedCatalog, VerifiesTheOneArchivedMenuOfTheGrant) {
  struct Case {
    const char* name;
    // Chooses the grant: false takes the world's plain facts, for which no archive is looked for
    // and no catalogue comes back.
    bool committed;
    TestFunction<void(FiscalRepositoryWorld&, const ArchivedMenu&)> archive;
    QString outcome;  // "none", "menu" or the failure
  };
  // A committed grant needs exactly one usable archive. None, two, or one lacking its menu or
  // envelope all give the same missing failure. An archive that is found but does not fit gives a
  // failure of its own.
  const Case cases[] = {
      {"no commitment", false, [](FiscalRepositoryWorld&, const ArchivedMenu&) {},
       QStringLiteral("none")},
      {"archived", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) { w.insertRequest(archiveOf(m)); },
       QStringLiteral("menu")},
      {"no archive", true, [](FiscalRepositoryWorld&, const ArchivedMenu&) {}, kMenuMissing},
      {"two archives", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         // The rows are equal, yet neither is picked: a duplicate is refused even when the choice
         // would make no difference.
         w.insertRequest(archiveOf(m));
         w.insertRequest(archiveOf(m));
       },
       kMenuMissing},
      {"an archive without its menu", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         RepositoryRequest request = archiveOf(m);
         request.catalogSnapshot.reset();
         w.insertRequest(request);
       },
       kMenuMissing},
      {"an archive without its envelope", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         RepositoryRequest request = archiveOf(m, "pending");
         request.envelope.reset();
         w.insertRequest(request);
       },
       kMenuMissing},
      {"another employee's archive", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         // The row is complete and differs only in its employee, so an archive counts only for the
         // employee it was saved under.
         RepositoryRequest request = archiveOf(m);
         request.staffNo = QStringLiteral("S002");
         w.insertRequest(request);
       },
       kMenuMissing},
      {"a saved selection of another rule version", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         // Language and order type still fit, but the extra rule version makes the saved selection
         // invalid. The format error, unlike the missing one, shows that the archive itself was
         // found.
         RepositoryRequest request = archiveOf(m);
         request.requestJson = QStringLiteral(
             R"({"catalog":{"lang_code":"es","order_type":"takeaway","rule_version":1}})");
         w.insertRequest(request);
       },
       QStringLiteral("PosFormatError: Invalid saved fiscal menu selection")},
      {"the menu of another authorization", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu&) {
         // The archive is consistent in itself and has the same authorization number, but its
         // envelope carries the other fingerprint and so differs from the grant being verified.
         w.insertRequest(archiveOf(committedMenu(w, "b")));
       },
       QStringLiteral("PosStateError: Fiscal menu archive does not match installed authority")},
      {"the session lost during the verification", true,
       [](FiscalRepositoryWorld& w, const ArchivedMenu& m) {
         // The archive is complete, so the false answer of the authority is the only thing left
         // that can fail.
         w.insertRequest(archiveOf(m));
         w.authority = [] { return false; };
       },
       kStaffChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    const ArchivedMenu menu = committedMenu(world);
    const FiscalTestGrant facts = c.committed ? menu.facts : world.facts;
    // The double's helper turns the envelope straight into a verified grant, so the test starts at
    // the catalogue step without verifying the grant first.
    const FiscalVerifiedGrant grant =
        fiscalDoubleGrantOf(QString::fromStdString(fiscalTestGrantEnvelope(facts)));
    c.archive(world, menu);
    QString found;
    const QString outcome = repositoryOutcome([&] {
      const std::optional<FiscalVerifiedCatalog> catalog =
          awaitTask(RepositoryAccess::verifyArchivedCatalog(world.repository(), grant));
      // An empty optional is a valid result and not a failure: it means that the grant commits to
      // no catalogue.
      found = catalog ? QStringLiteral("menu") : QStringLiteral("none");
      if (catalog) {
        EXPECT_EQ(catalog->catalogJson().toStdString(), menu.catalog);
        EXPECT_EQ(catalog->context(),
                  FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es")));
      }
    });
    // When nothing failed, "ok" is replaced by what was found, so one expected text covers both
    // the results and the failures.
    EXPECT_EQ(outcome == QLatin1String("ok") ? found : outcome, c.outcome);
    const auto calls = world.core->callsOf(FiscalCoreOp::verifyOfflineCatalog);
    // On success the core gets the archived menu, its envelope, the canonical keys and the
    // expectation drawn from the grant, in that order.
    if (c.outcome == QLatin1String("menu")) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls.front().arguments.at(0), menu.catalog);
      EXPECT_EQ(calls.front().arguments.at(1), fiscalTestGrantEnvelope(menu.facts));
      EXPECT_EQ(calls.front().arguments.at(2), canonicalKeys(world));
      EXPECT_EQ(calls.front().arguments.at(3), FiscalGrantExpectation::fromGrant(grant).toJson());
    } else if (c.outcome == QLatin1String("none") || c.outcome == kMenuMissing) {
      EXPECT_TRUE(calls.empty());
    }
  }
}

}  // namespace
}  // namespace pos::test
