// A terminal's fiscal identity world for the repository tests: a real database file in a
// temporary folder, the native identity stores answered by the identity double over a test
// messenger, a scripted handover journal, and the documents of a chain of issuer changes from
// one root registration.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_data_sql.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_identity_test_support.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/test_function.h"

namespace pos {

// The journal's private steps, for these tests; the product never defines this class.
class LocalFiscalIssuerTransitionAccess {
 public:
  static QString key(const QString& contextKey, const QString& sourceGeneration) {
    return LocalFiscalIssuerTransitionRepository::key(contextKey, sourceGeneration);
  }
  // The journal is taken by reference and must outlive the returned task; the state, values and
  // session check are moved in.
  static QCoro::Task<LocalFiscalIssuerTransitionState> save(
      LocalFiscalIssuerTransitionRepository& journal, LocalFiscalIssuerTransitionState state,
      nlohmann::ordered_json values, FiscalSessionCheck session) {
    return journal.save(std::move(state), std::move(values), std::move(session), nullptr);
  }
  static QCoro::Task<LocalFiscalIssuerTransitionState> load(
      LocalFiscalIssuerTransitionRepository& journal, LocalFiscalIssuerTransitionState state) {
    return journal.load(std::move(state), nullptr);
  }
  static QCoro::Task<RegisteredFiscalScope> verifyChain(
      LocalFiscalIssuerTransitionRepository& journal, LocalFiscalIssuerTransitionState state) {
    return journal.verifyChain(std::move(state), nullptr);
  }
  static QCoro::Task<void> closure(LocalFiscalIssuerTransitionRepository& journal,
                                   LocalFiscalIssuerTransitionState state) {
    return journal.closure(std::move(state), nullptr);
  }
};

namespace test {

inline const QString kWorldOrigin = QStringLiteral("https://api.example.com");
// Ends in N0, the number issuerStep(0) would also produce, so steps in a chain from this root
// start at 1.
inline const QString kRootInstallationNo = ulidEnding("N0");
// Used both in the stored transition payload and as the gate's default answer, so the two agree
// unless a test changes one of them.
inline const QString kClosureDigest = QString(64, u'a');

// Built anew at each call from the same three values, so the key that binding rows, control rows
// and native entries share comes out the same.
inline FiscalPairingContext worldPairing() { return FiscalPairingContext(kWorldOrigin, 7, 3); }

inline FiscalSessionCheck alwaysCurrent() {
  return [] { return true; };
}
// True for the first `checks` asks, false after.
inline FiscalSessionCheck currentFor(int checks) {
  // The count sits behind a shared pointer because copying a std::function copies its captures:
  // with a plain int each copy would count for itself. With checks = 2 the answers are true, true,
  // then false from there on, over all copies together.
  auto left = std::make_shared<int>(checks);
  return [left] { return (*left)-- > 0; };
}

// Merchant, restaurant, terminal and environment are fixed; a test varies only what an issuer
// change or a foreign scope needs to differ in.
inline LocalFiscalScope worldScope(const QString& generation, const QString& installationNo,
                                   const QString& taxIdentifier = QStringLiteral("B12345678"),
                                   const QString& origin = kWorldOrigin) {
  return LocalFiscalScope(origin, kMerchantNo, kRestaurantNo, QStringLiteral("T-1"), generation,
                          installationNo, taxIdentifier, QStringLiteral("test"));
}

inline Json registrationDocument(const LocalFiscalScope& scope, const char* status = "active",
                                 qint64 lastRecordSequence = 0) {
  return Json{
      {"scope", scope.toJson()}, {"status", status}, {"last_record_sequence", lastRecordSequence}};
}

inline RegisteredFiscalScope registered(const Json& document) {
  // The expected origin and generation are read from the document itself, so they match by
  // construction. A test of a mismatch has to call fromResponse with its own values instead.
  const QString origin = fiscalText(document.at("scope").at("server_origin").get<std::string>());
  const QString generation =
      fiscalText(document.at("scope").at("installation_generation").get<std::string>());
  return RegisteredFiscalScope::fromResponse(document, generation, origin);
}

inline const Json& rootRegistration() {
  // Built once and kept for the whole run, so the returned reference can be held and used as a
  // default argument.
  static const Json document =
      registrationDocument(worldScope(kRootGeneration, kRootInstallationNo));
  return document;
}

// One change of issuer: what it leads to.
struct IssuerStep {
  QString targetPeriodNo;
  QString sourcePeriodNo;
  QString transitionNo;
  QString taxIdentifier;
  QString generation;      // the new native issuer generation
  QString installationNo;  // the new registration's installation number
};

inline IssuerStep issuerStep(int n) {
  // The number becomes the ending of each identifier: step 1 gives endings P1, Q1, X1, G1 and N1
  // and tax identifier C87654321. Keep n to one digit, because 10 would lengthen the tax
  // identifier to ten characters.
  const QByteArray tail = QByteArray::number(n);
  return IssuerStep{ulidEnding(("P" + tail).constData()), ulidEnding(("Q" + tail).constData()),
                    ulidEnding(("X" + tail).constData()), QStringLiteral("C8765432") + tail,
                    ulidEnding(("G" + tail).constData()), ulidEnding(("N" + tail).constData())};
}

// A change from one registration, with every document and native value it has.
struct IssuerLink {
  Json source;   // the registration document it starts from
  Json context;  // the transition context document
  Json bound;    // the bound registration document
  EncodableValue target;
  // Completes the dedupe key of this change's control row, while the generation below is the one
  // the change leads to.
  QString sourceGeneration;
  QString generation;
  QString installationNo;
  QString registrationSha256;

  // Leaves out the issuer_transition part, which gives the same three fields as
  // registrationDocument. The result can therefore be the source of the next link:
  // issuerLink(first.registeredBound(), issuerStep(2)) starts from the generation ending in G1.
  Json registeredBound() const {
    return Json{{"scope", bound.at("scope")},
                {"status", bound.at("status")},
                {"last_record_sequence", bound.at("last_record_sequence")}};
  }
  // Parsed afresh from the stored context at each call, so a test that alters the context or
  // source sees the change here.
  AndroidIssuerTransitionContext transition() const {
    return AndroidIssuerTransitionContext::fromResponse(
        context, LocalFiscalScope::fromJson(source.at("scope")));
  }
};

// The service's transition context of a change from `source`, its digest taken.
inline Json transitionContextDocument(const Json& source, const IssuerStep& step) {
  Json context = Json::object();
  context["protocol"] = kFiscalIssuerTransitionProtocol;
  context["source_registration"] = source;
  context["source_issuer_period_no"] = fiscalUtf8(step.sourcePeriodNo);
  context["target_issuer_period_no"] = fiscalUtf8(step.targetPeriodNo);
  context["target_issuer_tax_identifier"] = fiscalUtf8(step.taxIdentifier);
  context["confirmed_transition_no"] = fiscalUtf8(step.transitionNo);
  context["confirmed_at_utc"] = "2025-03-01T10:00:00.000Z";
  // The digest covers the fields set above but not itself: since C++17 the right side of an
  // assignment is evaluated first, so the key does not exist yet while the fingerprint is taken. A
  // new context field has to be added before this line, or the digest will not cover it.
  context["context_sha256"] = fiscalUtf8(fiscalSnapshotFingerprint(context, 16384));
  return context;
}

inline IssuerLink issuerLink(const Json& source, const IssuerStep& step, qint64 boundSequence = 0) {
  IssuerLink link;
  link.source = source;
  link.context = transitionContextDocument(source, step);
  const LocalFiscalScope sourceScope = LocalFiscalScope::fromJson(source.at("scope"));
  // The terminal stays the same through a change of issuer: origin, merchant, restaurant, terminal
  // and environment are carried over, and only generation, installation number and tax identifier
  // are new.
  const LocalFiscalScope bound =
      LocalFiscalScope(sourceScope.serverOrigin(), sourceScope.merchantNo(),
                       sourceScope.restaurantNo(), sourceScope.terminalNo(), step.generation,
                       step.installationNo, step.taxIdentifier, sourceScope.environment());
  link.bound = registrationDocument(bound, "active", boundSequence);
  // Ties the new registration to the change it came from, repeating the period and transition
  // numbers of the context and the installation number of the source.
  link.bound["issuer_transition"] =
      Json{{"protocol", kFiscalIssuerRegistrationTargetProtocol},
           {"source_installation_no", fiscalUtf8(sourceScope.installationNo())},
           {"target_issuer_period_no", fiscalUtf8(step.targetPeriodNo)},
           {"confirmed_transition_no", fiscalUtf8(step.transitionNo)}};
  // Needs the source and context already in the link, since it parses both; the target and the
  // registration fingerprint below are then derived from this one object.
  const AndroidIssuerTransitionContext transition = link.transition();
  // The root generation is passed even for later links of a chain, whose source generation is that
  // of the link before.
  link.target =
      NativeFiscalIssuerTarget::fromContext(worldPairing(), kRootGeneration, transition).toJson();
  link.sourceGeneration = sourceScope.installationGeneration();
  link.generation = step.generation;
  link.installationNo = step.installationNo;
  // Taken from the parsed registration, including its issuer_transition part, so the bound
  // document must be complete by now. Changing link.bound afterwards leaves this value as it was.
  link.registrationSha256 =
      BoundAndroidIssuerRegistration::fromResponse(link.bound, step.generation, transition)
          .fingerprint();
  return link;
}

// How far a change got in the journal.
enum class IssuerProgress { recorded, prepared, registered, confirmed };

inline Json transitionPayload(const IssuerLink& link, IssuerProgress progress,
                              const QString& root = kRootGeneration) {
  // Each stage adds to the one before: recorded has neither generation nor receipt, prepared has
  // the generation, registered has the receipt too, and confirmed also sets the flag. What is not
  // reached yet is written as an explicit null, not left out.
  const bool withGeneration = progress != IssuerProgress::recorded;
  const bool withReceipt =
      progress == IssuerProgress::registered || progress == IssuerProgress::confirmed;
  Json payload = Json::object();
  payload["version"] = 1;
  payload["context_key"] = fiscalUtf8(worldPairing().key());
  payload["root_generation"] = fiscalUtf8(root);
  payload["transition_context"] = link.context;
  payload["closure_sha256"] = fiscalUtf8(kClosureDigest);
  payload["generation"] = withGeneration ? Json(fiscalUtf8(link.generation)) : Json();
  payload["registration_receipt"] = withReceipt ? link.bound : Json();
  payload["confirmed"] = progress == IssuerProgress::confirmed;
  return payload;
}

// The columns of one control row as the journal writes it; tests change some.
struct ControlRow {
  QString queueType = QStringLiteral("fiscal_issuer_transition_control_v1");
  // The same for every IssuerProgress value; how far a change got shows only in the payload.
  QString status = QStringLiteral("uncertain");
  QString dedupeKey;
  QString entityType = QStringLiteral("fiscal_pairing");
  QString entityId = worldPairing().key();
  qint64 eventId = 0;
  QString payloadJson;
  qint64 attempts = 0;
  qint64 at = 1'700'000'000;  // available, created and updated
};

inline ControlRow controlRow(const IssuerLink& link, const Json& payload) {
  ControlRow row;
  // Keyed by pairing and source generation, not by target, so two different changes from the same
  // source get the same key.
  row.dedupeKey =
      QStringLiteral("issuer-transition-v1:") + worldPairing().key() + u':' + link.sourceGeneration;
  // Serialized in canonical form under the journal's own size limit, unlike the plain dump used
  // for the binding row.
  row.payloadJson = fiscalCanonicalJson(payload, kFiscalIssuerTransitionPayloadMaxBytes);
  return row;
}

// Answers the closure digest it is given, or fails with its text; records what it was asked.
class ScriptedHandoverGate final : public FiscalHandoverGate {
 public:
  QString digest = kClosureDigest;
  // When set, its text becomes the message of the PosStateError that the closure request throws;
  // when empty, the digest is returned.
  std::optional<QString> refusal;
  std::vector<std::pair<QString, qint64>> asked;  // scope key, last record sequence

  // New grants and writes are let through without being recorded; only the closure request is
  // scripted.
  QCoro::Task<void> requireNewGrant(LocalFiscalScope, std::optional<FiscalInstant>,
                                    PosTransaction*) override {
    co_return;
  }
  QCoro::Task<void> requireWrite(LocalFiscalScope, QString, PosTransaction*) override { co_return; }
  QCoro::Task<QString> requireIssuerTransitionClosure(LocalFiscalScope scope,
                                                      qint64 lastRecordSequence,
                                                      PosTransaction*) override {
    // Recorded before the refusal is thrown, so a refused request shows up in the list as well.
    asked.emplace_back(scope.scopeKey(), lastRecordSequence);
    if (refusal) throw PosStateError(*refusal);
    QString answer = digest;
    co_return answer;
  }
};

// One terminal: its database, native stores and repositories as createAndroidFiscalIdentity-
// Repository makes them, over the identity double.
class FiscalIdentityWorld {
 public:
  FiscalIdentityWorld() {
    EXPECT_TRUE(dir_.isValid());
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath(QStringLiteral("pos_local_queue.sqlite"))));
    // Built in three steps because the two repositories refer to each other: the journal needs an
    // identity repository, and the full identity repository needs the journal. The plain one has
    // no journal and breaks the circle. All three work on the same database and messenger.
    plain = std::make_shared<LocalFiscalIdentityRepository>(database, &messenger);
    journal = std::make_shared<LocalFiscalIssuerTransitionRepository>(database, plain, &messenger,
                                                                      gate, [this] { return now; });
    identities = std::make_shared<LocalFiscalIdentityRepository>(database, &messenger, journal);
  }
  // Closes the database while the temporary folder still exists; the folder is removed later, when
  // its member is destroyed.
  ~FiscalIdentityWorld() { database->close(); }
  // The journal's clock holds this object's address, so a copy would leave it reading the first
  // world's time.
  FiscalIdentityWorld(const FiscalIdentityWorld&) = delete;
  FiscalIdentityWorld& operator=(const FiscalIdentityWorld&) = delete;

  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    fiscalDataSql(*database, statement, args);
  }
  std::vector<PosResultRow> select(const QString& statement, std::vector<PosSqlValue> args = {}) {
    return fiscalDataSelect(*database, statement, args);
  }
  // The table name is joined into the statement because SQL cannot bind an identifier as a
  // parameter; pass table names from the test's own code.
  qint64 count(const char* table) {
    const auto rows = select(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
    return std::get<qint64>(rows.front().at(0));
  }
  // The text of the first column of the first row.
  QString text(const QString& statement, std::vector<PosSqlValue> args = {}) {
    const auto rows = select(statement, std::move(args));
    // An empty result and a value that is not text, such as NULL or a number, come back as marker
    // words, so a comparison fails with a readable message instead of an exception.
    if (rows.empty()) return QStringLiteral("no row");
    const auto* value = std::get_if<QString>(&rows.front().at(0));
    return value ? *value : QStringLiteral("not a text");
  }

  // The installation identity, confirmed natively and recorded in the database.
  void confirmRoot(const QString& generation = kRootGeneration) {
    native.installation.emplace(generation.toStdString(), "confirmed");
    sql(QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
  }
  // The root registration bound to the pairing, as the setup binds it.
  void bindRoot(const Json& document = rootRegistration()) {
    // Goes through the repository that has the journal, with a session check that stays true, so
    // the session cannot be what stops the binding.
    awaitTask(identities->bind(worldPairing(), registered(document), alwaysCurrent()));
  }

  // The binding row as bind writes it, put in place without bind's checks.
  void storeBinding(const Json& document = rootRegistration()) {
    // No columns are named, so the values go in by position: pairing key, scope key, document. A
    // change to the table's column order or count has to be followed here.
    sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
        {worldPairing().key(), LocalFiscalScope::fromJson(document.at("scope")).scopeKey(),
         QString::fromStdString(document.dump())});
  }

  qint64 insertControl(const ControlRow& row) {
    sql(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                       "entity_type, entity_id, event_id, payload_json, attempts, available_at, "
                       "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {row.queueType, row.status, row.dedupeKey, row.entityType, row.entityId, row.eventId,
         row.payloadJson, row.attempts, row.at, row.at, row.at});
    // The id is read back through the dedupe key, so a test inserting a changed row must keep that
    // key distinct to get the right id.
    return std::get<qint64>(
        select(QStringLiteral("SELECT id FROM pos_local_queue_items WHERE dedupe_key = ?"),
               {row.dedupeKey})
            .front()
            .at(0));
  }
  // Writes the journal's side only; the native side stays untouched, which lets a test set the two
  // at different phases.
  qint64 record(const IssuerLink& link, IssuerProgress progress) {
    return insertControl(controlRow(link, transitionPayload(link, progress)));
  }
  // The native issuer identity of a change, as the native side keeps it in that phase.
  void keepNative(const IssuerLink& link, const char* phase) {
    FiscalIssuerIdentityEntry entry{link.target, link.generation.toStdString(), phase, std::nullopt,
                                    std::nullopt};
    // Installation number and registration fingerprint are filled only for a confirmed entry; in
    // other phases both stay without a value.
    if (std::string(phase) == "confirmed") {
      entry.installationNo = link.installationNo.toStdString();
      entry.registrationSha256 = link.registrationSha256.toStdString();
    }
    native.keep(worldPairing().key().toStdString(), std::move(entry));
  }
  // A change confirmed in the journal and natively.
  void confirmChange(const IssuerLink& link) {
    record(link, IssuerProgress::confirmed);
    keepNative(link, "confirmed");
  }

  LocalFiscalIssuerTransitionState onlyState() {
    auto states = awaitTask(journal->history(worldPairing()));
    EXPECT_EQ(states.size(), 1u);
    return states.front();
  }

 private:
  // Declared first, so it is destroyed last, after the repositories and the database whose file
  // lies in it.
  QTemporaryDir dir_;

 public:
  std::shared_ptr<POSLocalDatabase> database;
  BinaryMessenger messenger;
  // Built over the messenger and so declared after it; the order of these members matters.
  FiscalIdentityChannelDouble native{messenger};
  // Exists before the constructor body runs, which hands it to the journal. Script it through its
  // fields rather than by assigning a new gate.
  std::shared_ptr<ScriptedHandoverGate> gate = std::make_shared<ScriptedHandoverGate>();
  // This is 2027-01-15T08:00:00Z, well after the confirmation time in the transition contexts. The
  // journal reads it at each call, so assigning it moves the clock.
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  std::shared_ptr<LocalFiscalIdentityRepository> plain;
  std::shared_ptr<LocalFiscalIssuerTransitionRepository> journal;
  std::shared_ptr<LocalFiscalIdentityRepository> identities;
};

// What the call gives, or the failure it raised as identityOutcome names it.
inline QString identityResult(const TestFunction<QString()>& call) {
  // Stays empty if the call throws, in which case the failure's name is returned. Success is
  // recognized by the text "no error", so this must stay in step with identityOutcome.
  QString result;
  const QString failure = identityOutcome([&] { result = call(); });
  return failure == QLatin1String("no error") ? result : failure;
}

// The scope key a registration document's scope gives, for comparing results.
inline QString scopeKeyOf(const Json& document) {
  return LocalFiscalScope::fromJson(document.at("scope")).scopeKey();
}

}  // namespace test
}  // namespace pos
