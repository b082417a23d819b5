/*
 * Serves the fields of intent requests and stored intents by parsing their canonical text on each
 * call, with no decoded copy kept. A stored intent carries its request as JSON text inside its own
 * JSON, so reaching the request takes two parses. The binding check rebuilds that request and
 * compares it with what the intent recorded for the given scope.
 */
#include "apps/pos/shared/business/domain/original_intent_request.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Each accessor below goes through this parse, so code that needs several fields does better to
// hold one result.
Json OriginalIntentRequestText::values() const { return readFiscalJson(encoded_); }

QString OriginalIntentRequestText::field(const char* key) const {
  return originalText(values().at(key));
}

// The derived request supplies the control type and size budget. Its own one-argument
// controlFingerprint hides this overload from callers.
QString OriginalIntentRequestText::controlFingerprint(const LocalFiscalScope& scope,
                                                      std::string_view controlType,
                                                      qint64 budget) const {
  return originalControlFingerprint(scope, controlType, values(), budget);
}

QString OriginalIntentRequestText::operationKey() const { return field("operation_key"); }
QString OriginalIntentRequestText::sourceOrderOperationKey() const {
  return field("source_order_operation_key");
}
QString OriginalIntentRequestText::orderNo() const { return field("order_no"); }
QString OriginalIntentRequestText::shiftNo() const { return field("shift_no"); }

template <typename Request>
Json OriginalStoredIntentText<Request>::values() const {
  return readFiscalJson(encoded_);
}

// Request::fromJson runs again here, so its checks apply on every call and its errors can surface
// from this accessor.
template <typename Request>
Request OriginalStoredIntentText<Request>::request() const {
  return Request::fromJson(readFiscalJson(originalText(values().at("request_json"))));
}

template <typename Request>
QString OriginalStoredIntentText<Request>::staffNo() const {
  return originalText(values().at("staff_no"));
}

template <typename Request>
Request requireBoundIntentRequest(const Json& intent, const LocalFiscalScope& scope,
                                  const OriginalRuleFailure& changed) {
  // A missing or non-text request_json throws nlohmann's own exception, not `changed`, so the
  // intent's shape has to be checked before this call.
  const std::string& requestJson = intent.at("request_json").get_ref<const std::string&>();
  const auto request = Request::fromJson(readFiscalJson(requestJson));
  // The check receives the request encoded afresh and a fingerprint computed for the current
  // scope, so an intent stored under another scope ends in `changed`.
  if (!isBoundOriginalRequest(intent, request.encode(), request.controlFingerprint(scope))) {
    changed.raise();
  }
  return request;
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. A new request kind needs its own pair of entries, or its users fail
// at link time.
template class OriginalStoredIntentText<OriginalCashFinalPrepaymentIntentRequest>;
template class OriginalStoredIntentText<OriginalPrepaymentRoundingIntentRequest>;
template OriginalCashFinalPrepaymentIntentRequest
requireBoundIntentRequest<OriginalCashFinalPrepaymentIntentRequest>(const Json&,
                                                                    const LocalFiscalScope&,
                                                                    const OriginalRuleFailure&);
template OriginalPrepaymentRoundingIntentRequest
requireBoundIntentRequest<OriginalPrepaymentRoundingIntentRequest>(const Json&,
                                                                   const LocalFiscalScope&,
                                                                   const OriginalRuleFailure&);

}  // namespace pos
