// A local stand-in of the cloud service on 127.0.0.1: in-memory state for one
// restaurant, the service's side of the terminal's endpoints, a record of every
// request, faults scripted per route, and idempotency keys honoured.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;

namespace pos {

struct PosDoubleTlsIdentity;

// How a scripted answer spells one response header.
enum class PosDoubleHeaderForm {
  absent,      // not sent
  tag,         // once, with the given value
  otherValue,  // once, with another value
  twice,       // two header lines, each with the given value
  otherCase,   // once, with the given value, the name in upper case
};

struct PosDoubleHeaderScript {
  QByteArray name;
  PosDoubleHeaderForm form = PosDoubleHeaderForm::tag;
  QByteArray value;
};

// What a route's answer becomes, after the route acted (POSTs keep their idempotency rules).
struct PosDoubleAnswerScript {
  // None: the route's own. 409 and 503 without a body carry "FISCAL_SETUP_INCOMPLETE" and
  // "DEPENDENCY_UNAVAILABLE", any other error status "SCRIPTED_FAILURE".
  std::optional<int> status;
  std::optional<QByteArray> body;  // a JSON text; none: the route's own (or the error body)
  // Each replaces every header of its name in the route's answer.
  QList<PosDoubleHeaderScript> headers;
  int times = -1;  // matching requests it hits; -1 for all
};

struct PosDoubleRequest {
  QByteArray method;
  QString path;                          // decoded path, without the query
  QByteArray rawPath;                    // as it came on the wire
  QList<QPair<QString, QString>> query;  // decoded, in order
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  bool hasHeader(const QByteArray& name) const;
  QByteArray header(const QByteArray& name) const;
  bool hasQuery(const QString& name) const;
  QString queryValue(const QString& name) const;
};

struct PosDoubleFault {
  enum class Kind {
    closeWithoutAnswer,  // the connection is closed before acting
    stall,               // never answers
    answer,              // answers `status`/`contentType`/`body` (and `location`) without acting
    dropAfterActing,     // acts on the request, then closes without answering
    hold,                // admitted, then neither acted on nor answered until releaseHeld()
    actThenStall,        // acts on the request (its answer kept for replays), never answers
    actThenHold,         // acts on the request, then holds its answer until releaseHeld()
    delay,               // acts on the request and answers it `delayMs` later
    streamBody,          // answers `status`/`contentType` and `body` padded, with no length
  };
  Kind kind = Kind::answer;
  int status = 500;
  QByteArray contentType;
  QByteArray body;
  QByteArray location;     // a "Location" header when not empty
  int times = 1;           // how many matching requests it hits; -1 for all
  int delayMs = 0;         // of `delay`
  qint64 streamBytes = 0;  // of `streamBody`: how many body bytes

  static PosDoubleFault closeWithoutAnswer();
  static PosDoubleFault stall();
  static PosDoubleFault dropAfterActing();
  static PosDoubleFault hold();
  static PosDoubleFault actThenStall();
  static PosDoubleFault actThenHold();
  // Acted on and answered as usual, only `milliseconds` later.
  static PosDoubleFault delay(int milliseconds);
  static PosDoubleFault answer(int status, const QByteArray& contentType, const QByteArray& body);
  // A redirect (301, 302, 303, 307 or 308) to `location`, without acting.
  static PosDoubleFault redirect(int status, const QByteArray& location);
  static PosDoubleFault errorBody(int status, const QByteArray& jsonBody);
  static PosDoubleFault malformedJson();
  // Without acting: `body` and then spaces (white space after a JSON value keeps it JSON),
  // `totalBytes` in all, chunked with no length given, written as fast as the client reads.
  static PosDoubleFault streamedBody(int status, const QByteArray& contentType,
                                     const QByteArray& body, qint64 totalBytes);
};

// A print job as the service keeps it: "queued" (claimable), "claimed",
// "printing", "completed" or "failed"; a deferral makes it "queued" again.
struct PosDoublePrintJob {
  qint64 id = 0;
  QString status;
  qint64 claimGeneration = 0;
  QString claimToken;
  QString executorInstanceId;
  qint64 leaseTerminalId = 0;  // the terminal whose claim holds the lease
  QString errorMessage;        // of the last failure or deferral
  QString failureCode;         // of the last deferral
  QString nextAttemptAt;       // of the last deferral, as answered
  bool safeToRetry = false;
};

// What the next claim that finds a job answers instead of a plain lease.
enum class PosDoubleClaimScript {
  repeatLast,     // the previous claim's answer again: the same job, generation and token
  noClaimToken,   // the job is leased, but the answer lacks "claim_token"
  tokenInItem,    // "claim_token" inside "item" instead of beside it
  payloadAsText,  // the job's payload as "payload_json" holding a JSON text
};

// How the next answer of the printer bindings save is spoiled, after the bindings are stored.
enum class PosDoubleBindingFault {
  none,
  dropSentBinding,  // "items" lacks the last printer the request sent
  itemsNotList,     // "items" is a text
  otherRestaurant,  // "restaurant_id" names another restaurant
};

class PosServiceDouble : public QObject {
  Q_OBJECT

 public:
  explicit PosServiceDouble(QObject* parent = nullptr);
  ~PosServiceDouble() override;

  // Listens on 127.0.0.1 (or another loopback address such as "127.0.0.2"); port 0 picks a
  // free one. Returns the port, 0 on failure or for an address off this machine.
  quint16 listen(quint16 port = 0, const QString& loopbackAddress = QStringLiteral("127.0.0.1"));
  quint16 port() const { return port_; }
  // The same over TLS, with a certificate for 127.0.0.1 signed by an authority made when the
  // double was built (caCertificate()). Returns the port, 0 on failure.
  quint16 listenTls(quint16 port = 0);
  // The authority behind listenTls; clients trust it through their test options only.
  QSslCertificate caCertificate() const;
  // "https://" after listenTls, else "http://".
  QString baseUrl() const;
  // Closes the listener: further connections are refused.
  void stopListening();

  // The next `fault.times` requests of method and exact path meet the fault.
  void scriptFault(const QByteArray& method, const QString& path, PosDoubleFault fault);
  // The same for the requests whose path matches `pathPattern` (a whole-path regular
  // expression), for a path that holds an id the service makes (a batch's).
  void scriptFaultMatching(const QByteArray& method, const QString& pathPattern,
                           PosDoubleFault fault);
  void clearFaults();
  // Every answer to a request of `method` whose path matches `pathPattern` (a whole-path regular
  // expression) is rewritten as scripted; the latest matching script wins.
  void scriptAnswer(const QByteArray& method, const QString& pathPattern,
                    PosDoubleAnswerScript script);
  void clearAnswerScripts();
  // Acts on and answers every held request, in the order they came.
  void releaseHeld();
  int heldCount() const;

  const QList<PosDoubleRequest>& requests() const { return requests_; }
  PosDoubleRequest lastRequest() const;
  QList<PosDoubleRequest> requestsTo(const QString& path) const;
  void clearRequests() { requests_.clear(); }
  // How many requests reached a handler (faults that act included).
  int actedCount(const QString& path) const { return acted_.value(path); }
  // Every answer to a request of `method` whose path matches `pathPattern` (a whole-path
  // regular expression) is written `milliseconds` later; 0 removes the delay.
  void setAnswerDelay(const QByteArray& method, const QString& pathPattern, int milliseconds);
  // The most delayed answers that were waiting at one time.
  int peakDelayedAnswers() const { return peakDelayed_; }
  // Time the double spent on the last request, from parsed request to written answer.
  qint64 lastHandleNanos() const { return lastHandleNanos_; }

  // Seeded identity, for tests and local runs.
  static constexpr qint64 kRestaurantId = 1;
  static constexpr qint64 kTerminalId = 7;
  static const char kTerminalToken[];
  static const char kPairingCode[];
  static const char kStaffNo[];
  static const char kStaffPin[];
  static const char kStaffEmail[];
  static const char kStaffPassword[];
  static const char kManagerStaffNo[];
  static const char kManagerPin[];
  // The manager's staff session, signed in from the start.
  static const char kManagerSessionToken[];
  static const char kAccountEmail[];
  static const char kAccountPassword[];

  // A staff session valid from the start (as if the cashier had signed in).
  static const char kStaffSessionToken[];

  // --- Print jobs leased to the terminal
  // Queues a job with this task payload (a JSON object); returns its id. A payload whose
  // "printer_id" is a positive number goes only to a claim that lists that id among its
  // "ready_printer_ids".
  qint64 addPrintJob(const QByteArray& payloadJson);
  // Queues a job as a customer receipt of the order, as a payment in full does in the demo
  // restaurant: a receipt reprint of the order queues a copy of it. Returns its id.
  qint64 addOrderReceipt(qint64 orderId, const QByteArray& payloadJson);
  // None for an unknown id.
  std::optional<PosDoublePrintJob> printJob(qint64 id) const;
  // A job's payload as queued (a JSON text); empty for an unknown id.
  QByteArray printJobPayload(qint64 id) const;
  // Every job queued so far, oldest first.
  QList<PosDoublePrintJob> printJobs() const;
  // The next `times` claims that find a job answer as scripted.
  void scriptClaims(PosDoubleClaimScript script, int times = 1);
  // A deferred job is offered again this long after its deferral (30 s unless set), or at a
  // fixed time when one is set; "next_attempt_at" says when.
  void setPrintJobDeferral(qint64 seconds);
  void setPrintJobNextAttemptAt(std::optional<QDateTime> at);

  // --- Printer configuration of a restaurant
  // The answer of GET /v2/pos/restaurants/{id}/printers for that restaurant, sent as given
  // (a JSON text). A restaurant without one answers with one active network printer and no
  // routes.
  void setPrinterConfiguration(qint64 restaurantId, const QByteArray& answerJson);
  // --- Printer bindings. A restaurant's printers ("items", a JSON array text; each may name
  // the terminal it prints for in "owner_terminal_id") and its "binding_issues" (printers
  // still bound to another terminal). Unset, one network printer 901 of this terminal and no
  // issue. Saving bindings and taking a printer over need "restaurant.settings.update".
  void setPrinters(qint64 restaurantId, const QByteArray& itemsJson);
  void setPrinterBindingIssues(qint64 restaurantId, const QByteArray& issuesJson);
  QByteArray printersJson(qint64 restaurantId) const;
  QByteArray printerBindingIssuesJson(qint64 restaurantId) const;
  // Spoils the next bindings save's answer.
  void scriptPrinterBindingFault(PosDoubleBindingFault fault);
  void setStaffPermission(const QString& staffNo, const QString& code, bool granted);
  // --- End of printer bindings

  // --- Benefits
  // The answer of GET /v2/pos/terminals/discount-policy, sent as given (a JSON text); "null"
  // answers 404 (no policy). Unset, the signed-in staff member's default policy.
  void setDiscountPolicy(const QByteArray& answerJson);
  // A replacement's final receipt (`kind` "local", "cloud"); unset, built from the upload, the
  // F3 stored here. "refund": a refund's, answered with its delivery's confirmation (422
  // without); unset, built from the upload, the sale's ingestion receipt and the records stored
  // here; its reference kept for the archives. "ingested": the ingestion receipt of the
  // record `localOperationId` (a cash sale's, whose route this build does not send), which a
  // replacement of that record quotes as its source; a set receipt's F3 names its upload here.
  void setReplacementReceipt(const QString& kind, const QString& localOperationId,
                             const QByteArray& receiptJson);
  // The original record `recordJson` stored here under `uploadNo` before, as its storage route
  // keeps it for the ingests that name that upload.
  void setStoredOriginal(const QByteArray& recordJson, const QString& uploadNo);
  // The restaurant a terminal belongs to (the offline sync batches it opens name it); unset,
  // kRestaurantId.
  void setTerminalRestaurant(qint64 terminalId, qint64 restaurantId);
  // Gifts and order discounts above this amount answer "APPROVAL_TOKEN_REQUIRED" until an
  // approved token comes; none unless set.
  void setBenefitApprovalAbove(std::optional<qint64> amountMinor);
  // An automatic promotion of this amount in every order preview; none unless set.
  void setAutomaticPromotion(std::optional<qint64> discountMinor);
  // The adjustments (gifts, discounts, reversals, promotion code and member changes) recorded
  // on an order, as a JSON array text.
  QByteArray orderAdjustmentsJson(qint64 orderId) const;
  // The promotion code every order preview applies, 10 % off the items.
  static constexpr const char* kPromotionCode = "SPRING10";
  // What a redeemed member coupon takes off an order.
  static constexpr qint64 kCouponDiscountMinor = 100;

  // --- The restaurant's menus, tables and orders
  // The sample restaurant: area 1 "Hall" with tables 1 to 6, area 2 "Terrace" with tables 11
  // to 13; table 3 seats a party with an unpaid order, table 4 one with a paid order that the
  // kitchen still prepares, table 12 an open session without orders. One menu for every area
  // and order type and a terrace bar menu for dine-in on the terrace, named in English,
  // Spanish and Chinese by the request's "lang_code".
  static constexpr qint64 kHallAreaId = 1;
  static constexpr qint64 kTerraceAreaId = 2;
  static constexpr qint64 kUnpaidTableId = 3;
  static constexpr qint64 kUnpaidSessionId = 7001;
  static constexpr qint64 kUnpaidPartyId = 7101;
  static constexpr qint64 kUnpaidOrderId = 9001;
  static constexpr qint64 kPaidTableId = 4;
  static constexpr qint64 kPaidSessionId = 7002;
  static constexpr qint64 kPaidPartyId = 7102;
  static constexpr qint64 kPaidOrderId = 9002;
  static constexpr qint64 kEmptySessionTableId = 12;
  static constexpr qint64 kEmptySessionId = 7003;

  // Replaces the menus by one generated menu of `itemCount` items in categories of 50 (a
  // third with spec groups, one in fifty a combo), with the same names in every language.
  void useGeneratedMenu(int itemCount);
  // A new version of every context: the next snapshots no longer match what was cached.
  void bumpCatalogVersion();
  qint64 catalogVersion() const;
  // The snapshots and menus that follow say `next_revalidate_at` `seconds` after their
  // `server_time`; without `withServerTime` they send no `server_time`.
  void setCatalogRevalidation(qint64 seconds, bool withServerTime = true);
  // Opens a session of `guestCount` guests with one party on a table; returns the session id.
  qint64 openTableSession(qint64 tableId, qint64 guestCount);
  // The first party of a session, 0 when there is none.
  qint64 firstTablePartyId(qint64 sessionId) const;
  bool tableSessionOpen(qint64 sessionId) const;
  void closeTableSession(qint64 sessionId);
  // The table is gone from the next tables answer.
  void removeTable(qint64 tableId);
  // Stores an order object as GET /v2/pos/orders/{id} answers it (a JSON text with an "id");
  // its table_session_id links it to a table session. Returns the id, 0 for a text that is not
  // such an object.
  qint64 seedOrder(const QByteArray& orderJson);
  // Orders page: the next `reads` answers of GET /v2/pos/orders/{id} carry no items, as
  // before the order's lines have synced.
  void scriptOrderDetailWithoutItems(qint64 orderId, int reads);
  // Orders page: a paid delivery order with an add-on batch awaiting its decision (id 9101)
  // and a paid pickup order ready to hand over (id 9102), for local runs and screenshots.
  void seedOrdersPageSamples();
  // What order confirmation prints answer as "jobs_queued" from now on (1 unless set); none
  // leaves it out of the answer.
  void setConfirmationPrintJobs(std::optional<int> jobs);
  // Every complete-and-close of the party is refused with this block reason; an empty reason
  // lifts it.
  void setTablePartyBlockReason(qint64 partyId, const QString& reason);

  // --- Shifts
  // Opens a shift of the terminal as the service would; returns its id.
  qint64 openShiftFor(qint64 terminalId, qint64 openingCashMinor);
  // The terminal's current shift as a JSON object text; empty when it has none.
  QByteArray currentShiftJson(qint64 terminalId) const;
  // Every cash drawer event the service holds, oldest first, as a JSON array text.
  QByteArray cashDrawerEventsJson() const;
  // The payment methods are 1 "cash", 2 "card", 3 "wallet_qr" and 4 "manual_bank_transfer". The
  // current shift's takings of method 1 or 2 for its X report and close (a JSON object of the
  // report's method keys: "transaction_count", "refund_count", "net_amount_minor" and the meal and
  // tip figures); a method without takings reports zeros. Kept until the shift closes.
  void setShiftMethodTakings(qint64 methodId, const QByteArray& takingsJson);
  // Every shift the service closed, oldest first, as a JSON array text.
  QByteArray closedShiftsJson() const;

  // --- Receipt settings (GET and PUT /v2/pos/restaurants/{id}/print-settings)
  // The staff numbers that may change the footer (the manager unless set), and the route
  // flags every restaurant answers until a save changes the refund route.
  void setReceiptSettingsEditors(const QStringList& staffNos);
  void setReceiptRoutes(bool customerReceipt, bool guestCheck, bool production, bool refund);
  // The language the demo restaurant's receipts and kitchen tickets are printed in, whatever
  // language each order was taken in: "en" (unless set), "es" or "zh..."; every dish, option
  // and label in it.
  void setReceiptLanguage(const QString& language);
  // --- End of receipt settings

  // --- Profile (GET /v2/pos/profile)
  // Replaces one top-level part of the profile answer ("terminal", "staff", "shift",
  // "x_report", "device_status", "optional_features", "channel_availability") by this JSON
  // text; an empty text leaves the part out. An unparsable text is sent as a JSON string.
  void setProfilePart(const QString& key, const QByteArray& json);
  void clearProfileParts();

  // Whether the service still honours a staff session (a logout revokes it).
  bool hasStaffSession(const QString& token) const;
  // Gives a terminal a new credential, as a re-pairing of the same terminal does; the old one
  // is refused from then on. Returns the new token, empty for an unknown terminal.
  QString renewTerminalToken(qint64 terminalId);

  // An account with access to two restaurants: activation asks for a choice.
  static const char kChainAccountEmail[];
  static const char kChainAccountPassword[];
  static constexpr qint64 kSecondRestaurantId = 2;

  // The client-config contracts; empty texts leave them out.
  void setRecoveryContracts(const QString& pairing, const QString& activation);

  // The one-time pairing code the double accepts (kPairingCode unless set); a code is used
  // up by the pairing it makes, and setting one makes it usable again.
  void setPairingCode(const QString& code);
  QString pairingCode() const;
  // A fresh code of the form "PAIR-" and six digits, from the secure random source.
  static QString randomPairingCode();

  // --- Checkout
  // Stores an order or a settlement bill exactly as given (a JSON object with an integer
  // "id"), replacing one under the same id; false for anything else.
  bool putOrder(const QByteArray& orderJson);
  bool putBill(const QByteArray& billJson);
  // The stored bill or order as compact JSON; empty for an unknown id.
  QByteArray billJson(qint64 billId) const;
  QByteArray orderJson(qint64 orderId) const;
  // Payment method ids of the seeded methods: cash (manual, tips), card (manual, no tips) and
  // a wallet paid online (tips; its payments stay pending with a QR code to show).
  static constexpr qint64 kCashMethodId = 1;
  static constexpr qint64 kCardMethodId = 2;
  static constexpr qint64 kWalletMethodId = 3;
  // A pending wallet payment paid by the customer: it succeeds and counts on its bill or
  // order. False for an unknown or settled payment.
  bool settlePendingPayment(qint64 paymentId);
  // The provider replaced a pending payment: the key now finds a new, succeeded payment of the
  // same money under another id. Returns the new id, 0 for an unknown or settled payment.
  qint64 replacePendingPayment(qint64 paymentId);
  // The next `times` payments are made, but answered in another currency than was collected.
  void scriptMismatchedReceipts(int times = 1);
  // The id of the last payment the service made, 0 before any.
  qint64 lastPaymentId() const;
  // The payments the service made for a bill (any status), however often it was asked.
  int paymentCountForBill(qint64 billId) const;
  // The next `reads` reads of a bill paid from now on answer it as it was before that payment.
  void scriptLaggingBillReads(int reads);
  // Split answers list their bills in this order: indexes into the family as made (the root,
  // which keeps the last group, then one child per other group); empty lists them as made.
  void scriptSplitListing(QList<int> order);

  // --- Realtime channel: the event log behind the replay pages and the web socket
  // Adds an event (a JSON object) to the log and, unless `send` is false, sends it to every
  // open socket. A numeric "event_id" is kept; without one the next id is set in it; one of
  // another type is kept as written under the next id. Returns the event's id in the log.
  qint64 pushRealtimeEvent(const QByteArray& eventJson, bool send = true);
  // Sends a text frame as it is to every open socket; nothing is logged.
  void sendRealtimeFrame(const QByteArray& text);
  // Closes every open socket without a closing handshake.
  void dropRealtimeSockets();
  // The next `count` upgrades are answered with `status` and not upgraded.
  void refuseRealtimeUpgrades(int count, int status = 503);
  int openRealtimeSockets() const;
  // Upgrades made since the double started.
  int realtimeSocketsOpened() const;
  // Forgets every event: ids start again at 1, as after a reset of the service's log.
  void resetRealtimeLog();
  // The event ids acknowledged, one entry per accepted acknowledgement.
  QList<qint64> realtimeAcks() const;
  // The manual transfer requests the double lists (a JSON array of objects).
  void setManualTransfers(const QByteArray& arrayJson);
  // --- Manual transfers. The summary is answered as this body when set (any text), else
  // enabled and visible with the requests awaiting review counted. Proofs of any request:
  // 601 a small PNG, 602 a body above 5 MiB, 603 an HTML page, 604 a PNG whose header claims
  // 50,000 by 50,000 pixels; any other id is unknown.
  void setManualTransferSummary(const QByteArray& body);
  // The requests as the service keeps them now (a JSON array text).
  QByteArray manualTransfersJson() const;
  // How many confirmations the service carried out for the request.
  int manualTransferConfirmations(qint64 requestId) const;
  static QByteArray manualTransferProofPng();
  // A staff member who may read payments and not take them, signed in from the start.
  static const char kViewerStaffNo[];
  static const char kViewerSessionToken[];
  // --- End of manual transfers
  // --- Refunds
  // Every payment refund the service made, oldest first, as a JSON array text.
  QByteArray refundsJson() const;
  // --- Bill adjustments
  // Adjustments above this amount need an approved token; none unless set.
  void setAdjustmentApprovalAbove(std::optional<qint64> amountMinor);
  // How many adjustments the service applied.
  int appliedAdjustmentCount() const;
  // The lookup of this key answers "requires_action" (its record needs review).
  void requireAdjustmentAction(const QString& idempotencyKey);
  // How many times the service stopped an unrecorded request under this key.
  int unrecordedAdjustmentStops(const QString& idempotencyKey) const;
  // A token a manager approved, as the approval routes hand it out.
  QString issueApprovedToken();
  // The same, for an approval asked for this type and target.
  QString issueApprovedToken(const QString& approvalType, const QString& targetType,
                             qint64 targetId);

  // --- Order submission. A create once `createdOrders` orders were created here is held back
  // with 409 "ORDER_CAPACITY_CONFIRMATION_REQUIRED" (`mode`, `can_override`, `retry_at`)
  // unless it carries a capacity_override_reason; none: no threshold.
  void setOrderCapacityThreshold(std::optional<int> createdOrders,
                                 const QString& mode = QStringLiteral("warn"),
                                 bool canOverride = true);
  // The next append (or coupon redemption) is refused with this answer, once per call.
  void scriptAppendRefusal(int status, const QString& code);
  void scriptCouponRefusal(int status, const QString& code, const QString& message);
  int createdOrderCount() const;
  // The menu item's availability as the service keeps it (`is_sold_out`, `sold_out_mode`).
  QByteArray menuItemAvailabilityJson(qint64 menuItemId) const;
  void setMenuItemSoldOut(qint64 menuItemId, const QString& mode);

  // --- Offline conflicts. Each conflict belongs to the terminal named by its "terminal_id"
  // (every terminal when it has none). The list holds the asking terminal's conflicts of the
  // asked "resolution_status", newest first for "-created_at", paged by "page" and
  // "page_size" (1 to 100) with "total"; its items leave out "operation" and the snapshots.
  // Every route needs "offline_sync.resolve" (else 403 "FORBIDDEN"). A resolution is taken
  // only while the conflict is "open"; "reject_operation" needs "approval_token", a manager's
  // approved token of type "offline_conflict_reject" for target "offline_conflict" and that
  // conflict's id. Unset, one open conflict 701 of this terminal.
  // Replaces the conflicts (a JSON array text of objects, kept in their key order).
  void setOfflineConflicts(const QByteArray& arrayJson);
  // `count` open conflicts of this terminal, ids from `firstId`, the first the newest.
  void seedOfflineConflicts(int count, qint64 firstId = 1);
  // The conflict as the service keeps it now; empty for an unknown id.
  QByteArray offlineConflictJson(qint64 id) const;
  // How many resolutions the service carried out for the conflict.
  int offlineConflictResolutions(qint64 id) const;
  // --- End of offline conflicts

  // --- Update files of the file host: GET /pos/latest.json and packages under /pos/
  // The manifest answer: `body` (any text) with `status`; an empty body is answered with no
  // content at all. Unset: 404.
  void setUpdateManifest(const QByteArray& body, int status = 200);
  // How a package answers.
  enum class PackageMode {
    ranges,               // "Range: bytes=N-" answered 206 with Content-Range, else 200
    ignoreRanges,         // always 200 with the whole file
    rangeNotSatisfiable,  // always 416
    oneByteTooMany,       // as `ranges`, with one byte more than the file holds
    endEarly,             // half of what it announces, then the connection is closed
    stallHalfway,         // half of what it announces, then nothing more
  };
  // GET `urlPath` (below "/pos/") answers with the file at `filePath`, read from disk while it
  // streams, never held in memory.
  void servePackage(const QString& urlPath, const QString& filePath,
                    PackageMode mode = PackageMode::ranges);
  // The Content-Range header a 206 answer of the package carries in place of its own (the
  // bytes still start where the request asked); an empty value sends none.
  void setPackageContentRange(const QString& urlPath, const QByteArray& value);
  // Body bytes written for the package so far.
  qint64 packageBytesSent(const QString& urlPath) const;
  // --- End of update files
  // --- Fiscal installations. The issuance status, installation and key reads confirm every
  // protocol the request offers (a valid business protocol brings the cash, refund, cloud
  // replacement and first adjustment confirmations; each other offer its own header; a recovery
  // read also the handover);
  // scriptAnswer bends any of that. The owner's registration of an installation by its scope (a
  // JSON object text of the eight scope keys), with its status ("active", "suspended" or
  // "retired") and the last record sequence the service holds; false for anything else. Calling
  // it again changes the registration. Until then GET .../android-fiscal-installations/{generation}
  // answers 404 "NOT_FOUND"; scriptFault scripts its denials, lost answers, 5xx and bad bodies.
  bool registerFiscalInstallation(const QByteArray& scopeJson, qint64 lastRecordSequence = 0,
                                  const QString& status = QStringLiteral("active"));
  // The owner's registration of the new installation of a change of issuer: as
  // registerFiscalInstallation, bound to the change by `issuerTransitionJson` (a JSON object text,
  // sent as the answer's "issuer_transition" to a request with the registration protocol header).
  bool registerFiscalIssuerTarget(const QByteArray& scopeJson,
                                  const QByteArray& issuerTransitionJson,
                                  qint64 lastRecordSequence = 0,
                                  const QString& status = QStringLiteral("active"));
  // A change of issuer the owner confirmed: the transition context document (a JSON object text,
  // its context digest taken), answered by GET .../fiscal-installations/{source installation
  // number}/issuer-transition; until then that read answers 404 "NOT_FOUND". False for a
  // document without a source installation number.
  bool confirmFiscalIssuerTransition(const QByteArray& contextJson);
  // How many offline authorizations the service issued (replays excluded).
  int fiscalAuthorizationsIssued() const;
  // How many trusted authorization keys the key list holds (1 by default; the first one signs
  // every grant), "fiscal-authorization-1" onwards. Any count is listed as set, so a test can
  // also hand the terminal an empty or too long list.
  void setFiscalAuthorizationKeyCount(int count);
  // The environment the listed keys serve: "test" unless a test of the production branch names
  // "production".
  void setFiscalAuthorizationKeyEnvironment(const QString& environment);
  // The business capabilities every grant issued from now on carries, before any negotiated
  // pricing purpose: "order.create" and "order.add_items" unless a test names others.
  void setFiscalBusinessCapabilities(const QStringList& capabilities);
  // The data of the signed menu every grant with a menu carries from now on (a JSON object text
  // of "currency" and "items"); false, nothing changed, for another text. Empty of items unless
  // a test names some.
  bool setFiscalSignedMenuData(const QByteArray& dataJson);
  // Every grant issued from now on names the installation's own number in its system identity
  // (as a printed invoice must), not "1".
  void nameInstallationInFiscalSystemIdentity();
  // Whether the service announces "offline-cloud-handover.v3" to a terminal that asks for it
  // (the issuance status) or recovers (the installation resource); true unless a test says.
  void setOfflineHandoverV3(bool announced);
  // --- End of fiscal installations
  // --- Closure and handover of an offline authorization (.../offline-fiscal-authorizations/
  // {authorization}/...). The service knows each authorization it issued here with its
  // installation, and any set below. "seal" seals it once at the head the body names and answers
  // the seal receipt (the same head again answers that receipt; another is 409
  // "OFFLINE_AUTHORIZATION_SEALED"); "return-inventory" of the sealed head answers the return
  // receipt of its allocations. Each handover stage answers {receipt_json, receipt_sha256}: a
  // receipt of the version the prepare asks (1 without one), a fresh handover number, the orders
  // set below and, from version 2, the checkpoint of the installation's latest release.
  // An authorization of `installationNo` that granted `allocationsJson` (a JSON array text of
  // {allocation_no, granted_quantity, consumed_quantity}); false for anything else.
  bool setFiscalClosureAuthority(const QString& authorizationNo, const QString& installationNo,
                                 const QByteArray& allocationsJson = "[]");
  // The orders (a JSON array text) the next handovers list; false for anything else.
  bool setFiscalHandoverOrders(const QByteArray& ordersJson);
  // The checkpoint (a JSON object text, or "null") the next handovers of version 2 and 3 of the
  // installation generation name, as if the service had released that handover; false for
  // anything else. Each release sets it again.
  bool setFiscalHandoverCheckpoint(const QString& installationGeneration,
                                   const QByteArray& checkpointJson);
  // The service's clock for the seal, return and handover receipts from now on: `at` (an invalid
  // one: the real time again). Each receipt's instant is still never before the one it follows.
  void setFiscalClosureClock(const QDateTime& at);
  // Whether the offline authorizations issued from now on are confirmed at the service's real
  // time, each valid for a day, as a running terminal meets them; false (the default): at the
  // fixed 2025-01-01 of the test grants, a minute on per renewal.
  void setFiscalAuthorizationsConfirmedNow(bool now);
  // The seal (or inventory return) receipt the service keeps; empty while it has none.
  QByteArray fiscalClosureReceiptJson(const QString& authorizationNo, bool returned) const;
  // Each authorization's one handover, by authorization: "<authorization> <handover> <status>",
  // the status of its latest receipt.
  QStringList fiscalHandovers() const;
  // --- End of closure and handover
  // --- Source claims on documents the service issued (.../fiscal-documents/{document}/
  // replacement-sources/...). One claim per document and server command key: "prepare" opens it
  // ("preparing", for 24 hours), "qualify" qualifies it with a signed part when the body names a
  // registered installation and the document was added here, and stops it otherwise; "abandon"
  // stops a claim that is not yet qualified; "lookup" reads it ("not_recorded" without one).
  // Another body under a key that holds a claim answers 409 "REPLACEMENT_SOURCE_REQUEST_DIFFERS".
  // Adds a document the service issued as a replacement request quotes it: a JSON object text of
  // {original_document, original_invoice, original_tax_summaries}; false for anything else.
  bool addCloudInvoiceOriginal(const QString& documentNo, const QByteArray& originalJson);
  // Moves the claim of `documentNo` under `serverCommandKey` on as the service may on its own,
  // which every later answer about it shows: "stopped" ends it and lets the claim go (no
  // claim_no, expires_at or signed part), "recovery_required" keeps the claim and withdraws its
  // signed part. False without that claim or for another state.
  bool setCloudSourceClaimState(const QString& documentNo, const QString& serverCommandKey,
                                const QString& state);
  // --- Fiscal documents the service issues itself (POST /v2/pos/fiscal-documents, staff session).
  // "prepare" of an "order" or "settlement_bill" answers its target: EUR, ES, "test", the totals
  // set here (else 1210 with 110 tax), and as "target_sha256" the SHA-256 of the target's other
  // seven members as canonical JSON. "issue" of a prepared target issues one document consistent
  // with the body (its totals, "subtotal_minor" the total less the tax, a ULID
  // "fiscal_document_no", a "document_number_text", for an invoice the recipient snapshots of the
  // customer fields) and keeps that outcome under the key; "lookup" answers the kept outcome, or
  // "not_recorded". An issue of an unprepared digest answers 409 "FISCAL_TARGET_NOT_PREPARED".
  void setCloudFiscalSourceTotals(const QString& sourceType, qint64 sourceId, qint64 totalMinor,
                                  qint64 taxMinor);
  // The next `times` issue or lookup answers carry this status ("processing", "failed",
  // "requires_action" or "abandoned") and no document. An issue answered "processing" still
  // issues and keeps its document for a later lookup; with any other status the issue keeps that
  // status and issues nothing.
  void scriptCloudFiscalStatus(const QString& status, int times = 1);
  // How many documents the service issued.
  int cloudFiscalDocumentsIssued() const;
  // --- Cash delivery archives (POST and GET .../fiscal-installations/{installation}/
  // cash-delivery-archives/{refund operation key}, staff session). The archive of a decision
  // answers the receipt of the registered installation's scope, the SHA-256 of the canonical
  // decoded "history_json" and the refund's receipt reference set below, and keeps the history
  // and observed elapsed time beside it; a second archive under another key is 409
  // "CASH_DELIVERY_ARCHIVE_EXISTS".
  // The receipt reference the service gave the ingest of the refund `refundOperationKey`.
  void setRefundReceiptReference(const QString& refundOperationKey, const QString& reference);
  // How many decisions the service holds archived.
  int cashDeliveryArchiveCount() const;
  // The archived {"history_json", "recovery_observed_elapsed_millis"} of one decision as a JSON
  // text; empty without one.
  QByteArray cashDeliveryArchiveRecord(const QString& installationNo,
                                       const QString& refundOperationKey) const;
  // The GET answers {"receipt", "history_json", "recovery_authorization"}: for a decision whose
  // last event carries a recovery, the authorization kept under its number (command_key,
  // request_json, request_fingerprint, authorization_no, envelope, trusted_keys) with the
  // "observed_elapsed_millis" sent with the archive; null otherwise. Each grant the double signs
  // is kept so: the request rebuilt from the body the terminal sent and the registered scope,
  // under the Idempotency-Key it came with, and the keys it was signed with. Keeps one for a
  // grant a test recorded directly, by its "authorization_no", in its place.
  void storeCashRecoveryAuthorization(const QByteArray& authorization);
  // How long a recovery grant the service signs is valid after its confirmation (an hour).
  void setCashRecoveryValidityMillis(qint64 millis);
  // Recovery authorizations confirmed at the double's own clock rather than the fixed instant
  // of the unit tests: a running terminal hands cash over at the wall clock's time.
  void confirmCashRecoveryAtServiceTime(bool now);
  // What the GET of an archived decision answers now; empty without one.
  QByteArray cashDeliveryArchiveAnswer(const QString& installationNo,
                                       const QString& refundOperationKey) const;
  // From now on the GET of that archived decision answers `answer` instead.
  void scriptCashDeliveryArchiveAnswer(const QString& installationNo,
                                       const QString& refundOperationKey, const QByteArray& answer);

  // --- Demo restaurant (local runs)
  // Replaces the sample restaurant by the demo one: five categories of 31 items (sizes, spice
  // and doneness to choose, a lunch combo, the seafood paella sold out), eight tables in the
  // hall and four on the terrace, all free, and a kitchen and a receipt printer on these
  // 127.0.0.1 ports. From then on the service makes its own print jobs: a kitchen ticket for
  // each submitted order and each batch of added items, a receipt once an order or a bill is
  // fully paid and a refund receipt once a refund is paid out, each announced with a
  // "print.task.created" event.
  void useDemoRestaurant(quint16 kitchenPort, quint16 receiptPort);
  static constexpr qint64 kDemoKitchenPrinterId = 51;
  static constexpr qint64 kDemoReceiptPrinterId = 52;
  // The demo restaurant's customer receipts routed to its receipt printer (route 1), as the
  // printer answer lists them; without it the answer lists no route.
  void routeDemoReceipts();
  // --- End of demo restaurant

  struct State;

 private:
  void handle(const PosDoubleRequest& request, QTcpSocket* socket);
  // An upgrade to the realtime web socket: true to upgrade, else the refusal to answer.
  bool admitRealtimeUpgrade(const PosDoubleRequest& request, int* status, QByteArray* body);
  void adoptRealtimeSocket(QWebSocket* socket);

  class Server;
  std::unique_ptr<Server> server_;
  std::unique_ptr<State> state_;
  class Idempotency;
  std::unique_ptr<Idempotency> idempotency_;
  std::unique_ptr<PosDoubleTlsIdentity> tlsIdentity_;
  QList<std::function<void()>> held_;
  QString address_ = QStringLiteral("127.0.0.1");
  quint16 port_ = 0;
  qint64 lastHandleNanos_ = 0;
  QList<PosDoubleRequest> requests_;
  QHash<QString, int> acted_;
  struct AnswerDelay {
    QByteArray method;
    QRegularExpression path;
    int milliseconds = 0;
  };
  QList<AnswerDelay> delays_;
  int delayed_ = 0;
  int peakDelayed_ = 0;
  struct ScriptedFault {
    QByteArray method;
    QString path;
    PosDoubleFault fault;
    std::optional<QRegularExpression> pattern;  // in place of `path`
  };
  QList<ScriptedFault> faults_;
  struct Package {
    QString filePath;
    PackageMode mode = PackageMode::ranges;
    std::optional<QByteArray> contentRange;
    std::shared_ptr<qint64> sent = std::make_shared<qint64>(0);
  };
  QHash<QString, Package> packages_;
  void streamPackage(const PosDoubleRequest& request, const Package& package, QTcpSocket* socket);
  struct AnswerScript {
    QByteArray method;
    QRegularExpression path;
    PosDoubleAnswerScript script;
  };
  QList<AnswerScript> answerScripts_;
  bool tls_ = false;
};

// A loopback listener whose accept queue is full and never drained: a new
// connection to it stays in the handshake, which is how a connect time-out
// is met without sending anything off this machine.
class PosStalledConnectListener {
 public:
  PosStalledConnectListener();
  ~PosStalledConnectListener();
  // True once the queue is full (probed with a connect that must stall).
  bool start();
  quint16 port() const;
  QString baseUrl() const;

 private:
  std::unique_ptr<QTcpServer> server_;
  QList<QTcpSocket*> fillers_;
};

}  // namespace pos
