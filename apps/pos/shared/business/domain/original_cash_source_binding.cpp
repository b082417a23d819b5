/*
 * Reads and writes the identifiers that tie a local cash payment to the service, and separately
 * sorts a cash invoice document into its invoice and correction types. Restoring checks the shape
 * first, then the ids, then the local number, so the earliest failing stage decides the error. The
 * binding is returned only after all three have passed, and writing it gives back the same keys
 * that restoring demands.
 */
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using BindingJson = nlohmann::ordered_json;

constexpr std::string_view kBindingKeys[] = {"restaurant_id",     "terminal_id",     "shift_id",
                                             "payment_method_id", "source_local_no", "order_id",
                                             "settlement_bill_id"};

[[noreturn]] void failBindingKeys() {
  throw PosFormatError(QStringLiteral("Explicit cash source dependencies required"));
}

// The check comes before the conversion, so zero, a negative number or a text is refused and never
// converted.
qint64 bindingId(const BindingJson& value) {
  if (!isOriginalInteger(value, 1, kOriginalSafeIntegerMax)) {
    throw PosFormatError(QStringLiteral("Invalid cash source dependency"));
  }
  return value.get<qint64>();
}

}  // namespace

OriginalCashSourceBinding OriginalCashSourceBinding::restore(const BindingJson& values) {
  const PosAcceptedNote acceptedInput("OriginalCashSourceBinding.restore", values);
  // Equal size plus the presence of every listed key proves the exact set: an unknown key would
  // either raise the count or push out a required one.
  if (!values.is_object() || values.size() != std::size(kBindingKeys)) failBindingKeys();
  for (const std::string_view key : kBindingKeys) {
    if (!values.contains(std::string(key))) failBindingKeys();
  }
  if (!values.at("source_local_no").is_string()) failBindingKeys();
  const BindingJson& order = values.at("order_id");
  const BindingJson& bill = values.at("settlement_bill_id");
  // Comparing the two null flags refuses both bad cases at once. Both null gives true == true and
  // both set gives false == false, while order 12 with a null bill gives false == true and passes.
  if (order.is_null() == bill.is_null()) failBindingKeys();

  OriginalCashSourceBinding binding;
  binding.restaurantId_ = bindingId(values.at("restaurant_id"));
  binding.terminalId_ = bindingId(values.at("terminal_id"));
  binding.shiftId_ = bindingId(values.at("shift_id"));
  binding.paymentMethodId_ = bindingId(values.at("payment_method_id"));
  // Just one of these two lines assigns. The other optional stays empty, and values() writes it as
  // null.
  if (!order.is_null()) binding.orderId_ = bindingId(order);
  if (!bill.is_null()) binding.settlementBillId_ = bindingId(bill);
  binding.sourceLocalNo_ = fiscalText(values.at("source_local_no").get_ref<const std::string&>());
  validateFiscalReference(binding.sourceLocalNo_);
  return binding;
}

// Each inner pair starts with a string, so nlohmann builds an object and not an array, and
// ordered_json keeps the written order.
BindingJson OriginalCashSourceBinding::values() const {
  return BindingJson{
      {"restaurant_id", restaurantId_},
      {"terminal_id", terminalId_},
      {"shift_id", shiftId_},
      {"payment_method_id", paymentMethodId_},
      {"source_local_no", fiscalUtf8(sourceLocalNo_)},
      {"order_id", orderId_ ? BindingJson(*orderId_) : BindingJson()},
      {"settlement_bill_id", settlementBillId_ ? BindingJson(*settlementBillId_) : BindingJson()}};
}

// The document type and the invoice type must agree. An "invoice" whose snapshot type is not F1
// matches neither branch and throws.
FiscalCashRefundOriginalTypes FiscalCashRefundOriginalTypes::fromDocument(
    const BindingJson& document) {
  if (isFiscalTextMember(document, "document_type", "receipt") &&
      isFiscalSimplifiedInvoiceType(document)) {
    return {QStringLiteral("receipt"), QStringLiteral("F2"), QStringLiteral("R5")};
  }
  if (isFiscalTextMember(document, "document_type", "invoice") &&
      isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1")) {
    return {QStringLiteral("invoice"), QStringLiteral("F1"), QStringLiteral("R1")};
  }
  throw PosFormatError(QStringLiteral("Exact ordinary cash F1 or F2 required"));
}

}  // namespace pos
