// What the double's route files share: the answer, the request context, the state of the
// restaurant and the route table. Only the double's own sources include this.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/format/pos_json.h"
#include "tools/service_double/pos_service_double.h"

class QHostAddress;
class QObject;
class QTcpServer;
class QWebSocket;

namespace pos {

using nlohmann::ordered_json;

struct Answer {
  Answer(int status = 200, QByteArray contentType = "application/json", QByteArray body = {},
         QByteArray location = {})
      : status(status),
        contentType(std::move(contentType)),
        body(std::move(body)),
        location(std::move(location)) {}
  int status;
  QByteArray contentType;
  QByteArray body;
  QByteArray location;
  // Further response headers, written in this order (a name may repeat).
  QList<QPair<QByteArray, QByteArray>> headers;

  Answer& withHeader(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value)});
    return *this;
  }
};

// The double's TLS identity: its authority and the leaf for 127.0.0.1 with its key.
struct PosDoubleTlsIdentity {
  QSslCertificate authority;
  QSslCertificate certificate;
  QSslKey key;
};
PosDoubleTlsIdentity makePosDoubleTlsIdentity();
// A QSslServer listening with the leaf; null when it cannot listen.
QTcpServer* listenPosDoubleTls(const PosDoubleTlsIdentity& identity, const QHostAddress& address,
                               quint16 port, QObject* parent);

inline Answer json(int status, const ordered_json& value) {
  return Answer{status, "application/json", QByteArray::fromStdString(posCompactJson(value))};
}
inline Answer ok(const ordered_json& value) { return json(200, value); }
inline Answer error(int status, const char* code, const char* message) {
  return json(status, ordered_json{{"code", code}, {"message", message}});
}

inline std::string s(const QString& text) { return text.toStdString(); }
inline QString q(const ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
inline qint64 n(const ordered_json& value, qint64 fallback = 0) {
  return value.is_number_integer() ? value.get<qint64>() : fallback;
}
inline const ordered_json& member(const ordered_json& object, const char* name) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  auto it = object.find(name);
  return it == object.end() ? null : *it;
}

// The restaurant's payment methods, as checkout and the shift close know them.
struct PosDoublePaymentMethod {
  qint64 id;
  const char* code;
  const char* name;
};
// A few members: "Ana García" (801) with a coupon in each status, eligibility and date shape,
// one with a long number and no coupon (802), one known only by phone (803).
ordered_json posDoubleMembers();
// The member an order carries once `membershipId` is attached to it by staff: the member's
// number, name, tier and points as the restaurant knows them.
ordered_json posDoubleOrderMember(const PosServiceDouble::State& state, qint64 membershipId);
// The discount policy of a staff member at a terminal's restaurant as the service answers it
// unless a test set one: a manager's limits are wider in the demo restaurant.
ordered_json posDoubleDiscountPolicy(const PosServiceDouble::State& state, qint64 terminalId,
                                     const QString& staffNo);

inline const std::vector<PosDoublePaymentMethod>& posDoublePaymentMethods() {
  static const std::vector<PosDoublePaymentMethod> kMethods = {
      {1, "cash", "Cash"},
      {2, "card", "Card"},
      {3, "wallet_qr", "Wallet"},
      {4, "manual_bank_transfer", "Bank transfer"}};
  return kMethods;
}
// The sample restaurant's tables, sessions, orders and menus (orders area).
void seedSampleRestaurant(PosServiceDouble::State& state);
// An open offline conflict of a terminal with every field the service sends: a price change
// of an offline order, its operation and both snapshots; the higher the id, the older.
ordered_json posDoubleOfflineConflict(qint64 id, qint64 terminalId);

struct PosServiceDouble::State {
  struct Staff {
    QString staffNo, pin, email, password, displayName;
    QStringList permissions;
    bool manager = false;
  };
  struct Remembered {
    QByteArray fingerprint;  // method, path and body
    Answer answer;
  };

  QString pairingContract = QStringLiteral("pos_terminal_pairing_recovery_v1");
  QString activationContract = QStringLiteral("pos_terminal_activation_recovery_v1");
  QString pairingCode = QString::fromLatin1(kPairingCode);
  bool pairingCodeUsed = false;
  std::map<qint64, QString> terminals{{kTerminalId, QString::fromLatin1(kTerminalToken)}};
  std::map<qint64, qint64> terminalRestaurant;  // absent: kRestaurantId
  std::map<qint64, std::string> terminalNames;  // absent: "Counter <id>"
  QHash<QString, qint64> pairedByCodeHash;      // code hash -> terminal
  QList<Staff> staff;
  QHash<QString, QString> sessions;  // staff session token -> staff number
  QHash<QString, Remembered> keys;
  // --- Orders, tables and menus (the sample restaurant: seedSampleRestaurant)
  // The tables without their sessions: id, name, table_code, area_id, area_name, capacity.
  ordered_json tables = ordered_json::array();
  // The menus as answered, except that every name is an object of its "en", "es" and "zh"
  // texts and a menu may be limited to "area_ids" and "order_types".
  ordered_json menus = ordered_json::array();
  // By id: table_id, guest_count, opened_at, status ("open" or "closed") and parties (id,
  // status, and a scripted block_reason).
  std::map<qint64, ordered_json> tableSessions;
  qint64 catalogVersion = 1;
  qint64 catalogRevalidateSeconds = 20;
  bool catalogServerTime = true;

  std::map<qint64, ordered_json> orders;
  // By order id: the language its lines are named in ("en", "es" or "zh"); absent: "en".
  std::map<qint64, const char*> orderNamesKeys;
  std::map<qint64, ordered_json> bills;
  std::map<qint64, ordered_json> payments;
  std::map<qint64, ordered_json> refunds;
  qint64 nextId = 100;
  QSet<QString> realtimeTokens;
  ordered_json transfers = ordered_json::array();
  ordered_json conflicts = ordered_json::array();
  std::optional<Answer> updateManifest;       // the file host's manifest answer
  std::map<qint64, int> conflictResolutions;  // conflict -> resolutions carried out
  QHash<qint64, QString> approvals;           // approval token id -> state
  struct PrintJob {
    PosDoublePrintJob job;
    ordered_json payload;
    QDateTime claimableFrom;  // a deferred job waits until its next attempt
  };
  // --- Checkout: the payments the service recorded, by idempotency key and source.
  struct CollectedPayment {
    std::string key;
    qint64 billId = 0;
    qint64 orderId = 0;
    qint64 payerId = 0;
    qint64 paymentId = 0;
  };
  std::vector<CollectedPayment> collected;
  int mismatchedReceipts = 0;  // payments still to be answered in another currency
  ordered_json paymentMethods =
      ordered_json::array({{{"id", 1},
                            {"method_code", "cash"},
                            {"display_name", "Cash"},
                            {"provider", "manual"},
                            {"is_online", false},
                            {"tipping", {{"available", true}, {"money_contract", "tips_v1"}}}},
                           {{"id", 2},
                            {"method_code", "card"},
                            {"display_name", "Card"},
                            {"provider", "manual"},
                            {"is_online", false},
                            {"tipping", {{"available", false}}}},
                           {{"id", 3},
                            {"method_code", "wallet_qr"},
                            {"display_name", "Wallet"},
                            {"provider", "quorvanepay"},
                            {"is_online", true},
                            {"tipping", {{"available", true}, {"money_contract", "tips_v1"}}}},
                           {{"id", 4},
                            {"method_code", "manual_bank_transfer"},
                            {"display_name", "Bank transfer"},
                            {"provider", "manual"},
                            {"is_online", false},
                            {"tipping", {{"available", false}}}}});
  std::map<qint64, PrintJob> printJobs;
  std::map<qint64, QByteArray> printerConfigurations;  // restaurant -> answer
  // --- Printer bindings: per restaurant, the printers as stored and the binding issues.
  std::map<qint64, ordered_json> printers;
  std::map<qint64, ordered_json> bindingIssues;
  PosDoubleBindingFault bindingFault = PosDoubleBindingFault::none;
  qint64 nextPrinterId = 950;
  // --- End of printer bindings
  // --- Settlement screens: guest checks queued per bill (a repeat queues nothing) and the
  // checkout sessions granted per payment transaction.
  std::map<qint64, int> guestCheckPrints;
  std::map<qint64, int> checkoutSessions;
  QString checkoutPageUrl = QStringLiteral("https://checkout.quorvane.com/payment-checkout");
  int checkoutSessionMinutes = 15;
  // --- End of settlement screens
  // --- Benefits: the discount policy answered as set; unset, the signed-in staff member's
  // default for the terminal's restaurant; null, a 404 (no policy).
  std::optional<ordered_json> discountPolicy;
  QHash<qint64, QString> approvalRequesters;  // approval token id -> staff number
  // What each approval was asked for.
  struct ApprovalTarget {
    QString approvalType;
    QString targetType;
    qint64 targetId = 0;
  };
  QHash<qint64, ApprovalTarget> approvalTargets;    // approval token id -> its request
  std::optional<qint64> benefitApprovalAboveMinor;  // none: gifts and discounts need no token
  std::optional<qint64> automaticPromotionMinor;    // none: previews list no automatic promotion
  // Gifts and discounts beyond the staff member's discount policy ask for a manager, as the
  // service does (the demo restaurant); off, only benefitApprovalAboveMinor asks.
  bool policyApprovals = false;
  // --- End of benefits
  // --- Members: the restaurant's members, each with its coupons (answered with the
  // membership, left out of the search); none: posDoubleMembers().
  std::optional<ordered_json> members;
  // --- End of members

  // --- Printing: scripted claim answers and the deferral the service gives.
  QList<PosDoubleClaimScript> claimScripts;
  ordered_json lastClaimAnswer;  // null before the first claim that found a job
  qint64 deferralSeconds = 30;
  std::optional<QDateTime> nextAttemptAt;

  // --- Bill adjustments: what the service recorded under each key, and the keys it fenced.
  struct RecordedAdjustment {
    qint64 restaurantId = 0;
    qint64 terminalId = 0;
    qint64 shiftId = 0;
    qint64 billId = 0;
    std::string fingerprint;
    ordered_json adjustment;
  };
  std::map<std::string, RecordedAdjustment> adjustmentsByKey;
  std::map<std::string, qint64> abandonedAdjustmentKeys;  // key -> bill
  std::optional<qint64> adjustmentApprovalAboveMinor;     // none: never asks for approval
  int adjustmentsApplied = 0;
  // Damaged-record repair: keys whose lookup needs review, and the unrecorded stops made.
  std::set<std::string> adjustmentKeysRequiringAction;
  std::map<std::string, int> unrecordedStopsByKey;
  // --- End of bill adjustments
  // --- Bill family splits: each split root as it was before its split (its items and
  // adjustments are merged back from it), and the order the next split answers list their
  // bills in (indexes into the family as made, root first; empty: as made).
  std::map<qint64, ordered_json> splitRoots;
  std::vector<int> splitListing;
  // --- End of bill family splits

  // --- Shifts: each terminal's current shift (absent once closed) and every cash drawer event
  std::map<qint64, ordered_json> shifts;  // terminal -> shift
  ordered_json closedShifts = ordered_json::array();
  ordered_json cashDrawerEvents = ordered_json::array();
  std::map<qint64, ordered_json> shiftMethodTakings;  // payment method -> takings
  // What the payments collected in each shift took: shift -> payment method -> takings, in
  // the X report's names; added to any takings set above.
  std::map<qint64, std::map<qint64, ordered_json>> collectedTakings;
  // --- End of shifts
  // --- Realtime: the event log, the open sockets and the acknowledgements
  struct Realtime {
    std::map<qint64, ordered_json> log;  // by event id
    QList<QWebSocket*> sockets;
    int opened = 0;
    int refusals = 0;
    int refusalStatus = 503;
    QList<qint64> acks;
  } realtime;

  // --- Refunds: each refund's key, kept for the lookup by key, payment and action.
  struct RefundCommandRecord {
    qint64 refundId = 0;
    qint64 paymentId = 0;
    std::string action;  // "create" or "complete"
  };
  std::map<std::string, RefundCommandRecord> refundCommands;
  std::vector<qint64> refundOrder;  // refund ids, oldest first
  // --- End of refunds

  // --- Order submission: the capacity threshold, scripted refusals of appends and coupon
  // redemptions, the redemptions made, and menu availability by menu item.
  struct OrderCapacity {
    std::optional<int> threshold;  // created orders; none: never held back
    std::string mode = "warn";
    bool canOverride = true;
  } orderCapacity;
  int ordersCreated = 0;
  QList<Answer> appendRefusals;
  QList<Answer> couponRefusals;
  std::map<qint64, qint64> couponRedemptions;  // coupon -> order
  std::map<qint64, ordered_json> menuAvailability;
  // --- End of order submission

  // --- Orders page: how many more reads of an order's detail answer it without items.
  std::map<qint64, int> detailReadsWithoutItems;
  // --- End of orders page
  // --- Open-order actions: what the next order confirmation prints answer as "jobs_queued"
  // (none: left out).
  std::optional<int> confirmationPrintJobs = 1;
  // --- End of open-order actions
  // --- Demo restaurant: the printers of the service's own print jobs; 0: it makes none.
  struct ServiceTickets {
    qint64 kitchenPrinterId = 0;
    qint64 receiptPrinterId = 0;
  } serviceTickets;
  // Each order's customer receipts as first queued (print job ids); a reprint copies them.
  std::map<qint64, std::vector<qint64>> orderReceipts;
  // The demo's fiscal rules ask for no invoice recipient, so a cashier can pay without one.
  bool fiscalRecipients = true;
  // --- End of demo restaurant

  // --- Receipt settings: each restaurant's footer and route flags, and who may change them.
  struct ReceiptSettings {
    bool footerEnabled = false;
    QString footerText;
    bool customerReceiptRoute = true;
    bool guestCheckRoute = true;
    bool productionRoute = true;
    bool refundReceiptRoute = false;
    // The language the service prints its receipts and kitchen tickets in: "en", "es", "zh".
    std::string language = "en";
  };
  std::map<qint64, ReceiptSettings> receiptSettings;
  ReceiptSettings receiptDefaults;
  QStringList receiptEditors = {QString::fromLatin1(kManagerStaffNo)};
  // --- End of receipt settings
  // --- Manual transfers: the summary body when set, confirmations carried out per request.
  std::optional<QByteArray> transferSummaryBody;
  std::map<qint64, int> transferConfirmations;
  // --- End of manual transfers
  // --- Split collection: bill reads still to answer the bill as it was before its latest
  // payment (a lagging read side), and those earlier copies by bill id.
  int laggingBillReads = 0;
  std::map<qint64, ordered_json> billsBeforePayment;
  // --- End of split collection

  // --- Fiscal installations: by installation generation, the registered scope (its eight keys
  // as stored) and how far its record chain reached; the offline authorizations issued.
  struct FiscalInstallation {
    ordered_json scope;
    qint64 lastRecordSequence = 0;
    std::string status = "active";  // as the owner left the registration
    std::string lastGrantEnvelope;  // the latest offline grant issued for it; empty for none
    // Registered as the target of a change of issuer: the four-key binding it answers with.
    ordered_json issuerTransition;
  };
  std::map<std::string, FiscalInstallation> fiscalInstallations;
  // The changes of issuer the owner confirmed, by the source installation's number.
  std::map<std::string, ordered_json> fiscalIssuerTransitions;
  int fiscalAuthorizationsIssued = 0;
  int fiscalAuthorizationKeyCount = 1;  // the trusted keys listed; the first signs
  std::string fiscalAuthorizationKeyEnvironment = "test";
  ordered_json fiscalBusinessCapabilities =
      ordered_json::array({"order.add_items", "order.create"});
  bool fiscalSystemIdentityNamesInstallation = false;
  ordered_json fiscalSignedMenuData = {{"currency", "EUR"}, {"items", ordered_json::array()}};
  bool offlineHandoverV3 = true;  // the third cloud handover protocol is announced
  // --- End of fiscal installations

  // --- Profile: parts set by tests replace the seeded ones; a discarded value removes one.
  std::map<std::string, ordered_json> profileParts;

  // --- Fiscal closure, sync upload, replacement, cash delivery and documents
  struct FiscalUploads {
    // An offline authorization the service knows: its installation, the stock it granted
    // ({allocation_no, granted_quantity, consumed_quantity}, by allocation number) and the
    // receipts of its seal and inventory return (null until made).
    struct Closure {
      std::string installationNo;
      ordered_json allocations = ordered_json::array();
      ordered_json sealReceipt;
      ordered_json returnReceipt;
    };
    std::map<std::string, Closure> closures;  // by authorization number
    // The service's clock for the closure and handover receipts; invalid: the real time.
    QDateTime closureClock;
    bool authorizationsConfirmedNow = false;
    // Handover number -> its authorization, its latest receipt and that receipt's digest; by
    // authorization number its one handover.
    std::map<std::string, ordered_json> handovers;
    std::map<std::string, std::string> authorizationHandovers;
    // The orders the next handovers list, and by installation generation the checkpoint of the
    // latest released handover.
    ordered_json handoverOrders = ordered_json::array();
    std::map<std::string, ordered_json> releasedCheckpoints;
    // Batch id -> the batch answer, with the local operation ids uploaded into it.
    std::map<qint64, ordered_json> batches;
    std::map<qint64, std::set<std::string>> batchOperations;
    // "<kind>:<local operation id>" of every ingest carried out (kind "refund", "local",
    // "cloud").
    std::set<std::string> ingested;
    // Local operation id -> the operation as uploaded last.
    std::map<std::string, ordered_json> uploadedOperations;
    // "<kind>:<local operation id>" -> the final receipt its ingest answers and its lookup
    // returns; a test sets one ahead to answer the receipt its local facts call for.
    std::map<std::string, ordered_json> replacementReceipts;
    // Operation key of an original record stored here -> its upload number, and the record as
    // stored ({"upload_no", "record"}).
    std::map<std::string, std::string> storedOriginals;
    std::map<std::string, ordered_json> storedRecords;
    // Operation key of an original record -> the ingestion receipt the service gave it: one it
    // made for a replacement's F3, or one a test set for a record whose route this build does
    // not send (a cash sale's); a replacement of that record quotes it as its source.
    std::map<std::string, ordered_json> ingestedOriginals;
    // "<original document number> <server command key>" -> the source claim of that request;
    // a claim answered "stopped" without a claim number was abandoned before it was prepared.
    struct SourceClaim {
      std::string state;  // "preparing", "qualified", "recovery_required" or "stopped"
      std::string requestFingerprint;
      std::string staffNo;
      std::string claimNo;  // empty: none
      qint64 expiresAtMillis = 0;
      ordered_json signedPart;  // envelope, portable_request, source_context once qualified
    };
    std::map<std::string, SourceClaim> sourceClaims;
    // Original document number -> the documents the service issued that a replacement may be
    // qualified on ({original_document, original_invoice, original_tax_summaries}).
    std::map<std::string, ordered_json> cloudOriginals;
    // "<installation>/<archive key>" -> the archive receipt, and beside it what the restore
    // answers with it: {"history_json", "recovery_observed_elapsed_millis"} as archived.
    std::map<std::string, ordered_json> archives;
    std::map<std::string, ordered_json> archiveRecords;
    // Scripted restore answers by the same slot; authorizations by their number.
    std::map<std::string, ordered_json> archiveAnswers;
    std::map<std::string, ordered_json> recoveryAuthorizations;
    // How long the recovery grants the service signs are valid.
    qint64 recoveryValidityMillis = 3600000;
    bool recoveryAtServiceTime = false;
    // Refund operation key -> the receipt reference the service gave the refund's ingest.
    std::map<std::string, std::string> refundReceiptReferences;
    // Prepared target digest -> the prepared target; issue key -> the outcome kept for its
    // lookups.
    std::map<std::string, ordered_json> preparedTargets;
    std::map<std::string, ordered_json> documents;
    // Issue key -> the issue's body without its command, which every lookup under the key
    // repeats; "<source type>:<source id>" -> the key its document was issued under.
    std::map<std::string, ordered_json> documentBodies;
    std::map<std::string, std::string> documentedSources;
    // "<source type>:<source id>" -> total and tax of the source as the service prepares it.
    std::map<std::string, std::pair<qint64, qint64>> cloudSourceTotals;
    std::vector<std::string> cloudScriptedStatuses;  // the next issue or lookup answers first
    int cloudDocumentsIssued = 0;
  } fiscal;
  // --- End of fiscal closure, sync upload, replacement, cash delivery and documents

  State() {
    staff.append({QString::fromLatin1(kStaffNo),
                  QString::fromLatin1(kStaffPin),
                  QString::fromLatin1(kStaffEmail),
                  QString::fromLatin1(kStaffPassword),
                  QStringLiteral("Ana Cashier"),
                  {QStringLiteral("order.create"), QStringLiteral("payment.create"),
                   QStringLiteral("payment.read"), QStringLiteral("shift.manage"),
                   QStringLiteral("payment.refund"), QStringLiteral("cashier.shift.read"),
                   QStringLiteral("cashier.shift.open"), QStringLiteral("cashier.shift.close"),
                   QStringLiteral("cash_drawer.update")},
                  false});
    staff.append({QString::fromLatin1(kManagerStaffNo),
                  QString::fromLatin1(kManagerPin),
                  QStringLiteral("marc@example.test"),
                  QStringLiteral("manager-pass"),
                  QStringLiteral("Marc Manager"),
                  {QStringLiteral("order.create"), QStringLiteral("payment.create"),
                   QStringLiteral("payment.read"), QStringLiteral("shift.manage"),
                   QStringLiteral("discount.approve"), QStringLiteral("payment.refund"),
                   QStringLiteral("cashier.shift.read"), QStringLiteral("cashier.shift.open"),
                   QStringLiteral("cashier.shift.close"), QStringLiteral("cash_drawer.update"),
                   QStringLiteral("restaurant.settings.update")},
                  true});
    sessions.insert(QString::fromLatin1(kStaffSessionToken), QString::fromLatin1(kStaffNo));
    sessions.insert(QString::fromLatin1(kManagerSessionToken),
                    QString::fromLatin1(kManagerStaffNo));
    staff.append({QString::fromLatin1(kViewerStaffNo),
                  QStringLiteral("246810"),
                  QStringLiteral("vera@example.test"),
                  QStringLiteral("viewer-pass"),
                  QStringLiteral("Vera Viewer"),
                  {QStringLiteral("order.create"), QStringLiteral("payment.read")},
                  false});
    sessions.insert(QString::fromLatin1(kViewerSessionToken), QString::fromLatin1(kViewerStaffNo));
    seedSampleRestaurant(*this);
    transfers.push_back({{"id", 501},
                         {"order_id", 41},
                         {"order_no", "A-0501"},
                         {"display_number", "501"},
                         {"table_name", "T5"},
                         {"status", "awaiting_transfer"},
                         {"order_payment_status", "unpaid"},
                         {"recorded_payment_id", 0},
                         {"amount_minor", 4200},
                         {"currency", "EUR"},
                         {"transfer_reference", "TR-501"},
                         {"bank_name", "Banco Uno"},
                         {"account_holder", "Quorvane Demo SL"},
                         {"iban", "ES9121000418450200051332"},
                         {"submitted_at", "2024-05-01T10:00:00Z"},
                         {"proofs", ordered_json::array({{{"id", 601}}})}});
    conflicts.push_back(posDoubleOfflineConflict(701, kTerminalId));
  }

  qint64 newId() { return ++nextId; }

  static std::string restaurantName(qint64 restaurantId) {
    return restaurantId == kSecondRestaurantId ? "Quorvane Harbour" : "Quorvane Demo";
  }

  ordered_json terminalJson(qint64 id) const {
    auto restaurant = terminalRestaurant.find(id);
    const qint64 restaurantId =
        restaurant == terminalRestaurant.end() ? kRestaurantId : restaurant->second;
    auto name = terminalNames.find(id);
    return {{"id", id},
            {"name", name == terminalNames.end() ? "Counter " + std::to_string(id) : name->second},
            {"restaurant_id", restaurantId},
            {"restaurant_name", restaurantName(restaurantId)},
            {"currency", "EUR"},
            {"timezone", "Europe/Madrid"},
            {"business_day_cutover_time", "04:00:00"},
            {"date_format_preference", "auto"},
            {"time_format_preference", "auto"},
            {"effective_date_format", "dd/MM/yyyy"},
            {"effective_time_format", "HH:mm"}};
  }

  ordered_json terminalAnswer(qint64 id) const {
    auto token = terminals.find(id);
    return {{"terminal_token", s(token == terminals.end() ? QString() : token->second)},
            {"terminal", terminalJson(id)}};
  }

  qint64 newTerminalId(qint64 restaurantId = kRestaurantId, const QString& name = QString()) {
    const qint64 id = newId();
    terminals[id] = QStringLiteral("terminal-token-%1").arg(id);
    terminalRestaurant[id] = restaurantId;
    if (!name.isEmpty()) terminalNames[id] = s(name);
    return id;
  }

  ordered_json newTerminal() { return terminalAnswer(newTerminalId()); }

  // The English name of a menu item, empty when no menu has it.
  std::string itemName(qint64 menuItemId) const {
    for (const auto& menu : menus)
      for (const auto& category : member(menu, "categories"))
        for (const auto& item : member(category, "items")) {
          if (member(item, "menu_item_id") != menuItemId) continue;
          const ordered_json& name = member(item, "name");
          const ordered_json& text = name.is_object() ? member(name, "en") : name;
          return text.is_string() ? text.get<std::string>() : std::string();
        }
    return {};
  }

  // The menu entry of a menu item, or null.
  const ordered_json* menuEntry(qint64 menuItemId) const {
    for (const auto& menu : menus)
      for (const auto& category : member(menu, "categories"))
        for (const auto& item : member(category, "items"))
          if (member(item, "menu_item_id") == menuItemId) return &item;
    return nullptr;
  }

  // A posted line as the menu prices it: the item's own unit price, the options' deltas added
  // per unit, and the combo choices as parts of their own. One rule for every route that
  // prices a line: the order, its bill, the previews and the gifts.
  struct PricedPart {
    const ordered_json* group = nullptr;
    const ordered_json* option = nullptr;
    qint64 quantity = 0;  // per unit of the line
    qint64 deltaMinor = 0;
  };
  struct PricedLine {
    const ordered_json* entry = nullptr;  // null: no menu has the item
    qint64 quantity = 0;
    qint64 unitMinor = 0;                          // without options
    qint64 optionsMinor = 0;                       // the options' deltas, per unit
    ordered_json options = ordered_json::array();  // as the order keeps them
    std::vector<PricedPart> parts;
    // What the line itself costs, without its parts.
    qint64 ownTotalMinor() const { return (unitMinor + optionsMinor) * quantity; }
    qint64 partTotalMinor(const PricedPart& part) const {
      return part.deltaMinor * part.quantity * quantity;
    }
    qint64 subtotalMinor() const {
      qint64 total = ownTotalMinor();
      for (const PricedPart& part : parts) total += partTotalMinor(part);
      return total;
    }
  };
  PricedLine priced(const ordered_json& posted) const;

  // What an item of an order comes to as the order priced it: its own total (from the menu
  // when the order keeps none, as a test's order may) and its active combo parts.
  qint64 orderItemAmount(const ordered_json& order, const ordered_json& item) const {
    const ordered_json& own = member(item, "total_minor");
    qint64 amount = own.is_number_integer() ? own.get<qint64>() : priced(item).subtotalMinor();
    for (const auto& part : member(order, "items"))
      if (member(part, "parent_order_item_id") == member(item, "id") &&
          member(part, "status") != "voided")
        amount += n(member(part, "total_minor"));
    return amount;
  }

  qint64 total(const ordered_json& items) const {
    qint64 sum = 0;
    if (!items.is_array()) return 0;
    for (const auto& item : items) sum += priced(item).subtotalMinor();
    return sum;
  }

  // Posted items as the order keeps them: each with an id of its own, at the top level.
  ordered_json withItemIds(const ordered_json& items) {
    ordered_json kept = ordered_json::array();
    if (!items.is_array()) return kept;
    for (const auto& item : items) {
      ordered_json entry{{"id", newId()}, {"parent_order_item_id", 0}};
      if (item.is_object())
        for (const auto& [key, value] : item.items()) entry[key] = value;
      kept.push_back(std::move(entry));
    }
    return kept;
  }
};

struct Ctx {
  const PosDoubleRequest& request;
  QStringList args;
  ordered_json body;
  PosServiceDouble::State& state;
  QString staffNo;
  qint64 terminalId = 0;
  qint64 arg(int i) const { return args.value(i).toLongLong(); }
};

// Whether the staff member holds the permission, and the refusal when they do not.
inline bool staffMay(const PosServiceDouble::State& state, const QString& staffNo,
                     const char* permission) {
  for (const auto& staff : state.staff)
    if (staff.staffNo == staffNo) return staff.permissions.contains(QLatin1String(permission));
  return false;
}
inline Answer staffForbidden() {
  return error(403, "PERMISSION_DENIED", "This staff member may not do that.");
}

enum class Auth { none, terminal, staff, realtimeToken };

struct Route {
  QByteArray method;
  QRegularExpression pattern;
  Auth auth;
  std::function<Answer(Ctx&)> handler;
  bool keyed = false;  // a request with an "Idempotency-Key" meets the idempotency rules
  // A keyed route's request that only reads (a lookup sharing its command's key): answered
  // afresh every time, never kept.
  std::function<bool(const PosDoubleRequest&)> readsOnly;
};

// The routes of every area, in the order they are matched.
struct RouteTable {
  QList<Route> routes;
  // Registers a route. A POST or PUT route registered here keeps the service's idempotency
  // rules with nothing more to write: a request carrying an "Idempotency-Key" is replayed or
  // refused by PosServiceDouble::Idempotency before the handler runs, and only a first
  // request reaches the handler. GET routes never are (a lookup by key reads its key itself).
  void add(const char* method, const char* pattern, Auth auth,
           std::function<Answer(Ctx&)> handler) {
    const QByteArray verb(method);
    routes.append({verb,
                   QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))),
                   auth, std::move(handler), verb == "POST" || verb == "PUT", nullptr});
  }
  // A POST that only reads what the service holds: its answer is never kept for a replay.
  void addRead(const char* method, const char* pattern, Auth auth,
               std::function<Answer(Ctx&)> handler) {
    add(method, pattern, auth, std::move(handler));
    routes.last().keyed = false;
  }
  // A keyed route whose requests `readsOnly` picks are reads as addRead's.
  void addWithReads(const char* method, const char* pattern, Auth auth,
                    std::function<bool(const PosDoubleRequest&)> readsOnly,
                    std::function<Answer(Ctx&)> handler) {
    add(method, pattern, auth, std::move(handler));
    routes.last().readsOnly = std::move(readsOnly);
  }
};

// A plain acknowledgement, with the first path number as "id".
inline Answer echo(Ctx& c) {
  ordered_json out{{"status", "ok"}};
  if (!c.args.isEmpty()) out["id"] = c.arg(0);
  return ok(out);
}

// Adds an event to the realtime log under the next id (unless it has one) and sends it to every
// open socket; returns its id, 0 for an event that is not an object.
qint64 logRealtimeEvent(PosServiceDouble::State& state, ordered_json event);
// The service's own print jobs (demo restaurant); nothing while its printers are unset. A
// kitchen ticket of the order's new lines; a receipt when the bill (or, without one, the
// order) is fully paid.
void queueServiceKitchenTicket(PosServiceDouble::State& state, const ordered_json& order,
                               const ordered_json& newItems);
void queueServiceReceipt(PosServiceDouble::State& state, const ordered_json* bill,
                         const ordered_json* order);
// The refund receipt of a refund that has been paid out.
void queueServiceRefundReceipt(PosServiceDouble::State& state, const ordered_json& refund,
                               const ordered_json& order);
// A copy of each customer receipt of the order, marked as a copy, announced like the first;
// returns how many were queued.
int queueServiceReceiptCopies(PosServiceDouble::State& state, qint64 orderId);

// A payment collected at `terminalId` counts in its open shift's takings of the method.
void recordShiftTakings(PosServiceDouble::State& state, qint64 terminalId, qint64 methodId,
                        qint64 mealMinor, qint64 tipMinor);
// A refund paid out at `terminalId` counts against its open shift's takings of the method.
void recordShiftRefund(PosServiceDouble::State& state, qint64 terminalId, qint64 methodId,
                       qint64 mealMinor, qint64 tipMinor);
// The live X report of the terminal's open shift; null when none is open.
ordered_json liveXReportOf(PosServiceDouble::State& state, qint64 terminalId);

// What an order asks for as it is priced: its active items (combo parts included) and its
// active price lines (charges, benefits, coupons and their reversals).
qint64 posDoublePricedTotal(const ordered_json& order);
// An order's prices changed: its open bills that nothing was paid or split on follow it.
void posDoubleRepriceOpenBills(PosServiceDouble::State& state, qint64 orderId);

// The VAT that the double's prices hold: they include 10 %.
inline qint64 posDoubleIncludedVat(qint64 total) { return total - (total * 100 + 55) / 110; }

// One file per area registers its routes.
void addAuthRoutes(RouteTable& table);
void addOrderRoutes(RouteTable& table);
void addBillAdjustmentRoutes(RouteTable& table);
void addCheckoutRoutes(RouteTable& table);
void addShiftRoutes(RouteTable& table);
void addRefundRoutes(RouteTable& table);
void addPrintingRoutes(RouteTable& table);
void addRealtimeRoutes(RouteTable& table);
void addBenefitRoutes(RouteTable& table);
void addManualTransferRoutes(RouteTable& table);
void addOfflineConflictRoutes(RouteTable& table);
void addUpdateRoutes(RouteTable& table);
void addFiscalAuthorizationRoutes(RouteTable& table);
void addFiscalClosureRoutes(RouteTable& table);
void addFiscalSyncRoutes(RouteTable& table);
void addFiscalCashDeliveryRoutes(RouteTable& table);
void addFiscalDocumentRoutes(RouteTable& table);
void addFiscalReplacementSourceRoutes(RouteTable& table);

// The keys the double signs its grants with, for its own origin and its key environment: the
// first signs, the others stand beside it as a rotating service lists them.
ordered_json posDoubleSigningKeys(Ctx& c);
// A ULID-form identifier the double issues, unique by `serial`.
std::string posDoubleUlid(qint64 serial);
// 64 lower-case hexadecimal digits of the SHA-256 of the text.
std::string posDoubleSha256(const std::string& text);
// The service's clock for the fiscal receipts (the closure clock when a test set one) in the
// receipts' form, never behind `notBefore` (an instant the receipt names).
std::string posDoubleFiscalInstant(const PosServiceDouble::State& state,
                                   const ordered_json& notBefore = nullptr);

}  // namespace pos
