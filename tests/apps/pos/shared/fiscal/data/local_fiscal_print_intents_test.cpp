// Print intents of records stored through commit: every transition of an intent and every
// refusal, which leaves the row as it was; copies of a printed original bound to the attempt the
// operator confirmed; guards that stop a write after it was made; the desktop build stopping at
// the core's record verification.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_intents.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Targets = LocalFiscalPrintIntents::FiscalPrintTargets;

// The literal "sale:1" is repeated in copyKey, in the query of row() and in the expected copy
// fingerprint, so a new key here has to be changed there as well. It is the operation key of the
// one record that the PrintWorld constructor commits.
const QString kSale = QStringLiteral("sale:1");
const QString kInvalidReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kNotQueued =
    QStringLiteral("PosStateError: Original print is complete or its result must be checked");
const QString kReused =
    QStringLiteral("PosStateError: A previous physical print attempt cannot be reused");
const QString kPrintRecovery =
    QStringLiteral("PosStateError: Print attempts require controlled recovery");
const QString kStale = QStringLiteral("PosStateError: Stale physical print result");
const QString kNotUnknown = QStringLiteral("PosStateError: Only an unknown print can be resolved");
const QString kNotConfirmed = QStringLiteral(
    "PosStateError: Only the currently confirmed original attempt permits another copy");
const QString kChanged = QStringLiteral("PosStateError: Original copy request parameters changed");
const QString kNotExact =
    QStringLiteral("PosStateError: Exact pending original copy authorization required");
// Outcome texts carry the exception type in front of the message. "PosStateError: " is 15
// characters long, which is why askPrintGuard cuts it off with mid(15) before it throws; otherwise
// the type would appear twice in the outcome.
const QString kGuardRefused = QStringLiteral("PosStateError: Print context is no longer current");

// Passes its first `passes` asks and refuses the others; counts every ask.
struct PrintGuardCount {
  int asks = 0;
  // The default lies far above the asks of one test, so the guard of a new world agrees until a
  // test assigns guardCount.
  int passes = 1000;
};

// Reads the intents through the transaction it is given, as the runtime's checks do.
QCoro::Task<void> askPrintGuard(PrintGuardCount* count, PosTransaction& transaction) {
  // The query runs through the transaction the operation handed over, so a guard called with a
  // handle that can no longer run statements would fail here. The number read is discarded; only
  // the counter below decides.
  auto reading = transaction.run([](PosSqlConnection& c) {
    return std::get<qint64>(
        *c.scalar(QStringLiteral("SELECT count(*) FROM pos_fiscal_print_intents")));
  });
  co_await reading;
  // The ask is counted before it is compared. With passes = 1 the first ask gives 1 > 1 and
  // agrees, the second gives 2 > 1 and throws, which leaves asks at 2. With passes = 0 the first
  // ask already throws.
  if (++count->asks > count->passes) throw PosStateError(kGuardRefused.mid(15));
}

// A target made with copyIndex 2 still says copy_count 1. The history test expects both numbers
// back as they are, so the pair must not be normalised on its way into the row.
Json printTarget(const char* printerId, qint64 copyIndex = 1) {
  return Json{{"printer_id", printerId}, {"printer_route_id", 3}, {"copy_index", copyIndex},
              {"copy_count", 1},         {"priority", 0},         {"printer_name", "Bar"},
              {"paper_width_mm", 80}};
}

// One stored record and the operations on its print intent, each as its outcome.
class PrintWorld {
 public:
  // Committing the record also leaves its print intent in place, queued and with an empty history,
  // which is the starting point of the cases that have no earlier steps.
  PrintWorld() { chain.commitChain(1); }

  // The returned guard holds a pointer to guardCount, not a copy. A test can therefore assign
  // guardCount between operations and read the asks afterwards, and the world has to outlive a
  // guard it gave out.
  LocalFiscalPrintIntents::FiscalPrintGuard guard() {
    PrintGuardCount* count = &guardCount;
    return [count](PosTransaction& transaction) { return askPrintGuard(count, transaction); };
  }
  SqlLocalFiscalRepository& repository() { return chain.repository(); }
  const LocalFiscalScope& scope() const { return chain.world.scope; }

  QString begin(const QString& attemptKey, Targets targets = {}) {
    return repositoryOutcome([&] {
      awaitBounded(
          repository().printIntents().beginPrint(scope(), kSale, attemptKey, guard(), targets));
    });
  }
  QString unknown(const QString& attemptKey) {
    return repositoryOutcome([&] {
      awaitBounded(
          repository().printIntents().markPrintUnknown(scope(), kSale, attemptKey, guard()));
    });
  }
  QString resolve(bool printed, const QString& decision,
                  std::optional<Targets> retryTargets = std::nullopt) {
    return repositoryOutcome([&] {
      awaitBounded(repository().printIntents().resolveUnknownPrint(
          scope(), kSale, printed, decision, retryTargets, guard()));
    });
  }
  // "true", "false" or the failure.
  QString copy(const QString& expected, const QString& printerId, const QString& reference) {
    bool waiting = false;
    const QString outcome = repositoryOutcome([&] {
      waiting = awaitBounded(repository().printIntents().authorizePrintedCopy(
          scope(), kSale, guard(), expected, printerId, reference));
    });
    // The failure text goes first, because waiting still holds false after a throw and would
    // otherwise pass for a real answer.
    if (outcome != QLatin1String("ok")) return outcome;
    return waiting ? QStringLiteral("true") : QStringLiteral("false");
  }
  // The copy attempt of a request, with its one target as the coordinator builds it.
  QString beginCopy(const QString& reference, const QString& printerId = QStringLiteral("P2")) {
    // The authorised target has seven fields, and these two printer details come on top of them. A
    // copy attempt is accepted with both added, so the comparison with the authorisation concerns
    // the seven fields and not the whole object.
    Json target = copyTarget(printerId, reference);
    target["printer_name"] = "Bar";
    target["paper_width_mm"] = 80;
    return begin(copyKey(reference), {target});
  }
  // Printed, confirmed by the operator: attempt "a1".
  void printed() {
    // A confirmed print is reached by way of unknown: sending is first declared unknown, and then
    // the operator's decision turns it into printed. Resolving straight from sending is refused,
    // so none of the three steps can be dropped.
    EXPECT_EQ(begin(QStringLiteral("a1"), {printTarget("P1")}), QStringLiteral("ok"));
    EXPECT_EQ(unknown(QStringLiteral("a1")), QStringLiteral("ok"));
    EXPECT_EQ(resolve(true, QStringLiteral("fiscal-paper-inspection:1")), QStringLiteral("ok"));
  }

  // Works the key out again from scope, sale and request reference. Printer and source attempt are
  // not part of it, so a repeated reference gives the same key whatever printer is asked for; a
  // change of printer has to be caught through the request fingerprint instead.
  QString copyKey(const QString& reference) const {
    return QStringLiteral("copy-") +
           fiscalSnapshotFingerprint(
               Json::array({fiscalUtf8(scope().scopeKey()), "sale:1", fiscalUtf8(reference)}));
  }
  static Json copyTarget(const QString& printerId, const QString& reference) {
    return Json{{"printer_id", fiscalUtf8(printerId)},
                {"printer_route_id", 0},
                {"priority", 0},
                {"copy_index", 1},
                {"copy_count", 1},
                {"is_copy", true},
                {"copy_request_reference", fiscalUtf8(reference)}};
  }

  // The row as "state attempt_key history".
  QString row() {
    // In SQL a null operand makes the whole concatenation null, hence the coalesce for a queued
    // intent without an attempt. A single space separates the parts, which works because neither
    // the states nor the attempt keys stored here contain one.
    const auto rows = chain.world.select(QStringLiteral(
        "SELECT state || ' ' || coalesce(attempt_key, 'null') || ' ' || attempt_history_json FROM "
        "pos_fiscal_print_intents WHERE operation_key = 'sale:1'"));
    // A deleted row reads as "no row" both before and after an operation, so the refusal check
    // also works for the case whose intent is missing.
    return rows.empty() ? QStringLiteral("no row") : std::get<QString>(rows.front().at(0));
  }
  QString stateAndAttempt() { return row().section(u' ', 0, 1); }
  Json history() {
    const QString text = row().section(u' ', 2);
    // The history is everything after the second space, so spaces inside the JSON do no harm. For
    // "no row" nothing follows the second word, and the empty text becomes an empty list instead
    // of a parse error.
    return text.isEmpty() ? Json::array() : readFiscalJson(text);
  }
  // The intent as another writer left it: a history of `entries` old sends.
  void setIntent(const char* state, const std::optional<QString>& attemptKey, int entries,
                 Json last = nullptr) {
    Json history = Json::array();
    for (int i = 0; i < entries; ++i) {
      history.push_back(Json{
          {"action", "send"}, {"attempt_key", "old-" + std::to_string(i)}, {"staff_no", "S001"}});
    }
    // The given entry replaces the last generated one, so the history keeps exactly `entries`
    // items. With 32 entries that means old-0 to old-30 followed by `last`; a call that passes
    // `last` needs at least one entry.
    if (!last.is_null()) history.back() = std::move(last);
    // The update has no condition and reaches each row of the table, which is enough for a world
    // that holds a single record.
    chain.world.sql(QStringLiteral("UPDATE pos_fiscal_print_intents SET state = ?, attempt_key = "
                                   "?, attempt_history_json = ?"),
                    {QString::fromLatin1(state),
                     attemptKey ? PosSqlValue(*attemptKey) : PosSqlValue(std::monostate{}),
                     fiscalCanonicalJson(history)});
  }

  FiscalChainWorld chain;
  PrintGuardCount guardCount;
};

using PrintOp = TestFunction<QString(PrintWorld&)>;

PrintOp beginOp(const char* attemptKey) {
  // The operation runs later than it is built and keeps only the character pointer, so the
  // argument must live as long as the operation does. String literals do.
  return [attemptKey](PrintWorld& w) { return w.begin(QString::fromLatin1(attemptKey)); };
}
PrintOp unknownOp(const char* attemptKey) {
  return [attemptKey](PrintWorld& w) { return w.unknown(QString::fromLatin1(attemptKey)); };
}
PrintOp resolveOp(bool printed, const char* decision = "fiscal-paper-inspection:1") {
  return [printed, decision](PrintWorld& w) {
    return w.resolve(printed, QString::fromLatin1(decision));
  };
}
PrintOp copyOp(const char* expected, const char* reference = "copy-request:1",
               const char* printerId = "P2") {
  return [=](PrintWorld& w) {
    return w.copy(QString::fromLatin1(expected), QString::fromLatin1(printerId),
                  QString::fromLatin1(reference));
  };
}
PrintOp beginCopyOp(const char* reference = "copy-request:1") {
  return [reference](PrintWorld& w) { return w.beginCopy(QString::fromLatin1(reference)); };
}
PrintOp intentOp(const char* state, std::optional<QString> attemptKey, int entries,
                 Json last = nullptr) {
  // Answering "ok" lets this direct edit of the row stand among the preparing steps, whose answers
  // the table test checks.
  return [=](PrintWorld& w) {
    w.setIntent(state, attemptKey, entries, last);
    return QStringLiteral("ok");
  };
}

// These lists hold steps, not states: they are replayed on a new world for each case, so no case
// sees what another one wrote.
const std::vector<PrintOp> kSending = {beginOp("a1")};
const std::vector<PrintOp> kUnknown = {beginOp("a1"), unknownOp("a1")};
const std::vector<PrintOp> kPrinted = {beginOp("a1"), unknownOp("a1"), resolveOp(true)};
// Ends in the same "queued null" as a new record, but with the send of a1 and the operator's retry
// in its history. That history is what makes a second begin with a1 a reuse.
const std::vector<PrintOp> kRetried = {beginOp("a1"), unknownOp("a1"), resolveOp(false)};
// The last step answers "true" and not "ok", which is why the table test accepts both from a
// preparing step.
const std::vector<PrintOp> kCopyWaiting = {beginOp("a1"), unknownOp("a1"), resolveOp(true),
                                           copyOp("a1")};

TEST(LocalFiscalPrintIntent, AStoredRecordStartsQueuedAndASendEntryNamesItsTargets) {
  PrintWorld w;
  const POSFiscalPrintIntent intent =
      awaitBounded(w.repository().printIntents().readPrint(w.scope(), kSale));
  EXPECT_EQ(intent.state, QStringLiteral("queued"));
  EXPECT_FALSE(intent.attemptKey.has_value());
  EXPECT_EQ(intent.attemptHistoryJson, QStringLiteral("[]"));

  EXPECT_EQ(w.begin(QStringLiteral("a1")), QStringLiteral("ok"));
  // A send without targets has no "targets" key at all, rather than an empty list; the second send
  // further down, which was given one, has it.
  EXPECT_EQ(w.row(), QStringLiteral(R"(sending a1 [{"action":"send","attempt_key":"a1",)"
                                    R"("staff_no":"S001"}])"));
  // Declaring a print unknown changes the state and writes no history entry. The final text
  // therefore has three entries for four transitions.
  EXPECT_EQ(w.unknown(QStringLiteral("a1")), QStringLiteral("ok"));
  // The reader is replaced between two writes. The first entry must keep S001 while the later two
  // carry S007, which shows that the employee is read at each write and that old entries are not
  // rewritten.
  w.chain.world.staffReader = [] { return QStringLiteral("S007"); };
  EXPECT_EQ(w.resolve(false, QStringLiteral("inspection:1"), Targets{printTarget("P1", 2)}),
            QStringLiteral("ok"));
  EXPECT_EQ(w.begin(QStringLiteral("a2"), {printTarget("P1", 2)}), QStringLiteral("ok"));
  // Keys sorted; the writer's employee at the moment of writing; targets stored as given.
  EXPECT_EQ(
      w.row(),
      QStringLiteral(
          R"(sending a2 [{"action":"send","attempt_key":"a1","staff_no":"S001"},)"
          R"({"action":"operator_retry","attempt_key":"a1","decision_reference":"inspection:1",)"
          R"("retry_targets":[{"copy_count":1,"copy_index":2,"paper_width_mm":80,)"
          R"("printer_id":"P1","printer_name":"Bar","printer_route_id":3,"priority":0}],)"
          R"("staff_no":"S007"},)"
          R"({"action":"send","attempt_key":"a2","staff_no":"S007","targets":[{"copy_count":1,)"
          R"("copy_index":2,"paper_width_mm":80,"printer_id":"P1","printer_name":"Bar",)"
          R"("printer_route_id":3,"priority":0}]}])"));
}

// Each case gets a new world, replays its steps, keeps the row text and runs one operation. A
// refusal must leave that text identical, history included; a transition must show the expected
// state and grow the history by the stated number of entries.
TEST(LocalFiscalPrintIntent, MovesOnlyAsTheStateTableAllowsAndARefusalWritesNothing) {
  struct Case {
    const char* name;
    std::vector<PrintOp> before;
    PrintOp op;
    QString outcome;
    QString after;  // state and attempt key (its start) of a transition
    std::size_t appended = 1;
  };
  // A waiting copy looks like a new or retried intent in state and attempt key. Only its last
  // history entry tells them apart, and that entry is what a copy attempt is compared with.
  const QString copyWaits = QStringLiteral("queued null");
  // An entry of this kind for the attempt in the row is what permits a copy. Placed last among 32
  // entries, it lets the full-history case be refused for its length and not for a missing
  // confirmation.
  const Json confirmed{{"action", "operator_confirmed"},
                       {"attempt_key", "a1"},
                       {"decision_reference", "d"},
                       {"staff_no", "S001"}};
  // The limit is seen from both sides: 31 entries take one more and end at 32, while 32 entries
  // refuse a send, a resolution and a copy alike. A printed state alone does not permit a copy, as
  // the case with only a send of old-0 in its history shows.
  const Case cases[] = {
      {"queued, begun", {}, beginOp("a1"), QStringLiteral("ok"), QStringLiteral("sending a1")},
      {"sending, declared unknown", kSending, unknownOp("a1"), QStringLiteral("ok"),
       QStringLiteral("unknown a1"), 0},
      {"unknown, declared unknown again", kUnknown, unknownOp("a1"), QStringLiteral("ok"),
       QStringLiteral("unknown a1"), 0},
      {"unknown, confirmed printed", kUnknown, resolveOp(true), QStringLiteral("ok"),
       QStringLiteral("printed a1")},
      {"unknown, to be printed again", kUnknown, resolveOp(false), QStringLiteral("ok"),
       QStringLiteral("queued null")},
      {"retried, begun with a new attempt", kRetried, beginOp("a2"), QStringLiteral("ok"),
       QStringLiteral("sending a2")},
      {"printed, a copy authorised", kPrinted, copyOp("a1"), QStringLiteral("true"), copyWaits},
      {"a copy waiting, begun", kCopyWaiting, beginCopyOp(), QStringLiteral("ok"),
       QStringLiteral("sending copy-")},
      {"31 entries, one more",
       {intentOp("queued", std::nullopt, 31)},
       beginOp("a1"),
       QStringLiteral("ok"),
       QStringLiteral("sending a1")},

      {"an attempt key outside the form", {}, beginOp("a 1"), kInvalidReference, {}},
      {"an empty attempt key", {}, beginOp(""), kInvalidReference, {}},
      {"begun while sending", kSending, beginOp("a2"), kNotQueued, {}},
      {"begun while unknown", kUnknown, beginOp("a2"), kNotQueued, {}},
      {"begun once printed", kPrinted, beginOp("a2"), kNotQueued, {}},
      {"an attempt key used before a retry", kRetried, beginOp("a1"), kReused, {}},
      {"an attempt key of an old send",
       {intentOp("queued", std::nullopt, 3)},
       beginOp("old-1"),
       kReused,
       {}},
      {"begun with 32 entries",
       {intentOp("queued", std::nullopt, 32)},
       beginOp("a1"),
       kPrintRecovery,
       {}},
      {"unknown with another attempt", kSending, unknownOp("a2"), kStale, {}},
      {"unknown while queued", {}, unknownOp("a1"), kStale, {}},
      {"unknown once printed", kPrinted, unknownOp("a1"), kStale, {}},
      {"resolved while sending", kSending, resolveOp(true), kNotUnknown, {}},
      {"resolved while queued", {}, resolveOp(false), kNotUnknown, {}},
      {"resolved twice", kPrinted, resolveOp(true), kNotUnknown, {}},
      {"a decision reference outside the form",
       kUnknown,
       resolveOp(true, "inspection/1"),
       kInvalidReference,
       {}},
      {"resolved with 32 entries",
       {intentOp("unknown", QStringLiteral("old-31"), 32)},
       resolveOp(true),
       kPrintRecovery,
       {}},
      {"a copy of a print still unknown", kUnknown, copyOp("a1"), kNotConfirmed, {}},
      {"a copy of an attempt that is not the printed one",
       kPrinted,
       copyOp("a0"),
       kNotConfirmed,
       {}},
      {"a copy of a printed attempt nobody confirmed",
       {intentOp("printed", QStringLiteral("old-0"), 1)},
       copyOp("old-0"),
       kNotConfirmed,
       {}},
      {"a copy with 32 entries",
       {intentOp("printed", QStringLiteral("a1"), 32, confirmed)},
       copyOp("a1"),
       kPrintRecovery,
       {}},
      {"a copy request reference outside the form",
       kPrinted,
       copyOp("a1", "copy request"),
       kInvalidReference,
       {}},
      {"an expected attempt key outside the form", kPrinted, copyOp("a 1"), kInvalidReference, {}},
      {"a printer id outside the form",
       kPrinted,
       copyOp("a1", "copy-request:1", "P/2"),
       kInvalidReference,
       {}},
      {"an intent row missing",
       {[](PrintWorld& w) {
         w.chain.world.sql(QStringLiteral("DELETE FROM pos_fiscal_print_intents"));
         return QStringLiteral("ok");
       }},
       beginOp("a1"),
       QStringLiteral("PosStateError: Exactly one original print intent required"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintWorld w;
    for (const PrintOp& step : c.before) {
      const QString done = step(w);
      // A fatal failure ends the whole test, because the operation under test would otherwise be
      // judged from a state that its steps never reached.
      ASSERT_TRUE(done == QLatin1String("ok") || done == QLatin1String("true"))
          << done.toStdString();
    }
    // Row and history length are taken after the preparing steps, so only the change made by the
    // one operation is measured.
    const QString before = w.row();
    const std::size_t entries = w.history().size();
    EXPECT_EQ(c.op(w), c.outcome);
    if (c.outcome != QLatin1String("ok") && c.outcome != QLatin1String("true")) {
      EXPECT_EQ(w.row(), before);
    } else {
      // A prefix is compared because the attempt key of a copy ends in a fingerprint; the table
      // only names "sending copy-".
      EXPECT_TRUE(w.stateAndAttempt().startsWith(c.after)) << w.row().toStdString();
      EXPECT_EQ(w.history().size(), entries + c.appended);
    }
  }
}

TEST(LocalFiscalPrintIntent, ACopyIsBoundToTheConfirmedAttemptAndItsOneTarget) {
  PrintWorld w;
  w.printed();
  const QString first = QStringLiteral("copy-request:1");
  const QString firstKey = w.copyKey(first);
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), first), QStringLiteral("true"));
  // The authorisation, exactly: the request fingerprint over the scope's fingerprint.
  const Json fingerprinted{{"scope", fiscalUtf8(w.scope().scopeKey())},
                           {"original", "sale:1"},
                           {"request_reference", "copy-request:1"},
                           {"expected_printed_attempt_key", "a1"},
                           {"printer_id", "P2"},
                           {"copies", 1}};
  const Json expected{
      {"action", "operator_copy"},
      {"attempt_key", fiscalUtf8(firstKey)},
      {"copy_targets", Json::array({PrintWorld::copyTarget(QStringLiteral("P2"), first)})},
      {"original_record_hash", fiscalUtf8(w.chain.records().front().recordHash)},
      {"request_fingerprint", fiscalUtf8(fiscalSnapshotFingerprint(fingerprinted))},
      {"request_reference", "copy-request:1"},
      {"source_attempt_key", "a1"},
      {"staff_no", "S001"}};
  EXPECT_EQ(fiscalCanonicalJson(w.history().back()), fiscalCanonicalJson(expected));
  // Five characters of "copy-" and the 64 of the fingerprint make 69.
  EXPECT_EQ(firstKey.size(), 69);

  // While the copy waits: the same request answers true and writes nothing, others are refused.
  const QString waiting = w.row();
  // Three requests against the same waiting copy: an exact repeat is answered from the stored
  // entry, the known reference with P3 is a changed request, and a new reference finds the intent
  // queued instead of printed, so a1 no longer permits a copy.
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), first), QStringLiteral("true"));
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P3"), first), kChanged);
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), QStringLiteral("copy-request:2")),
            kNotConfirmed);
  EXPECT_EQ(w.row(), waiting);

  // The copy attempt must be exactly the authorised one.
  struct Exact {
    std::string name;
    TestFunction<void(QString&, Targets&)> change;
  };
  // Five fixed deviations and two for each of the seven authorised fields, changed and missing,
  // make 19 cases. The index 1.0 is there because Json compares 1 and 1.0 as equal, so a plain
  // comparison would accept it.
  std::vector<Exact> exacts = {
      {"two targets", [](QString&, Targets& t) { t.push_back(t.front()); }},
      {"no target", [](QString&, Targets& t) { t.clear(); }},
      {"another attempt key", [](QString& key, Targets&) { key = QStringLiteral("copy-a2"); }},
      {"a copy index 1.0", [](QString&, Targets& t) { t.front()["copy_index"] = 1.0; }},
      {"a target that is no object", [](QString&, Targets& t) { t.front() = "P2"; }},
  };
  // The object needs a name of its own: items() refers to it during the loop, and a temporary
  // would already be gone.
  const Json authorised = PrintWorld::copyTarget(QStringLiteral("P2"), first);
  for (const auto& item : authorised.items()) {
    // Copied and then captured by value, since the changes run in the next loop, when the iterator
    // and its key no longer exist.
    const std::string key = item.key();
    exacts.push_back(
        {key + " changed", [key](QString&, Targets& t) { t.front()[key] = "changed"; }});
    exacts.push_back({key + " missing", [key](QString&, Targets& t) { t.front().erase(key); }});
  }
  for (const Exact& e : exacts) {
    SCOPED_TRACE(e.name);
    // Key and target are built again for each deviation, so that exactly one thing is wrong at a
    // time.
    QString key = firstKey;
    Json target = PrintWorld::copyTarget(QStringLiteral("P2"), first);
    target["printer_name"] = "Bar";
    Targets targets{target};
    e.change(key, targets);
    EXPECT_EQ(w.begin(key, targets), kNotExact);
    EXPECT_EQ(w.row(), waiting);
  }

  // Begun, the copy no longer waits; printed and confirmed, the next copy is bound to it.
  EXPECT_EQ(w.beginCopy(first), QStringLiteral("ok"));
  // The answer "false" means the request is known but no copy waits any more. It stays "false"
  // after the copy is printed and confirmed, although a1 is then no longer the current attempt: a
  // known request is recognised before its expected attempt is judged.
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), first), QStringLiteral("false"));
  EXPECT_EQ(w.unknown(firstKey), QStringLiteral("ok"));
  EXPECT_EQ(w.resolve(true, QStringLiteral("fiscal-paper-inspection:2")), QStringLiteral("ok"));
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), first), QStringLiteral("false"));
  const QString second = QStringLiteral("copy-request:2");
  // The confirmed attempt is now the first copy's key, so a1 cannot source another copy, while the
  // same request naming firstKey is authorised.
  EXPECT_EQ(w.copy(QStringLiteral("a1"), QStringLiteral("P2"), second), kNotConfirmed);
  EXPECT_EQ(w.copy(firstKey, QStringLiteral("P2"), second), QStringLiteral("true"));
  EXPECT_EQ(w.beginCopy(second), QStringLiteral("ok"));
  EXPECT_EQ(w.stateAndAttempt(), QStringLiteral("sending ") + w.copyKey(second));
  // The first copy's attempt key is spent.
  EXPECT_EQ(w.unknown(w.copyKey(second)), QStringLiteral("ok"));
  EXPECT_EQ(w.resolve(false, QStringLiteral("fiscal-paper-inspection:3")), QStringLiteral("ok"));
  // The intent is queued again after the second copy's retry, yet firstKey is refused. Reuse is
  // judged against the older sends too, not just against the latest attempt.
  EXPECT_EQ(w.begin(firstKey), kReused);
}

QCoro::Task<void> beginThenFail(PrintWorld* world, PosTransaction* joined) {
  // The last argument makes the operation part of the caller's transaction. It succeeds, and the
  // failure below comes from the caller alone.
  auto beginning = world->repository().printIntents().beginPrint(
      world->scope(), kSale, QStringLiteral("a1"), world->guard(), {}, joined);
  co_await beginning;
  throw PosStateError(QStringLiteral("Caller failed"));
}

TEST(LocalFiscalPrintIntent, AGuardRefusingAfterTheWriteLeavesTheRowAsItWas) {
  struct Case {
    const char* name;
    std::vector<PrintOp> before;
    PrintOp op;
  };
  const Case cases[] = {
      {"beginPrint", {}, beginOp("a1")},
      {"markPrintUnknown", kSending, unknownOp("a1")},
      {"resolveUnknownPrint, printed", kUnknown, resolveOp(true)},
      {"resolveUnknownPrint, not printed", kUnknown, resolveOp(false)},
      {"authorizePrintedCopy", kPrinted, copyOp("a1")},
      {"a copy attempt", kCopyWaiting, beginCopyOp()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 0 the guard refuses its first ask, with 1 it agrees once and refuses the second, which
    // comes after the write. Either way asks ends at passes + 1, so a refusal is final and the
    // guard is not asked again.
    for (int passes : {0, 1}) {
      PrintWorld w;
      for (const PrintOp& step : c.before) step(w);
      const QString before = w.row();
      // Set only after the preparing steps, which need an agreeing guard and have already raised
      // the count.
      w.guardCount = {0, passes};
      EXPECT_EQ(c.op(w), kGuardRefused);
      EXPECT_EQ(w.guardCount.asks, passes + 1);
      EXPECT_EQ(w.row(), before);
    }
  }
  // A guard refusing first is asked before anything is checked.
  PrintWorld w;
  w.guardCount = {0, 0};
  // The attempt key is malformed too. That the guard's refusal is reported, and not the invalid
  // reference, proves the order of the two checks.
  EXPECT_EQ(w.begin(QStringLiteral("a 1")), kGuardRefused);
  // Joined to the caller's transaction, the operation's write goes with the caller's failure.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [&w](PosTransaction& t) {
    // The lambda only calls a coroutine function and is not one itself. The pointers it passes are
    // copied into the coroutine's frame, so nothing there depends on the captures of a closure.
    return beginThenFail(&w, &t);
  };
  // The guard set above refuses at once and would hide the caller's failure; the defaults let the
  // write take place first.
  w.guardCount = {};
  EXPECT_EQ(repositoryOutcome([&] { awaitBounded(w.chain.world.database->transaction(body)); }),
            QStringLiteral("PosStateError: Caller failed"));
  EXPECT_EQ(w.stateAndAttempt(), QStringLiteral("queued null"));
  // An empty guard is an argument error and does not count as agreement.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(w.repository().printIntents().beginPrint(w.scope(), kSale,
                                                                    QStringLiteral("a1"), {}, {}));
            }),
            QStringLiteral("PosArgumentError: Original print requires its guard"));
}

TEST(LocalFiscalPrintIntentDesktop, ReadingStopsAtTheCoresRecordVerification) {
  PrintWorld w;
  DesktopFiscalChannel desktop;
  // The record was committed through the world's usual repository; this second one works on the
  // same world with the desktop options, so the intent exists and only the verification stands in
  // the way of reading it.
  std::unique_ptr<SqlLocalFiscalRepository> repository = w.chain.world.make(desktop.options());
  EXPECT_EQ(repositoryOutcome(
                [&] { awaitBounded(repository->printIntents().readPrint(w.scope(), kSale)); }),
            QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android."));
  // The refusal comes before anything is sent over the channel.
  EXPECT_EQ(desktop.received(), 0);
}

}  // namespace
}  // namespace pos::test
