// The service double's manual bank transfer routes: the terminal's summary, the list with its
// status and search filters, one request, its proofs, and review, confirmation and rejection
// with the service's transitions and refusals. Reading needs "payment.read", acting
// "payment.create".
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

const char PosServiceDouble::kViewerStaffNo[] = "S003";
const char PosServiceDouble::kViewerSessionToken[] = "staff-session-viewer";

namespace {

using State = PosServiceDouble::State;

// The bytes include zeros, so the length has to come from sizeof, less one for the terminating
// zero. Reading the array as a C string would cut the image short at the first zero.
const char kSmallPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00"
    "\x00\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
    "\x50\x68\xb8\x00\x47\x0c\xc4\x71\x00\x4b\x52\x17\x01\x9f\xad\x57\x08\x00\x00\x00\x00\x49"
    "\x45\x4e\x44\xae\x42\x60\x82";
// A valid header and checksum claiming 50,000 by 50,000 pixels over a few bytes of data.
const char kHugePng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\xc3\x50\x00\x00"
    "\xc3\x50\x08\x02\x00\x00\x00\xc4\xcd\xaa\x9d\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\xa0\x0c\x00\x00\x00\x40\x00\x01\xb7\x34\x7c\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82";

// Returns a pointer into the stored array, not a copy, so what review, confirm and reject write
// through it shows up in later lists and summaries. The first entry with the id wins, and an
// unknown id gives null, which callers turn into a 404. The pointer must not be kept once the
// array is replaced.
ordered_json* transferOf(State& state, qint64 id) {
  for (auto& transfer : state.transfers)
    if (n(member(transfer, "id")) == id) return &transfer;
  return nullptr;
}

QString transferStatus(const ordered_json& transfer) { return q(member(transfer, "status")); }

// Decides what the summary counts as pending and what may be confirmed or rejected. A confirmed or
// rejected transfer no longer matches, so it cannot be decided a second time.
bool awaitsDecision(const ordered_json& transfer) {
  const QString status = transferStatus(transfer);
  return status == QLatin1String("proof_submitted") || status == QLatin1String("reviewing");
}

// An empty search matches everything. Otherwise the text must occur, in either case, inside at
// least one of the four fields: "a-1" finds the order number "A-12".
bool matchesSearch(const ordered_json& transfer, const QString& text) {
  if (text.isEmpty()) return true;
  for (const char* key : {"order_no", "display_number", "table_name", "transfer_reference"})
    if (q(member(transfer, key)).contains(text, Qt::CaseInsensitive)) return true;
  return false;
}

// Shared refusal for a transfer whose status does not allow the requested step. Callers return it
// before they write anything, so the transfer stays as it was.
Answer transferConflict() {
  return error(409, "TRANSFER_STATUS_CONFLICT", "The transfer request is not awaiting review.");
}

}  // namespace

// Text that does not parse, or parses to something other than an array, leaves the previous
// transfers in place. The confirmation counts are not reset with a new list.
void PosServiceDouble::setManualTransfers(const QByteArray& arrayJson) {
  const auto transfers = posParseJson(arrayJson);
  if (transfers && transfers->is_array()) state_->transfers = *transfers;
}

// Once set, this body replaces the computed summary and is sent unchanged with status 200, so it
// may also be something a client cannot parse.
void PosServiceDouble::setManualTransferSummary(const QByteArray& body) {
  state_->transferSummaryBody = body;
}

// Shows the transfers as they are now, including the changes made by the review, confirm and
// reject routes.
QByteArray PosServiceDouble::manualTransfersJson() const {
  return QByteArray::fromStdString(posCompactJson(state_->transfers));
}

// Looks the id up with find, so that asking about a transfer never adds an entry. A transfer that
// was never confirmed gives 0.
int PosServiceDouble::manualTransferConfirmations(qint64 requestId) const {
  const auto found = state_->transferConfirmations.find(requestId);
  return found == state_->transferConfirmations.end() ? 0 : found->second;
}

QByteArray PosServiceDouble::manualTransferProofPng() {
  return QByteArray(kSmallPng, sizeof(kSmallPng) - 1);
}

void addManualTransferRoutes(RouteTable& table) {
  table.add("GET", "/v2/pos/terminals/manual-transfer-summary", Auth::staff, [](Ctx& c) {
    // The permission comes first, so staff without it are refused even when a fixed summary body
    // is set.
    if (!staffMay(c.state, c.staffNo, "payment.read")) return staffForbidden();
    if (c.state.transferSummaryBody)
      return Answer{200, "application/json", *c.state.transferSummaryBody};
    // Counted afresh for each request, so a confirmation or rejection lowers the number at once.
    // One transfer in "proof_submitted", one in "reviewing" and one in "confirmed" give 2.
    qint64 pending = 0;
    for (const auto& transfer : c.state.transfers)
      if (awaitsDecision(transfer)) ++pending;
    return ok({{"enabled", true}, {"navigation_visible", true}, {"pending_review_count", pending}});
  });
  table.add("GET", "/v2/pos/terminals/manual-transfer-requests", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "payment.read")) return staffForbidden();
    const QString status = c.request.queryValue("status");
    const QString search = c.request.queryValue("q");
    ordered_json items = ordered_json::array();
    for (const auto& transfer : c.state.transfers) {
      // The status must match exactly, and an empty one switches this filter off. Both filters
      // apply together.
      if (!status.isEmpty() && transferStatus(transfer) != status) continue;
      if (matchesSearch(transfer, search)) items.push_back(transfer);
    }
    // The total is taken after filtering: three transfers of which one matches give a total of 1.
    // The page fields are constants, and the matching transfers all go out in one answer.
    const qint64 total = static_cast<qint64>(items.size());
    return ok({{"items", items}, {"page", 1}, {"page_size", 100}, {"total", total}});
  });
  table.add("GET", "/v2/pos/terminals/manual-transfer-requests/(\\d+)", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "payment.read")) return staffForbidden();
    if (const ordered_json* transfer = transferOf(c.state, c.arg(0))) return ok(*transfer);
    return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
  });
  table.add("GET", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/proofs/(\\d+)", Auth::staff,
            [](Ctx& c) {
              if (!staffMay(c.state, c.staffNo, "payment.read")) return staffForbidden();
              // The transfer must exist, but the proof is then chosen by its id alone, so the same
              // four proofs are served for every known transfer.
              if (!transferOf(c.state, c.arg(0)))
                return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
              switch (c.arg(1)) {
                case 601:
                  return Answer{200, "image/png", PosServiceDouble::manualTransferProofPng()};
                // Appends 6 MiB of zeros (6,291,456 bytes) after a complete image. The start still
                // reads as a valid PNG while the download is large, which exercises a limit on
                // size rather than on format.
                case 602: {
                  QByteArray big = PosServiceDouble::manualTransferProofPng();
                  big.append(QByteArray(6 * 1024 * 1024, '\0'));
                  return Answer{200, "image/png", big};
                }
                // Answers 200 with a page instead of an image, so a client has to look at the
                // content type and not just the status.
                case 603:
                  return Answer{200, "text/html", "<html><body>proof</body></html>"};
                // Few bytes to download but huge declared dimensions, so a limit on bytes alone
                // does not catch it.
                case 604:
                  return Answer{200, "image/png", QByteArray(kHugePng, sizeof(kHugePng) - 1)};
                default:
                  return error(404, "PROOF_NOT_FOUND", "Unknown proof.");
              }
            });
  table.add("POST", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/review", Auth::staff,
            [](Ctx& c) {
              if (!staffMay(c.state, c.staffNo, "payment.create")) return staffForbidden();
              ordered_json* transfer = transferOf(c.state, c.arg(0));
              if (!transfer) return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
              // Narrower than the check for confirming and rejecting: a transfer already in
              // "reviewing" is refused here, so a second review of the same transfer gets a 409.
              if (transferStatus(*transfer) != QLatin1String("proof_submitted"))
                return transferConflict();
              (*transfer)["status"] = "reviewing";
              (*transfer)["reviewed_at"] = "2024-05-01T10:05:00Z";
              return ok(*transfer);
            });
  table.add("POST", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/confirm", Auth::staff,
            [](Ctx& c) {
              if (!staffMay(c.state, c.staffNo, "payment.create")) return staffForbidden();
              ordered_json* transfer = transferOf(c.state, c.arg(0));
              if (!transfer) return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
              // Review is not a required step, because a transfer still in "proof_submitted" can
              // be confirmed directly.
              if (!awaitsDecision(*transfer)) return transferConflict();
              // A refunded or partly refunded order was paid earlier, so all three values count as
              // paid.
              const QString paid = q(member(*transfer, "order_payment_status"));
              const bool alreadyPaid = paid == QLatin1String("paid") ||
                                       paid == QLatin1String("partially_refunded") ||
                                       paid == QLatin1String("refunded");
              // An order that is already paid can be confirmed only against a recorded payment:
              // with recorded_payment_id 0 the answer is 409, with 77 the confirmation goes
              // through. The check stands before the first write, so a refusal leaves the transfer
              // untouched.
              if (alreadyPaid && n(member(*transfer, "recorded_payment_id")) <= 0)
                return error(409, "TRANSFER_ORDER_ALREADY_PAID",
                             "The order is already paid; link the recorded payment.");
              (*transfer)["status"] = "confirmed";
              (*transfer)["confirmed_at"] = "2024-05-01T10:10:00Z";
              // Only an unpaid order becomes "paid". Writing it always would turn a "refunded"
              // order back into a paid one.
              if (!alreadyPaid) (*transfer)["order_payment_status"] = "paid";
              // Reached only by a successful confirmation, so refused repeats are not counted. A
              // missing entry starts at zero and becomes 1.
              ++c.state.transferConfirmations[c.arg(0)];
              return ok(*transfer);
            });
  table.add("POST", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/reject", Auth::staff,
            [](Ctx& c) {
              if (!staffMay(c.state, c.staffNo, "payment.create")) return staffForbidden();
              ordered_json* transfer = transferOf(c.state, c.arg(0));
              if (!transfer) return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
              // Trimmed first, so a reason made only of spaces counts as missing. It is checked
              // before the status: an empty reason for a confirmed transfer gives 422, not 409.
              const QString reason = q(member(c.body, "reason")).trimmed();
              if (reason.isEmpty())
                return error(422, "REJECTION_REASON_REQUIRED", "A reason is required.");
              if (!awaitsDecision(*transfer)) return transferConflict();
              (*transfer)["status"] = "rejected";
              (*transfer)["rejection_reason"] = s(reason);
              return ok(*transfer);
            });
}

}  // namespace pos
