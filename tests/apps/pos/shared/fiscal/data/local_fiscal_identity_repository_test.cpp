// The local fiscal identity repository over a real database file, with the native identity
// stores answered by the identity double.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/printing/pos_fiscal_printer_identity.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Method = FiscalIdentityMethod;

// Expected when the session check passed to initialize or bind no longer holds. It differs from
// the recovery text, which stands for stored data that does not fit together.
const QString kSetupSessionChanged = QStringLiteral("PosStateError: Fiscal setup session changed");

// Phase and generation are joined into one text so that a whole identity can be compared with one
// string in the case tables; none stands for an absent identity.
QString identityText(const std::optional<NativeFiscalIdentity>& identity) {
  if (!identity) return QStringLiteral("none");
  return identity->phase + u' ' + identity->generation;
}

QString readOutcome(FiscalIdentityWorld& world) {
  return identityResult([&] { return identityText(awaitTask(world.identities->read())); });
}

// The one row of a table with one column of text, as "slot generation".
QString identityRow(FiscalIdentityWorld& world) {
  // The columns are read by type, so a slot that is not an integer or a generation that is not
  // text fails here with an exception instead of being converted.
  const auto rows =
      world.select(QStringLiteral("SELECT slot, generation FROM pos_fiscal_local_identities"));
  if (rows.empty()) return QStringLiteral("no row");
  return QString::number(std::get<qint64>(rows.front().at(0))) + u' ' +
         std::get<QString>(rows.front().at(1));
}

class IdentityRepository : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so the database and the native identities
  // start afresh. Within one test they are shared by all its cases, which is why the tests below
  // restore what a case has changed.
  FiscalIdentityWorld world_;
  FiscalPairingContext pairing_ = worldPairing();

  LocalFiscalIdentityRepository& identities() { return *world_.identities; }
};

// The state is put together from three sources: the row in the database, the identity in the
// native store and any fiscal history. The identity is usable only when they fit one another. Each
// case asks read first and initialize second in the same world, so read must not alter what
// initialize finds.
TEST(IdentityRepositoryStates, ReadAndInitializeFollowTheStateOfTheInstallation) {
  const QString other = ulidEnding("Z9");
  enum class Row { none, same, other };
  struct Case {
    const char* name;
    // same means a row with the generation the native store holds in these cases, other means a
    // row with a different one.
    Row row;
    const char* native;  // "", "prepared" or "confirmed"
    bool history;
    QString read;        // what read gives: "<phase> <generation>", "none" or the failure
    // Left empty for a new terminal, where the generation is made during the call and cannot be
    // written into the table beforehand.
    QString initialize;  // likewise
    size_t prepares;
  };
  const QString prepared = QStringLiteral("prepared ") + kRootGeneration;
  const QString confirmed = QStringLiteral("confirmed ") + kRootGeneration;
  // The accepted states follow from the order of a setup: prepare natively, write the row, then
  // confirm. A prepared identity without a row is thus an interrupted setup and can go on. A
  // confirmed one without a row cannot come from an interruption, so it needs recovery, as does
  // history that has no row.
  const Case cases[] = {
      {"new terminal", Row::none, "", false, QStringLiteral("none"), QString(), 1},
      {"interrupted before the row", Row::none, "prepared", false, prepared, confirmed, 0},
      {"confirmed without a row", Row::none, "confirmed", false, kIdentityRecovery,
       kIdentityRecovery, 0},
      {"history without a row", Row::none, "", true, kIdentityRecovery, kIdentityRecovery, 0},
      {"history and a prepared identity", Row::none, "prepared", true, kIdentityRecovery,
       kIdentityRecovery, 0},
      {"interrupted before confirmation", Row::same, "prepared", false, prepared, confirmed, 0},
      {"confirmed", Row::same, "confirmed", true, confirmed, confirmed, 0},
      {"a row without its identity", Row::same, "", false, kIdentityRecovery, kIdentityRecovery, 0},
      {"a row of another generation", Row::other, "confirmed", false, kIdentityRecovery,
       kIdentityRecovery, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalIdentityWorld world;
    // Tests the first character, so the empty text leaves the native store without an identity.
    // Otherwise the store holds the generation together with its phase.
    if (*c.native) world.native.installation.emplace(kRootGeneration.toStdString(), c.native);
    if (c.row != Row::none) {
      world.sql(QStringLiteral("INSERT INTO pos_fiscal_local_identities VALUES (1, ?)"),
                {c.row == Row::same ? kRootGeneration : other});
    }
    if (c.history) {
      // A print intent stands in for history in general here; the next test goes through the other
      // sources one by one.
      world.sql(
          QStringLiteral("INSERT INTO pos_fiscal_print_intents (installation_no, "
                         "operation_key) VALUES ('I1', 'op-1')"));
    }
    // Gives "no row" when the table is empty, so the comparison after a refusal also covers the
    // case that no row may have been added.
    const QString rowBefore = identityRow(world);
    EXPECT_EQ(readOutcome(world), c.read);

    const QString initialized = identityResult(
        [&] { return identityText(awaitTask(world.identities->initialize(alwaysCurrent()))); });
    // Counts the calls of read and initialize together. Zero for an interrupted setup means that
    // the existing generation is reused; preparing another would orphan it.
    EXPECT_EQ(world.native.callsOf(Method::prepareInstallationIdentity).size(), c.prepares);
    if (c.initialize.isEmpty()) {
      // A new identity from the store: its row is slot 1 and the generation it gave.
      ASSERT_TRUE(world.native.installation.has_value());
      // The generation is taken from the store and then looked for in the result and in the row,
      // so all three must agree on a value the test did not choose.
      const QString made = QString::fromStdString(world.native.installation->first);
      EXPECT_TRUE(isFiscalUlid(made));
      EXPECT_EQ(initialized, QStringLiteral("confirmed ") + made);
      EXPECT_EQ(identityRow(world), QStringLiteral("1 ") + made);
      continue;
    }
    EXPECT_EQ(initialized, c.initialize);
    // After a refusal the row must be unchanged and no confirmation may have been sent, because
    // confirming would settle a state that still needs recovery.
    if (c.initialize == kIdentityRecovery) {
      EXPECT_EQ(identityRow(world), rowBefore);
      EXPECT_TRUE(world.native.callsOf(Method::confirmInstallationIdentity).empty());
    } else {
      // Confirmed once more for the recorded generation, the row written when there was none.
      EXPECT_EQ(identityRow(world), QStringLiteral("1 ") + kRootGeneration);
      ASSERT_EQ(world.native.callsOf(Method::confirmInstallationIdentity).size(), 1u);
      EXPECT_EQ(world.native.callsOf(Method::confirmInstallationIdentity).front().arguments,
                codecMap({{"generation", codecText(kRootGeneration)}}));
      EXPECT_EQ(readOutcome(world), confirmed);
    }
  }
}

// Each case puts one row into a database that has neither an identity row nor a native identity.
// Without the inserted row the answer would be none, so the outcome depends on that row alone.
TEST(IdentityRepositoryStates, AnyOfTheSevenSourcesOfHistoryRefusesANewInstallation) {
  const QString digest(64, u'b');
  struct Case {
    const char* name;
    QString insert;
    // True when the row must block a new installation. The two false cases keep the rule from
    // growing too wide.
    bool history;
  };
  // Three cases share the table pos_local_queue_items and differ in queue_type. Only the issuer
  // transition control counts as fiscal history; refusing on any queue row would block terminals
  // that merely have ordinary work waiting.
  const Case cases[] = {
      {"an installation",
       QStringLiteral("INSERT INTO pos_fiscal_installations (installation_no, scope_key, "
                      "registration_json, authorization_no, authorization_fingerprint, "
                      "authorization_server_sequence, confirmed_at_millis, valid_until_millis, "
                      "boot_count, authorization_elapsed_millis, last_elapsed_millis) VALUES "
                      "('I1', 's', '{}', 'A1', 'f', 0, 1, 2, 0, 0, 0)"),
       true},
      {"a record",
       QStringLiteral("INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                      "record_sequence, request_fingerprint, content_fingerprint, "
                      "source_fact_reference, operation, issued_identity, invoice_number, "
                      "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                      "previous_hash) VALUES ('I1', 'op', 's', 1, '%1', 'c', 'src', 'issue', "
                      "'id', 'F1', 'd', 'at', '{}', '<x/>', '%1', '')")
           .arg(digest),
       true},
      {"a series",
       QStringLiteral("INSERT INTO pos_fiscal_series (installation_no, document_type, "
                      "issuer_tax_identifier, environment, series_code) VALUES ('I1', "
                      "'receipt', 'B12345678', 'test', 'S1')"),
       true},
      {"a print intent",
       QStringLiteral("INSERT INTO pos_fiscal_print_intents (installation_no, operation_key) "
                      "VALUES ('I1', 'op')"),
       true},
      {"an authorization request",
       QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, "
                      "staff_no, request_json, request_fingerprint, trusted_keys_json) VALUES "
                      "('k', '%1', 'S1', '{}', '%1', '[]')")
           .arg(digest),
       true},
      {"a scope binding",
       QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES ('%1', '%1', '{}')")
           .arg(digest),
       true},
      {"an issuer transition control",
       QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                      "available_at, created_at, updated_at) VALUES "
                      "('fiscal_issuer_transition_control_v1', 'uncertain', 'k', 0, 0, 0)"),
       true},
      {"another control",
       QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, "
                      "dedupe_key, available_at, created_at, updated_at) "
                      "VALUES ('original_cloud_handover_control_v1', "
                      "'uncertain', 'k', 0, 0, 0)"),
       false},
      {"a sync action",
       QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, "
                      "dedupe_key, available_at, created_at, updated_at) "
                      "VALUES ('sync_action', 'k', 0, 0, 0)"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalIdentityWorld world;
    world.sql(c.insert);
    EXPECT_EQ(readOutcome(world), c.history ? kIdentityRecovery : QStringLiteral("none"));
  }
}

// The checks of initialize, in order: before the transaction; in it before and after the read,
// before and after the prepare, after the row; after it before and after the confirm.
TEST(IdentityRepositoryStates, ASessionThatEndsDuringInitializeKeepsWhatItMustAndNoMore) {
  struct Case {
    // The number of checks that still pass before the session counts as ended, so a value of n
    // makes check n + 1 fail.
    int currentChecks;
    const char* row;     // "none" or "kept"
    const char* native;  // the native identity's phase afterwards: "", "prepared", "confirmed"
  };
  // With 4 the fifth check fails, just after the prepare: the native identity stays but no row
  // exists. With 5 the row has been written, yet the failure is still inside the transaction and
  // takes it back. With 6 the transaction is already committed, so the row stays while the native
  // identity is only prepared. The native store takes no part in the database transaction, so a
  // rollback does not reach it.
  const Case cases[] = {
      {0, "none", ""},         {3, "none", ""},         {4, "none", "prepared"},
      {5, "none", "prepared"}, {6, "kept", "prepared"}, {7, "kept", "confirmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.currentChecks);
    FiscalIdentityWorld world;
    EXPECT_EQ(identityOutcome(
                  [&] { awaitTask(world.identities->initialize(currentFor(c.currentChecks))); }),
              kSetupSessionChanged);
    EXPECT_EQ(world.count("pos_fiscal_local_identities"), std::string(c.row) == "kept" ? 1 : 0);
    // An absent identity is turned into an empty text to match the empty phase in the table.
    EXPECT_EQ(world.native.installation ? world.native.installation->second : std::string(),
              c.native);
    // The next setup goes on from there and ends confirmed under the same identity.
    const NativeFiscalIdentity confirmed = awaitTask(world.identities->initialize(alwaysCurrent()));
    EXPECT_EQ(confirmed.phase, QStringLiteral("confirmed"));
    // One prepare over both attempts: either the first attempt stopped before it and the second
    // makes the identity, or the first made it and the second picks it up. A second call would
    // mean that a generation had been thrown away.
    EXPECT_EQ(world.native.callsOf(Method::prepareInstallationIdentity).size(), 1u);
    EXPECT_EQ(identityRow(world), QStringLiteral("1 ") + confirmed.generation);
  }
}

// The stored registration counts only once the native identity is confirmed. With the identity
// merely prepared the answer is empty and not an error, although row and binding are both present.
TEST_F(IdentityRepository, TheOriginalBindingIsTheStoredRegistrationOfAConfirmedIdentity) {
  world_.native.installation.emplace(kRootGeneration.toStdString(), "prepared");
  world_.sql(QStringLiteral("INSERT INTO pos_fiscal_local_identities VALUES (1, ?)"),
             {kRootGeneration});
  world_.storeBinding();
  EXPECT_EQ(awaitTask(identities().originalBinding(pairing_)), std::nullopt);

  world_.native.installation->second = "confirmed";
  const auto stored = awaitTask(identities().originalBinding(pairing_));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->scope(), LocalFiscalScope::fromJson(rootRegistration().at("scope")));
  // Without a change of issuer the current binding and the original one are the same.
  EXPECT_EQ(awaitTask(identities().binding(pairing_))->scope(), stored->scope());
  // Differs from the pairing under test only in its last number. The stored registration must not
  // be given out for it.
  EXPECT_EQ(awaitTask(identities().originalBinding(FiscalPairingContext(kWorldOrigin, 7, 4))),
            std::nullopt);

  struct Case {
    const char* name;
    const char* set;
    QString value;
    QString outcome;
  };
  // Each case spoils one column. A wrong scope key leads to recovery because it no longer fits the
  // scope in the registration, whereas text that cannot be read as a registration keeps its own
  // format error.
  const Case cases[] = {
      {"a scope key that no longer matches", "scope_key", QString(64, u'f'), kIdentityRecovery},
      {"not JSON", "registration_json", QStringLiteral("{\"scope\":"),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"an unknown status", "registration_json",
       QString::fromStdString(rootRegistration().dump())
           .replace(QStringLiteral("active"), QStringLiteral("paused")),
       QStringLiteral("PosFormatError: Invalid current registered fiscal scope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The column name is put into the statement from the table of cases, since a name cannot be
    // bound as a parameter; the value is bound.
    world_.sql(
        QStringLiteral("UPDATE pos_fiscal_scope_bindings SET %1 = ?").arg(QLatin1String(c.set)),
        {c.value});
    EXPECT_EQ(identityOutcome([&] { awaitTask(identities().originalBinding(pairing_)); }),
              c.outcome);
    // Both columns are restored whichever was changed, so the next case starts from a valid
    // binding.
    world_.sql(QStringLiteral("UPDATE pos_fiscal_scope_bindings SET scope_key = ?, "
                              "registration_json = ?"),
               {scopeKeyOf(rootRegistration()), QString::fromStdString(rootRegistration().dump())});
  }
}

// The first bind creates the row and the second, with the same scope but a new status and
// sequence, updates it. The exact stored text is compared, so a change in key order or spacing
// fails the test even if the JSON means the same.
TEST_F(IdentityRepository, BindStoresTheRegistrationInTheServicesShapeAndRefreshesIt) {
  world_.confirmRoot();
  world_.bindRoot();
  Json refreshed = rootRegistration();
  refreshed["status"] = "suspended";
  refreshed["last_record_sequence"] = 5;
  awaitTask(identities().bind(pairing_, registered(refreshed), alwaysCurrent()));

  // The identifiers appear in the order in which they are stored, after server_origin and before
  // the issuer and environment.
  const QString scope =
      QStringLiteral(
          "\"merchant_no\":\"%1\",\"restaurant_no\":\"%2\",\"terminal_no\":\"T-1\","
          "\"installation_generation\":\"%3\",\"installation_no\":\"%4\",")
          .arg(kMerchantNo, kRestaurantNo, kRootGeneration, kRootInstallationNo);
  EXPECT_EQ(world_.text(QStringLiteral("SELECT registration_json FROM pos_fiscal_scope_bindings "
                                       "WHERE context_key = ?"),
                        {pairing_.key()}),
            QStringLiteral("{\"scope\":{\"server_origin\":\"https://api.example.com\",") + scope +
                QStringLiteral("\"issuer_tax_identifier\":\"B12345678\",\"environment\":"
                               "\"test\"},\"status\":\"suspended\",\"last_record_sequence\":5}"));
  // The scope key is the fingerprint of the scope's canonical text.
  const QString canonicalScope =
      QStringLiteral(
          "{\"environment\":\"test\",\"installation_generation\":\"%1\",\"installation_no\":"
          "\"%2\",\"issuer_tax_identifier\":\"B12345678\",\"merchant_no\":\"%3\","
          "\"restaurant_no\":\"%4\",\"server_origin\":\"https://api.example.com\","
          "\"terminal_no\":\"T-1\"}")
          .arg(kRootGeneration, kRootInstallationNo, kMerchantNo, kRestaurantNo);
  EXPECT_EQ(world_.text(QStringLiteral("SELECT scope_key FROM pos_fiscal_scope_bindings")),
            fiscalSha256Hex(canonicalScope.toStdString()));
  // Still one row after two binds: the pairing's entry is replaced and not added to.
  EXPECT_EQ(world_.count("pos_fiscal_scope_bindings"), 1);
  const auto bound = awaitTask(identities().binding(pairing_));
  EXPECT_EQ(bound->status(), QStringLiteral("suspended"));
  EXPECT_EQ(bound->lastRecordSequence(), 5);
}

// All cases use one world. That works because each refusal has to leave the table empty, so no
// case can prepare the ground for the next.
TEST_F(IdentityRepository, BindRefusesWhatDoesNotBelongAndWritesNothing) {
  world_.confirmRoot();
  struct Case {
    const char* name;
    Json document;
    TestFunction<void()> arrange;
    FiscalSessionCheck session;
    QString outcome;
  };
  // The session cases split at the write. With no check passing, bind stops at once; with one
  // passing, it fails after the row was written, and the count of zero then proves that the write
  // was rolled back.
  const Case cases[] = {
      {"another service origin",
       registrationDocument(worldScope(kRootGeneration, kRootInstallationNo,
                                       QStringLiteral("B12345678"),
                                       QStringLiteral("https://pos.example.com"))),
       [] {}, alwaysCurrent(), kIdentityRecovery},
      {"another generation",
       registrationDocument(worldScope(ulidEnding("Z9"), kRootInstallationNo)), [] {},
       alwaysCurrent(), kIdentityRecovery},
      {"a session ended before", rootRegistration(), [] {}, currentFor(0), kSetupSessionChanged},
      {"a session ended after the write", rootRegistration(), [] {}, currentFor(1),
       kSetupSessionChanged},
      {"an identity not confirmed", rootRegistration(),
       [this] { world_.native.installation->second = "prepared"; }, alwaysCurrent(),
       kIdentityRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(identityOutcome([&] {
                awaitTask(identities().bind(pairing_, registered(c.document), c.session));
              }),
              c.outcome);
    EXPECT_EQ(world_.count("pos_fiscal_scope_bindings"), 0);
    // The last case sets the phase back to prepared, so it is restored for the binds that follow
    // the loop.
    world_.native.installation->second = "confirmed";
  }

  // Another scope over a stored one is refused; the stored one stays as it was.
  world_.bindRoot();
  const QString stored =
      world_.text(QStringLiteral("SELECT registration_json FROM "
                                 "pos_fiscal_scope_bindings"));
  // The generation is the confirmed one and only the installation number differs, so the refusal
  // comes from the binding already stored and not from a foreign identity.
  const Json otherInstallation =
      registrationDocument(worldScope(kRootGeneration, ulidEnding("N9")));
  EXPECT_EQ(
      identityOutcome([&] {
        awaitTask(identities().bind(pairing_, registered(otherInstallation), alwaysCurrent()));
      }),
      kIdentityRecovery);
  EXPECT_EQ(world_.text(QStringLiteral("SELECT registration_json FROM pos_fiscal_scope_bindings")),
            stored);
}

// After a change of issuer the current binding needs three things together: the stored
// registration, the journal's control row and the native issuer identity. The test supplies them
// one after another and expects a refusal until the last is there.
TEST_F(IdentityRepository, ABindingFollowsTheConfirmedChangesOfIssuer) {
  world_.confirmRoot();
  // A control row without a stored registration is a history the repository cannot follow.
  const IssuerLink first = issuerLink(rootRegistration(), issuerStep(1));
  world_.record(first, IssuerProgress::confirmed);
  EXPECT_EQ(identityOutcome([&] { awaitTask(identities().binding(pairing_)); }), kIdentityRecovery);
  EXPECT_EQ(identityOutcome([&] { awaitTask(identities().activeIdentity(pairing_)); }),
            kIdentityRecovery);
  // ... and so is one the plain repository is asked about.
  world_.storeBinding();
  EXPECT_EQ(identityOutcome([&] { awaitTask(world_.plain->binding(pairing_)); }),
            kIdentityRecovery);

  // The native side of the change is the last missing piece. From here on the same question that
  // was refused above is answered.
  world_.keepNative(first, "confirmed");
  // The current binding is now the one the change leads to, while the original binding remains the
  // root registration. Callers therefore have to choose between the two deliberately.
  const auto current = awaitTask(identities().binding(pairing_));
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->scope().scopeKey(), scopeKeyOf(first.bound));
  EXPECT_EQ(awaitTask(identities().originalBinding(pairing_))->scope().scopeKey(),
            scopeKeyOf(rootRegistration()));
  // The active identity follows the change as well and carries the generation of the new issuer,
  // not that of the installation.
  const auto active = awaitTask(identities().activeIdentity(pairing_));
  EXPECT_EQ(identityText(active), QStringLiteral("confirmed ") + first.generation);

  // The issuer's refreshed registration is the journal's to keep: nothing is written.
  const QString stored =
      world_.text(QStringLiteral("SELECT registration_json FROM "
                                 "pos_fiscal_scope_bindings"));
  // The bind is accepted without an error, yet the stored registration must stay the original.
  // Overwriting it would remove the starting point from which the journal's changes are followed.
  awaitTask(identities().bind(pairing_, registered(first.registeredBound()), alwaysCurrent()));
  EXPECT_EQ(world_.text(QStringLiteral("SELECT registration_json FROM pos_fiscal_scope_bindings")),
            stored);
}

// An empty journal alone does not prove that no change took place, since the native store may
// still hold an issuer identity. The repository therefore asks that store before it answers that
// there is no binding.
TEST_F(IdentityRepository, WithoutAChangeABindingRequiresAnUnboundPairing) {
  world_.confirmRoot();
  EXPECT_EQ(awaitTask(identities().binding(pairing_)), std::nullopt);
  EXPECT_EQ(world_.native.callsOf(Method::readIssuerIdentity).size(), 1u);
  // A native issuer identity for a pairing the journal has no change for.
  world_.keepNative(issuerLink(rootRegistration(), issuerStep(1)), "prepared");
  EXPECT_EQ(identityOutcome([&] { awaitTask(identities().binding(pairing_)); }), kIdentityRecovery);
  // The plain repository, which has no journal, does not ask.
  EXPECT_EQ(awaitTask(world_.plain->binding(pairing_)), std::nullopt);
  // With no journal to follow, the plain repository falls back on the installation's own identity.
  EXPECT_EQ(identityText(awaitTask(world_.plain->activeIdentity(pairing_))),
            QStringLiteral("confirmed ") + kRootGeneration);
}

// The reader asks for the pairing twice, and both answers must be the same. Otherwise the identity
// could belong to a pairing that was replaced while it was being read.
TEST_F(IdentityRepository, TheActiveIdentityReaderReadsOnePairingOrNone) {
  world_.confirmRoot();
  world_.bindRoot();
  const IssuerLink first = issuerLink(rootRegistration(), issuerStep(1));
  world_.confirmChange(first);
  const std::optional<FiscalPairingContext> other = FiscalPairingContext(kWorldOrigin, 7, 4);
  struct Case {
    const char* name;
    // The two answers in the order in which they are given.
    std::vector<std::optional<FiscalPairingContext>> answers;
    QString outcome;
  };
  // With no pairing, or with one that has no binding, the reader gives the installation's
  // identity; with the changed pairing it gives the issuer's. The last three cases differ only in
  // the second answer, and each must end in a refusal although the first read succeeded.
  const Case cases[] = {
      {"the pairing", {pairing_, pairing_}, QStringLiteral("confirmed ") + first.generation},
      {"none", {std::nullopt, std::nullopt}, QStringLiteral("confirmed ") + kRootGeneration},
      {"another pairing, unbound", {other, other}, QStringLiteral("confirmed ") + kRootGeneration},
      {"the pairing changes", {pairing_, other}, kIdentityRecovery},
      {"a pairing appears", {std::nullopt, pairing_}, kIdentityRecovery},
      {"the pairing goes", {pairing_, std::nullopt}, kIdentityRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared so that the test still sees the list after the reader has taken its answers from it.
    auto answers = std::make_shared<std::vector<std::optional<FiscalPairingContext>>>(c.answers);
    FiscalActiveIdentityReader reader(
        world_.identities, [answers]() -> QCoro::Task<std::optional<FiscalPairingContext>> {
          std::optional<FiscalPairingContext> next = answers->front();
          answers->erase(answers->begin());
          co_return next;
        });
    EXPECT_EQ(identityResult([&] { return identityText(awaitTask(reader.read())); }), c.outcome);
    // Both answers were used up. A reader that asked only once would leave one behind and could
    // not notice a change.
    EXPECT_TRUE(answers->empty());
  }
}

// Both constructors compare the database of the collaborator with their own and refuse a mix. With
// two databases, a binding and its journal could not be read or written in one transaction.
TEST(IdentityRepositoryWiring, RepositoriesMustShareOneDatabase) {
  FiscalIdentityWorld world;
  FiscalIdentityWorld elsewhere;
  EXPECT_EQ(raised([&] {
              LocalFiscalIdentityRepository(world.database, &world.messenger, elsewhere.journal);
            }),
            QStringLiteral("PosArgumentError: Fiscal binding reader must share the owning "
                           "database"));
  EXPECT_EQ(raised([&] {
              LocalFiscalIssuerTransitionRepository(world.database, elsewhere.plain,
                                                    &world.messenger, world.gate);
            }),
            QStringLiteral("PosArgumentError: Fiscal issuer journal must share the owning "
                           "database"));
}

// This build has no native core: every identity read fails before anything is sent, while the
// journal's rows are read for real.
TEST(IdentityRepositoryOfThisBuild, FailsEveryIdentityReadWithItsText) {
  FiscalIdentityWorld world;
  // Built without the world's messenger, so it takes the path of the running build and not the
  // identity double.
  const auto identities = createAndroidFiscalIdentityRepository(world.database);
  LocalFiscalIssuerTransitionRepository journal(world.database, identities, nullptr, world.gate);
  const FiscalPairingContext pairing = worldPairing();
  const IssuerLink first = issuerLink(rootRegistration(), issuerStep(1));
  // A prepared change is left in the journal so that, further down, reading its rows can be told
  // apart from asking for an identity.
  world.record(first, IssuerProgress::prepared);

  QTemporaryDir folder;
  // The preferences live in a file inside the temporary folder, which is declared first and so is
  // removed only after the store has gone.
  auto preferences = std::make_shared<SharedPreferencesPOSStore>(
      folder.filePath(QStringLiteral("pos_preferences.json")));
  // Writes the three values from which the printer provider learns the current pairing. Each
  // printer case calls it before its read, so the cases do not depend on their order.
  const auto session = [&](const QString& baseUrl) {
    awaitTask(preferences->setString(QStringLiteral("quorvane.pos.session.base_url"), baseUrl));
    awaitTask(preferences->setInt(QStringLiteral("quorvane.pos.session.restaurant_id"), 7));
    awaitTask(preferences->setInt(QStringLiteral("quorvane.pos.session.terminal_id"), 3));
  };
  const auto printer = posFiscalPrinterIdentityProvider(world.database, preferences);

  const QString noInstallation =
      QStringLiteral("PosUnsupportedError: Android fiscal installation identity required");
  struct Case {
    const char* name;
    TestFunction<void()> call;
    QString outcome;
  };
  // One text is expected from every entry point, including those that would first need a
  // registration or a journal: the installation identity is asked for before anything else.
  const Case cases[] = {
      {"read", [&] { awaitTask(identities->read()); }, noInstallation},
      {"initialize", [&] { awaitTask(identities->initialize(alwaysCurrent())); }, noInstallation},
      {"original binding", [&] { awaitTask(identities->originalBinding(pairing)); },
       noInstallation},
      {"binding", [&] { awaitTask(identities->binding(pairing)); }, noInstallation},
      {"bind",
       [&] {
         awaitTask(identities->bind(pairing, registered(rootRegistration()), alwaysCurrent()));
       },
       noInstallation},
      {"active identity", [&] { awaitTask(identities->activeIdentity(pairing)); }, noInstallation},
      {"resolve",
       [&] {
         awaitTask(journal.resolve(pairing, registered(rootRegistration()), kRootGeneration));
       },
       noInstallation},
      {"printer identity, an https origin",
       [&] {
         session(kWorldOrigin);
         awaitTask(printer->read());
       },
       noInstallation},
      {"printer identity, a loopback service",
       [&] {
         session(QStringLiteral("http://127.0.0.1:18091"));
         awaitTask(printer->read());
       },
       noInstallation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome(c.call), c.outcome);
  }
  // The double was not called, which shows that the failures come from this build's own path; the
  // empty table shows that initialize stopped before writing its row.
  EXPECT_TRUE(world.native.calls().empty());
  EXPECT_EQ(world.count("pos_fiscal_local_identities"), 0);

  const auto states = awaitTask(journal.history(pairing));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.front().generation(), first.generation);
  // A recorded change is enough to refuse, so no native identity is needed for this answer. Once
  // the rows are deleted the journal has to ask the native store, and the failure becomes the
  // unsupported one.
  EXPECT_EQ(identityOutcome([&] { awaitTask(journal.requireUnbound(pairing, kRootGeneration)); }),
            kIdentityRecovery);
  world.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
  EXPECT_EQ(identityOutcome([&] { awaitTask(journal.requireUnbound(pairing, kRootGeneration)); }),
            QStringLiteral("PosUnsupportedError: Android fiscal issuer identity required"));

  // The printer guard takes an unsupported store as no identity: its generation stays empty.
  const POSPrinterSettingsScope scope{kWorldOrigin, 7, 3};
  // The last printer case left the loopback address in the preferences. It is set back because the
  // scope above names the https origin.
  session(kWorldOrigin);
  const auto guard =
      awaitTask(POSPrinterConfigurationGuard::capture({}, printer, scope, preferences));
  EXPECT_EQ(guard->generation(), QString());
}

}  // namespace
}  // namespace pos::test
