// Shift openings and closings over a real journal file: the rows proven against their local shift,
// the commands rendered byte for byte as checked in, a captured command that differs by a byte
// refused, the receipts checked key by key and the confirmed shift reference.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::test {
namespace {

// Outcomes are compared as text: a repository call runs through shiftOutcome, and its string is
// held against this one, a refusal's "<type>: <message>" or kShiftClosingPending. A test therefore
// names the exact refusal it expects, not just that something failed. The rows under test are
// written by the fixture, drafted into a command, captured on the row and read back.
const QString kShiftOk = QStringLiteral("ok");
const QString kShiftCommandChanged =
    QStringLiteral("PosStateError: Original shift network command was changed");

// The directory macro has to expand to a string literal, because it is joined to the "/" at
// compile time.
QString shiftGolden(const char* name) {
  QFile file(QStringLiteral(POS_BUSINESS_GOLDEN_DIR "/") + QString::fromLatin1(name));
  // ASSERT would not compile here, as it returns without a value from a function that returns a
  // QString. If the file cannot be opened the check is recorded, readAll yields no bytes and the
  // caller's comparison fails too.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QByteArray bytes = file.readAll();
  // At most one newline is dropped, so a second one or a carriage return in the checked-in file
  // still counts as a difference.
  if (bytes.endsWith('\n')) bytes.chop(1);  // the checked-in file ends its line
  return QString::fromUtf8(bytes);
}

// "ok", "<type>: <message>" of a PosError, or "pending <kind>" of the sync queue's signal.
QString shiftOutcome(const std::function<void()>& call) {
  try {
    // repositoryOutcome words success and a PosError; the waiting signal gets past it and is
    // worded in the handler below, so a wait can never be mistaken for a refusal.
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return QStringLiteral("pending ") + QString::number(static_cast<int>(pending.kind()));
  }
}
// Built from the enumerator in the same way as shiftOutcome builds its text, so renumbering the
// enum cannot make the two disagree.
const QString kShiftClosingPending =
    QStringLiteral("pending ") +
    QString::number(static_cast<int>(
        POSOriginalDependencyPending::Kind::OfflineOriginalShiftDependenciesPending));

// A journal that holds one shift opening, neither captured nor imported. Tests move it on from
// there with capture, importShift or closeShiftOperation.
struct ShiftJournal {
  BusinessJournalFixture f;
  POSBusinessOperation opening;

  ShiftJournal() { opening = f.openShiftOperation(); }
  // Drafting renders a command from the row without storing it. The default pairing, restaurant 11
  // and terminal 22, is the one importShift confirms; a test that passes other numbers asks for a
  // different pairing.
  OriginalShiftSyncCommand draft(const POSBusinessOperation& row, qint64 restaurant = 11,
                                 qint64 terminal = 22) {
    LocalBusinessRepository business = f.business();
    return awaitTask(business.draftOriginalShiftCommand(f.scope(), row, restaurant, terminal));
  }
  QString sync(const QString& key) {
    // A repository object is made for the call, so what it reads comes from the journal and not
    // from an object used by an earlier step.
    LocalBusinessRepository business = f.business();
    return shiftOutcome([&] { awaitTask(business.readOriginalShiftSync(f.scope(), key)); });
  }
};

// The opening is drafted before any server shift exists and the closing after the import, so the
// two halves show the command without and with a server shift id.
TEST(OriginalShiftSynchronization, RendersTheCheckedInCommands) {
  ShiftJournal j;
  const OriginalShiftSyncCommand opening = j.draft(j.opening);
  if (qEnvironmentVariableIsSet("POS_PRINT_SHIFT_COMMANDS")) {
    std::printf("%s\n", opening.canonicalJson().toStdString().c_str());
  }
  EXPECT_EQ(opening.canonicalJson(), shiftGolden("shift_open_command.json"));
  const Json open = opening.values();
  // An opening cannot name a server shift yet. The command says so in two ways: a null at the top
  // level, and no key at all inside the batch body.
  EXPECT_TRUE(open.at("shift_id").is_null());
  EXPECT_FALSE(open.at("batch_body").contains("shift_id"));
  // The instant carries three fraction digits even when they are zero; dropping them would change
  // the command's bytes.
  EXPECT_EQ(open.at("opened_at_utc"), "2025-01-01T00:00:01.000Z");

  // This has to come before the closing is drafted: the closing takes its server shift id, 501,
  // from the opening's stored receipt.
  j.f.importShift(j.opening);
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  const OriginalShiftSyncCommand closed = j.draft(closing);
  if (qEnvironmentVariableIsSet("POS_PRINT_SHIFT_COMMANDS")) {
    std::printf("%s\n", closed.canonicalJson().toStdString().c_str());
  }
  EXPECT_EQ(closed.canonicalJson(), shiftGolden("shift_close_command.json"));
  const Json close = closed.values();
  EXPECT_EQ(close.at("shift_id"), 501);
  EXPECT_EQ(close.at("batch_body").at("shift_id"), 501);
  // The command keeps two names for one act: the journal's "shift.close" and, inside the operation
  // it sends, "shift_close_original".
  EXPECT_EQ(closed.operationType(), QStringLiteral("shift.close"));
  EXPECT_EQ(closed.operation().at("operation_type"), "shift_close_original");
}

// Reading a captured command renders it again from the journal row and compares the texts. Equal
// JSON is not enough, as the space and key order cases show.
TEST(OriginalShiftSynchronization, ACaptureMustRenderAgainByteForByte) {
  ShiftJournal j;
  EXPECT_EQ(j.sync(j.opening.operationKey), kShiftOk);  // nothing captured: nothing to prove
  const OriginalShiftSyncCommand command = j.draft(j.opening);
  const QString text = command.canonicalJson();
  struct Case {
    const char* name;
    QString capture;
    QString expected;
  };
  QString spaced = text;
  // Position 1 lies just after the opening brace, so the text still parses to the same values and
  // only its bytes differ.
  spaced.insert(1, u' ');
  const Json values = command.values();
  // This relies on Json keeping keys in the order they were inserted; with sorted keys the copy
  // would come out the same as the original and the case would prove nothing.
  Json reordered = Json::object();
  for (auto it = values.rbegin(); it != values.rend(); ++it) reordered[it.key()] = it.value();
  // Another pairing renders its own command: the capture's identifiers are taken as they are.
  QString otherTerminal = text;
  // QString::replace changes every occurrence, so the capture names terminal 23 throughout. The
  // new rendering takes 23 from the capture and matches it.
  otherTerminal.replace(QStringLiteral("\"terminal_id\":22"), QStringLiteral("\"terminal_id\":23"));
  QString otherFloat = text;
  // The opening cash comes from the local row, not from the capture: the new rendering says 5000
  // where this text says 5001, so the two differ.
  otherFloat.replace(QStringLiteral("\"opening_cash_minor\":5000"),
                     QStringLiteral("\"opening_cash_minor\":5001"));
  // The identifiers are the part read from the capture, so they are checked for type and range
  // before anything is rendered. That is why the last two cases end in their own errors and not in
  // "was changed".
  const std::vector<Case> cases = {
      {"the rendered text", text, kShiftOk},
      {"a space added", spaced, kShiftCommandChanged},
      {"its keys reordered", QString::fromStdString(reordered.dump()), kShiftCommandChanged},
      {"another terminal", otherTerminal, kShiftOk},
      {"another opening cash", otherFloat, kShiftCommandChanged},
      {"a terminal that is no integer",
       QString(text).replace(QStringLiteral("\"terminal_id\":22"),
                             QStringLiteral("\"terminal_id\":\"22\"")),
       QStringLiteral("PosTypeError: ")},
      {"a terminal of zero",
       QString(text).replace(QStringLiteral("\"terminal_id\":22"),
                             QStringLiteral("\"terminal_id\":0")),
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one journal. Each capture replaces the one before it, so no case depends on
    // the outcome of another.
    j.f.capture(j.opening.operationKey, c.capture);
    // Taken after the capture, so the comparison below covers the read alone: neither a match nor
    // a refusal may write to the journal.
    const QString before = j.f.contents();
    EXPECT_EQ(j.sync(j.opening.operationKey), c.expected);
    EXPECT_EQ(j.f.contents(), before);
  }
}

// The wait is asked for along two paths, reading a captured closing and rendering one that is to
// be sent. Both must give the signal and not an error.
TEST(OriginalShiftSynchronization, AClosingWaitsForItsDependencies) {
  ShiftJournal j;
  j.f.importShift(j.opening);
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  // draft renders a closing without checking its dependencies; without that, there would be no
  // text to capture while the closing still waits.
  j.f.capture(closing.operationKey, j.draft(closing).canonicalJson());
  // The sync queue retries this signal with the same request.
  EXPECT_EQ(j.sync(closing.operationKey), kShiftClosingPending);
  LocalBusinessRepository business = j.f.business();
  EXPECT_EQ(
      shiftOutcome([&] { awaitTask(business.originalShiftCommand(j.f.scope(), closing, 11, 22)); }),
      kShiftClosingPending);
}

// The sync queue's sender of a shift action, reading the captured command as the sender would.
QCoro::Task<void> sendShiftAction(LocalBusinessRepository* business, LocalFiscalScope scope,
                                  POSLocalQueueTask task) {
  // The queue item's entity id serves as the operation key of the journal row. Scope and task are
  // taken by value, so the coroutine keeps its own copies while it is suspended.
  auto reading = business->readOriginalShiftSync(std::move(scope), task.entityId);
  co_await reading;
}

// Runs the real queue over the same database as the journal, to show that the waiting signal
// leaves both the queue item and the capture ready for another try.
TEST(OriginalShiftSynchronization, TheSyncQueueRetriesAWaitingClosingWithTheSameRequest) {
  ShiftJournal j;
  j.f.importShift(j.opening);
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  const QString captured = j.draft(closing).canonicalJson();
  j.f.capture(closing.operationKey, captured);
  // A fixed clock, 2025-01-01 01:00 UTC, is handed to both the queue and the processor, so whether
  // the action is due does not depend on when the test runs.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1735693200000, Qt::UTC);
  SqlPOSLocalQueueRepository queue(*j.f.world().database, [now] { return now; });
  const Json payload{{"action_type", "fiscal.shift.sync"},
                     {"scope", fiscalUtf8(j.f.scope().scopeKey())},
                     {"operation_key", fiscalUtf8(closing.operationKey)}};
  // The operation key is passed as the entity id, which is where sendShiftAction looks for it. The
  // longer key joins the scope and the operation key.
  awaitTask(queue.enqueueSyncAction(
      QStringLiteral("fiscal.shift.sync"), closing.operationKey, QStringLiteral("local_shift"),
      QStringLiteral("original-shift:") + j.f.scope().scopeKey() + u':' + closing.operationKey,
      fiscalCanonicalJson(payload), 10));
  POSLocalSyncQueueProcessor processor(
      POSLocalSyncQueueProcessor::Options{&queue, [now] { return now; }, {}, {}, {}});
  // Must outlive the processing below, because the handler passes on this object's address.
  LocalBusinessRepository business = j.f.business();
  const LocalFiscalScope scope = j.f.scope();
  // The lambda is no coroutine itself; it calls one and returns its task. State that must last
  // through a suspension therefore sits in the coroutine's parameters and not in the lambda's
  // captures.
  awaitTask(processor.processDueSyncActions(4, [&business, scope](POSLocalQueueTask task) {
    return sendShiftAction(&business, scope, std::move(task));
  }));
  // The checks below use column positions: 0 is the status, 1 the last error and 2 the attempts.
  const auto rows = j.f.world().select(QStringLiteral(
      "SELECT status, last_error, attempts FROM pos_local_queue_items WHERE entity_type = "
      "'local_shift'"));
  ASSERT_EQ(rows.size(), 1u);
  // Back to waiting, with no limit on its tries.
  EXPECT_EQ(std::get<QString>(rows.front().at(0)), QStringLiteral("pending"));
  EXPECT_EQ(std::get<qint64>(rows.front().at(2)), 1);
  EXPECT_EQ(std::get<QString>(rows.front().at(1)),
            QStringLiteral("Original transaction sync pending; retry uses the same request."));
  // Nothing of the journal changed: the same capture waits for the next try.
  EXPECT_EQ(j.f.row(closing.operationKey).networkRequestJson, captured);
}

// Each case writes a journal with one deviation and reads the row back. The expected message shows
// which check stops it, and so also the order of the checks.
TEST(OriginalShiftSynchronization, ProvesShiftRowsAgainstTheirLocalShift) {
  struct Case {
    const char* name;
    std::function<QString(BusinessJournalFixture&)> write;  // the key read
    QString expected;
  };
  // Writes a good opening and then changes one column of the local shift, so the journal row stays
  // intact and only the comparison between the two can fail.
  const auto localShift = [](const char* assignment, PosSqlValue value) {
    return [assignment, value](BusinessJournalFixture& f) {
      const QString key = f.openShiftOperation().operationKey;
      // A column name cannot be bound as a parameter, so it is joined into the text while the
      // value is bound. Without a WHERE the update reaches all local shifts; here there is one.
      f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET ") +
                        QString::fromLatin1(assignment) + QStringLiteral(" = ?"),
                    {value});
      return key;
    };
  };
  const std::vector<Case> cases = {
      {"an opening", [](BusinessJournalFixture& f) { return f.openShiftOperation().operationKey; },
       kShiftOk},
      {"a closing",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         return f.closeShiftOperation().operationKey;
       },
       kShiftOk},
      {"a closing whose difference is not counted less expected",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         // Counted 5200 less expected 5000 is 200, but the row claims 100.
         return f.closeShiftOperation(kJournalShift, 5200, 5000, 100).operationKey;
       },
       "PosStateError: Original local closing source differs"},
      {"a closing of a shift still open",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         const QString key = f.closeShiftOperation().operationKey;
         // The closing row itself is untouched; it is refused because its local shift must be
         // closed as well.
         f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET status = 'open'"));
         return key;
       },
       "PosStateError: Original local closing source differs"},
      {"an opening float the local shift does not hold", localShift("opening_float_minor", 1),
       "PosStateError: Original local opening source differs"},
      {"an opening of another employee's shift", localShift("staff_no", QString("S002")),
       "PosStateError: Original local opening source differs"},
      {"an opening at another instant", localShift("opened_at_millis", qint64(1)),
       "PosStateError: Original local opening source differs"},
      {"a shift not kept locally",
       [](BusinessJournalFixture& f) {
         const QString key = f.openShiftOperation().operationKey;
         f.world().sql(QStringLiteral("DELETE FROM pos_business_shifts"));
         return key;
       },
       "PosStateError: Own local shift is missing or already closed"},
      {"facts with an extra key",
       [](BusinessJournalFixture& f) {
         // The callback edits the body of the row. One unknown key is enough for a refusal: the
         // facts must have exactly the known keys.
         return f.openShiftOperation(kJournalShift, 5000, [](Json& b) { b["facts"]["drawer"] = 1; })
             .operationKey;
       },
       "PosStateError: Original shift facts differ"},
      {"facts in another currency",
       [](BusinessJournalFixture& f) {
         return f
             .openShiftOperation(kJournalShift, 5000,
                                 [](Json& b) { b["facts"]["currency"] = "USD"; })
             .operationKey;
       },
       "PosStateError: Original shift facts differ"},
      {"facts the fingerprint does not cover",
       [](BusinessJournalFixture& f) {
         // The facts keep their shape and currency, so they pass the check of the two cases above
         // and are stopped by the fingerprint, which still belongs to the unedited request.
         return f
             .openShiftOperation(kJournalShift, 5000,
                                 [](Json& b) { b["facts"]["opening_float_minor"] = 6000; })
             .operationKey;
       },
       "PosStateError: Original shift request fingerprint differs"},
      {"a negative float",
       [](BusinessJournalFixture& f) {
         return f.openShiftOperation(kJournalShift, -1).operationKey;
       },
       "PosStateError: Invalid bounded minor-unit amount"},
      {"an order row",
       [](BusinessJournalFixture& f) {
         // The key exists and its row is sound, but it is of another operation type, so this is a
         // refusal by type and not a missing row.
         f.openShift();
         return QString::fromStdString(f.createOrder().createKey);
       },
       "PosStateError: Original operation is not a shift command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new journal for each case, since the writers damage local shifts or delete them.
    BusinessJournalFixture f;
    const QString key = c.write(f);
    const QString before = f.contents();
    LocalBusinessRepository business = f.business();
    EXPECT_EQ(shiftOutcome([&] { awaitTask(business.readOriginalShiftOperation(f.scope(), key)); }),
              c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

// Each case alters the server's answer to a sound opening, stores it as the final receipt and
// reads it back against the command.
TEST(OriginalShiftSynchronization, ChecksTheReceiptKeyByKey) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    QString expected;
    // The status stored with a receipt is checked as well as its text. Cases that leave this out
    // use the one that belongs to an imported shift.
    QString status = QStringLiteral("shift_imported");
  };
  const std::vector<Case> cases = {
      {"the answer as accepted", {}, kShiftOk},
      {"another payload digest first",
       [](Json& a) {
         // Digest and cash are both wrong, yet the message names the digest: it is compared first.
         // The 64 zeros keep the length of a SHA-256 in hex.
         a["payload_sha256"] = std::string(64, '0');
         a["opening_cash_minor"] = 1;
         a["expected_cash_minor"] = 1;
       },
       "PosStateError: Original shift receipt payload_sha256 differs"},
      {"another opening cash",
       [](Json& a) {
         // Both amounts change together, so the answer still agrees with itself and the difference
         // from the command is what gets reported.
         a["opening_cash_minor"] = 1;
         a["expected_cash_minor"] = 1;
       },
       "PosStateError: Original shift receipt opening_cash_minor differs"},
      {"another authorization",
       [](Json& a) { a["authorization_no"] = "01JAQZ0000000000000000A7H9"; },
       "PosStateError: Original shift receipt authorization_no differs"},
      {"another shift number", [](Json& a) { a["shift_no"] = "S-9"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"another employee", [](Json& a) { a["staff_no"] = "S002"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"another opening instant",
       [](Json& a) {
         // One second before the true opening at 00:00:01; both instants move together.
         a["occurred_at_utc"] = "2025-01-01T00:00:00Z";
         a["opened_at_utc"] = "2025-01-01T00:00:00Z";
       },
       "PosStateError: Original shift final receipt differs from local source"},
      {"the same instants written otherwise",
       [](Json& a) {
         // No fraction and ".0" both name the instant the command writes as ".000", so instants
         // are compared by value and not by their text.
         a["occurred_at_utc"] = "2025-01-01T00:00:01Z";
         a["opened_at_utc"] = "2025-01-01T00:00:01.0Z";
       },
       kShiftOk},
      {"a receipt of another scope", [](Json& a) { a["scope"]["terminal_no"] = "T2"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"an answer kept under another status",
       {},
       "PosStateError: Original shift final status differs",
       "mutation_accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShiftJournal j;
    const OriginalShiftSyncCommand command = j.draft(j.opening);
    j.f.capture(j.opening.operationKey, command.canonicalJson());
    // fromResponse runs outside shiftOutcome, so every altered answer must still parse as a
    // receipt; the refusal under test comes from the later read.
    j.f.storeReceipt(j.opening.operationKey,
                     OfflineOriginalShiftReceipt::fromResponse(
                         BusinessJournalFixture::shiftAnswerFor(command, 501, c.change))
                         .canonicalJson(),
                     c.status);
    LocalBusinessRepository business = j.f.business();
    EXPECT_EQ(shiftOutcome([&] {
                const auto receipt =
                    awaitTask(business.readOriginalShiftReceipt(j.f.scope(), command));
                EXPECT_TRUE(receipt.has_value());
              }),
              c.expected);
  }
}

// Follows one opening through its stages: written, captured, imported. The reference is given only
// at the last one, since the server shift id comes from the receipt.
TEST(OriginalShiftSynchronization, TheOpeningGivesTheConfirmedShiftReference) {
  ShiftJournal j;
  LocalBusinessRepository business = j.f.business();
  const auto reference = [&]() {
    Json found;
    const QString outcome = shiftOutcome([&] {
      found = awaitTask(business.originalShiftOpeningReference(j.f.scope(), QStringLiteral("S-1")));
    });
    // On a refusal nothing was assigned to found, so the outcome is returned in its place.
    return outcome == kShiftOk ? QString::fromStdString(found.dump()) : outcome;
  };
  EXPECT_EQ(reference(), QStringLiteral("PosStateError: Original shift opening is not imported"));
  j.f.capture(j.opening.operationKey, j.draft(j.opening).canonicalJson());
  EXPECT_EQ(reference(), QStringLiteral("PosStateError: Original shift opening receipt missing"));
  j.f.importShift(j.opening);
  EXPECT_EQ(reference(), QStringLiteral(R"({"id":501,"restaurant_id":11,"terminal_id":22,)"
                                        R"("shift_no":"S-1","currency":"EUR",)"
                                        R"("opening_cash_minor":5000})"));

  // A closing of a shift opened under another terminal of the restaurant.
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  // The opening was confirmed for terminal 22. Drafting its closing for terminal 23 is refused
  // even though the restaurant is the same.
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.draftOriginalShiftCommand(j.f.scope(), closing, 11, 23));
            }),
            QStringLiteral("PosStateError: Original shift belongs to another pairing"));
  // No row opens S-9. The message is the one two openings give, because exactly one match is
  // required.
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.originalShiftOpening(j.f.scope(), QStringLiteral("S-9")));
            }),
            QStringLiteral("PosStateError: Original shift opening is missing or ambiguous"));
}

TEST(OriginalShiftSynchronization, TwoOpeningsOfOneShiftAreAmbiguous) {
  BusinessJournalFixture f;
  f.openShiftOperation();
  // A second opening of S-1 under its own operation key. The lookup goes by shift number, finds
  // two rows and refuses instead of picking one.
  f.append(
      JournalAppend("shift.open", "op-open-again",
                    Json{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 5000}}));
  LocalBusinessRepository business = f.business();
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.originalShiftOpening(f.scope(), QStringLiteral("S-1")));
            }),
            QStringLiteral("PosStateError: Original shift opening is missing or ambiguous"));
}

}  // namespace
}  // namespace pos::test
