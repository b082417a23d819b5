// The service double's offline conflict routes: the open conflicts of the asking terminal,
// newest first and paged, one conflict with its operation and snapshots, and its resolution
// while it is open. A rejection of the offline operation needs a manager's approved token of
// type "offline_conflict_reject" for that conflict. Every route needs "offline_sync.resolve".
#include <QDateTime>
#include <algorithm>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

using State = PosServiceDouble::State;

const char kConflictPermission[] = "offline_sync.resolve";

// Looks the staff member up in the state on each request, so a changed permission applies to the
// next call. The first entry with the number decides, and an unknown number is refused.
bool conflictStaffMay(const Ctx& c) {
  for (const auto& staff : c.state.staff)
    if (staff.staffNo == c.staffNo)
      return staff.permissions.contains(QLatin1String(kConflictPermission));
  return false;
}

Answer conflictForbidden() {
  return error(403, "FORBIDDEN",
               "This staff role is missing the required permission. Ask the manager to adjust "
               "the role.");
}

Answer conflictNotFound() {
  return error(404, "OFFLINE_CONFLICT_NOT_FOUND", "Unknown offline conflict.");
}

// A conflict without a terminal belongs to every terminal.
bool conflictOfTerminal(const ordered_json& conflict, qint64 terminalId) {
  // Anything but an integer counts as no terminal, so a terminal_id of null or the text "7" makes
  // the conflict visible to all terminals.
  const ordered_json& terminal = member(conflict, "terminal_id");
  return !terminal.is_number_integer() || terminal.get<qint64>() == terminalId;
}

// A conflict of another terminal is treated like an unknown one, so the caller answers 404 for
// both. The pointer refers to the stored entry, and the resolve route changes the conflict through
// it.
ordered_json* conflictOf(State& state, qint64 id, qint64 terminalId) {
  for (auto& conflict : state.conflicts)
    if (n(member(conflict, "id")) == id && conflictOfTerminal(conflict, terminalId))
      return &conflict;
  return nullptr;
}

// What the list shows of a conflict: everything but its evidence.
ordered_json conflictSummaryOf(const ordered_json& conflict) {
  // Works on a copy, since erasing from the stored conflict would lose its evidence for the detail
  // route. The object check is needed because erasing by key throws on other JSON types.
  ordered_json summary = conflict;
  if (summary.is_object())
    for (const char* key : {"operation", "local_snapshot", "server_snapshot"}) summary.erase(key);
  return summary;
}

// Counts back from a fixed moment instead of the clock, so the times are the same on every run: 60
// gives 11:59:00 and 0 gives 12:00:00 UTC. The results share one format, so comparing them as text
// orders them by time.
QString conflictTime(qint64 secondsBefore) {
  static const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  return base.addSecs(-secondsBefore).toString(Qt::ISODate);
}

// The token carries its approval's number after the nine characters of "approved-", so
// "approved-12" refers to approval 12. That approval must be in state "approved" and its recorded
// target must name this very conflict: one given for conflict 4 does not serve conflict 5.
bool approvedForConflict(const State& state, const QString& token, qint64 conflictId) {
  if (!token.startsWith(QLatin1String("approved-"))) return false;
  bool numeric = false;
  const qint64 approvalId = token.mid(9).toLongLong(&numeric);
  // An unknown number yields an empty state, which is not "approved", so it is refused like a
  // pending approval.
  if (!numeric || state.approvals.value(approvalId) != QLatin1String("approved")) return false;
  const auto target = state.approvalTargets.constFind(approvalId);
  return target != state.approvalTargets.constEnd() &&
         target->approvalType == QLatin1String("offline_conflict_reject") &&
         target->targetType == QLatin1String("offline_conflict") && target->targetId == conflictId;
}

// A missing value, text or a number too large for 64 bits gives the fallback. Negative numbers and
// zero pass through, so callers must limit the range themselves.
qint64 queryNumber(const Ctx& c, const char* name, qint64 fallback) {
  bool numeric = false;
  const qint64 value = c.request.queryValue(QLatin1String(name)).toLongLong(&numeric);
  return numeric ? value : fallback;
}

}  // namespace

// Everything that varies derives from the id and the terminal, so equal arguments give equal
// conflicts. Id 3 gives "OC-3", batch 303, operation 5003 and a creation time of 11:57:00, with
// the operation occurring 30 seconds before that. Higher ids are older, so newest first means
// ascending ids.
ordered_json posDoubleOfflineConflict(qint64 id, qint64 terminalId) {
  const std::string no = "OC-" + std::to_string(id);
  const QString created = conflictTime(60 * id);
  // The amounts agree with the snapshots below: two items at 600 make the local 1200, and two at
  // 675 make the server's 1350. Change them together, or the price conflict no longer adds up.
  ordered_json operation{
      {"id", 5000 + id},
      {"local_operation_id", "local-op-" + std::to_string(id)},
      {"operation_type", "order.create"},
      {"entity_type", "order"},
      {"entity_local_key", "order-local-" + std::to_string(id)},
      {"server_entity_type", "order"},
      {"server_entity_id", 9000 + id},
      {"validation_status", "conflict"},
      {"processing_status", "conflict"},
      {"processing_error", "price_changed"},
      {"occurred_at", s(conflictTime(60 * id + 30))},
      {"received_at", s(created)},
      {"processed_at", s(created)},
      {"payload_summary",
       {{"order_no", "A-" + std::to_string(id)},
        {"total_minor", 1200},
        {"item_count", 2},
        {"lines", ordered_json::array({{{"name", "Paella"}, {"quantity", 2}}})}}}};
  return {
      {"id", id},
      {"conflict_no", no},
      {"restaurant_id", PosServiceDouble::kRestaurantId},
      {"terminal_id", terminalId},
      {"sync_batch_id", 300 + id},
      {"batch_no", "SB-" + std::to_string(300 + id)},
      {"offline_operation_id", 5000 + id},
      {"conflict_type", "price_changed"},
      {"severity", "warning"},
      {"local_amount_minor", 1200},
      {"server_amount_minor", 1350},
      {"currency", "EUR"},
      {"resolution_status", "open"},
      {"resolution_action", nullptr},
      {"created_at", s(created)},
      {"updated_at", s(created)},
      {"operation", std::move(operation)},
      {"local_snapshot", {{"unit_price_minor", 600}, {"total_minor", 1200}, {"currency", "EUR"}}},
      {"server_snapshot", {{"unit_price_minor", 675}, {"total_minor", 1350}, {"currency", "EUR"}}}};
}

// Replaces the whole list. Unlike the setter for transfers, input that is not a JSON array empties
// it instead of keeping the old one.
void PosServiceDouble::setOfflineConflicts(const QByteArray& arrayJson) {
  const auto conflicts = posParseJson(arrayJson);
  state_->conflicts = conflicts && conflicts->is_array() ? *conflicts : ordered_json::array();
}

// Starts from an empty list, so a count of zero or less leaves no conflicts. A count of 3 from id
// 10 gives 10, 11 and 12, all belonging to the double's own terminal. Earlier resolution counts
// stay.
void PosServiceDouble::seedOfflineConflicts(int count, qint64 firstId) {
  state_->conflicts = ordered_json::array();
  for (int i = 0; i < count; ++i)
    state_->conflicts.push_back(posDoubleOfflineConflict(firstId + i, kTerminalId));
}

// Looks at the stored conflict whatever its terminal, evidence included. An unknown id gives an
// empty byte array.
QByteArray PosServiceDouble::offlineConflictJson(qint64 id) const {
  for (const auto& conflict : state_->conflicts)
    if (n(member(conflict, "id")) == id) return QByteArray::fromStdString(posCompactJson(conflict));
  return {};
}

int PosServiceDouble::offlineConflictResolutions(qint64 id) const {
  const auto found = state_->conflictResolutions.find(id);
  return found == state_->conflictResolutions.end() ? 0 : found->second;
}

// Issues the token first, because the approval's number is only known from it, then records the
// target under that number. The nine characters skipped here must match what approvedForConflict
// skips, or the target would not be found.
QString PosServiceDouble::issueApprovedToken(const QString& approvalType, const QString& targetType,
                                             qint64 targetId) {
  const QString token = issueApprovedToken();
  state_->approvalTargets.insert(token.mid(9).toLongLong(), {approvalType, targetType, targetId});
  return token;
}

void addOfflineConflictRoutes(RouteTable& table) {
  table.add("GET", "/v2/pos/offline-conflicts", Auth::staff, [](Ctx& c) {
    if (!conflictStaffMay(c)) return conflictForbidden();
    const QString status = c.request.queryValue(QStringLiteral("resolution_status"));
    std::vector<ordered_json> matching;
    for (const auto& conflict : c.state.conflicts) {
      // Entries that are not objects are skipped, so an odd element in a supplied list does not
      // reach the answer or the total.
      if (!conflict.is_object() || !conflictOfTerminal(conflict, c.terminalId)) continue;
      if (!status.isEmpty() && q(member(conflict, "resolution_status")) != status) continue;
      matching.push_back(conflict);
    }
    const QString sort = c.request.queryValue(QStringLiteral("sort"));
    // Any other sort value keeps the stored order. The sort is stable, so conflicts with the same
    // creation time also keep their stored order in both directions.
    if (sort == QLatin1String("-created_at") || sort == QLatin1String("created_at")) {
      const bool newestFirst = sort.startsWith(u'-');
      std::stable_sort(matching.begin(), matching.end(),
                       [newestFirst](const ordered_json& a, const ordered_json& b) {
                         const QString left = q(member(a, "created_at"));
                         const QString right = q(member(b, "created_at"));
                         // Descending order swaps the operands rather than negating the
                         // comparison. A negated one would be true for equal times, which
                         // std::stable_sort does not allow.
                         return newestFirst ? right < left : left < right;
                       });
    }
    // Out of range values are corrected, not refused: page 0 becomes 1, a page_size of 500 becomes
    // 100, and one of "abc" falls back to 20. The size is never zero, so the division below is
    // defined.
    const qint64 page = std::max<qint64>(1, queryNumber(c, "page", 1));
    const qint64 pageSize = std::clamp<qint64>(queryNumber(c, "page_size", 20), 1, 100);
    const qint64 total = qint64(matching.size());
    ordered_json items = ordered_json::array();
    // A page past the end is empty, and its offset is never computed.
    if (page <= total / pageSize + 1) {
      // With 45 matches and a size of 20, page 3 covers indexes 40 to 44 and page 4 fails the
      // condition above. With exactly 40, page 3 passes it but the loop starts at its end and adds
      // nothing. Without that condition a huge page number would overflow the multiplication.
      for (qint64 i = (page - 1) * pageSize; i < std::min(total, page * pageSize); ++i)
        items.push_back(conflictSummaryOf(matching[size_t(i)]));
    }
    return ok({{"items", items}, {"total", total}, {"page", page}, {"page_size", pageSize}});
  });
  table.add("GET", "/v2/pos/offline-conflicts/(\\d+)", Auth::staff, [](Ctx& c) {
    if (!conflictStaffMay(c)) return conflictForbidden();
    const ordered_json* conflict = conflictOf(c.state, c.arg(0), c.terminalId);
    return conflict ? ok(*conflict) : conflictNotFound();
  });
  table.add("POST", "/v2/pos/offline-conflicts/(\\d+)/resolve", Auth::staff, [](Ctx& c) {
    if (!conflictStaffMay(c)) return conflictForbidden();
    ordered_json* conflict = conflictOf(c.state, c.arg(0), c.terminalId);
    if (!conflict) return conflictNotFound();
    const QString action = q(member(c.body, "resolution_action"));
    // The action is checked before the status, so an unknown action gets 422 even when the
    // conflict is already closed.
    if (action != QLatin1String("mark_resolved") && action != QLatin1String("ignore") &&
        action != QLatin1String("reject_operation"))
      return error(422, "VALIDATION_ERROR", "Unknown resolution action.");
    if (q(member(*conflict, "resolution_status")) != QLatin1String("open"))
      return error(409, "OFFLINE_CONFLICT_NOT_OPEN", "The offline conflict is already closed.");
    if (action == QLatin1String("reject_operation")) {
      // A missing token and one that does not fit get different error codes, so a client can tell
      // when to ask for an approval and when it was turned down. Both refusals come before the
      // first write, and the conflict stays open.
      const QString token = q(member(c.body, "approval_token"));
      if (token.isEmpty())
        return error(403, "APPROVAL_TOKEN_REQUIRED", "A manager must approve the rejection.");
      if (!approvedForConflict(c.state, token, c.arg(0)))
        return error(403, "APPROVAL_TOKEN_INVALID", "The approval token is not valid.");
      // Indexing creates the key when it is absent, and the next line turns anything that is not
      // an object into one, since writing a named field to a string or number would throw. The
      // reference must not outlive this block: adding a key to the conflict may move its members.
      ordered_json& operation = (*conflict)["operation"];
      if (!operation.is_object()) operation = ordered_json::object();
      operation["processing_status"] = "failed";
      operation["processing_error"] = "offline_conflict_rejected_by_staff";
    }
    (*conflict)["resolution_status"] = "resolved";
    (*conflict)["resolution_action"] = s(action);
    (*conflict)["updated_at"] = s(conflictTime(0));
    // Counts successful resolutions only, because each refusal returns earlier.
    ++c.state.conflictResolutions[c.arg(0)];
    return ok(*conflict);
  });
}

}  // namespace pos
