// The words the terminal and the service use to agree on the versions of the fiscal and
// original-business protocols: the tags, the request headers that offer them, the response
// headers that confirm them, the argument forms every fiscal endpoint checks, the rule by which a
// response header confirms a version, and the seven protocol questions the endpoint families ask.
#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// --- Business protocols (X-Quorvane-Offline-Business-Protocol)
inline constexpr QLatin1String kOriginalOrderFulfillmentV1("original_order_fulfillment_v1");
inline constexpr QLatin1String kOriginalOrderFulfillmentTipsV1(
    "original_order_fulfillment_tips_v1");
inline constexpr QLatin1String kOriginalOrderFulfillmentTipsRefundsV1(
    "original_order_fulfillment_tips_refunds_v1");
inline constexpr QLatin1String kOriginalOrderMutationsV1("original_order_mutations_v1");
inline constexpr QLatin1String kOriginalFiscalReplacementsV1("original_fiscal_replacements_v1");
inline constexpr QLatin1String kOriginalFiscalCancellationsV1("original_fiscal_cancellations_v1");

inline constexpr std::array<QLatin1String, 6> kFiscalBusinessProtocols{
    kOriginalOrderFulfillmentV1,
    kOriginalOrderFulfillmentTipsV1,
    kOriginalOrderFulfillmentTipsRefundsV1,
    kOriginalOrderMutationsV1,
    kOriginalFiscalReplacementsV1,
    kOriginalFiscalCancellationsV1};

// One of the six business protocols.
bool isFiscalBusinessProtocol(const QString& protocol);
// The two under which original records are synchronised: replacements and cancellations.
bool isFiscalSyncBusinessProtocol(const QString& protocol);
// Absent, or one of the two sync protocols; else PosFormatError "Unsupported original sync
// business protocol".
void validateOriginalSyncBusinessProtocol(const std::optional<QString>& protocol);

// --- Offline protocols of the cash acts, each confirmed by its own response header
inline constexpr QLatin1String kOfflineCashRefundV2("offline-original-cash-refund.v2");
inline constexpr QLatin1String kOfflineCashPrepaymentV1("offline-original-cash-prepayment.v1");
inline constexpr QLatin1String kOfflineCashPrepaymentRefundV1(
    "offline-original-cash-prepayment-refund.v1");
inline constexpr QLatin1String kOfflineCashFinalPrepaymentV1(
    "offline-original-cash-final-prepayment.v1");
inline constexpr QLatin1String kOfflinePrepaidConsumptionAdjustmentV2(
    "offline-original-prepaid-consumption-adjustment.v2");
inline constexpr QLatin1String kOfflinePrepaymentRoundingV1(
    "offline-original-prepayment-rounding.v1");

// Further version tags.
inline constexpr QLatin1String kOfflineCloudHandoverV3("offline-cloud-handover.v3");
inline constexpr QLatin1String kOfflineCloudFiscalReplacementV1(
    "offline-cloud-fiscal-replacement.v1");
inline constexpr QLatin1String kOfflineCashRefundV1("offline-original-cash-refund.v1");
inline constexpr QLatin1String kOfflinePrepaidConsumptionAdjustmentV1(
    "offline-original-prepaid-consumption-adjustment.v1");
inline constexpr QLatin1String kOriginalBusinessRecoveryV1("original-business-recovery.v1");
inline constexpr QLatin1String kOfflineCashierPricingV1("offline-original-cashier-pricing.v1");
inline constexpr QLatin1String kFiscalRegistrationTargetV1(
    "spain_android_issuer_registration_target_v1");

// --- Response headers that confirm a version (looked up without regard to case)
inline constexpr QLatin1String kCashRefundPairProtocolHeader(
    "x-quorvane-offline-cash-refund-pair-protocol");
inline constexpr QLatin1String kCashPrepaymentProtocolHeader(
    "x-quorvane-offline-cash-prepayment-protocol");
inline constexpr QLatin1String kCashPrepaymentRefundProtocolHeader(
    "x-quorvane-offline-cash-prepayment-refund-protocol");
inline constexpr QLatin1String kCashFinalPrepaymentProtocolHeader(
    "x-quorvane-offline-cash-final-prepayment-protocol");
inline constexpr QLatin1String kPrepaidConsumptionAdjustmentProtocolHeader(
    "x-quorvane-offline-prepaid-consumption-adjustment-protocol");
inline constexpr QLatin1String kPrepaymentRoundingProtocolHeader(
    "x-quorvane-offline-prepayment-rounding-protocol");
inline constexpr QLatin1String kHandoverProtocolHeader("x-quorvane-offline-handover-protocol");
inline constexpr QLatin1String kCloudFiscalReplacementProtocolHeader(
    "x-quorvane-offline-cloud-fiscal-replacement-protocol");
inline constexpr QLatin1String kCashRefundProtocolHeader("x-quorvane-offline-cash-refund-protocol");
inline constexpr QLatin1String kRecoveryProtocolHeader("X-Quorvane-Offline-Recovery-Protocol");
inline constexpr QLatin1String kCashierPricingProtocolHeader(
    "X-Quorvane-Offline-Cashier-Pricing-Protocol");
inline constexpr QLatin1String kFiscalRegistrationProtocolHeader(
    "X-Quorvane-Fiscal-Registration-Protocol");

// The offline protocol header map, in the order the service documents it.
struct FiscalOfflineProtocolHeader {
  QLatin1String tag;
  QLatin1String header;
};
inline constexpr std::array<FiscalOfflineProtocolHeader, 6> kFiscalOfflineProtocolHeaders{{
    {kOfflineCashRefundV2, kCashRefundPairProtocolHeader},
    {kOfflineCashPrepaymentV1, kCashPrepaymentProtocolHeader},
    {kOfflineCashPrepaymentRefundV1, kCashPrepaymentRefundProtocolHeader},
    {kOfflineCashFinalPrepaymentV1, kCashFinalPrepaymentProtocolHeader},
    {kOfflinePrepaidConsumptionAdjustmentV2, kPrepaidConsumptionAdjustmentProtocolHeader},
    {kOfflinePrepaymentRoundingV1, kPrepaymentRoundingProtocolHeader},
}};
// The confirming header of one of the six offline protocols; none for any other text.
std::optional<QLatin1String> fiscalOfflineProtocolHeader(const QString& tag);

// The two declarations every side knows, sorted by code units: the four cash tags, and all six.
inline constexpr std::array<QLatin1String, 4> kFiscalCurrentOfflineProtocols{
    kOfflineCashFinalPrepaymentV1, kOfflineCashPrepaymentRefundV1, kOfflineCashPrepaymentV1,
    kOfflineCashRefundV2};
inline constexpr std::array<QLatin1String, 6> kFiscalAllOfflineProtocols{
    kOfflineCashFinalPrepaymentV1,
    kOfflineCashPrepaymentRefundV1,
    kOfflineCashPrepaymentV1,
    kOfflineCashRefundV2,
    kOfflinePrepaidConsumptionAdjustmentV2,
    kOfflinePrepaymentRoundingV1};

// --- Request headers that offer a protocol (beside the identity headers)
inline constexpr char kBusinessProtocolRequestHeader[] = "X-Quorvane-Offline-Business-Protocol";
inline constexpr char kHandoverProtocolRequestHeader[] = "X-Quorvane-Offline-Handover-Protocol";
inline constexpr char kRecoveryProtocolRequestHeader[] = "X-Quorvane-Offline-Recovery-Protocol";
inline constexpr char kPrepaidConsumptionAdjustmentRequestHeader[] =
    "X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol";
inline constexpr char kPrepaymentRoundingRequestHeader[] =
    "X-Quorvane-Offline-Prepayment-Rounding-Protocol";
inline constexpr char kCashierPricingRequestHeader[] = "X-Quorvane-Offline-Cashier-Pricing";
inline constexpr char kFiscalRegistrationRequestHeader[] =
    "X-Quorvane-Fiscal-Registration-Protocol";

using FiscalHeaderList = QList<QPair<QByteArray, QByteArray>>;

// --- Argument forms shared by every fiscal and original-business endpoint
inline constexpr qint64 kFiscalMaxCounter = 9007199254740991;  // 2^53 - 1
inline constexpr int kFiscalDurableKeyMaxBytes = 120;
inline constexpr int kFiscalCommandKeyMaxBytes = 160;

// Counters and ids: 0 to 2^53 - 1; batch ids start at 1.
bool isFiscalCounter(qint64 value);
bool isFiscalBatchId(qint64 value);
// Not empty, unchanged by trimming (Unicode white space and U+FEFF) and at most `maxBytes`
// bytes of UTF-8.
bool isFiscalKey(const QString& key, int maxBytes);
// The durable key of the original cash, refund, replacement, seal and inventory uploads;
// PosFormatError "Durable original cash idempotency key required".
const QString& requireOriginalCashKey(const QString& key);
// The key of a handover command; PosFormatError "Durable original handover key required".
const QString& requireHandoverKey(const QString& key);

// --- The confirmation rule
enum class FiscalHeaderConfirmation {
  absent,     // the service names no version
  confirmed,  // one value, equal to the expected tag
  refused,    // two values, or another value
};
// Looks the header up by name without regard to case; every entry and every comma-separated
// part of one counts as a value.
FiscalHeaderConfirmation confirmFiscalHeader(const FiscalHeaderList& headers, QLatin1String name,
                                             QLatin1String expected);

// --- Error answers a probe reads the headers of
enum class FiscalProbeTolerance {
  none,           // every error answer is raised
  setupTolerant,  // 409 "FISCAL_SETUP_INCOMPLETE" and 503 "DEPENDENCY_UNAVAILABLE" only
  authStrict,     // every error answer with a response except 401 and 403
};
// Whether an error answer of this status and JSON body (null when it had none) is read.
bool fiscalProbeTolerates(FiscalProbeTolerance tolerance, int status,
                          const nlohmann::ordered_json* body);

// --- Later values the endpoints read. The fiscal model's types implement them: the
// endpoints only need their tags, wire forms and checks.

// A sorted declaration of offline protocols.
class FiscalOfflineProtocolSupportValue {
 public:
  virtual ~FiscalOfflineProtocolSupportValue() = default;
  // The tags, sorted by code units.
  virtual QStringList tags() const = 0;
  // {"version": 1, "protocols": tags}.
  virtual nlohmann::ordered_json toJson() const = 0;
  // The four cash tags alone, with the adjustment v2 tag, or all six.
  virtual bool hasCompleteCashConsumers() const = 0;
};

// The order type, language, area and rule version a catalogue was verified for.
class FiscalCatalogContextValue {
 public:
  virtual ~FiscalCatalogContextValue() = default;
  // PosFormatError "Invalid original fiscal menu selection" for a context that breaks its rules.
  virtual void validate() const = 0;
  // Validates, then {"order_type", "lang_code", "area_id" unless 0, "rule_version" unless 0}.
  virtual nlohmann::ordered_json toJson() const = 0;
};

// The cashier pricing purposes the terminal asks for.
class FiscalCashierPricingNegotiationValue {
 public:
  virtual ~FiscalCashierPricingNegotiationValue() = default;
  // The purposes, sorted.
  virtual QStringList tags() const = 0;
  // "v1:" and the purposes joined by ",".
  virtual QString requestHeader() const = 0;
  // {"version": 1, "capabilities": tags}.
  virtual nlohmann::ordered_json toJson() const = 0;
  // PosFormatError "Cashier pricing requires original mutation and menu negotiation" unless a
  // catalogue is named and the protocol is mutations, replacements or cancellations.
  virtual void validateFor(const std::optional<QString>& businessProtocol,
                           bool hasCatalog = true) const = 0;
};

using FiscalOfflineProtocolSupportRef = std::shared_ptr<const FiscalOfflineProtocolSupportValue>;
using FiscalCatalogContextRef = std::shared_ptr<const FiscalCatalogContextValue>;
using FiscalCashierPricingRef = std::shared_ptr<const FiscalCashierPricingNegotiationValue>;

// The rule every implementation of validateFor keeps.
void validateFiscalCashierPricingFor(const std::optional<QString>& businessProtocol,
                                     bool hasCatalog);
// Whether a declaration's tags are exactly these, in this order.
template <std::size_t N>
bool fiscalTagsAre(const QStringList& tags, const std::array<QLatin1String, N>& expected) {
  if (tags.size() != static_cast<qsizetype>(N)) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (tags[static_cast<qsizetype>(i)] != expected[i]) return false;
  return true;
}

// --- The two probes: the headers each sends beside the identity headers

// The issuance-status probe: nothing without a business protocol; with one, the business
// protocol, then the adjustment and rounding offers when given, then the cashier pricing offer.
FiscalHeaderList fiscalIssuanceStatusHeaders(const std::optional<QString>& businessProtocol,
                                             const std::optional<QString>& adjustmentProtocol,
                                             const std::optional<QString>& roundingProtocol,
                                             const std::optional<QString>& cashierPricing);
// The recovery-support probe: recovery and replacements always; with a selection also the
// adjustment v2 and rounding offers.
FiscalHeaderList fiscalRecoverySupportHeaders(bool withSelection);

// --- The seven server protocol questions

enum class FiscalServerProtocolOperation {
  cloudHandover,
  cloudInvoiceReplacement,
  cashRefund,
  cashRefundCarrier,
  cashPrepayment,
  cashFinalPrepayment,
  prepaidConsumptionAdjustment,
};

// When the question goes through the recovery-support probe instead of the issuance status.
enum class FiscalRecoveryPath {
  never,
  withBusinessProtocol,  // a business protocol is given
  productionScope,       // the (recovery) scope's environment is "production"
};

// How the answer's header becomes the result.
enum class FiscalProtocolAnswerRule {
  // The value when confirmed; nothing when absent at 200; a tolerated error answer without the
  // header is raised as the service's failure.
  confirmedOrRaised,
  // With a business protocol a non-200 answer gives nothing unread; otherwise the value when
  // confirmed, nothing when absent.
  refundFlagged,
  // The value when confirmed, nothing when absent.
  confirmedOrAbsent,
  // A present header must confirm and the status must be 200; nothing when absent.
  presentAt200,
};

struct FiscalServerProtocolRow {
  FiscalServerProtocolOperation operation;
  const char* name;
  const char* generationRefusal;  // null: no generation argument
  FiscalRecoveryPath recovery;
  // The business protocol the probe offers; null: the given one (refund) or none (handover,
  // carrier).
  const char* offeredBusinessProtocol;
  FiscalProbeTolerance tolerance;
  // The confirming header and tag; null where the row's flags or argument decide.
  const char* expectedHeader;
  const char* expectedTag;
  FiscalProtocolAnswerRule rule;
  const char* refusal;
};

inline constexpr std::array<FiscalServerProtocolRow, 7> kFiscalServerProtocolRows{{
    {FiscalServerProtocolOperation::cloudHandover, "getCloudHandoverServerProtocol",
     "Original installation generation required", FiscalRecoveryPath::withBusinessProtocol, nullptr,
     FiscalProbeTolerance::setupTolerant, "x-quorvane-offline-handover-protocol",
     "offline-cloud-handover.v3", FiscalProtocolAnswerRule::confirmedOrRaised,
     "Unsupported cloud handover protocol"},
    {FiscalServerProtocolOperation::cloudInvoiceReplacement,
     "getOriginalCloudInvoiceReplacementServerProtocol", "Cloud F3 installation required",
     FiscalRecoveryPath::productionScope, "original_fiscal_replacements_v1",
     FiscalProbeTolerance::setupTolerant, "x-quorvane-offline-cloud-fiscal-replacement-protocol",
     "offline-cloud-fiscal-replacement.v1", FiscalProtocolAnswerRule::confirmedOrRaised,
     "Unsupported cloud F3 import protocol"},
    {FiscalServerProtocolOperation::cashRefund, "getOriginalCashRefundServerProtocol",
     "Original refund installation generation required", FiscalRecoveryPath::productionScope,
     nullptr, FiscalProbeTolerance::authStrict, nullptr, nullptr,
     FiscalProtocolAnswerRule::refundFlagged, "Unsupported original cash refund protocol"},
    {FiscalServerProtocolOperation::cashRefundCarrier, "getOriginalCashRefundCarrierServerProtocol",
     nullptr, FiscalRecoveryPath::never, nullptr, FiscalProbeTolerance::none, nullptr, nullptr,
     FiscalProtocolAnswerRule::confirmedOrAbsent,
     "Unsupported original cash refund carrier protocol"},
    {FiscalServerProtocolOperation::cashPrepayment, "getOriginalCashPrepaymentServerProtocol",
     "Original advance installation required", FiscalRecoveryPath::never,
     "original_fiscal_replacements_v1", FiscalProbeTolerance::authStrict,
     "x-quorvane-offline-cash-prepayment-protocol", "offline-original-cash-prepayment.v1",
     FiscalProtocolAnswerRule::presentAt200, "Unsupported original advance protocol"},
    {FiscalServerProtocolOperation::cashFinalPrepayment,
     "getOriginalCashFinalPrepaymentServerProtocol", "Original final installation required",
     FiscalRecoveryPath::productionScope, "original_fiscal_replacements_v1",
     FiscalProbeTolerance::authStrict, "x-quorvane-offline-cash-final-prepayment-protocol",
     "offline-original-cash-final-prepayment.v1", FiscalProtocolAnswerRule::presentAt200,
     "Unsupported original final-consumption protocol"},
    {FiscalServerProtocolOperation::prepaidConsumptionAdjustment,
     "getOfflinePrepaidConsumptionAdjustmentServerProtocol",
     "Original adjustment installation required", FiscalRecoveryPath::never,
     "original_fiscal_replacements_v1", FiscalProbeTolerance::setupTolerant,
     "x-quorvane-offline-prepaid-consumption-adjustment-protocol", nullptr,
     FiscalProtocolAnswerRule::presentAt200, "Unsupported prepaid consumption adjustment protocol"},
}};

const FiscalServerProtocolRow& fiscalServerProtocolRow(FiscalServerProtocolOperation operation);

// The refund rows' header and tag by their flags (both set is the caller's state error).
FiscalOfflineProtocolHeader fiscalCashRefundProtocol(bool cashPrepayment, bool replacementPair);

// Refusal texts shared by the probes.
inline constexpr char kUnsupportedOriginalRecoveryProtocol[] =
    "Unsupported original recovery protocol";
inline constexpr char kOneExplicitRefundProtocolRequired[] =
    "One explicit refund protocol required";

}  // namespace pos
