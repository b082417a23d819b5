// The source journal of a cloud original over a real file: the control row byte for byte, the
// steps each stored state allows, the replies that may follow a stored one, the requests only a
// manager can end, the originals a new request may claim, and the rows it refuses once changed
// by hand.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <vector>

#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Expected outcome texts used by several tests. A PosStateError thrown with a text must come out
// as cloudSourceRefusal of that text, as the failing checks further down show. The exact wording
// is therefore part of what is tested, and a reworded refusal in the journal needs the same change
// here.
const QString kCloudSourceVerification =
    cloudSourceRefusal("Retained cloud source control requires verification");
const QString kCloudSourceRecovery =
    cloudSourceRefusal("This source requires original result recovery");
const QString kCloudSourceContradicts =
    cloudSourceRefusal("Cloud source reply contradicts retained result");
const QString kCloudSourceEnded = cloudSourceRefusal("This original source request has ended");

// A journal over a file of its own, for the fixture's request of kCloudDocumentNo.
class SourceJournalWorld : public CloudSourceWorld {
 public:
  // The base opens the database and holds the scope that the helpers below pass to each journal
  // call.
  SourceJournalWorld() : CloudSourceWorld(originalScope()) {}

  // Builds the request from its body. Changing one argument gives a request that differs from the
  // prepared one in just its key, its employee or its body, which the refusal cases rely on to
  // blame a single part. The original document is fixed here, so a case about another original
  // calls fromBody itself.
  CloudSourceRequest worked(const std::string& key = kCloudServerKey,
                            const std::string& staffNo = kCloudStaffNo,
                            Json body = cloudSourceBody()) {
    return CloudSourceRequest::fromBody(body, cloudText(kCloudDocumentNo), scope, cloudText(key),
                                        cloudText(staffNo));
  }
  // Awaits the preparation, so it suits the calls that are expected to succeed. Cases that expect
  // a refusal hand the task to cloudSourceOutcome instead. The default instant has 123 ms past the
  // full second, which makes visible where the journal keeps milliseconds and where it keeps
  // seconds.
  CloudSourceState prepare(const std::string& key = kCloudServerKey,
                           qint64 at = 1'700'000'000'123) {
    return awaitTask(journal().prepare(worked(key), at));
  }
  // Returns the task without awaiting it, so the caller chooses between awaitTask for the state
  // and cloudSourceOutcome for the outcome text.
  QCoro::Task<CloudSourceState> mark(const char* step, const std::string& key = kCloudServerKey) {
    return journal().markAttempt(scope, cloudText(key), QString::fromLatin1(step));
  }
  // The reply is stored whatever marks the row has: several courses record one without any mark
  // before it. An empty ensure adds no check of the caller's own to the transaction.
  QCoro::Task<CloudSourceState> record(Json reply, const std::string& key = kCloudServerKey,
                                       CloudSourceEnsureCurrent ensure = {}) {
    return journal().recordReceipt(scope, cloudText(key), std::move(reply), std::move(ensure));
  }
  // Names the approving manager but no requester. The requester written to the row comes from the
  // stored request's staff number, S001 in the tests below.
  QCoro::Task<CloudSourceState> abandon(const char* manager, qint64 at = 1'700'000'100'000) {
    return journal().abandonUnderSupervision(scope, cloudText(kCloudServerKey),
                                             QString::fromLatin1(manager), at);
  }
  QString storedPayload(const std::string& key = kCloudServerKey) {
    return payload(cloudText(key));
  }
  // A frozen cloud replacement command of the original, as the F3's preparation leaves it.
  void addReplacementIntent() {
    // The command shares the scope and the original document with the fixture's request and names
    // a server key of its own, 'other-key'. A refusal caused by this row therefore has to come
    // from the original being taken, not from the same request being found again.
    sql(QStringLiteral(
            "INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, command_key, "
            "server_command_key, request_fingerprint, server_request_fingerprint, "
            "staff_no, claim_no, original_document_no, replacement_fiscal_operation_key, "
            "request_json, created_at_millis) VALUES (?, 'cloud-replace:1', 'other-key', "
            "?, ?, 'S001', '01J00000000000000000000CM1', ?, 'cloud-f3:1', '{}', 1)"),
        {scope.scopeKey(), QString(64, u'a'), QString(64, u'b'), cloudText(kCloudDocumentNo)});
  }
};

// Lower-case hexadecimal, 64 characters. The expected keys are hashed here from texts written out
// by hand, so a change in the journal's serialisation cannot move both sides of a comparison at
// once.
QString sha256Of(const QByteArray& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// The row as the queue table keeps it, every column, and the payload's exact bytes.
TEST(CloudSourceJournal, WritesOneUncertainControlRowInItsCanonicalForm) {
  SourceJournalWorld w;
  const CloudSourceState state = w.prepare();
  // The scope's canonical text: keys in alphabetical order and no spaces. Its hash is the scope
  // key, so one changed byte or another key order would give stored rows a different key and they
  // would no longer be found.
  const QByteArray scopeText =
      R"({"environment":"test","installation_generation":"01J0000000000000000000GEN1",)"
      R"("installation_no":"01J00000000000000000000N57","issuer_tax_identifier":"B12345678",)"
      R"("merchant_no":"M1","restaurant_no":"R1","server_origin":"https://api.example.test",)"
      R"("terminal_no":"T1"})";
  const QString scopeKey = sha256Of(scopeText);
  // The dedupe key is a versioned prefix, the scope's hash, a colon and the hash of a small JSON
  // object that holds just the server key. Staff number, body and original are left out, so a
  // changed request under the same key meets the existing row and can be refused as a replacement.
  const QString dedupe =
      QStringLiteral("cloud-source-request-v1:") + scopeKey + u':' +
      sha256Of(R"({"server_command_key":")" + QByteArray::fromStdString(kCloudServerKey) + R"("})");
  const QString body = QStringLiteral(
      R"({\"customer_address\":{\"address_line1\":\"Calle Mayor 1\",\"city\":\"Madrid\",)"
      R"(\"country_code\":\"ES\",\"postal_code\":\"28013\"},\"customer_name\":\"Ana García\",)"
      R"(\"customer_tax_identifier\":\"12345678Z\",\"customer_tax_identifier_country\":\"ES\",)"
      R"(\"customer_tax_identifier_type\":\"NIF\",)"
      R"(\"installation_generation\":\"01J0000000000000000000GEN1\",)"
      R"(\"installation_no\":\"01J00000000000000000000N57\"})");
  // A new row has the three attempt flags false and a null receipt. The scope is nested as an
  // object, while body_json is a string. There is no supervised_abandon member at all until an
  // abandon is written, so its absence is the normal form and not a null.
  const QString expectedPayload =
      QStringLiteral(R"({"abandon_attempted":false,"body_json":")") + body +
      QStringLiteral(R"(","created_at_millis":1700000000123,"original_document_no":")") +
      cloudText(kCloudDocumentNo) +
      QStringLiteral(R"(","prepare_attempted":false,"qualify_attempted":false,)"
                     R"("receipt_json":null,"scope":)") +
      QString::fromLatin1(scopeText) + QStringLiteral(R"(,"server_command_key":")") +
      cloudText(kCloudServerKey) + QStringLiteral(R"(","staff_no":"S001","version":1})");

  EXPECT_EQ(state.payloadJson(), expectedPayload);
  EXPECT_EQ(
      LocalCloudInvoiceReplacementSourceJournal::dedupeKey(w.scope, cloudText(kCloudServerKey)),
      dedupe);
  // Joining the columns with || also rules out NULLs, since in SQLite one NULL operand makes the
  // whole result NULL. last_error must therefore be an empty string, seen as the two bars side by
  // side. The last three values are seconds: 1700000000123 ms becomes 1700000000.
  EXPECT_EQ(w.text(QStringLiteral(
                "SELECT queue_type || '|' || status || '|' || dedupe_key || '|' || entity_type || "
                "'|' || entity_id || '|' || priority || '|' || attempts || '|' || event_id || '|' "
                "|| last_error || '|' || available_at || '|' || created_at || '|' || updated_at "
                "FROM pos_local_queue_items")),
            QStringLiteral("cloud_invoice_replacement_source_control_v1|uncertain|") + dedupe +
                QStringLiteral("|fiscal_document|") + scopeKey + u':' +
                cloudText(kCloudDocumentNo) +
                QStringLiteral("|0|0|0||1700000000|1700000000|1700000000"));
  // The state handed back and the stored column have to agree byte for byte, or a later read would
  // judge a different text from the one the caller saw.
  EXPECT_EQ(w.storedPayload(), expectedPayload);
  // The payload keeps the full milliseconds that the queue's own columns drop.
  EXPECT_EQ(state.createdAtMillis(), 1'700'000'000'123);
  EXPECT_FALSE(state.receipt().has_value());
  EXPECT_EQ(state.request().requestDigest(), w.worked().requestDigest());

  // The same request again answers the first row; the later instant is not taken.
  EXPECT_EQ(w.prepare(kCloudServerKey, 1'800'000'000'000).payloadJson(), expectedPayload);
  // A reply and a mark rewrite the payload only.
  awaitTask(w.mark("prepare"));
  const CloudSourceState replied = awaitTask(w.record(cloudSourceReply("preparing")));
  // The receipt comes back in canonical form, so it is compared with the canonical text of the
  // reply and not with its original key order.
  EXPECT_EQ(replied.receipt()->canonicalJson(), fiscalCanonicalJson(cloudSourceReply("preparing")));
  EXPECT_EQ(w.text(QStringLiteral("SELECT status || '|' || updated_at FROM pos_local_queue_items")),
            QStringLiteral("uncertain|1700000000"));
  // Two prepares, a mark and a reply have gone by, and there is still a single row.
  EXPECT_EQ(w.text(QStringLiteral("SELECT count(*) FROM pos_local_queue_items")),
            QStringLiteral("1"));
}

// Two rules meet here. A key is bound for good to its body, employee and original, and an original
// has at most one request that has not ended. Repeating the key with other content breaks the
// first, a new key breaks the second, and the refusal text tells which one was hit.
TEST(CloudSourceJournal, PrepareRefusesWhatWouldReplaceOrDoubleARequest) {
  struct Case {
    const char* name;
    TestFunction<QString(SourceJournalWorld&)> run;
    // The word "none" stands for success: a request is stored that has no reply and no marks yet.
    QString expected;
  };
  const auto prepared = [](SourceJournalWorld& w) { w.prepare(); };
  const auto stopped = [](SourceJournalWorld& w) {
    w.prepare();
    awaitTask(w.record(cloudSourceReply("stopped")));
  };
  // Same scope, original, employee and body under a new key. The instant 5 lies long before the
  // first request's, so being older does not let a request past the one already retained.
  const auto prepareSecond = [](SourceJournalWorld& w) {
    return cloudSourceOutcome(w.journal().prepare(w.worked("second-key"), 5));
  };
  // Differs from the prepared body in the customer's name alone, which is enough to make it
  // another request.
  Json otherBody = cloudSourceBody();
  otherBody["customer_name"] = "Otra Persona";
  const Case cases[] = {
      {"an instant of 0",
       [](SourceJournalWorld& w) { return cloudSourceOutcome(w.journal().prepare(w.worked(), 0)); },
       cloudSourceRefusal("Invalid cloud source control timestamp")},
      {"an instant past 2^53 - 1",
       [](SourceJournalWorld& w) {
         // 9007199254740992 is 2^53, the first value past the limit. Up to 2^53 - 1 an integer
         // survives a JSON reader that uses doubles; beyond it neighbouring values can merge.
         // Together with the case of 0 this fixes the accepted range as 1 to 9007199254740991.
         return cloudSourceOutcome(w.journal().prepare(w.worked(), 9007199254740992));
       },
       cloudSourceRefusal("Invalid cloud source control timestamp")},
      {"the same key with another body",
       [&](SourceJournalWorld& w) {
         // The instant 9 is valid, so the refusal can come only from the changed body.
         prepared(w);
         return cloudSourceOutcome(
             w.journal().prepare(w.worked(kCloudServerKey, "S001", otherBody), 9));
       },
       cloudSourceRefusal("Original cloud source request cannot be replaced")},
      {"the same key for another employee",
       [&](SourceJournalWorld& w) {
         prepared(w);
         return cloudSourceOutcome(w.journal().prepare(w.worked(kCloudServerKey, "S002"), 9));
       },
       cloudSourceRefusal("Original cloud source request cannot be replaced")},
      {"the same key for another original",
       [&](SourceJournalWorld& w) {
         prepared(w);
         // Built by hand because worked() always names the fixture's original. The key is the one
         // already stored, so the journal finds the first row and refuses, although the original
         // DC2 has no request of its own.
         return cloudSourceOutcome(w.journal().prepare(
             CloudSourceRequest::fromBody(cloudSourceBody(),
                                          QStringLiteral("01J00000000000000000000DC2"), w.scope,
                                          cloudText(kCloudServerKey), cloudText("S001")),
             9));
       },
       cloudSourceRefusal("Original cloud source request cannot be replaced")},
      {"a second request while the first has no reply",
       [&](SourceJournalWorld& w) {
         // Without a reply the outcome is unknown: the service may hold a claim, so the original
         // stays taken.
         prepared(w);
         return prepareSecond(w);
       },
       cloudSourceRefusal("This original has a retained source request")},
      {"a second request while the first is preparing",
       [&](SourceJournalWorld& w) {
         prepared(w);
         awaitTask(w.record(cloudSourceReply("preparing")));
         return prepareSecond(w);
       },
       cloudSourceRefusal("This original has a retained source request")},
      {"a second request while the first was never recorded",
       [&](SourceJournalWorld& w) {
         prepared(w);
         // A reply of not_recorded does not free the original either. The way on is the same key
         // again, which the mark test shows may be prepared once more.
         awaitTask(w.record(cloudSourceReply("not_recorded")));
         return prepareSecond(w);
       },
       cloudSourceRefusal("This original has a retained source request")},
      {"a second request once the first stopped",
       [&](SourceJournalWorld& w) {
         // The stop ends the first request, so the second one is accepted and starts with no
         // reply.
         stopped(w);
         return prepareSecond(w);
       },
       QStringLiteral("none")},
      {"an original with a cloud replacement command",
       [](SourceJournalWorld& w) {
         // No journal row exists here. The refusal comes from the replacement command alone, so
         // prepare has to look beyond the queue table.
         w.addReplacementIntent();
         return cloudSourceOutcome(w.journal().prepare(w.worked(), 9));
       },
       cloudSourceRefusal("This original already has a fiscal replacement intent")},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, since a row left by one would be the retained request that
    // refuses the next.
    SourceJournalWorld w;
    EXPECT_EQ(c.run(w), c.expected) << c.name;
  }
}

// Marks, replies and supervised abandons one after another on a new request; the last step's
// outcome, and a refused step leaves the row as it was.
struct SourceMove {
  // runCourses looks at mark first, then at manager, and records the reply when both are null. A
  // move therefore sets one of the three, and a move with both a mark and a manager would run just
  // the mark.
  const char* mark = nullptr;  // a step to mark, else a reply to record
  Json reply;
  const char* manager = nullptr;  // else the abandon this manager approved
  // Read for an abandon only; marks and replies take no instant.
  qint64 at = 1'700'000'100'000;
};
SourceMove markOf(const char* step) { return SourceMove{step, nullptr}; }
// With signedSource the reply carries the signed source, which the outcome text shows as "signed"
// after the state.
SourceMove replyOf(const char* state, bool signedSource = false) {
  return SourceMove{nullptr, cloudSourceReply(state, signedSource)};
}
// For replies altered by hand. A string literal still picks the overload above, because turning it
// into a pointer ranks ahead of a conversion to Json.
SourceMove replyOf(Json reply) { return SourceMove{nullptr, std::move(reply)}; }
SourceMove abandonBy(const char* manager, qint64 at = 1'700'000'100'000) {
  // The second nullptr makes the reply a JSON null; it is not read, as the manager is set.
  return SourceMove{nullptr, nullptr, manager, at};
}

struct SourceCourse {
  const char* name;
  std::vector<SourceMove> moves;  // the last is the one judged
  // The outcome text reads from left to right: the stored reply's state or "none", then "signed",
  // then the attempted steps with a plus, then "abandoned:" and the manager. For example
  // "preparing +prepare +qualify" is a preparing reply with both steps marked. A refusal is the
  // exception's type and text instead.
  QString expected;
};

// Each course starts from a newly prepared request in its own world. Outcomes before the last one
// are overwritten without being checked, so an earlier move that is refused unexpectedly shows up
// only if it changes the final outcome.
void runCourses(const std::vector<SourceCourse>& courses) {
  for (const SourceCourse& course : courses) {
    SourceJournalWorld w;
    w.prepare();
    QString outcome;
    QString before;
    for (const SourceMove& move : course.moves) {
      // Taken before every move, so after the loop it holds the payload as it stood just before
      // the judged one.
      before = w.storedPayload();
      if (move.mark) {
        outcome = cloudSourceOutcome(w.mark(move.mark));
      } else if (move.manager) {
        outcome = cloudSourceOutcome(w.abandon(move.manager, move.at));
      } else {
        outcome = cloudSourceOutcome(w.record(move.reply));
      }
    }
    EXPECT_EQ(outcome, course.expected) << course.name;
    // Refusals begin with the exception's name, such as PosFormatError, while successful outcomes
    // begin with a lower-case state. If that prefix changed, the check below would be skipped
    // without any failure.
    if (outcome.startsWith(QStringLiteral("Pos"))) {
      EXPECT_EQ(w.storedPayload(), before) << course.name;
    }
  }
}

TEST(CloudSourceJournal, MarkAttemptAllowsOnlyTheStepsTheStoredStateLeavesOpen) {
  // The table fixes these rules. Prepare is open with no reply or after not_recorded, as long as
  // neither other step was tried. Qualify needs the prepare mark and a preparing or unsigned
  // recovery reply. Abandon is open before a reply and while preparing, unless qualify was tried.
  // Prepare and abandon may be marked again, which changes nothing in the outcome, so a step whose
  // answer was lost can be repeated.
  runCourses({
      {"prepare first", {markOf("prepare")}, QStringLiteral("none +prepare")},
      {"prepare again with no reply",
       {markOf("prepare"), markOf("prepare")},
       QStringLiteral("none +prepare")},
      {"prepare after the service never recorded it",
       {markOf("prepare"), replyOf("not_recorded"), markOf("prepare")},
       QStringLiteral("not_recorded +prepare")},
      {"prepare once preparing",
       {markOf("prepare"), replyOf("preparing"), markOf("prepare")},
       kCloudSourceRecovery},
      {"qualify before prepare", {markOf("qualify")}, kCloudSourceRecovery},
      {"qualify before a reply", {markOf("prepare"), markOf("qualify")}, kCloudSourceRecovery},
      // A claim the service holds though this terminal never marked its prepare (looked up).
      {"qualify a looked-up claim never prepared here",
       {replyOf("preparing"), markOf("qualify")},
       kCloudSourceRecovery},
      {"qualify once preparing",
       {markOf("prepare"), replyOf("preparing"), markOf("qualify")},
       QStringLiteral("preparing +prepare +qualify")},
      {"qualify on an unsigned recovery",
       {markOf("prepare"), replyOf("recovery_required"), markOf("qualify")},
       QStringLiteral("recovery_required +prepare +qualify")},
      {"qualify on a signed recovery",
       {markOf("prepare"), replyOf("recovery_required", true), markOf("qualify")},
       kCloudSourceRecovery},
      {"qualify once qualified",
       {markOf("prepare"), replyOf("qualified", true), markOf("qualify")},
       kCloudSourceRecovery},
      {"qualify after the service never recorded it",
       {markOf("prepare"), replyOf("not_recorded"), markOf("qualify")},
       kCloudSourceRecovery},
      {"prepare after a qualify attempt",
       {markOf("prepare"), replyOf("preparing"), markOf("qualify"), markOf("prepare")},
       kCloudSourceRecovery},
      {"abandon once preparing",
       {markOf("prepare"), replyOf("preparing"), markOf("abandon")},
       QStringLiteral("preparing +prepare +abandon")},
      {"abandon before anything was sent", {markOf("abandon")}, QStringLiteral("none +abandon")},
      {"abandon after a qualify attempt",
       {markOf("prepare"), replyOf("preparing"), markOf("qualify"), markOf("abandon")},
       kCloudSourceRecovery},
      {"abandon once qualified",
       {markOf("prepare"), replyOf("qualified", true), markOf("abandon")},
       kCloudSourceRecovery},
      {"abandon once completed",
       {markOf("prepare"), replyOf("completed", true), markOf("abandon")},
       kCloudSourceRecovery},
      {"abandon on a recovery",
       {markOf("prepare"), replyOf("recovery_required"), markOf("abandon")},
       kCloudSourceRecovery},
      {"only abandon after an abandon attempt",
       {markOf("prepare"), replyOf("preparing"), markOf("abandon"), markOf("prepare")},
       kCloudSourceRecovery},
      {"abandon again after an abandon attempt",
       {markOf("prepare"), replyOf("preparing"), markOf("abandon"), markOf("abandon")},
       QStringLiteral("preparing +prepare +abandon")},
      {"any step once stopped",
       {markOf("prepare"), replyOf("stopped"), markOf("abandon")},
       kCloudSourceRecovery},
      {"a step of no such name",
       {markOf("lookup")},
       cloudSourceRefusal("Original source request is unavailable")},
  });
  // A request never recorded has no step to mark.
  SourceJournalWorld w;
  // This world never called prepare(), so there is no row. Neither a mark nor a reply creates one;
  // both are refused.
  EXPECT_EQ(cloudSourceOutcome(w.mark("prepare")),
            cloudSourceRefusal("Original source request is unavailable"));
  EXPECT_EQ(cloudSourceOutcome(w.record(cloudSourceReply("preparing"))),
            cloudSourceRefusal("Original source request is unavailable"));
}

TEST(CloudSourceJournal, RecordReceiptKeepsOnlyLawfulSuccessorsOfTheStoredReply) {
  // Each variant below changes one aspect of an otherwise acceptable reply, so that a course fails
  // for that aspect and not for another.
  Json otherFingerprint = cloudSourceReply("preparing");
  // The fingerprint ties a reply to its request. Another one means the reply belongs elsewhere,
  // even though its state would be allowed.
  otherFingerprint["request_fingerprint"] = std::string(64, 'b');
  Json otherClaim = cloudSourceReply("preparing");
  otherClaim["claim_no"] = "01J00000000000000000000CM2";
  Json laterExpiry = cloudSourceReply("preparing");
  // An expiry that only moves forward is refused too: a claim's number and expiry are fixed by the
  // first reply that names them.
  laterExpiry["expires_at"] = "2025-03-02T11:00:00.000Z";
  Json otherSignature = cloudSourceReply("qualified", true);
  // Another envelope with the same members and a signature of 64 bytes, the length Ed25519 uses.
  // The state stays qualified, so what differs from the stored reply is the signed source itself.
  otherSignature["envelope"] =
      fiscalOrderedJsonUtf8(Json{{"version", 1},
                                 {"algorithm", "Ed25519"},
                                 {"key_id", "cloud-source-2025"},
                                 {"payload", cloudBase64Url(QByteArray("{\"claim_no\":\"CM1\"}"))},
                                 {"signature", cloudBase64Url(QByteArray(64, '\x5b'))}});
  Json otherDocument = cloudSourceReply("preparing");
  otherDocument["original_document_no"] = "01J00000000000000000000DC2";
  // A stop may come without the claim's number and expiry. Both are removed, as the service lets
  // go of the claim as a whole.
  Json stopWithoutClaim = cloudSourceReply("stopped");
  stopWithoutClaim.erase("claim_no");
  stopWithoutClaim.erase("expires_at");
  // Copied before the fingerprint is changed, so the two stops differ in that field alone.
  Json otherStopWithoutClaim = stopWithoutClaim;
  otherStopWithoutClaim["request_fingerprint"] = std::string(64, 'b');
  // Leaving the claim out is allowed in a stop, but naming a different one is not.
  Json stopOfOtherClaim = cloudSourceReply("stopped");
  stopOfOtherClaim["claim_no"] = "01J00000000000000000000CM2";
  Json withFloat = cloudSourceReply("preparing");
  // The field is no amount, yet the refusal is the one about integer monetary values: the ban on
  // real numbers covers the reply in general and not just its money fields.
  withFloat["replayed"] = 0.5;
  // Three refusals are told apart: a contradiction in state or fingerprint, a changed claim or
  // expiry, and a lost or changed signed source. State is judged before signature: a stop after
  // qualified counts as a contradiction, while an unsigned recovery, whose state may follow, is
  // refused for the signature it drops.
  const QString claimRefreshed =
      cloudSourceRefusal("Original source claim or expiry cannot be refreshed");
  const QString signedReplaced = cloudSourceRefusal("Original qualified source cannot be replaced");

  // The moves are replies without marks, so just the stored reply decides. Preparing may go to
  // qualified or stopped, qualified to completed or a signed recovery, an unsigned recovery to
  // qualified, and not_recorded to stopped. Completed and stopped accept themselves again, which
  // lets a repeated answer be stored without an error, and refuse the other states tried here.
  runCourses({
      {"a first reply", {replyOf("preparing")}, QStringLiteral("preparing")},
      {"preparing to qualified",
       {replyOf("preparing"), replyOf("qualified", true)},
       QStringLiteral("qualified signed")},
      {"qualified back to preparing",
       {replyOf("qualified", true), replyOf("preparing")},
       kCloudSourceContradicts},
      {"qualified to completed",
       {replyOf("qualified", true), replyOf("completed", true)},
       QStringLiteral("completed signed")},
      {"qualified to a signed recovery",
       {replyOf("qualified", true), replyOf("recovery_required", true)},
       QStringLiteral("recovery_required signed")},
      {"qualified to stopped",
       {replyOf("qualified", true), replyOf("stopped")},
       kCloudSourceContradicts},
      {"an unsigned recovery to qualified",
       {replyOf("recovery_required"), replyOf("qualified", true)},
       QStringLiteral("qualified signed")},
      {"an unsigned recovery to preparing",
       {replyOf("recovery_required"), replyOf("preparing")},
       kCloudSourceContradicts},
      {"completed to qualified",
       {replyOf("completed", true), replyOf("qualified", true)},
       kCloudSourceContradicts},
      {"completed again",
       {replyOf("completed", true), replyOf("completed", true)},
       QStringLiteral("completed signed")},
      {"stopped to preparing", {replyOf("stopped"), replyOf("preparing")}, kCloudSourceContradicts},
      {"stopped again", {replyOf("stopped"), replyOf("stopped")}, QStringLiteral("stopped")},
      {"not recorded to stopped",
       {replyOf("not_recorded"), replyOf("stopped")},
       QStringLiteral("stopped")},
      {"preparing to not recorded",
       {replyOf("preparing"), replyOf("not_recorded")},
       kCloudSourceContradicts},
      {"the reply of another request",
       {replyOf("preparing"), replyOf(otherFingerprint)},
       kCloudSourceContradicts},
      {"another claim", {replyOf("preparing"), replyOf(otherClaim)}, claimRefreshed},
      {"a later expiry", {replyOf("preparing"), replyOf(laterExpiry)}, claimRefreshed},
      {"preparing to stopped",
       {replyOf("preparing"), replyOf("stopped")},
       QStringLiteral("stopped")},
      // The service lets the claim go as it stops the request: the request has ended.
      {"a stop that drops the claim",
       {replyOf("preparing"), replyOf(stopWithoutClaim)},
       QStringLiteral("stopped")},
      {"a stop that drops the claim, again",
       {replyOf("preparing"), replyOf(stopWithoutClaim), replyOf(stopWithoutClaim)},
       QStringLiteral("stopped")},
      {"a stop of another request that drops the claim",
       {replyOf("preparing"), replyOf(otherStopWithoutClaim)},
       kCloudSourceContradicts},
      {"a stop that names another claim",
       {replyOf("preparing"), replyOf(stopOfOtherClaim)},
       claimRefreshed},
      {"a signed source dropped by a stop",
       {replyOf("qualified", true), replyOf(stopWithoutClaim)},
       kCloudSourceContradicts},
      {"a recovery that drops the signed source",
       {replyOf("qualified", true), replyOf("recovery_required")},
       signedReplaced},
      {"another signature", {replyOf("qualified", true), replyOf(otherSignature)}, signedReplaced},
      // The reply codec's own refusals pass through.
      {"a reply about another document",
       {replyOf(otherDocument)},
       QStringLiteral("PosFormatError: Original source response differs")},
      {"a reply with a real number",
       {replyOf(withFloat)},
       cloudSourceRefusal("Fiscal snapshot requires integer monetary values")},
  });
}

// Only where the service's own stop is closed may a manager end the request here, and nothing
// follows the abandon.
TEST(CloudSourceJournal, ASupervisedAbandonEndsOnlyARequestTheServiceCannotRelease) {
  const QString stoppable = cloudSourceRefusal("This source can still be stopped at the service");
  const QString selfApproval = cloudSourceRefusal("Another staff member must approve this abandon");
  // The shortest course that closes the service's stop: once qualify has been tried, marking
  // abandon is refused, as the mark test shows, so the supervised way is the one left.
  const std::vector<SourceMove> qualifyTried = {markOf("prepare"), replyOf("preparing"),
                                                markOf("qualify")};
  // Puts the given moves behind a copy of that course. after({abandonBy("M001")}) therefore runs
  // prepare, preparing, qualify and then the abandon, and the shared vector stays unchanged for
  // the next case.
  const auto after = [&qualifyTried](std::initializer_list<SourceMove> moves) {
    std::vector<SourceMove> all = qualifyTried;
    all.insert(all.end(), moves.begin(), moves.end());
    return all;
  };
  // The supervised abandon opens with a qualify attempt, a signed source or an unsigned recovery.
  // Until then the refusal points to the service's stop, even when that stop was already tried
  // without an answer. The approver is compared with the requester regardless of case, so "s001"
  // counts as S001, and a number with a space is refused as a reference. After the abandon, marks
  // and replies are both refused, so a late qualified answer is not stored.
  runCourses({
      {"nothing answered yet", {abandonBy("M001")}, stoppable},
      {"a prepare answer lost", {markOf("prepare"), abandonBy("M001")}, stoppable},
      {"preparing", {markOf("prepare"), replyOf("preparing"), abandonBy("M001")}, stoppable},
      {"a stop attempted on a preparing claim",
       {markOf("prepare"), replyOf("preparing"), markOf("abandon"), abandonBy("M001")},
       stoppable},
      {"a qualify attempted", after({abandonBy("M001")}),
       QStringLiteral("preparing +prepare +qualify abandoned:M001")},
      {"qualified",
       {replyOf("qualified", true), abandonBy("M001")},
       QStringLiteral("qualified signed abandoned:M001")},
      {"signed beside an attempted stop",
       {markOf("abandon"), replyOf("qualified", true), abandonBy("M001")},
       QStringLiteral("qualified signed +abandon abandoned:M001")},
      {"an unsigned recovery",
       {replyOf("recovery_required"), abandonBy("M001")},
       QStringLiteral("recovery_required abandoned:M001")},
      {"completed",
       {replyOf("completed", true), abandonBy("M001")},
       cloudSourceRefusal("A completed original source cannot be abandoned")},
      {"stopped", {replyOf("stopped"), abandonBy("M001")}, kCloudSourceEnded},
      {"abandoned before", after({abandonBy("M001"), abandonBy("M002")}), kCloudSourceEnded},
      {"by the requester", after({abandonBy("S001")}), selfApproval},
      {"by the requester in other letters", after({abandonBy("s001")}), selfApproval},
      {"by a staff number that is no reference", after({abandonBy("M 001")}),
       cloudSourceRefusal("Invalid local fiscal reference")},
      {"at the instant 0", after({abandonBy("M001", 0)}),
       cloudSourceRefusal("Invalid cloud source control timestamp")},
      {"then a step", after({abandonBy("M001"), markOf("qualify")}), kCloudSourceRecovery},
      {"then a reply", after({abandonBy("M001"), replyOf("qualified", true)}), kCloudSourceEnded},
  });
  SourceJournalWorld w;
  // No request was prepared in this world. The abandon reports that and writes no row of its own.
  EXPECT_EQ(cloudSourceOutcome(w.abandon("M001")),
            cloudSourceRefusal("Original source request is unavailable"));
}

TEST(CloudSourceJournal, ASupervisedAbandonKeepsTheRowAndFreesTheOriginal) {
  SourceJournalWorld w;
  w.prepare();
  // A signed source makes the request open to a supervised abandon, so the refusals that follow
  // come from the command and the check, not from the state.
  awaitTask(w.record(cloudSourceReply("qualified", true)));
  const QString before = w.storedPayload();
  // These columns have to stay the same through the abandon, updated_at included; just the payload
  // may change.
  const QString columns = QStringLiteral(
      "SELECT queue_type || '|' || status || '|' || dedupe_key || '|' || entity_id || '|' || "
      "updated_at FROM pos_local_queue_items");
  const QString row = w.text(columns);
  // A frozen F3 command of the original keeps it taken: nothing to free.
  w.addReplacementIntent();
  EXPECT_EQ(cloudSourceOutcome(w.abandon("M001")),
            cloudSourceRefusal("This original already has a fiscal replacement intent"));
  EXPECT_EQ(w.storedPayload(), before);
  // Takes away the one obstacle, so the same abandon can get as far as its final check.
  w.sql(QStringLiteral("DELETE FROM pos_fiscal_cloud_replacement_commands"));
  // A check that fails before the commit leaves the row as it was.
  const CloudSourceEnsureCurrent fails = [](PosTransaction*) -> QCoro::Task<void> {
    throw PosStateError(QStringLiteral("Pairing changed meanwhile"));
    // Makes the lambda a coroutine although it is not reached. Without it the body would be an
    // ordinary function that throws at the call, before there is a task to await.
    co_return;
  };
  // Calls the journal directly, because the abandon() helper passes no check. Manager and instant
  // are valid, so the refusal is the check's own exception.
  EXPECT_EQ(cloudSourceOutcome(w.journal().abandonUnderSupervision(
                w.scope, cloudText(kCloudServerKey), QStringLiteral("M001"), 5, fails)),
            cloudSourceRefusal("Pairing changed meanwhile"));
  EXPECT_EQ(w.storedPayload(), before);

  const CloudSourceState abandoned = awaitTask(w.abandon("M001", 1'700'000'100'000));
  QString expected = before;
  // The new member sits between staff_no and version, where alphabetical order puts it. The
  // pattern matches the outer object alone: in the nested body and receipt texts the quotes are
  // preceded by backslashes.
  expected.replace(QStringLiteral(R"(,"version":1})"),
                   QStringLiteral(R"(,"supervised_abandon":{"abandoned_at_millis":1700000100000,)"
                                  R"("manager_staff_no":"M001","requester_staff_no":"S001"},)"
                                  R"("version":1})"));
  EXPECT_EQ(abandoned.payloadJson(), expected);
  EXPECT_EQ(w.storedPayload(), expected);
  // The status is still uncertain and updated_at still holds the creation second, not the instant
  // of the abandon.
  EXPECT_EQ(w.text(columns), row);
  // The signed reply stays in the row beside the abandon, so what the service granted can still be
  // read.
  EXPECT_EQ(abandoned.receipt()->canonicalJson(),
            fiscalCanonicalJson(cloudSourceReply("qualified", true)));

  // Read again after a restart, and the original taken by a new request.
  w.open(w.file);
  const std::optional<CloudSourceState> read =
      awaitTask(w.journal().read(w.scope, cloudText(kCloudServerKey)));
  ASSERT_TRUE(read && read->supervisedAbandon());
  EXPECT_EQ(read->supervisedAbandon()->requesterStaffNo, QStringLiteral("S001"));
  EXPECT_EQ(read->supervisedAbandon()->managerStaffNo, QStringLiteral("M001"));
  EXPECT_EQ(read->supervisedAbandon()->abandonedAtMillis, 1'700'000'100'000);
  // ended() and stopped() are different questions. A supervised abandon ends the request here, but
  // stopped() stays false, as the service never reported a stop.
  EXPECT_TRUE(read->ended());
  EXPECT_FALSE(read->stopped());
  EXPECT_EQ(cloudSourceOutcome(w.journal().prepare(w.worked("second-key"), 5)),
            QStringLiteral("none"));
  // The new request adds a row, and the abandoned one is kept.
  EXPECT_EQ(w.text(QStringLiteral("SELECT count(*) FROM pos_local_queue_items")),
            QStringLiteral("2"));
}

TEST(CloudSourceJournal, AReplyIsKeptOnlyWhenItsTransactionStaysCurrent) {
  SourceJournalWorld w;
  w.prepare();
  const QString before = w.storedPayload();
  const CloudSourceEnsureCurrent fails = [](PosTransaction*) -> QCoro::Task<void> {
    throw PosStateError(QStringLiteral("Pairing changed meanwhile"));
    co_return;
  };
  // The check runs inside the transaction that writes the reply, so its exception undoes the
  // write: the payload still has no receipt.
  EXPECT_EQ(cloudSourceOutcome(w.record(cloudSourceReply("preparing"), kCloudServerKey, fails)),
            cloudSourceRefusal("Pairing changed meanwhile"));
  EXPECT_EQ(w.storedPayload(), before);
  // The session ends while the check runs: the journal's own last check refuses the commit.
  const CloudSourceEnsureCurrent ends = [&w](PosTransaction*) -> QCoro::Task<void> {
    // The check itself succeeds and only the session changes. A journal that tested the session
    // just at the start would commit here.
    w.current = false;
    co_return;
  };
  EXPECT_EQ(cloudSourceOutcome(w.record(cloudSourceReply("preparing"), kCloudServerKey, ends)),
            cloudSourceRefusal("Current cloud source session changed"));
  EXPECT_EQ(w.storedPayload(), before);
  // No operation runs for a session that is not current.
  EXPECT_EQ(cloudSourceOutcome(w.journal().read(w.scope, cloudText(kCloudServerKey))),
            cloudSourceRefusal("Current cloud source session changed"));
  // The mark would be allowed by the row's state, so the session alone is the reason for this
  // refusal.
  EXPECT_EQ(cloudSourceOutcome(w.mark("prepare")),
            cloudSourceRefusal("Current cloud source session changed"));
  // Restored for the last part, where the reply has to be stored.
  w.current = true;
  // The check is handed the reply's transaction: its reads see the reply before the commit.
  const CloudSourceEnsureCurrent holds = [](PosTransaction* t) -> QCoro::Task<void> {
    EXPECT_NE(t, nullptr);
    TestFunction<QString(PosSqlConnection&)> read = [](PosSqlConnection& c) {
      // Dereferences the optional result and takes the text out of it. A missing row or a value of
      // another type is not handled, since one row with a text payload was prepared above.
      return std::get<QString>(
          *c.scalar(QStringLiteral("SELECT payload_json FROM pos_local_queue_items")));
    };
    auto reading = t->run(std::move(read));
    const QString seen = co_await reading;
    // The receipt is JSON text inside the payload's JSON, so its quotes are stored with a
    // backslash: the text looked for is \"state\":\"preparing\". Finding it shows that the check
    // runs after the write and on the same transaction.
    EXPECT_TRUE(seen.contains(QStringLiteral("\\\"state\\\":\\\"preparing\\\"")));
  };
  EXPECT_EQ(cloudSourceOutcome(w.record(cloudSourceReply("preparing"), kCloudServerKey, holds)),
            QStringLiteral("preparing"));
}

TEST(CloudSourceJournal, ReadsEveryRequestOfAnOriginalOldestFirst) {
  SourceJournalWorld w;
  // Recorded in another order than they read: by creation instant, then by key.
  const struct {
    const char* key;
    qint64 at;
  } requests[] = {{"key-3", 3000}, {"key-b", 1000}, {"key-a", 1000}};
  // Each request has to be stopped before the next prepare, or that one would be refused because
  // the original is still taken.
  for (const auto& r : requests) {
    w.prepare(r.key, r.at);
    awaitTask(w.record(cloudSourceReply("stopped"), r.key));
  }
  const std::vector<CloudSourceState> states =
      awaitTask(w.journal().readForOriginal(w.scope, cloudText(kCloudDocumentNo)));
  QStringList keys;
  for (const CloudSourceState& s : states) keys << s.request().serverCommandKey();
  // key-a and key-b share the instant 1000, so the key decides between them, although key-b was
  // recorded first. key-3 was recorded before both and comes last with 3000.
  EXPECT_EQ(keys, (QStringList{"key-a", "key-b", "key-3"}));
  // An original without requests gives an empty list, not a refusal.
  EXPECT_TRUE(
      awaitTask(w.journal().readForOriginal(w.scope, "01J00000000000000000000DC2")).empty());
  // An unknown key reads as no value, while marking or recording under one is refused.
  EXPECT_FALSE(awaitTask(w.journal().read(w.scope, "key-none")).has_value());
}

// The statement that writes a supervised abandon into the one row by hand.
std::string abandonEdit(const std::string& manager, const std::string& requester,
                        const std::string& instant = "\"abandoned_at_millis\":5,") {
  // Inserts the member at its canonical place, so the key order stays right and the content is
  // what gets judged. The instant argument brings its own trailing comma: passing an empty string
  // drops that member and still leaves valid JSON. The values go into the statement unescaped, so
  // they must not contain quotes.
  return "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
         "'\"version\":1}', '\"supervised_abandon\":{" +
         instant + "\"manager_staff_no\":\"" + manager + "\",\"requester_staff_no\":\"" +
         requester + "\"},\"version\":1}')";
}

// An original's requests are found through the queue's entity index, not by reading the whole
// queue.
TEST(CloudSourceJournal, ReadsAnOriginalsRequestsThroughTheEntityIndex) {
  SourceJournalWorld w;
  w.prepare();
  // Created after the preparation, so the plans it gathers come from the read below and not from
  // the insert.
  SqlStatementWatch watch(*w.database);
  // Needs one result, so the plan checked next belongs to a query that really found the row. A
  // lost index would still return the same states, so only the plan can show it.
  ASSERT_EQ(awaitTask(w.journal().readForOriginal(w.scope, cloudText(kCloudDocumentNo))).size(),
            1u);
  EXPECT_TRUE(lookedUpThrough(watch.plansOn("pos_local_queue_items"), "pos_local_queue_items",
                              "idx_pos_local_queue_entity"));
}

// A row changed by hand fails every read of it; nothing is repaired.
TEST(CloudSourceJournal, ARowChangedByHandIsRefusedByEveryRead) {
  struct Edit {
    const char* name;
    // Leaves the row in place and breaks one rule at a time where it can. The case with qualify
    // and abandon both marked also sets prepare, so that the missing prepare is not what gets it
    // refused.
    std::string statement;  // over the one row
    QString expected;
  };
  // The oversized payload has its own refusal. Its edit appends spaces, which JSON allows at the
  // end: 524288 zero bytes give 1048576 hexadecimal digits, each replaced by a space. The content
  // would still parse, so the length has to be judged by itself.
  const QString budget = cloudSourceRefusal("Retained cloud source control exceeds its budget");
  // Many of these edits leave well-formed JSON. In the key order case substr drops the opening
  // brace, and version moves from the end to the front with the same value; it is refused because
  // the stored text must equal the canonical one, not merely mean the same.
  const Edit edits[] = {
      {"qualify marked without prepare",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"qualify_attempted\":false', '\"qualify_attempted\":true')",
       kCloudSourceVerification},
      {"qualify and abandon both marked",
       "UPDATE pos_local_queue_items SET payload_json = replace(replace(replace(payload_json, "
       "'\"qualify_attempted\":false', '\"qualify_attempted\":true'), "
       "'\"abandon_attempted\":false', "
       "'\"abandon_attempted\":true'), '\"prepare_attempted\":false', "
       "'\"prepare_attempted\":true')",
       kCloudSourceVerification},
      {"a payload in another key order",
       "UPDATE pos_local_queue_items SET payload_json = '{\"version\":1,' || "
       "replace(substr(payload_json, 2), ',\"version\":1}', '}')",
       kCloudSourceVerification},
      {"another status", "UPDATE pos_local_queue_items SET status = 'pending'",
       kCloudSourceVerification},
      {"another entity", "UPDATE pos_local_queue_items SET entity_id = entity_id || 'X'",
       kCloudSourceVerification},
      {"another entity type", "UPDATE pos_local_queue_items SET entity_type = 'fiscal_source'",
       kCloudSourceVerification},
      {"another queue type",
       "UPDATE pos_local_queue_items SET queue_type = 'original_cloud_handover_control_v1'",
       kCloudSourceVerification},
      {"a version 2",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"version\":1}', '\"version\":2}')",
       kCloudSourceVerification},
      {"a key more",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"version\":1}', '\"version\":1,\"zz\":0}')",
       kCloudSourceVerification},
      {"a creation instant of 0",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"created_at_millis\":1700000000123', '\"created_at_millis\":0')",
       kCloudSourceVerification},
      {"a reply that is not canonical",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"receipt_json\":null', '\"receipt_json\":\"{\\\"state\\\": \\\"stopped\\\", "
       "\\\"original_document_no\\\":\\\"01J00000000000000000000DC1\\\",\\\"replayed\\\":false,"
       "\\\"request_fingerprint\\\":\\\"" +
           std::string(64, 'a') + "\\\"}\"')",
       cloudSourceRefusal("Retained cloud source reply is not canonical")},
      {"an abandon approved by the requester", abandonEdit("S001", "S001"),
       kCloudSourceVerification},
      {"an abandon of another requester", abandonEdit("M001", "S002"), kCloudSourceVerification},
      {"an abandon without its instant", abandonEdit("M001", "S001", ""), kCloudSourceVerification},
      {"an abandon that is no object",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'\"version\":1}', '\"supervised_abandon\":true,\"version\":1}')",
       kCloudSourceVerification},
      {"a payload over its budget",
       "UPDATE pos_local_queue_items SET payload_json = payload_json || "
       "replace(hex(zeroblob(524288)), '0', ' ')",
       budget},
  };
  for (const Edit& e : edits) {
    SourceJournalWorld w;
    w.prepare();
    w.sql(QString::fromStdString(e.statement));
    const QString key = cloudText(kCloudServerKey);
    EXPECT_EQ(cloudSourceOutcome(w.journal().read(w.scope, key)), e.expected) << e.name;
    // On an untouched row this mark and the prepare after it would both succeed, so the refusals
    // come from the edit. Running the three calls on the same row also shows that none of them
    // repairs it for the next.
    EXPECT_EQ(cloudSourceOutcome(w.mark("prepare")), e.expected) << e.name;
    EXPECT_EQ(cloudSourceOutcome(w.journal().prepare(w.worked(), 9)), e.expected) << e.name;
    // With another queue type, entity or entity type the row is no longer one of the original's.
    const QByteArray name(e.name);
    if (name != "another queue type" && name != "another entity" && name != "another entity type") {
      // For the other edits the row still belongs to the original, so the list as a whole is
      // refused; the damaged row is not skipped.
      EXPECT_EQ(
          cloudSourceOutcome(w.journal().readForOriginal(w.scope, cloudText(kCloudDocumentNo))),
          e.expected)
          << e.name;
    }
  }
}

}  // namespace
}  // namespace pos::test
