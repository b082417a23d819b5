/*
 * Keeps the durable queue as SQL over pos_local_queue_items. Enqueues go through insertRow, which
 * gives one row per dedupe key; claimDue moves due rows from pending to processing, and the marks
 * settle a row only from processing. Recovery and discard move rows that no mark will settle. The
 * public methods build their step as a lambda and await it on the database worker, so what the
 * step refers to must live in the coroutine frame until then. Times are stored as whole seconds
 * since the epoch.
 */
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"

namespace pos {

namespace {

using Args = std::vector<PosSqlValue>;

// Converts by the type actually stored: 2.9 gives 2, the text "12" gives 12. NULL, a blob or text
// that is no number gives 0, so the caller cannot tell these from a stored 0.
qint64 intAt(const PosResultRow& row, int index) {
  const PosSqlValue& value = row.at(index);
  if (const auto* i = std::get_if<qint64>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<qint64>(*d);
  if (const auto* s = std::get_if<QString>(&value)) return s->toLongLong();
  return 0;
}

// An integer 42 reads as "42" and a blob as UTF-8. NULL and floating-point values give a null
// string.
QString textAt(const PosResultRow& row, int index) {
  const PosSqlValue& value = row.at(index);
  if (const auto* s = std::get_if<QString>(&value)) return *s;
  if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
  if (const auto* b = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*b);
  return {};
}

// "?, ?, ?" for n placeholders.
QString placeholders(qsizetype n) {
  // Zero gives an empty text. The callers with a variable list return early or leave out the
  // clause when the list is empty.
  QStringList marks;
  marks.reserve(n);
  for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
  return marks.join(QStringLiteral(", "));
}

// Every control kind as bound arguments after `args`, and their clause.
QString notControlClause(Args& args) {
  // The values are appended at once, and binding goes by position, so the clause must enter the
  // SQL before any placeholder whose value is added to `args` later.
  const QStringList& controls = posQueueControlTypes();
  for (const QString& control : controls) args.emplace_back(control);
  return QStringLiteral("queue_type NOT IN (%1)").arg(placeholders(controls.size()));
}

// The order is a contract: toTask reads these as columns 0 to 8, claimDue reads attempts at 8, and
// readRow puts its own columns from 9 on. A new column here shifts all of them.
constexpr const char* kTaskColumns =
    "id, queue_type, status, dedupe_key, entity_type, entity_id, event_id, payload_json, "
    "attempts";

// A type text outside the three work types becomes syncAction, and an unknown status becomes
// pending. The override serves claimDue, whose row was read before its attempts were raised; the
// status there is likewise the one read before the claim.
POSLocalQueueTask toTask(const PosResultRow& row, std::optional<qint64> attemptsOverride = {}) {
  POSLocalQueueTask task;
  task.id = intAt(row, 0);
  task.type = posLocalQueueTypeFromValue(textAt(row, 1));
  task.status = posLocalQueueStatusFromValue(textAt(row, 2));
  task.dedupeKey = textAt(row, 3);
  task.entityType = textAt(row, 4);
  task.entityId = textAt(row, 5);
  task.eventId = intAt(row, 6);
  task.payloadJson = textAt(row, 7);
  task.attempts = attemptsOverride.value_or(intAt(row, 8));
  return task;
}

// Insert-or-ignore then read back: two overlapping enqueues of one key give one row and no
// constraint error. A row kept under the key must hold the payload brought now, or the
// caller would believe queued what never will be sent.
qint64 insertRow(PosSqlConnection& c, const QString& dedupeKey, const QString& entityId,
                 const QString& entityType, const QString& payloadJson, int priority,
                 POSLocalQueueType type, qint64 eventId, qint64 now) {
  // Payloads are compared as exact text, so the same JSON with other spacing or key order counts
  // as another payload.
  const auto existing = c.select(
      QStringLiteral("SELECT id, payload_json FROM pos_local_queue_items WHERE dedupe_key = ?"),
      {dedupeKey});
  if (!existing.empty()) {
    // A replay writes nothing, not even the table's id counter that an ignored insert moves.
    if (textAt(existing.front(), 1) != payloadJson) throw POSLocalQueueRowMismatch(dedupeKey);
    // Only the payload is compared. A replay with another priority keeps the stored one, and a row
    // already succeeded is returned as it is, not queued again.
    return intAt(existing.front(), 0);
  }
  // Status and attempts are not given, so the table's defaults apply. With available_at set to
  // now, the row is due at once.
  c.execute(QStringLiteral("INSERT OR IGNORE INTO pos_local_queue_items (queue_type, "
                           "dedupe_key, entity_type, entity_id, event_id, payload_json, "
                           "priority, available_at, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {posLocalQueueTypeValue(type), dedupeKey, entityType, entityId, eventId, payloadJson,
             qint64(priority), now, now, now});
  // The id is read back by key because an ignored insert creates no row of its own; the row found
  // may be one stored since the first look.
  const auto rows = c.select(QStringLiteral("SELECT id, payload_json FROM pos_local_queue_items "
                                            "WHERE dedupe_key = ?"),
                             {dedupeKey});
  // OR IGNORE also skips a row that breaks a NOT NULL or CHECK constraint, not just a duplicate
  // key. Such an insert ends here instead of returning a false id.
  if (rows.empty()) throw PosStateError(QStringLiteral("Queue row was not stored"));
  if (textAt(rows.front(), 1) != payloadJson) throw POSLocalQueueRowMismatch(dedupeKey);
  return intAt(rows.front(), 0);
}

// Key and payload depend on the event id alone: event 7 gives the key "realtime_ack:7" and the
// payload {"event_id":7}. Repeated acks of one event therefore normally match the stored row.
qint64 insertRealtimeAck(PosSqlConnection& c, qint64 eventId, qint64 now) {
  return insertRow(c, posRealtimeAckDedupeKey(eventId), QString::number(eventId),
                   QStringLiteral("realtime_event"),
                   QStringLiteral("{\"event_id\":%1}").arg(eventId), kPosRealtimeAckPriority,
                   POSLocalQueueType::realtimeAck, eventId, now);
}

// Control rows keep their own state, written only by their owners; no outcome is ever written
// over one, the adjustment control included (it is no persistent control, yet a mark by id would
// overwrite its intent).
void rejectControl(PosSqlConnection& c, qint64 id) {
  // A missing row passes without an error; the update in markRow then matches nothing and reports
  // false.
  const auto type =
      c.scalar(QStringLiteral("SELECT queue_type FROM pos_local_queue_items WHERE id = ?"), {id});
  if (!type) return;
  if (const auto* text = std::get_if<QString>(&*type);
      text && posQueueControlTypes().contains(*text))
    throw PosStateError(QString::fromLatin1(kPosQueueControlRefusal));
}

// Writes the outcome of a row this process claimed; whether it did. A row no longer in
// "processing" was settled by another actor after the claim (an accepted replacement marked
// "succeeded", a stale claim recovered), and a late outcome must not overwrite that.
bool markRow(PosSqlConnection& c, qint64 id, const POSLocalQueueMark& mark, qint64 now) {
  // Must come before the update, since the UPDATE itself does not look at queue_type.
  rejectControl(c, id);
  QString set;
  Args args;
  switch (mark.kind) {
    case POSLocalQueueMark::Kind::succeeded:
      // last_error is left alone, so a row that succeeds on a retry still holds the text of its
      // earlier failure.
      set = QStringLiteral("status = 'succeeded'");
      break;
    case POSLocalQueueMark::Kind::failed:
      // claimDue has already counted the current attempt. With a maximum of 5, a failure on
      // attempt 4 goes back to pending (4 < 5) and one on attempt 5 becomes failed. available_at
      // takes the retry time in both cases.
      set = QStringLiteral(
          "status = CASE WHEN attempts < ? THEN 'pending' ELSE 'failed' END, last_error = ?, "
          "available_at = ?");
      args = {qint64(mark.maxAttempts), mark.error, mark.retryAt.toSecsSinceEpoch()};
      break;
    case POSLocalQueueMark::Kind::uncertain:
      set = QStringLiteral("status = 'uncertain', last_error = ?");
      args = {mark.error};
      break;
  }
  // These two follow the outcome's own values because their placeholders come last in the
  // statement.
  args.emplace_back(now);
  args.emplace_back(id);
  // The status condition sits in the UPDATE itself, so check and write are one statement. Zero
  // changed rows means the row is gone or no longer processing.
  return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET %1, updated_at = ? WHERE "
                                  "id = ? AND status = 'processing'")
                       .arg(set),
                   args) > 0;
}

// Passed by the three plain marks; an empty report makes markWithReport write the outcome alone.
const std::optional<POSLocalQueueSyncAction> kNoReport;

}  // namespace

PosUtcClock posSystemUtcClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

// An empty clock is replaced by the system one, since calling an empty std::function throws. The
// database is held by reference and must outlive the repository.
SqlPOSLocalQueueRepository::SqlPOSLocalQueueRepository(POSLocalDatabase& database,
                                                       PosUtcClock clock)
    : database_(database), clock_(clock ? std::move(clock) : posSystemUtcClock()) {}

qint64 SqlPOSLocalQueueRepository::nowSeconds() const { return clock_().toSecsSinceEpoch(); }

// The parameters are taken by value so that they live in this coroutine's frame; the step refers
// to them while the worker runs it.
QCoro::Task<qint64> SqlPOSLocalQueueRepository::enqueue(QString dedupeKey, QString entityId,
                                                        QString entityType, QString payloadJson,
                                                        int priority, POSLocalQueueType type,
                                                        qint64 eventId) {
  // Read before the step is handed over, so a wait for the worker does not move the row's
  // created_at and with it its place in the claim order.
  const qint64 now = nowSeconds();
  auto work = [&](PosSqlConnection& c) -> qint64 {
    return insertRow(c, dedupeKey, entityId, entityType, payloadJson, priority, type, eventId, now);
  };
  auto task = posOnQueueWorker(database_, work);
  co_return co_await task;
}

// The dispatch generation is part of the key: a new dispatch of the same job gets a row of its
// own, while a repeat of the same dispatch finds the stored one.
QCoro::Task<qint64> SqlPOSLocalQueueRepository::enqueuePrintJob(qint64 printJobId,
                                                                qint64 dispatchGeneration,
                                                                QString payloadJson) {
  auto task = enqueue(posPrintJobDedupeKey(printJobId, dispatchGeneration),
                      QString::number(printJobId), QStringLiteral("print_job"),
                      std::move(payloadJson), kPosPrintJobPriority, POSLocalQueueType::printJob);
  co_return co_await task;
}

QCoro::Task<qint64> SqlPOSLocalQueueRepository::enqueueSyncAction(
    QString actionType, QString entityId, QString entityType, QString actionKey,
    QString payloadJson, int priority) {
  POSLocalQueueSyncAction action{std::move(actionType),  std::move(entityId),
                                 std::move(entityType),  std::move(actionKey),
                                 std::move(payloadJson), priority};
  // Opens a transaction of its own and uses the overload below, so both ways of queueing build the
  // same key and row.
  auto task = database_.transaction([this, action = std::move(action)](PosTransaction& joined) {
    return enqueueSyncAction(joined, action);
  });
  co_return co_await task;
}

QCoro::Task<qint64> SqlPOSLocalQueueRepository::enqueueSyncAction(PosTransaction& transaction,
                                                                  POSLocalQueueSyncAction action) {
  const qint64 now = nowSeconds();
  // The step owns the action and the time instead of pointing into this frame. The last zero
  // passed to insertRow is the event id, which a sync action does not have.
  std::function<qint64(PosSqlConnection&)> work = [action = std::move(action),
                                                   now](PosSqlConnection& c) {
    return insertRow(c, posSyncActionDedupeKey(action.actionType, action.actionKey),
                     action.entityId, action.entityType, action.payloadJson, action.priority,
                     POSLocalQueueType::syncAction, 0, now);
  };
  auto task = transaction.run(std::move(work));
  co_return co_await task;
}

QCoro::Task<qint64> SqlPOSLocalQueueRepository::enqueueRealtimeAck(qint64 eventId) {
  const qint64 now = nowSeconds();
  auto work = [&](PosSqlConnection& c) { return insertRealtimeAck(c, eventId, now); };
  auto task = posOnQueueWorker(database_, work);
  co_return co_await task;
}

QCoro::Task<QList<qint64>> SqlPOSLocalQueueRepository::enqueueRealtimeAcks(QList<qint64> eventIds) {
  QList<qint64> mismatched;
  // Returns before a write transaction is opened for nothing.
  if (eventIds.isEmpty()) co_return mismatched;
  const qint64 now = nowSeconds();
  auto work = [&](PosSqlConnection& c) {
    for (qint64 eventId : eventIds) {
      // The catch is inside the loop so that one mismatch costs only its own event. Any other
      // error ends the loop and leaves the step.
      try {
        insertRealtimeAck(c, eventId, now);
      } catch (const POSLocalQueueRowMismatch&) {
        // Nothing was written for it; the rest of the page still goes in.
        mismatched.append(eventId);
      }
    }
  };
  // The step stays in this frame; the transaction only carries a pointer to it.
  auto* step = &work;
  auto task = database_.writeTransaction([step](PosSqlConnection& c) { (*step)(c); });
  co_await task;
  co_return mismatched;
}

QCoro::Task<QList<POSLocalQueueTask>> SqlPOSLocalQueueRepository::claimDue(
    int limit, QDateTime now, POSLocalQueueType type, std::optional<QStringList> dedupeKeys) {
  // No list at all means no restriction, while an empty one matches nothing, so the two must not
  // be merged.
  if (dedupeKeys && dedupeKeys->isEmpty()) co_return QList<POSLocalQueueTask>{};
  // SQLite reads a negative LIMIT as no limit, so without this check a limit of -1 would claim
  // every due row.
  if (limit <= 0) co_return QList<POSLocalQueueTask>{};
  // The caller's time decides only what is due; the time of the claim is taken from the
  // repository's clock further down.
  const qint64 dueBy = now.toSecsSinceEpoch();
  const PosUtcClock& clock = clock_;
  QList<POSLocalQueueTask> tasks;
  auto work = [&](PosSqlConnection& c) {
    // From here on the order of `args` must follow the placeholders: status, due time, control
    // kinds, type, keys, limit.
    Args args{QStringLiteral("pending"), dueBy};
    QString sql = QStringLiteral(
                      "SELECT %1 FROM pos_local_queue_items WHERE status = ? "
                      "AND available_at <= ? AND ")
                      .arg(QLatin1String(kTaskColumns));
    sql += notControlClause(args);
    sql += QStringLiteral(" AND queue_type = ?");
    args.emplace_back(posLocalQueueTypeValue(type));
    if (dedupeKeys) {
      sql += QStringLiteral(" AND dedupe_key IN (%1)").arg(placeholders(dedupeKeys->size()));
      for (const QString& key : *dedupeKeys) args.emplace_back(key);
    }
    // A higher number goes first, then the older row. created_at has whole seconds, so rows of one
    // priority queued in the same second have no fixed order.
    sql += QStringLiteral(" ORDER BY priority DESC, created_at ASC LIMIT ?");
    args.emplace_back(qint64(limit));
    const auto rows = c.select(sql, args);
    // Read inside the step, after any wait for the worker, because recoverStaleProcessing judges a
    // claim's age by updated_at. An earlier time would make a fresh claim look old. The clock is
    // thus called from the worker step here.
    const qint64 claimedAt = clock().toSecsSinceEpoch();
    for (const PosResultRow& row : rows) {
      // Counted at the claim and not at the outcome, so an attempt cut off by a crash counts too.
      const qint64 attempts = intAt(row, 8) + 1;
      // No status condition is needed: the rows were selected as pending in this same write
      // transaction, so no other writer can come in between.
      c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = 'processing', "
                               "attempts = ?, updated_at = ? WHERE id = ?"),
                {attempts, claimedAt, intAt(row, 0)});
      tasks.append(toTask(row, attempts));
    }
  };
  // The step and its result stay in this frame; the transaction only carries
  // pointers to them. BEGIN, the claim and COMMIT go to the worker as one request.
  auto* step = &work;
  auto task = database_.writeTransaction([step](PosSqlConnection& c) { (*step)(c); });
  co_await task;
  co_return tasks;
}

QCoro::Task<void> SqlPOSLocalQueueRepository::markSucceeded(qint64 id) {
  // A default mark has the kind succeeded.
  const POSLocalQueueMark mark;
  auto task = markWithReport(id, mark, kNoReport);
  co_await task;
}

QCoro::Task<void> SqlPOSLocalQueueRepository::markFailed(qint64 id, QString error,
                                                         QDateTime retryAt, int maxAttempts) {
  // retryAt becomes available_at, and claimDue passes over the row until that second is reached.
  const POSLocalQueueMark mark{POSLocalQueueMark::Kind::failed, std::move(error), retryAt,
                               maxAttempts};
  auto task = markWithReport(id, mark, kNoReport);
  co_await task;
}

QCoro::Task<void> SqlPOSLocalQueueRepository::markUncertain(qint64 id, QString error) {
  const POSLocalQueueMark mark{POSLocalQueueMark::Kind::uncertain, std::move(error), {}, 0};
  auto task = markWithReport(id, mark, kNoReport);
  co_await task;
}

// Used by the plain marks as well, so the control check and the processing condition hold for them
// too.
QCoro::Task<void> SqlPOSLocalQueueRepository::markWithReport(
    qint64 id, POSLocalQueueMark mark, std::optional<POSLocalQueueSyncAction> report) {
  const qint64 now = nowSeconds();
  auto work = [&](PosSqlConnection& c) {
    // The report tells of this outcome: a row settled by another actor keeps that one's.
    if (markRow(c, id, mark, now) && report) {
      // A report already stored under its key with the same payload is taken as queued. One with
      // another payload throws inside the transaction, so the mark is not kept without its report.
      insertRow(c, posSyncActionDedupeKey(report->actionType, report->actionKey), report->entityId,
                report->entityType, report->payloadJson, report->priority,
                POSLocalQueueType::syncAction, 0, now);
    }
  };
  // Mark and report are separate writes and need a transaction around them; the mark alone is a
  // single UPDATE.
  if (report) {
    // The step stays in this frame; the transaction only carries a pointer to it.
    auto* step = &work;
    auto whole = database_.writeTransaction([step](PosSqlConnection& c) { (*step)(c); });
    co_await whole;
  } else {
    auto alone = posOnQueueWorker(database_, work);
    co_await alone;
  }
}

// updated_at holds the time of the claim, and a row at exactly the cut-off counts as stale. The
// cut-off must lie before any claim still being worked on: once such a row is taken back, its late
// mark finds it no longer processing and writes nothing.
QCoro::Task<void> SqlPOSLocalQueueRepository::recoverStaleProcessing(POSLocalQueueType type,
                                                                     QDateTime staleBefore) {
  const qint64 now = nowSeconds();
  const qint64 cutOff = staleBefore.toSecsSinceEpoch();
  auto work = [&](PosSqlConnection& c) {
    if (type == POSLocalQueueType::printJob) {
      // A print that may already be on paper is never sent twice.
      c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = 'uncertain', "
                               "last_error = ?, available_at = ?, updated_at = ? WHERE "
                               "queue_type = ? AND status = 'processing' AND updated_at <= ?"),
                {QString::fromLatin1(kPosRestartedWhilePrintingText), now, now,
                 posLocalQueueTypeValue(type), cutOff});
    } else {
      // Due again at once. Attempts stay as they are and are not compared with a maximum here;
      // only markFailed does that, so a row at its last attempt still gets another claim.
      c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = 'pending', "
                               "available_at = ?, updated_at = ? WHERE queue_type = ? AND "
                               "status = 'processing' AND updated_at <= ?"),
                {now, now, posLocalQueueTypeValue(type), cutOff});
    }
  };
  auto task = posOnQueueWorker(database_, work);
  co_await task;
}

// Rows in processing or uncertain are left alone. The others are closed as succeeded and not
// deleted, so their dedupe keys stay taken and a later enqueue of the same key finds the closed
// row. The creation cut-off spares jobs queued after the list of active keys was made, if the
// caller sets it no later than that list.
QCoro::Task<void> SqlPOSLocalQueueRepository::discardInactiveRemotePrintJobs(
    QStringList activeDedupeKeys, QDateTime createdBefore) {
  const qint64 now = nowSeconds();
  const qint64 cutOff = createdBefore.toSecsSinceEpoch();
  auto work = [&](PosSqlConnection& c) {
    Args args{QString::fromLatin1(kPosRemotePrintJobGoneText), now, cutOff};
    QString sql = QStringLiteral(
        "UPDATE pos_local_queue_items SET status = 'succeeded', last_error = ?, updated_at = ? "
        "WHERE queue_type = 'print_job' AND entity_type = 'print_job' AND status IN ('pending', "
        "'failed') AND created_at <= ?");
    // With no active keys the clause is left out, and every pending or failed print job up to the
    // cut-off is closed.
    if (!activeDedupeKeys.isEmpty()) {
      sql +=
          QStringLiteral(" AND dedupe_key NOT IN (%1)").arg(placeholders(activeDedupeKeys.size()));
      for (const QString& key : activeDedupeKeys) args.emplace_back(key);
    }
    c.execute(sql, args);
  };
  auto task = posOnQueueWorker(database_, work);
  co_await task;
}

QCoro::Task<POSLocalQueueSummary> SqlPOSLocalQueueRepository::summary() {
  // Counted per stored type and status; the texts are then read as a task
  // reads them (unknown type: sync action, unknown status: pending). Finished
  // rows count for nothing and are never deleted; the rows that are not
  // finished are counted in a mirror the connection keeps, which reads again
  // only the rows written since the last summary, not every waiting row.
  auto work = [&](PosSqlConnection& c) {
    // The type is hex-encoded so that the first space surely parts it from the status: a waiting
    // print job counts under "7072696E745F6A6F62 pending". The filter means "not succeeded",
    // written as two ranges, a form SQLite can serve from an index.
    const PosRowMirror& waiting =
        c.mirror("local-queue-summary", "pos_local_queue_items",
                 QStringLiteral("hex(queue_type) || ' ' || status"),
                 QStringLiteral("status < 'succeeded' OR status > 'succeeded'"));
    // The shorter list is used on purpose: the adjustment control is missing from it and gets its
    // own rule in the loop.
    const QStringList& controls = posPersistentQueueControlTypes();
    POSLocalQueueSummary summary;
    for (auto it = waiting.counts.cbegin(); it != waiting.counts.cend(); ++it) {
      const qsizetype space = it.key().indexOf(QLatin1Char(' '));
      const QString typeText =
          QString::fromUtf8(QByteArray::fromHex(it.key().left(space).toLatin1()));
      // Must come before the type is converted, which would turn a control kind into a sync action
      // and count it as waiting work.
      if (controls.contains(typeText)) continue;
      // An open adjustment waits for someone; a failed one was abandoned under supervision and
      // leaves nothing to do.
      if (typeText == QLatin1String(kPosPrepaidConsumptionAdjustmentControl)) {
        if (it.key().mid(space + 1) == QLatin1String("uncertain"))
          summary.needingAttention += static_cast<int>(it.value());
        continue;
      }
      const auto type = posLocalQueueTypeFromValue(typeText);
      const auto status = posLocalQueueStatusFromValue(it.key().mid(space + 1));
      const int count = static_cast<int>(it.value());
      // Only pending rows are split by type. Processing, failed and uncertain rows are counted
      // together for all three types.
      switch (status) {
        case POSLocalQueueStatus::pending:
          if (type == POSLocalQueueType::printJob) summary.pendingPrintJobs += count;
          if (type == POSLocalQueueType::realtimeAck) summary.pendingRealtimeAcks += count;
          if (type == POSLocalQueueType::syncAction) summary.pendingSyncActions += count;
          break;
        case POSLocalQueueStatus::processing:
          summary.processing += count;
          break;
        case POSLocalQueueStatus::failed:
        case POSLocalQueueStatus::uncertain:
          summary.needingAttention += count;
          break;
        case POSLocalQueueStatus::succeeded:
          break;
      }
    }
    return summary;
  };
  auto task = posOnQueueWorker(database_, work);
  co_return co_await task;
}

// Control rows are returned too, as there is no filter on the type.
QCoro::Task<std::optional<POSLocalQueueRow>> SqlPOSLocalQueueRepository::readRow(qint64 id) {
  auto work = [&](PosSqlConnection& c) -> std::optional<POSLocalQueueRow> {
    const auto rows = c.select(QStringLiteral("SELECT %1, priority, last_error, available_at, "
                                              "created_at, updated_at FROM pos_local_queue_items "
                                              "WHERE id = ?")
                                   .arg(QLatin1String(kTaskColumns)),
                               {id});
    if (rows.empty()) return std::nullopt;
    const PosResultRow& row = rows.front();
    POSLocalQueueRow result;
    result.task = toTask(row);
    // The raw texts are kept beside the task because toTask shows a control row as a sync action;
    // only queueType tells them apart.
    result.queueType = textAt(row, 1);
    result.status = textAt(row, 2);
    // Columns 9 to 13 follow the nine of kTaskColumns in the order of the SELECT above.
    result.priority = intAt(row, 9);
    result.lastError = textAt(row, 10);
    result.availableAt = intAt(row, 11);
    result.createdAt = intAt(row, 12);
    result.updatedAt = intAt(row, 13);
    return result;
  };
  auto task = posOnQueueWorker(database_, work);
  co_return co_await task;
}

}  // namespace pos
