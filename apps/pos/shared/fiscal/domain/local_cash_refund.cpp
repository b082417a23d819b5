/*
 * Turns a refund object into the text sent to the core, and the core's answer text back into a
 * plan or quote. Both request classes build their text through one helper, but the quote request
 * alone also checks the refund's members here before it keeps the text. On the way back, a plan is
 * encoded again and held as text, so its getters parse that text on each call. A quote pairs such
 * a plan with the fingerprint read beside it.
 */
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char*, 9> kCashRefundQuoteKeys{
    "version",           "currency",         "payment",
    "original_document", "original_invoice", "original_tax_summaries",
    "previous",          "selections",       "tip_amount_minor"};
constexpr std::array<const char*, 2> kCashRefundQuoteSelectionKeys{"line_key", "quantity"};
constexpr qsizetype kCashRefundMaxSelections = 200;

[[noreturn]] void failCashRefund(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

QString cashRefundRequestText(const QString& environment, const Json& refund) {
  return fiscalEnvironmentRequestText(environment, "refund", refund, kFiscalDefaultBudget,
                                      "Explicit cash refund environment required");
}

// The exact key check comes first because the later at() calls rely on those members being
// present. Nothing is returned: the first rule broken throws, so the order decides which message a
// refund with several faults gives.
void checkCashRefundQuote(const Json& refund) {
  if (!hasExactFiscalKeys(refund, kCashRefundQuoteKeys))
    failCashRefund("Invalid native cash refund object");
  // Equal bounds make the range a single value, so version 1 passes while 0 and 2 fail.
  if (!isFiscalIntegerWithin(refund.at("version"), 1, 1) ||
      !isFiscalTextMember(refund, "currency", "EUR")) {
    failCashRefund("Explicit cash refund quote version required");
  }
  if (!isFiscalIntegerWithin(refund.at("tip_amount_minor"), 0, kFiscalMaxSafeInteger))
    failCashRefund("Invalid native cash refund integer");
  const Json& selections = refund.at("selections");
  // The array test must precede size(), which nlohmann also answers for other kinds: an object
  // gives its member count and a number gives 1. An empty array passes, as do 200 entries, but 201
  // fail before the loop starts.
  if (!selections.is_array() ||
      static_cast<qsizetype>(selections.size()) > kCashRefundMaxSelections)
    failCashRefund("Invalid native cash refund list");

  std::set<std::string> lineKeys;
  for (const Json& selection : selections) {
    if (!hasExactFiscalKeys(selection, kCashRefundQuoteSelectionKeys))
      failCashRefund("Invalid native cash refund object");
    const Json& lineKey = selection.at("line_key");
    const Json& units = selection.at("quantity");
    // Order matters: get and get_ref throw nlohmann's own type error on a non-string, so
    // is_string() runs before each. insert().second is false for a repeated key, so keys "a", "b",
    // "a" fail at the third selection. Keys compare byte for byte, so "a" and "A" are different
    // lines.
    if (!lineKey.is_string() || !lineKeys.insert(lineKey.get<std::string>()).second ||
        !units.is_string() ||
        !fiscalWholeQuantity(fiscalText(units.get_ref<const std::string&>()))) {
      failCashRefund("Invalid cash refund quote selection");
    }
  }
}

}  // namespace

FiscalCashRefundQuoteSnapshot::FiscalCashRefundQuoteSnapshot(const QString& environment,
                                                             const nlohmann::ordered_json& refund) {
  QString encoded = cashRefundRequestText(environment, refund);
  // The canonical text holds exactly these values, so they are checked as kept.
  checkCashRefundQuote(refund);
  encoded_ = std::move(encoded);
}

FiscalCashRefundSnapshot::FiscalCashRefundSnapshot(const QString& environment,
                                                   const nlohmann::ordered_json& refund)
    : encoded_(cashRefundRequestText(environment, refund)) {}

FiscalCashRefundPlan::FiscalCashRefundPlan(const nlohmann::ordered_json& plan)
    : encoded_(fiscalCoreAnswerText(plan, kFiscalCashRefundPlanBudget)) {}

FiscalCashRefundPlan FiscalCashRefundPlan::fromCore(const QString& text) {
  // Being a named local, the note lives until the function returns and so spans the parsing; an
  // unnamed temporary would end at its own semicolon.
  const PosAcceptedNote acceptedInput("FiscalCashRefundPlan.fromCore", text);
  return FiscalCashRefundPlan(readFiscalJson(text));
}

nlohmann::ordered_json FiscalCashRefundPlan::values() const { return readFiscalJson(encoded_); }

qint64 FiscalCashRefundPlan::amountMinor() const {
  return fiscalAnswerInteger(values(), "amount_minor");
}

qint64 FiscalCashRefundPlan::tipAmountMinor() const {
  return fiscalAnswerInteger(values(), "tip_amount_minor");
}

qint64 FiscalCashRefundPlan::mealAmountMinor() const {
  return fiscalAnswerInteger(values(), "meal_amount_minor");
}

bool FiscalCashRefundPlan::requiresCorrection() const {
  return fiscalAnswerBoolean(values(), "requires_correction");
}

// The object decoded by values() is a temporary that ends with the return statement, so the list
// has to leave by value, not by reference.
nlohmann::ordered_json FiscalCashRefundPlan::allocations() const {
  return fiscalAnswerList(values(), "allocations");
}

FiscalCashRefundQuote::FiscalCashRefundQuote(QString sourceFingerprint, FiscalCashRefundPlan plan)
    : sourceFingerprint_(std::move(sourceFingerprint)), plan_(std::move(plan)) {}

FiscalCashRefundQuote FiscalCashRefundQuote::fromCore(const QString& text) {
  const PosAcceptedNote acceptedInput("FiscalCashRefundQuote.fromCore", text);
  const Json quote = readFiscalJson(text);
  QString fingerprint = fiscalAnswerString(quote, "source_fingerprint");
  // Only the nested plan object goes through the plan constructor, so its budget applies to the
  // plan's text without the fingerprint.
  return FiscalCashRefundQuote(std::move(fingerprint),
                               FiscalCashRefundPlan(fiscalAnswerObject(quote, "plan")));
}

}  // namespace pos
