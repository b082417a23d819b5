// The original business records: the service's receipts as the API client hands them on
// (fromResponse after the product's fiscal reader) and every stored record as its repository
// reads it back (fromStored on the kept text). The selector byte picks the decoder; its top bit
// chooses the stored form, the next one a form of the decoder. The facts a keyed receipt or a
// stored intent is checked against (the operation key, the upload it answers, the scope) are the
// input's first line (fuzz_support.h), as the tests' captured inputs carry them.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_invoice_cancellation_request.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "fuzz/fuzz_fiscal_scope.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
using Json = nlohmann::ordered_json;

using pos::fuzz::contextInteger;
using pos::fuzz::contextMember;
using pos::fuzz::contextText;

LocalFiscalScope contextScope(const Json& context) {
  return LocalFiscalScope::fromJson(contextMember(context, "scope"));
}

// A stored intent, request, binding or seal: the kept text read as its repository reads it, then
// its codec; the text it keeps comes back.
QString storedIntent(int which, std::string_view bytes, const Json& context) {
  const auto value = [bytes] { return readFiscalJson(bytes); };
  switch (which) {
    case 0:
      return OriginalCashFinalPrepaymentIntentRequest::fromJson(value()).encode();
    case 1:
      return LocalCashFinalPrepaymentIntent::fromJson(value(), contextScope(context)).encode();
    case 2:
      return OriginalPrepaymentRoundingIntentRequest::fromJson(value()).encode();
    case 3:
      return LocalPrepaymentRoundingIntent::fromJson(value(), contextScope(context)).encode();
    case 4:
      return OriginalPrepaidConsumptionAdjustmentIntent::fromJson(value(), contextScope(context))
          .encode();
    case 5:
      return fiscalText(
          fiscalCanonicalJsonUtf8(OriginalInvoiceCancellationRequest::fromJson(value()).values()));
    case 6:
      return fiscalText(
          fiscalCanonicalJsonUtf8(CashDeliveryRecoveryDecision::fromJson(value()).toJson()));
    case 7: {
      const OriginalCashFinalPrepaymentTender tender = OriginalCashFinalPrepaymentTender::fromJson(
          value(), contextInteger(context, "amount_minor"));
      pos::fuzz::readField([&] { (void)tender.tenderedMinor(); });
      pos::fuzz::readField([&] { (void)tender.tipMinor(); });
      pos::fuzz::readField([&] { (void)tender.changeMinor(); });
      return tender.encoded();
    }
    case 8: {
      const OriginalCashSourceBinding binding = OriginalCashSourceBinding::restore(value());
      if (OriginalCashSourceBinding::restore(binding.values()).values() != binding.values()) {
        pos::fuzz::finding("a cash source binding restores as another binding");
      }
      return fiscalText(fiscalCanonicalJsonUtf8(binding.values()));
    }
    default: {
      // The kept seal of a closure, under the authorization its row names.
      const LocalFiscalScope scope = contextScope(context);
      const QString authorizationNo = contextText(context, "authorization_no");
      const QString kept =
          OfflineBusinessSealCommand::restore(scope, authorizationNo, fiscalText(bytes)).sealText();
      pos::fuzz::keptTextReadsBack(kept, [&](const QString& again) {
        return OfflineBusinessSealCommand::restore(scope, authorizationNo, again).sealText();
      });
      return kept;
    }
  }
}

// An accepted answer's kept text reads back through fromStored to the same text.
template <typename Receipt>
QString answerOrStored(bool stored, std::string_view bytes) {
  if (stored) return Receipt::fromStored(fiscalText(bytes)).canonicalJson();
  const Receipt receipt = Receipt::fromResponse(readFiscalJson(bytes));
  pos::fuzz::keptTextReadsBack(receipt.canonicalJson(), [](const QString& kept) {
    return Receipt::fromStored(kept).canonicalJson();
  });
  return receipt.canonicalJson();
}

// A decoder of one form offered the other refuses it, so a trace never calls it accepted.
void answerOnly(bool stored) {
  if (stored) throw PosFormatError(QStringLiteral("No stored form of this record"));
}
void storedOnly(bool stored) {
  if (!stored) throw PosFormatError(QStringLiteral("No answer form of this record"));
}

QString mutationReceipt(bool stored, std::string_view bytes, const Json& context) {
  const QString operationKey = contextText(context, "operation_key");
  if (stored) {
    return OfflineOriginalOrderMutationReceipt::fromStored(fiscalText(bytes), operationKey)
        .canonicalJson();
  }
  const auto receipt =
      OfflineOriginalOrderMutationReceipt::fromResponse(readFiscalJson(bytes), operationKey);
  pos::fuzz::keptTextReadsBack(receipt.canonicalJson(), [&](const QString& kept) {
    return OfflineOriginalOrderMutationReceipt::fromStored(kept, operationKey).canonicalJson();
  });
  return receipt.canonicalJson();
}

// The decoder the selector names, as text in and kept text out.
QString decode(uint8_t selector, std::string_view bytes, const Json& context) {
  const bool stored = selector & 0x80;
  const bool form = selector & 0x40;
  switch ((selector & 0x3f) % 26) {
    case 0:
      return answerOrStored<OfflineOriginalFulfillmentReceipt>(stored, bytes);
    case 1:
      return answerOrStored<OfflineOriginalCashRefundReceipt>(stored, bytes);
    case 2:
      return answerOrStored<OfflineOriginalShiftReceipt>(stored, bytes);
    case 3:
      return answerOrStored<OfflineOriginalFiscalReplacementReceipt>(stored, bytes);
    case 4:
      return answerOrStored<OfflineOriginalCloudFiscalReplacementReceipt>(stored, bytes);
    case 5:
      return answerOrStored<OfflineOriginalFiscalCancellationReceipt>(stored, bytes);
    case 6:
      return answerOrStored<CashDeliveryArchiveReceipt>(stored, bytes);
    case 7:
      return answerOrStored<OfflineOriginalCashFinalPrepaymentReceipt>(stored, bytes);
    case 8:
      return answerOrStored<OfflineOriginalPrepaymentRoundingReceipt>(stored, bytes);
    case 9:
      return mutationReceipt(stored, bytes, context);
    case 10:
      answerOnly(stored);
      return OfflineOriginalCashRefundPairReceipt::fromResponse(readFiscalJson(bytes), form)
          .canonicalJson();
    case 11: {
      answerOnly(stored);
      const OfflineCatalogOrderReceipt receipt = OfflineCatalogOrderReceipt::fromResponse(
          readFiscalJson(bytes), contextText(context, "operation_key"));
      return fiscalText(receipt.answer().dump()) + QString::number(receipt.operationId()) +
             QString::number(receipt.orderId());
    }
    case 12: {
      if (stored) {
        return fiscalText(fiscalCanonicalJsonUtf8(
            OfflineOrderSourceSelector::restore(readFiscalJson(bytes)).values()));
      }
      const OfflineOrderSourceReceipt receipt = OfflineOrderSourceReceipt::fromResponse(
          readFiscalJson(bytes), OfflineOrderSourceSelector::restore(context));
      return fiscalText(receipt.answer().dump()) + receipt.status() +
             QString::number(receipt.isResolved());
    }
    case 13:
      storedOnly(stored);
      return FiscalOriginalIngestedReceipt::fromStored(fiscalText(bytes)).encoded();
    case 14:
      storedOnly(stored);
      return FiscalOriginalStoredReceipt::fromStored(fiscalText(bytes)).encoded();
    case 15:
      storedOnly(stored);
      return OfflineBusinessSealReceipt::fromStored(fiscalText(bytes), form).receiptText();
    default:
      return storedIntent((selector & 0x3f) % 26 - 16, bytes, context);
  }
}

// Those that read their facts from the context line.
bool isBound(uint8_t selector) {
  const int which = (selector & 0x3f) % 26;
  const bool stored = selector & 0x80;
  return which == 9 || which == 11 || (which == 12 && !stored) || which == 17 || which == 19 ||
         which == 20 || which == 23 || which == 25;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  pos::fuzz::decodeWithProperties(
      input, isBound(input.selector), pos::fuzz::UnknownMembers::refused,
      pos::fuzz::RepeatedKeys::refused, [&](std::string_view text, const Json& context) {
        return decode(input.selector, text, context);
      });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
