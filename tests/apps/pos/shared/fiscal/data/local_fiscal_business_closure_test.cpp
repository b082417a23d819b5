// The unsealed business authority: the business head proven against the journal, the seals of
// the scope and their receipts, the handover freeze, inside the caller's transaction; and the
// desktop build, on which these guards run while every core call stops at its text.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The expected texts are the exception's type name, a colon and its message, while a guard that
// passes gives "ok". A case therefore fails on the wrong exception type as well as on the wrong
// wording.
const QString kHeadRecovery =
    QStringLiteral("PosStateError: Original business journal head requires recovery");
const QString kSealed =
    QStringLiteral("PosStateError: Original business authority is durably sealed");
const QString kReceiptChanged =
    QStringLiteral("PosFormatError: Original closure receipt was changed");
const QString kNotReconciled =
    QStringLiteral("PosStateError: Original business closure is not reconciled");

// The scope and the authorization number come by value, so they live in the coroutine frame across
// a suspension. The repository and the transaction are plain pointers and must outlive the task.
QCoro::Task<void> requireAuthorityJoined(SqlLocalFiscalRepository* repository,
                                         LocalFiscalScope scope, QString authorizationNo,
                                         PosTransaction* transaction) {
  auto checking = repository->unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, authorizationNo, transaction);
  co_await checking;
}

// The guard as a business write runs it: inside the writer's transaction.
QString authorityOutcome(FiscalRepositoryWorld& world,
                         const std::string& authorizationNo = kInstalledAuthorization) {
  // The lambda is no coroutine itself: it hands on the task of requireAuthorityJoined and returns,
  // so its reference captures are read at the call and not after a suspension.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
    return requireAuthorityJoined(&world.repository(), world.scope,
                                  QString::fromStdString(authorizationNo), &t);
  };
  // A refusal leaves the body as an exception and takes the transaction with it; repositoryOutcome
  // turns it into text outside. What the body wrote is undone by then.
  return repositoryOutcome([&] { awaitTask(world.database->transaction(body)); });
}

// Writes the head columns and leaves the journal as it is, so a test can make the two disagree.
// The update has no condition, so it reaches whatever installations the table holds. An absent key
// is bound as SQL NULL, which a head of 0 must carry to be accepted.
void setHead(FiscalRepositoryWorld& world, qint64 head, const std::optional<QString>& key,
             bool verified = true) {
  world.sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence "
                     "= ?, last_business_operation_key = ?, business_head_verified = ?"),
      {head, key ? PosSqlValue(*key) : PosSqlValue(std::monostate{}), qint64{verified ? 1 : 0}});
}

// Three refusals are told apart: a head that cannot be used at all, a head of 0 that is not
// plainly empty, and a positive head that the rows do not bear out.
TEST(LocalFiscalBusinessHead, AgreesWithTheBusinessJournalOfTheScope) {
  struct Case {
    const char* name;
    qint64 head;
    std::optional<QString> key;
    bool verified;
    std::vector<std::pair<qint64, QString>> journal;
    QString outcome;
  };
  const QString op1 = QStringLiteral("op-1");
  const QString op2 = QStringLiteral("op-2");
  const QString op3 = QStringLiteral("op-3");
  // Rows {1, 3} under head 3 have the right last sequence and key, and only their number, two,
  // betrays the gap. Rows {2, 3} under head 2 have the right number, but their last sequence is 3.
  // So neither the count nor the last row is enough by itself. The range is judged before the
  // journal: 9007199254740992, which is 2^53, over no rows gives the text for controlled recovery
  // and not the one for a mismatch.
  const Case cases[] = {
      {"an empty journal", 0, std::nullopt, true, {}, QStringLiteral("ok")},
      {"a head of 0 with a key",
       0,
       op1,
       true,
       {},
       QStringLiteral("PosStateError: Known empty business journal lost its original head")},
      {"a head of 0 over operations",
       0,
       std::nullopt,
       true,
       {{1, op1}},
       QStringLiteral("PosStateError: Known empty business journal lost its original head")},
      {"an unverified head",
       0,
       std::nullopt,
       false,
       {},
       QStringLiteral("PosStateError: Historical business journal requires controlled recovery")},
      {"a negative head",
       -1,
       std::nullopt,
       true,
       {},
       QStringLiteral("PosStateError: Historical business journal requires controlled recovery")},
      {"a head beyond 2^53 - 1",
       9007199254740992,
       op1,
       true,
       {},
       QStringLiteral("PosStateError: Historical business journal requires controlled recovery")},
      {"two operations", 2, op2, true, {{1, op1}, {2, op2}}, QStringLiteral("ok")},
      {"a first sequence of 2", 2, op3, true, {{2, op2}, {3, op3}}, kHeadRecovery},
      {"a gap", 3, op3, true, {{1, op1}, {3, op3}}, kHeadRecovery},
      {"another key at the head", 2, op1, true, {{1, op1}, {2, op2}}, kHeadRecovery},
      {"a head without its key", 2, std::nullopt, true, {{1, op1}, {2, op2}}, kHeadRecovery},
      {"a head behind the journal", 1, op1, true, {{1, op1}, {2, op2}}, kHeadRecovery},
      {"a head beyond the journal", 3, op3, true, {{1, op1}, {2, op2}}, kHeadRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.install();
    setHead(world, c.head, c.key, c.verified);
    for (const auto& [sequence, key] : c.journal) world.insertOperation(sequence, key);
    // Another scope's journal never counts.
    world.insertOperation(1, QStringLiteral("elsewhere"), QString(64, u'9'));
    EXPECT_EQ(authorityOutcome(world), c.outcome);
  }
}

// Takes op-2 out and runs the guard in the same transaction, so the delete is not yet committed
// when the guard looks. Rows 1 and 3 remain under head 3. The guard throws, the transaction rolls
// back, and op-2 is there again for the next step.
QCoro::Task<void> removesThenRequires(FiscalRepositoryWorld* world, PosTransaction* transaction) {
  auto removing = transaction->run([](PosSqlConnection& c) {
    c.execute(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = 'op-2'"));
  });
  co_await removing;
  auto checking =
      requireAuthorityJoined(&world->repository(), world->scope,
                             QString::fromStdString(kInstalledAuthorization), transaction);
  co_await checking;
}

// The journal's row count is kept with the connection from one proof to the next: a row taken
// away inside the proving transaction, by a transaction that rolls back, by another connection,
// or before the file is opened again, is seen by the next proof.
TEST(LocalFiscalBusinessHead, SeesEveryWriterOfTheJournalSinceTheLastProof) {
  FiscalRepositoryWorld world;
  world.install();
  // The head is set once and stays at 3 with op-3; the steps below change rows alone. They remove
  // or restore op-2, a middle row, so the last sequence and key keep agreeing with the head and
  // the row count has to decide.
  setHead(world, 3, QStringLiteral("op-3"));
  for (int n = 1; n <= 3; ++n) world.insertOperation(n, QStringLiteral("op-%1").arg(n));
  EXPECT_EQ(authorityOutcome(world), QStringLiteral("ok"));

  std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
    return removesThenRequires(&world, &t);
  };
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(world.database->transaction(body)); }), kHeadRecovery)
      << "inside the transaction that took the row";
  EXPECT_EQ(authorityOutcome(world), QStringLiteral("ok")) << "after its rollback";

  // The second connection opens the file that the world's connection reports, so its delete
  // reaches the same rows without passing through the connection that keeps the count.
  const QString file = awaitTask(world.database->run([](PosSqlConnection& c) { return c.path(); }));
  PosSqlConnection other(file);
  other.execute(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = 'op-2'"));
  EXPECT_EQ(authorityOutcome(world), kHeadRecovery) << "another connection's delete";
  // The proof just before saw two rows. This insert makes them three again, so a count of two kept
  // across our own write would refuse a whole journal.
  world.insertOperation(2, QStringLiteral("op-2"));
  EXPECT_EQ(authorityOutcome(world), QStringLiteral("ok")) << "our insert";

  // No proof runs between this delete and the reopening. The last one saw three rows, and a count
  // carried over to the new connection would accept the gap.
  world.sql(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = 'op-2'"));
  world.reopen();
  EXPECT_EQ(authorityOutcome(world), kHeadRecovery) << "a file opened again";
}

// The states build on one another: sealed stores the seal text alone, acknowledged adds the seal
// receipt, and resolved adds the return receipt as well.
enum class SealState { sealed, acknowledged, resolved };

// A seal through sequence 2 with an invented digest and no fiscal record. Cases with a resolved
// seal pass over an empty journal all the same: these guards compare a seal with its receipts, not
// with the operations.
OfflineBusinessSealCommand sealOf(const FiscalRepositoryWorld& world,
                                  const std::string& authorizationNo) {
  return OfflineBusinessSealCommand::create(QString::fromStdString(authorizationNo),
                                            {2, QString::fromStdString(repeated("5e", 32))},
                                            QString(), 0, world.scope);
}

// Starts from the seal's own values, so the fields a receipt shares with its seal agree unless a
// test edits one. A return receipt has another status and adds the instant of the return and a
// list of allocations, empty here.
Json receiptOf(const OfflineBusinessSealCommand& seal, bool returned) {
  Json receipt = seal.values();
  receipt["version"] = 1;
  receipt["status"] = returned ? "returned" : "sealed";
  receipt["authorization_no"] = seal.authorizationNo().toStdString();
  receipt["installation_no"] = seal.scope().installationNo().toStdString();
  receipt["sealed_at_utc"] = "2025-01-02T10:00:00.000Z";
  if (returned) {
    receipt["returned_at_utc"] = "2025-01-02T10:05:00Z";
    receipt["allocations"] = Json::array();
  }
  return receipt;
}

// Passing through fromResponse gives the text in the form the guards demand back to the byte. The
// flag must fit the kind of receipt, since a text read as the other kind is refused as invalid.
QString receiptTextOf(const OfflineBusinessSealCommand& seal, bool returned) {
  return OfflineBusinessSealReceipt::fromResponse(receiptOf(seal, returned), returned)
      .receiptText();
}

// The stored texts of one sealed authorization row.
struct SealTexts {
  QString seal;
  std::optional<QString> sealReceipt;
  std::optional<QString> returnReceipt;
};

struct StoredSeal {
  std::string authorizationNo;
  SealState state;
  // Runs on the finished texts just before they are stored, so a case can drop, reorder or swap
  // what its state alone would give. Left empty, the texts are stored as composed.
  TestFunction<void(SealTexts&)> change = {};
};

// Seals the authorization's row, the installed one's or a historical one of its own.
void storeSeal(FiscalRepositoryWorld& world, const StoredSeal& stored) {
  const OfflineBusinessSealCommand seal = sealOf(world, stored.authorizationNo);
  SealTexts texts{seal.sealText(), std::nullopt, std::nullopt};
  if (stored.state != SealState::sealed) texts.sealReceipt = receiptTextOf(seal, false);
  if (stored.state == SealState::resolved) texts.returnReceipt = receiptTextOf(seal, true);
  if (stored.change) stored.change(texts);
  const QString authorizationNo = QString::fromStdString(stored.authorizationNo);
  // The installed authorization's row is already there from install(). A historical one needs a
  // row of its own first, or the update below would match nothing.
  if (stored.authorizationNo != kInstalledAuthorization) {
    RepositoryRequest historical;
    historical.status = QStringLiteral("historical");
    historical.authorizationNo = authorizationNo;
    world.insertRequest(historical);
  }
  const auto cell = [](const std::optional<QString>& text) {
    return text ? PosSqlValue(*text) : PosSqlValue(std::monostate{});
  };
  world.sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET business_seal_json = ?, "
                           "business_seal_receipt_json = ?, inventory_return_receipt_json = ? "
                           "WHERE authorization_no = ?"),
            {texts.seal, cell(texts.sealReceipt), cell(texts.returnReceipt), authorizationNo});
}

// The text keeps its values and changes its key order, so it is refused for its bytes alone. The
// chosen receipt is dereferenced without a check, so it must be present, as in a resolved seal.
// The flag is captured by value because the function outlives this call.
TestFunction<void(SealTexts&)> reorderingReceipt(bool returned) {
  return [returned](SealTexts& texts) {
    std::optional<QString>& receipt = returned ? texts.returnReceipt : texts.sealReceipt;
    *receipt = textWithKeyFirst(readFiscalJson(*receipt), "version");
  };
}

// Two rules meet here. A seal on the authorization written under refuses the write even with both
// receipts kept, while a seal on another authorization of the scope refuses it until both are. The
// same resolved older row thus lets a write under the installed authorization pass and refuses one
// under the older.
TEST(LocalFiscalUnsealedAuthority, RefusesEveryWriteUnderASealOrBesideAnUnresolvedOne) {
  const std::string older = kOlderAuthorization;
  const std::string installed = kInstalledAuthorization;
  struct Case {
    const char* name;
    std::vector<StoredSeal> seals;
    std::string writeUnder;
    bool handover;
    QString outcome;
  };
  const Case cases[] = {
      {"no seal", {}, installed, false, QStringLiteral("ok")},
      {"an older authorization sealed", {{older, SealState::sealed}}, installed, false, kSealed},
      {"an older authorization acknowledged",
       {{older, SealState::acknowledged}},
       installed,
       false,
       kSealed},
      {"an older authorization resolved",
       {{older, SealState::resolved}},
       installed,
       false,
       QStringLiteral("ok")},
      {"under a resolved authorization", {{older, SealState::resolved}}, older, false, kSealed},
      {"under the sealed installed authorization",
       {{installed, SealState::sealed}},
       installed,
       false,
       kSealed},
      {"under the resolved installed authorization",
       {{installed, SealState::resolved}},
       installed,
       false,
       kSealed},
      {"a resolved seal with its seal receipt reordered",
       {{older, SealState::resolved, reorderingReceipt(false)}},
       installed,
       false,
       kReceiptChanged},
      {"a resolved seal with its return receipt reordered",
       {{older, SealState::resolved, reorderingReceipt(true)}},
       installed,
       false,
       kReceiptChanged},
      {"a resolved seal whose receipt answers another seal",
       {{older, SealState::resolved,
         [](SealTexts& texts) {
           // The edited receipt is stored in canonical form again, so it passes the check of its
           // text and fails on the comparison with the digest in its seal.
           Json receipt = readFiscalJson(*texts.sealReceipt);
           receipt["operations_sha256"] = repeated("6f", 32);
           texts.sealReceipt = fiscalCanonicalJson(receipt);
         }}},
       installed,
       false,
       QStringLiteral("PosStateError: Closure receipt belongs to another original")},
      {"a stored seal that no longer validates",
       {{older, SealState::resolved,
         [](SealTexts& texts) {
           texts.seal = textWithKeyFirst(readFiscalJson(texts.seal), "operations_sha256");
         }}},
       installed,
       false,
       QStringLiteral("PosFormatError: Original business seal was changed")},
      {"frozen for cloud handover",
       {},
       installed,
       true,
       QStringLiteral("PosStateError: Original installation is frozen for cloud handover")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.install();
    for (const StoredSeal& seal : c.seals) storeSeal(world, seal);
    if (c.handover) world.insertHandoverControl(world.scope.installationNo());
    EXPECT_EQ(authorityOutcome(world, c.writeUnder), c.outcome);
  }
}

// The guard reads the head and the seals together; when several fail, the first in its order
// still gives its text: the freeze, the head, a seal over the authority, then the receipts.
TEST(LocalFiscalUnsealedAuthority, KeepsTheOrderOfItsChecksWhenSeveralFail) {
  const std::string older = kOlderAuthorization;
  const std::string oldest = "01JAQZ0000000000000000A7G9";
  struct Case {
    const char* name;
    std::vector<StoredSeal> seals;
    bool brokenHead;
    bool handover;
    QString outcome;
  };
  // The last case stores the changed receipt's row before the sealed one and still expects the
  // sealed text, so open seals are looked for before a receipt is read. The case before it shows
  // what counts as open in that look: with the return receipt there and the seal receipt gone, the
  // refusal comes from the later check, as not reconciled.
  const Case cases[] = {
      {"frozen, with a broken head",
       {},
       true,
       true,
       QStringLiteral("PosStateError: Original installation is frozen for cloud handover")},
      {"a broken head beside a sealed authorization",
       {{older, SealState::sealed}},
       true,
       false,
       kHeadRecovery},
      {"a broken head beside a changed receipt",
       {{older, SealState::resolved, reorderingReceipt(false)}},
       true,
       false,
       kHeadRecovery},
      {"a seal without its seal receipt, its return receipt kept",
       {{older, SealState::resolved, [](SealTexts& t) { t.sealReceipt.reset(); }}},
       false,
       false,
       kNotReconciled},
      {"an unresolved seal before a changed receipt",
       {{oldest, SealState::resolved, reorderingReceipt(false)}, {older, SealState::sealed}},
       false,
       false,
       kSealed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.install();
    for (const StoredSeal& seal : c.seals) storeSeal(world, seal);
    if (c.brokenHead) setHead(world, 1, QStringLiteral("op-1"));
    if (c.handover) world.insertHandoverControl(world.scope.installationNo());
    EXPECT_EQ(authorityOutcome(world), c.outcome);
  }
}

// This check takes no authorization, so a seal on the installed one counts like another's. An open
// seal is reported as not reconciled here, where the write guard says durably sealed. The swapped
// receipts are both well-formed texts and fail because each is read as the kind its column holds.
TEST(LocalFiscalUnsealedAuthority, RequiresEverySealOfTheScopeResolvedByBothReceipts) {
  struct Case {
    const char* name;
    std::vector<StoredSeal> seals;
    QString outcome;
  };
  const std::string older = kOlderAuthorization;
  const Case cases[] = {
      {"no seal", {}, QStringLiteral("ok")},
      {"resolved", {{older, SealState::resolved}}, QStringLiteral("ok")},
      {"sealed", {{older, SealState::sealed}}, kNotReconciled},
      {"acknowledged", {{older, SealState::acknowledged}}, kNotReconciled},
      {"a return receipt without the seal receipt",
       {{older, SealState::resolved, [](SealTexts& t) { t.sealReceipt.reset(); }}},
       kNotReconciled},
      {"one resolved, the installed one sealed",
       {{older, SealState::resolved}, {kInstalledAuthorization, SealState::sealed}},
       kNotReconciled},
      {"a seal receipt reordered",
       {{older, SealState::resolved, reorderingReceipt(false)}},
       kReceiptChanged},
      {"the receipts swapped",
       {{older, SealState::resolved,
         [](SealTexts& t) { std::swap(t.sealReceipt, t.returnReceipt); }}},
       QStringLiteral("PosFormatError: Invalid original business seal receipt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    world.install();
    for (const StoredSeal& seal : c.seals) storeSeal(world, seal);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(RepositoryAccess::requireResolvedBusinessSeals(world.repository(),
                                                                         world.scope));
              }),
              c.outcome);
  }
}

TEST(LocalFiscalRepositoryDesktop, GuardsRunWhileEveryCoreCallStopsAtItsText) {
  FiscalRepositoryWorld world;
  // The second repository works over the world's database but has the desktop channel behind it.
  // The world's own core stays beside it, so the counts at the end can show that neither was
  // asked.
  DesktopFiscalChannel desktop;
  std::unique_ptr<SqlLocalFiscalRepository> repository = world.make(desktop.options());
  world.install();
  world.insertRecord();
  // A resolved seal and a journal of one row give the guard real work, receipts to read and a head
  // to prove, and it must manage both without the core.
  storeSeal(world, {kOlderAuthorization, SealState::resolved});
  world.insertOperation(1, QStringLiteral("op-1"));
  setHead(world, 1, QStringLiteral("op-1"));

  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->unsealedAuthority().requireUnsealedBusinessAuthority(
                  world.scope, QString::fromStdString(kInstalledAuthorization), nullptr));
            }),
            QStringLiteral("ok"));
  const POSFiscalInstallation installation =
      awaitTask(RepositoryAccess::installation(*repository, world.scope));
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(RepositoryAccess::verifyStoredGrant(*repository, world.scope, installation, {}));
      }),
      QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                     "native core of Android."));
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(repository->records().verifyOriginal(world.scope, QStringLiteral("sale:0001")));
      }),
      QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android."));
  // The refusal texts alone do not show where a call ended; a count of 0 shows that it stopped
  // before the channel.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_TRUE(world.core->calls().empty());
}

}  // namespace
}  // namespace pos::test
