/*
 * Turns the facts of a journal operation into its request and fingerprints that request with scope
 * and type. The type selects which members are dropped or rebuilt, and a type without a rule keeps
 * its facts. The longer fingerprint overload avoids the copy when originalBusinessRequestIsFacts
 * finds nothing to reshape, and otherwise calls the plain one. Both routes must yield the same
 * bytes, so a change to a reshaping rule needs the matching change in that test.
 */
#include "apps/pos/shared/fiscal/domain/original_business_request.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RequestJson = nlohmann::ordered_json;

// Budgets count bytes of the whole envelope, including scope and type, not of the request alone.
constexpr qint64 kRequestLargeBudget = 262144;
constexpr qint64 kRequestReplaceBudget = 524288;
constexpr qint64 kRequestDefaultBudget = 98304;

// Facts that are no object, a missing key and a value that is no string all answer false, so such
// facts take the caller's fallback branch.
bool requestFactIs(const RequestJson& facts, const char* key, const char* word) {
  if (!facts.is_object()) return false;
  const auto found = facts.find(key);
  return found != facts.end() && found->is_string() && found->get_ref<const std::string&>() == word;
}

// The guard is needed because erase by key throws on a JSON value that is not an object. An absent
// key is no error.
void eraseRequestKey(RequestJson& request, const char* key) {
  if (request.is_object()) request.erase(key);
}

}  // namespace

// Flattens the command into the top level and leaves out whatever else the facts or the command
// hold.
RequestJson originalOrderMutationRequestFacts(const RequestJson& facts) {
  RequestJson request = RequestJson::object();
  for (const char* key : {"order_no", "bill_no", "shift_no", "source_order_operation_key"}) {
    request[key] = fiscalMemberOrNull(facts, key);
  }
  const RequestJson command = fiscalMemberOrNull(facts, "command");
  request["expected_revision"] = fiscalMemberOrNull(command, "expected_revision");
  request["expected_content_sha256"] = fiscalMemberOrNull(command, "expected_content_sha256");
  // Presence decides, not value: a command with "reason": null keeps that null, while one without
  // the key gets none, so the two have different fingerprints.
  for (const char* key : {"add_selection", "void_lines", "reason", "discount", "gift"}) {
    if (command.is_object() && command.contains(key)) request[key] = command.at(key);
  }
  return request;
}

// Budget, reshaping and the unchanged-facts test all ask this function, so a type added here
// changes all three.
bool isOriginalOrderMutationType(const QString& type) {
  return type == QLatin1String("order.add_items") || type == QLatin1String("order.void_item") ||
         type == QLatin1String("order.cancel_unpaid") || type == QLatin1String("order.discount") ||
         type == QLatin1String("order.gift");
}

// Judged by the original facts, before reshaping removes members.
qint64 originalBusinessRequestBudget(const QString& type, const RequestJson& facts) {
  if (type == QLatin1String("fiscal.replace")) return kRequestReplaceBudget;
  if (type == QLatin1String("prepayment.apply") || isOriginalOrderMutationType(type) ||
      (type == QLatin1String("payment.cash") &&
       requestFactIs(facts, "collection_kind", "final_consumption"))) {
    return kRequestLargeBudget;
  }
  return kRequestDefaultBudget;
}

RequestJson originalBusinessRequest(const QString& type, const RequestJson& facts) {
  // The copy is reshaped while facts stays intact, so the tests below still see members already
  // erased from the request.
  RequestJson request = facts;
  if (type == QLatin1String("shift.close")) {
    eraseRequestKey(request, "expected_cash_minor");
    eraseRequestKey(request, "difference_minor");
  } else if (isOriginalOrderMutationType(type)) {
    // With an adjustment the nested command stays as it is and just the adjustment goes; without
    // one the request is rebuilt flat.
    if (facts.is_object() && facts.contains("prepaid_consumption_adjustment")) {
      eraseRequestKey(request, "prepaid_consumption_adjustment");
    } else {
      request = originalOrderMutationRequestFacts(facts);
    }
  } else if (type == QLatin1String("payment.cash")) {
    // The amount is dropped in the last case alone: a final consumption or an advance payment
    // keeps amount_minor and loses its own derived member.
    if (requestFactIs(facts, "collection_kind", "final_consumption")) {
      eraseRequestKey(request, "final_consumption");
    } else if (requestFactIs(facts, "collection_kind", "advance_payment")) {
      eraseRequestKey(request, "prepayment");
    } else {
      eraseRequestKey(request, "amount_minor");
    }
  } else if (type == QLatin1String("prepayment.apply")) {
    eraseRequestKey(request, requestFactIs(facts, "kind", "prepayment_rounding_adjustment")
                                 ? "rounded_final_consumption"
                                 : "final_consumption");
  } else if (type == QLatin1String("fiscal.cancel") || type == QLatin1String("fiscal.replace")) {
    // The command alone becomes the request, or null when the facts have none.
    request = fiscalMemberOrNull(facts, "command");
  } else if (type == QLatin1String("refund.cash")) {
    if (requestFactIs(facts, "refund_kind", "advance_payment")) {
      eraseRequestKey(request, "prepayment_refund");
    } else if (requestFactIs(facts, "refund_kind", "advance_consumption_adjustment")) {
      eraseRequestKey(request, "consumption_adjustment_refund");
    }
    // Reduces the pair to three members, with null for a missing one, so further members of the
    // pair do not reach the fingerprint.
    if (request.is_object() && request.contains("refund_pair")) {
      const RequestJson pair = request.at("refund_pair");
      RequestJson kept = RequestJson::object();
      for (const char* key : {"version", "replacement_fiscal_operation_key",
                              "negative_replacement_fiscal_operation_key"}) {
        kept[key] = fiscalMemberOrNull(pair, key);
      }
      request["refund_pair"] = kept;
    }
    // Applies to each refund kind, after the kind's own member has gone.
    for (const char* key :
         {"amount_minor", "payment_operation_key", "original_fiscal_operation_key", "order_no",
          "bill_no", "original_shift_no", "plan"}) {
      eraseRequestKey(request, key);
    }
  }
  return request;
}

QString originalBusinessRequestFingerprint(const QString& scopeKey, const QString& type,
                                           const RequestJson& facts) {
  // Built member by member so the request is moved in, not copied (the canonical text sorts).
  RequestJson envelope = RequestJson::object();
  envelope["scope"] = fiscalUtf8(scopeKey);
  envelope["type"] = fiscalUtf8(type);
  envelope["request"] = originalBusinessRequest(type, facts);
  // The budget is taken from the facts, not from the reshaped request, so both overloads apply the
  // same limit.
  return fiscalSnapshotFingerprint(envelope, originalBusinessRequestBudget(type, facts));
}

// A needless false costs a rebuild, but a wrong true would change the fingerprint; when in doubt
// the answer has to be false.
bool originalBusinessRequestIsFacts(const QString& type, const RequestJson& facts) {
  // Each rule of originalBusinessRequest that reshapes the facts, as a test of its members.
  const auto lacks = [&facts](std::initializer_list<const char*> keys) {
    // Erasing from a value that is no object does nothing, so such facts pass unchanged.
    if (!facts.is_object()) return true;
    for (const char* key : keys) {
      if (facts.contains(key)) return false;
    }
    return true;
  };
  if (type == QLatin1String("shift.close"))
    return lacks({"expected_cash_minor", "difference_minor"});
  // These types replace or rebuild the request, so no test of single keys is tried.
  if (isOriginalOrderMutationType(type) || type == QLatin1String("fiscal.cancel") ||
      type == QLatin1String("fiscal.replace")) {
    return false;
  }
  if (type == QLatin1String("payment.cash")) {
    if (requestFactIs(facts, "collection_kind", "final_consumption")) {
      return lacks({"final_consumption"});
    }
    if (requestFactIs(facts, "collection_kind", "advance_payment")) return lacks({"prepayment"});
    return lacks({"amount_minor"});
  }
  if (type == QLatin1String("prepayment.apply")) {
    return requestFactIs(facts, "kind", "prepayment_rounding_adjustment")
               ? lacks({"rounded_final_consumption"})
               : lacks({"final_consumption"});
  }
  if (type == QLatin1String("refund.cash")) {
    // Tests both kind-specific members whatever refund_kind says, so it can answer false for facts
    // that would have stayed unchanged.
    return lacks({"prepayment_refund", "consumption_adjustment_refund", "refund_pair",
                  "amount_minor", "payment_operation_key", "original_fiscal_operation_key",
                  "order_no", "bill_no", "original_shift_no", "plan"});
  }
  return true;
}

// The caller must pass the canonical text of these same facts; it is copied into the envelope
// without a comparison.
QString originalBusinessRequestFingerprint(const QString& scopeKey, const QString& type,
                                           const RequestJson& facts,
                                           std::string_view canonicalFacts) {
  if (!originalBusinessRequestIsFacts(type, facts)) {
    return originalBusinessRequestFingerprint(scopeKey, type, facts);
  }
  // The envelope's keys in their canonical order: "request" < "scope" < "type".
  thread_local std::string text;
  // The buffer outlives the call to reuse its memory, so text from the previous call has to go
  // first.
  text.clear();
  text += R"({"request":)";
  text += canonicalFacts;
  text += R"(,"scope":)";
  appendFiscalCanonicalString(text, scopeKey);
  text += R"(,"type":)";
  appendFiscalCanonicalString(text, type);
  text += '}';
  // Repeats the limit and error of the plain overload, which this route bypasses.
  if (static_cast<qint64>(text.size()) > originalBusinessRequestBudget(type, facts)) {
    throw PosStateError(QStringLiteral("Fiscal snapshot exceeds budget"));
  }
  return fiscalSha256Hex(text);
}

}  // namespace pos
