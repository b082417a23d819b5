// The proofs of a stored business operation: its body exactly the canonical form of its row, the
// archived or installed grant it names, the instant it claims inside that grant's window and the
// capability its type needs; journal rows written through the authorization journal.
#include <gtest/gtest.h>

#include <optional>

#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_grant_archive.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_business_source_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Each test builds a world whose installed grant belongs to S001 and whose request journal starts
// empty, stores one operation row, runs a proof on it and compares the outcome as text. The
// outcome is "ok" or the error's type and message, so these constants must match the thrown
// wording exactly. With no journal rows the proof rests on the installed grant; tests about
// archived requests first write them with journalRetained. A stored row is read back and then
// deleted, so one world can store the same operation key again. Later tests change the journal,
// the keys, the employee or the platform between proofs.
const QString kBusinessSourceOk = QStringLiteral("ok");
const QString kBusinessSourceIdentity =
    QStringLiteral("PosStateError: Original business operation identity differs");
const QString kBusinessSourceStructure =
    QStringLiteral("PosStateError: Original mutation row and body structure differs");
const QString kBusinessSourceEmployee =
    QStringLiteral("PosStateError: Original business proof employee differs");
// Two different limits end in this message: the size of the whole body, and the size of the named
// authorization when it is compared with the archive.
const QString kBusinessSourceBudget =
    QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
// One message covers both an instant that is refused and a capability that is absent. A case that
// expects it must therefore keep the other condition satisfied, or it would pass for the wrong
// reason.
const QString kBusinessSourceTime =
    QStringLiteral("PosStateError: Original business authority or time differs");
const QString kBusinessSourceAmbiguous =
    QStringLiteral("PosStateError: Original business authority archive is ambiguous");
const QString kBusinessSourceMissing =
    QStringLiteral("PosStateError: Original business authority archive is missing");
const QString kBusinessSourceStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");

// Operation type to the capability it needs; several types may share one, as order.ready,
// order.complete and prepayment.apply share order.fulfill. Each entry must stay a pair that begins
// with a string, because the JSON library then builds an object; otherwise it would build an array
// and items() would yield indexes instead of types. The creation types are left to
// CreationsOnlyUnderTheirOptions, since they also depend on the proof's options.
const Json kBusinessSourceCapabilityTable = {
    {"shift.open", "cashier.shift.open"},   {"shift.close", "cashier.shift.close"},
    {"order.ready", "order.fulfill"},       {"order.complete", "order.fulfill"},
    {"prepayment.apply", "order.fulfill"},  {"payment.cash", "payment.create"},
    {"refund.cash", "payment.refund"},      {"order.add_items", "order.add_items"},
    {"order.void_item", "order.void_item"}, {"order.cancel_unpaid", "order.cancel_unpaid"},
    {"order.discount", "order.discount"},   {"order.gift", "order.gift"},
    {"fiscal.replace", "fiscal.replace"},   {"fiscal.cancel", "fiscal.cancel"},
};

// The journal keeps one command per nonce: a second row of one envelope and nonce is the first
// one under another command key, with its evidence fingerprint made as the journal makes it.
QString archiveCopySql() {
  // Eight placeholders for nine columns: the status is a literal between the sixth and seventh, so
  // archiveCopyArgs must list its values in column order with the status left out.
  return QStringLiteral(
      "INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, staff_no, "
      "request_json, request_fingerprint, trusted_keys_json, status, envelope, authorization_no) "
      "VALUES (?, ?, ?, ?, ?, ?, 'historical', ?, ?)");
}
// The first request must already carry an envelope and an authorization number, since both are
// dereferenced without a check.
std::vector<PosSqlValue> archiveCopyArgs(const POSFiscalAuthorizationRequest& first) {
  const QString copyKey = first.commandKey + QStringLiteral(":copy");
  // The fingerprint covers the command key, so the first row's value cannot be reused for the
  // copy. The request and the trusted keys are parsed first, so they enter the fingerprint as JSON
  // values and not as quoted strings.
  const QString fingerprint =
      fiscalSnapshotFingerprint(Json{{"command_key", fiscalUtf8(copyKey)},
                                     {"request", readFiscalJson(first.requestJson)},
                                     {"trusted_keys", readFiscalJson(first.trustedKeysJson)}});
  return {copyKey,     first.scopeKey,        first.staffNo,   first.requestJson,
          fingerprint, first.trustedKeysJson, *first.envelope, *first.authorizationNo};
}

TEST(LocalFiscalBusinessSourceAuthority, BodyMustBeTheCanonicalFormOfItsRow) {
  // `change` edits the body before it is made canonical, so the stored text stays canonical and
  // only its content is tested. `rewrite` edits the finished text, so the content stays equal and
  // only the spelling is tested. An empty function skips its step.
  struct Case {
    const char* name;
    std::string type;
    TestFunction<void(Json&)> change;
    TestFunction<QString(const QString&)> rewrite;  // the stored text
    QString expected;
  };
  // Long enough to push a body past 200000 bytes. The two large cases differ only in
  // collection_kind, which shows that this fact decides which size limit applies.
  const std::string padding(200000, 'x');
  // The body has 12 keys, and previous_operation_key counts although its value is null. Erasing it
  // leaves 11 and adding "extra" makes 13; order.discount is refused in both cases, while
  // payment.cash is accepted with an extra key.
  const std::vector<Case> cases = {
      {"canonical", "payment.cash", {}, {}, kBusinessSourceOk},
      {"keys reordered",
       "payment.cash",
       {},
       [](const QString& text) {
         // Moves "version" from the end of the object to its front, leaving the same JSON value in
         // another order. This relies on authorization_fingerprint being the first key and version
         // the last in canonical order; a new key sorting outside them would make a replacement
         // find nothing.
         return QString(text)
             .replace(QStringLiteral("{\"authorization_fingerprint\""),
                      QStringLiteral("{\"version\":1,\"authorization_fingerprint\""))
             .replace(QStringLiteral(",\"version\":1}"), QStringLiteral("}"));
       },
       kBusinessSourceIdentity},
      {"number written differently",
       "payment.cash",
       {},
       [](const QString& text) {
         // 1 and 1.0 are equal once parsed, so only a comparison of the text itself can tell this
         // row from the canonical one.
         return QString(text).replace(QStringLiteral("\"operation_sequence\":1"),
                                      QStringLiteral("\"operation_sequence\":1.0"));
       },
       kBusinessSourceIdentity},
      {"number with exponent",
       "payment.cash",
       {},
       [](const QString& text) {
         return QString(text).replace(QStringLiteral("\"version\":1"),
                                      QStringLiteral("\"version\":1E0"));
       },
       kBusinessSourceIdentity},
      {"other scope",
       "payment.cash",
       [](Json& b) { b["scope"]["terminal_no"] = "T999"; },
       {},
       kBusinessSourceIdentity},
      {"mutation with 11 keys",
       "order.discount",
       [](Json& b) { b.erase("previous_operation_key"); },
       {},
       kBusinessSourceStructure},
      {"mutation with 13 keys",
       "order.discount",
       [](Json& b) { b["extra"] = 1; },
       {},
       kBusinessSourceStructure},
      {"mutation with its 12 keys", "order.discount", {}, {}, kBusinessSourceOk},
      {"non-mutation with an extra key",
       "payment.cash",
       [](Json& b) { b["extra"] = 1; },
       {},
       kBusinessSourceOk},
      {"large final consumption cash",
       "payment.cash",
       [&](Json& b) {
         b["facts"] = Json{{"collection_kind", "final_consumption"}, {"padding", padding}};
       },
       {},
       kBusinessSourceOk},
      {"large ordinary cash",
       "payment.cash",
       [&](Json& b) {
         b["facts"] = Json{{"collection_kind", "ordinary"}, {"padding", padding}};
       },
       {},
       kBusinessSourceBudget},
      {"grant of another employee",
       "payment.cash",
       [](Json& b) { b["offline_authorization"]["staff_no"] = "S002"; },
       {},
       kBusinessSourceEmployee},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessSourceWorld source;
    Json body = source.body(c.type);
    if (c.change) c.change(body);
    // The bound is far above the padded bodies, so building the text does not fail here and the
    // size refusal comes from the proof itself.
    const QString canonical = fiscalCanonicalJson(body, 16777216);
    // The row's scope, key, type and staff columns do not follow a rewritten text: the scope comes
    // from the world and the staff number is fixed at S001. That is why the body naming terminal
    // T999 disagrees with its own row.
    const POSBusinessOperation row =
        source.store(body, c.rewrite ? c.rewrite(canonical) : canonical);
    EXPECT_EQ(source.prove(row), c.expected);
  }
}

// The instant is held twice, as text in the body and as milliseconds in the row, and both must
// agree. Text without a zone is refused, an offset is converted (01:00:00.250+01:00 is
// 00:00:00.250 UTC), and digits beyond milliseconds are cut off, not rounded: .250999 matches 250
// and not 251.
TEST(LocalFiscalBusinessSourceAuthority, ClaimedInstantIsUtcInsideTheGrantWindow) {
  struct Case {
    const char* occurredAt;
    qint64 millis;
    QString expected;
  };
  // 2025-01-01T00:00:00Z in milliseconds, the start of the grant's window. The start is included
  // and the end, 86400000 ms or 24 hours later, is not: confirmed + 86399999 passes, while
  // confirmed - 1 and confirmed + 86400000 are refused.
  const qint64 confirmed = 1735689600000;
  const std::vector<Case> cases = {
      {"2025-01-01T00:00:00", confirmed, kBusinessSourceTime},
      {"2025-01-01T00:00:00Z", confirmed, kBusinessSourceOk},
      {"2025-01-01T01:00:00.250+01:00", confirmed + 250, kBusinessSourceOk},
      {"2025-01-01T00:00:00.250999Z", confirmed + 250, kBusinessSourceOk},
      {"2025-01-01T00:00:00.250999Z", confirmed + 251, kBusinessSourceTime},
      {"2024-12-31T23:59:59.999Z", confirmed - 1, kBusinessSourceTime},
      {"2025-01-01T23:59:59.999Z", confirmed + 86399999, kBusinessSourceOk},
      {"2025-01-02T00:00:00Z", confirmed + 86400000, kBusinessSourceTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occurredAt);
    BusinessSourceWorld source;
    Json body = source.body("payment.cash");
    body["occurred_at_utc"] = c.occurredAt;
    EXPECT_EQ(source.prove(source.store(body, std::nullopt, c.millis)), c.expected);
  }
}

TEST(LocalFiscalBusinessSourceAuthority, EachTypeNeedsItsCapability) {
  for (const auto& entry : kBusinessSourceCapabilityTable.items()) {
    SCOPED_TRACE(entry.key());
    // A grant with this single capability shows that it is enough; the second world, with every
    // capability except this one, shows that no other can stand in for it.
    BusinessSourceWorld holding(Json::array({entry.value()}));
    EXPECT_EQ(holding.prove(holding.store(holding.body(entry.key()))), kBusinessSourceOk);
    Json others = businessSourceEveryCapability();
    // Remove only shifts the kept words forward; the erase then cuts off the leftover tail, which
    // would otherwise still hold words.
    others.erase(std::remove(others.begin(), others.end(), entry.value()), others.end());
    BusinessSourceWorld lacking(others);
    EXPECT_EQ(lacking.prove(lacking.store(lacking.body(entry.key()))), kBusinessSourceTime);
  }
}

TEST(LocalFiscalBusinessSourceAuthority, CreationsOnlyUnderTheirOptions) {
  struct Case {
    const char* type;
    BusinessSourceProof proof;
    QString expected;
  };
  // order.create passes only when one of the two creation options is on. The options do not widen
  // to other types: order.merge stays refused under catalogCreate, and payment.cash, which passes
  // an ordinary proof, is refused under legacyCreate.
  const std::vector<Case> cases = {
      {"order.create", BusinessSourceProof::source, kBusinessSourceTime},
      {"order.create", BusinessSourceProof::operation, kBusinessSourceTime},
      {"order.create", BusinessSourceProof::catalogCreate, kBusinessSourceOk},
      {"order.create", BusinessSourceProof::legacyCreate, kBusinessSourceOk},
      {"order.merge", BusinessSourceProof::source, kBusinessSourceTime},
      {"order.merge", BusinessSourceProof::operation, kBusinessSourceTime},
      {"order.merge", BusinessSourceProof::catalogCreate, kBusinessSourceTime},
      {"payment.cash", BusinessSourceProof::legacyCreate, kBusinessSourceTime},
  };
  for (const Case& c : cases) {
    // The trace shows the proof by its place in the enum: 0 source, 1 operation, 2 catalogCreate,
    // 3 legacyCreate.
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(static_cast<int>(c.proof)));
    BusinessSourceWorld source;
    EXPECT_EQ(source.prove(source.store(source.body(c.type)), c.proof), c.expected);
  }
  // An option does not replace the capability: a grant that holds only payment.create still cannot
  // prove an order creation.
  BusinessSourceWorld lacking(Json::array({"payment.create"}));
  EXPECT_EQ(lacking.prove(lacking.store(lacking.body("order.create")),
                          BusinessSourceProof::catalogCreate),
            kBusinessSourceTime);
}

TEST(LocalFiscalBusinessSourceAuthority, ArchivedRequestsNameTheGrant) {
  {
    SCOPED_TRACE("one archived request, proven with its archived keys");
    BusinessSourceWorld source;
    // The world's constructor has emptied the journal, so this is the only archived request.
    journalRetained(source.world, source.world.facts, std::nullopt);
    const POSBusinessOperation row = source.store(source.body("payment.cash"));
    EXPECT_EQ(source.prove(row), kBusinessSourceOk);
    EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), kBusinessSourceOk);
    // The source proof takes the keys archived with the request; the actor's proof the present.
    source.world.keys = fiscalTestTrustedKeys({"fiscal-authorization-2"});
    // The repository is made after the keys are replaced, so it knows only the new ones, while the
    // archived row still carries those it was journaled with.
    const std::unique_ptr<SqlLocalFiscalRepository> rotated = source.world.make();
    EXPECT_EQ(source.prove(*rotated, row, BusinessSourceProof::source), kBusinessSourceOk);
    EXPECT_NE(source.prove(*rotated, row, BusinessSourceProof::operation), kBusinessSourceOk);
  }
  {
    SCOPED_TRACE("two archived requests with one envelope and nonce");
    BusinessSourceWorld source;
    const POSFiscalAuthorizationRequest first =
        journalRetained(source.world, source.world.facts, std::nullopt);
    // Both rows name the same grant, yet the proof refuses to choose between them.
    source.world.sql(archiveCopySql(), archiveCopyArgs(first));
    const POSBusinessOperation row = source.store(source.body("payment.cash"));
    EXPECT_EQ(source.prove(row), kBusinessSourceAmbiguous);
    EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), kBusinessSourceAmbiguous);
  }
  {
    SCOPED_TRACE("none matching while the installation holds another grant");
    BusinessSourceWorld source;
    Json body = source.body("payment.cash");
    // The envelope still equals the installed one, so the nonce alone is enough to make both the
    // archive and the installed grant fail to match.
    body["offline_authorization"]["nonce"] = repeated("1f", 32);
    EXPECT_EQ(source.prove(source.store(body)), kBusinessSourceMissing);
  }
  {
    // The named authorization {"envelope":E,"nonce":N,"staff_no":"S001"} is |E| + |N| + 44 bytes
    // of canonical JSON; the archive compares texts of at most 65536 bytes.
    for (const qint64 size : {65536, 65537}) {
      SCOPED_TRACE(size);
      BusinessSourceWorld source;
      journalRetained(source.world, source.world.facts, std::nullopt);
      Json body = source.body("payment.cash");
      const size_t nonce = body["offline_authorization"]["nonce"].get<std::string>().size();
      // The filler needs no escaping, so each character adds exactly one byte. With a nonce of 64
      // characters, for example, the envelope gets 65536 - 44 - 64 = 65428. At 65536 bytes the
      // search runs and finds nothing; one byte more is refused before any match is decided.
      body["offline_authorization"]["envelope"] = std::string(size - 44 - nonce, 'x');
      // Checks the arithmetic above before the proof runs, so a changed key or staff number fails
      // here and does not quietly move the boundary.
      ASSERT_EQ(fiscalCanonicalJsonUtf8(body["offline_authorization"], 65537).size(), size_t(size));
      EXPECT_EQ(source.prove(source.store(body)),
                size == 65536 ? kBusinessSourceMissing : kBusinessSourceBudget);
    }
  }
  {
    SCOPED_TRACE("a row of the employee that no longer restores");
    BusinessSourceWorld source;
    journalRetained(source.world, source.world.facts, std::nullopt);
    RepositoryRequest broken;
    broken.authorizationNo = QString::fromStdString(kOlderAuthorization);
    // The good request is still archived and matches the operation, but a broken row of the same
    // employee stops the proof; it is not skipped.
    source.world.insertRequest(broken);
    const POSBusinessOperation row = source.store(source.body("payment.cash"));
    const QString changed =
        QStringLiteral("PosStateError: Original fiscal request evidence changed");
    EXPECT_EQ(source.prove(row), changed);
    EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), changed);
  }
  {
    SCOPED_TRACE("the installed grant proves an earlier act after a denial");
    BusinessSourceWorld source;
    RepositoryRequest denied;
    denied.status = QStringLiteral("denied");
    // The denial is only a journal row and holds no match for the operation, so the proof falls
    // back to the grant that is still installed.
    source.world.insertRequest(denied);
    const POSBusinessOperation row = source.store(source.body("payment.cash"));
    EXPECT_EQ(source.prove(row), kBusinessSourceOk);
    EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), kBusinessSourceOk);
  }
}

TEST(LocalFiscalBusinessSourceAuthority, AnArchiveProvenOnceFollowsEveryLaterChange) {
  // Each change after a first proof, made by the proving connection (its rows read again) and by
  // a second connection (the archive read whole again), with and without a grant walk open (its
  // requests' restores kept): the proof then says what a first one would.
  const QString changed = QStringLiteral("PosStateError: Original fiscal request evidence changed");
  // The change is a function of the archived request because its statement needs that row's id or
  // contents, which exist only once the world has been built.
  struct Case {
    const char* name;
    TestFunction<std::pair<QString, std::vector<PosSqlValue>>(const POSFiscalAuthorizationRequest&)>
        change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"nothing",
       [](const POSFiscalAuthorizationRequest&) {
         // The control case: it writes nothing, so the second proof must repeat the first result.
         return std::pair{QStringLiteral("SELECT 1"), std::vector<PosSqlValue>{}};
       },
       kBusinessSourceOk},
      {"a second row of the envelope and nonce",
       [](const POSFiscalAuthorizationRequest& first) {
         return std::pair{archiveCopySql(), archiveCopyArgs(first)};
       },
       kBusinessSourceAmbiguous},
      {"the archived row's request no longer restores",
       [](const POSFiscalAuthorizationRequest& first) {
         return std::pair{QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                         "request_json = '{}' WHERE id = ?"),
                          std::vector<PosSqlValue>{first.id}};
       },
       changed},
      {"the archived row's envelope changed",
       [](const POSFiscalAuthorizationRequest& first) {
         // The fingerprint, as archiveCopyArgs builds it, does not cover the envelope, so this row
         // still restores. It merely stops matching the operation, and the installed grant proves
         // it instead.
         return std::pair{QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                         "envelope = '{\"changed\":1}' WHERE id = ?"),
                          std::vector<PosSqlValue>{first.id}};
       },
       kBusinessSourceOk},
  };
  for (const bool walking : {false, true}) {
    for (const bool second : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (second ? ", second connection" : ", own connection") +
                     (walking ? ", in a walk" : ""));
        // Declared before the world so that an open walk outlives it and spans both proofs; left
        // empty, the same steps run without a walk.
        std::optional<FiscalGrantWalk> walk;
        if (walking) walk.emplace();
        BusinessSourceWorld source;
        const POSFiscalAuthorizationRequest first =
            journalRetained(source.world, source.world.facts, std::nullopt);
        const POSBusinessOperation row = source.store(source.body("payment.cash"));
        // This first proof is what fills anything kept from the archive. Without it the change
        // would be met by a first reading, and stale results could not show.
        ASSERT_EQ(source.prove(row), kBusinessSourceOk);
        const auto [statement, args] = c.change(first);
        if (second) {
          source.world.sqlElsewhere(statement, args);
        } else {
          source.world.sql(statement, args);
        }
        EXPECT_EQ(source.prove(row), c.expected);
        EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), c.expected);
      }
    }
  }
}

// A walk asks for one employee's candidates on every row while writing other tables and, now and
// then, archiving a request of its own: the map is made once and only the rows written since are
// held again; a second connection's write to the archive makes it whole again.
TEST(LocalFiscalBusinessSourceAuthority, TheArchiveMapIsMadeOnceAndWholeAgainOnDoubt) {
  BusinessSourceWorld source;
  const POSFiscalAuthorizationRequest first =
      journalRetained(source.world, source.world.facts, std::nullopt);
  int held = 0;
  const auto candidates = [&] {
    auto work = [&](PosSqlConnection& c) {
      // Called when a row's text is taken into the map, so the count tells how many rows were read
      // anew, not how many were returned.
      const FiscalGrantHeldText heldText = [&](const POSFiscalAuthorizationRequest& row) {
        ++held;
        return row.envelope.value_or(QString());
      };
      return fiscalGrantArchiveCandidates(
          c, first.scopeKey, first.staffNo, [&] { return *first.envelope; }, heldText);
    };
    return awaitTask(posOnQueueWorker(*source.world.database, work)).rows.size();
  };
  EXPECT_EQ(candidates(), 1u);
  EXPECT_EQ(held, 1);
  for (int row = 0; row < 3; ++row) {
    // Each store inserts and deletes an operation row on the same connection. Those writes touch
    // another table, so the map must survive them and the count stays at 1.
    source.store(source.body("payment.cash"));
    EXPECT_EQ(candidates(), 1u);
  }
  EXPECT_EQ(held, 1);

  source.world.sql(archiveCopySql(), archiveCopyArgs(first));
  EXPECT_EQ(candidates(), 2u);
  EXPECT_EQ(held, 2);  // the new row alone
  EXPECT_EQ(candidates(), 2u);
  EXPECT_EQ(held, 2);

  // The lookup still asks for the envelope held in `first`, not the one now in the table, so only
  // the copy matches and the candidates fall from 2 to 1. Both rows are taken in again, which
  // raises the count from 2 to 4.
  source.world.sqlElsewhere(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                           "envelope = '{\"changed\":1}' WHERE id = ?"),
                            {first.id});
  EXPECT_EQ(candidates(), 1u);
  EXPECT_EQ(held, 4);  // both rows again
}

TEST(LocalFiscalBusinessSourceAuthority, EmployeeChangedDuringTheProof) {
  for (const BusinessSourceProof proof :
       {BusinessSourceProof::source, BusinessSourceProof::operation}) {
    BusinessSourceWorld source;
    const POSBusinessOperation row = source.store(source.body("payment.cash"));
    CountedCheck counted{0, 1};
    source.world.authority = counted.check();
    EXPECT_EQ(source.prove(row, proof), kBusinessSourceStaffChanged);
    // At least two asks show that the check is repeated within one proof; a single ask at the
    // start could not notice a change that comes later.
    EXPECT_GE(counted.asks, 2);
  }
  BusinessSourceWorld source;
  const POSBusinessOperation row = source.store(source.body("payment.cash"));
  // The row and its grant both belong to S001, so the only difference is the employee reported at
  // the time of the proof.
  source.world.staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(source.prove(row, BusinessSourceProof::operation), kBusinessSourceStaffChanged);
}

TEST(LocalFiscalBusinessSourceAuthority, DesktopStopsAtTheGrantVerification) {
  BusinessSourceWorld source;
  const POSBusinessOperation row = source.store(source.body("payment.cash"));
  DesktopFiscalChannel channel;
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = source.world.make(channel.options());
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  EXPECT_EQ(source.prove(*desktop, row, BusinessSourceProof::source), unsupported);
  // Before this line the proof rests on the installed grant, afterwards on an archived request;
  // both paths must end at the same unsupported verification.
  journalRetained(source.world, source.world.facts, std::nullopt);
  EXPECT_EQ(source.prove(*desktop, row, BusinessSourceProof::source), unsupported);
  EXPECT_EQ(source.prove(*desktop, row, BusinessSourceProof::operation), unsupported);
  // The refusal comes without a single call reaching the desktop channel.
  EXPECT_EQ(channel.received(), 0);
}

}  // namespace
}  // namespace pos::test
