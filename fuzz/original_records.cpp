// The original business records: the service's receipts as the API client hands them on
// (fromResponse after the product's fiscal reader) and every stored record as its repository
// reads it back (fromStored on the kept text). The selector byte picks the decoder; its top bit
// chooses the stored form, the next one a form of the decoder. The operation a keyed receipt
// answers is the one it names (its 0x40: a fixed one instead), so its own fields meet their rules
// rather than only the echo.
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

const QString kRecordOperationKey = QStringLiteral("op-1");

// A stored intent, request, binding or seal: the kept text read as its repository reads it, then
// its codec.
void storedIntent(int which, std::string_view bytes) {
  const Json value = readFiscalJson(bytes);
  switch (which) {
    case 0:
      (void)OriginalCashFinalPrepaymentIntentRequest::fromJson(value).encode();
      break;
    case 1:
      (void)LocalCashFinalPrepaymentIntent::fromJson(value, pos::fuzz::fuzzFiscalScope()).encode();
      break;
    case 2:
      (void)OriginalPrepaymentRoundingIntentRequest::fromJson(value).encode();
      break;
    case 3:
      (void)LocalPrepaymentRoundingIntent::fromJson(value, pos::fuzz::fuzzFiscalScope()).encode();
      break;
    case 4:
      (void)OriginalPrepaidConsumptionAdjustmentIntent::fromJson(value,
                                                                 pos::fuzz::fuzzFiscalScope());
      break;
    case 5:
      (void)OriginalInvoiceCancellationRequest::fromJson(value);
      break;
    case 6:
      (void)CashDeliveryRecoveryDecision::fromJson(value).toJson();
      break;
    case 7:
      (void)OriginalCashFinalPrepaymentTender::fromJson(value, 1000);
      break;
    case 8: {
      const OriginalCashSourceBinding binding = OriginalCashSourceBinding::restore(value);
      if (OriginalCashSourceBinding::restore(binding.values()).values() != binding.values()) {
        pos::fuzz::finding("a cash source binding restores as another binding");
      }
    } break;
    case 9: {
      // The kept seal of a closure, under the authorization its row names.
      const LocalFiscalScope scope = pos::fuzz::fuzzFiscalScope();
      const QString authorizationNo = QStringLiteral("01JAQZ0000000000000000A7H1");
      pos::fuzz::keptTextReadsBack(
          OfflineBusinessSealCommand::restore(scope, authorizationNo, fiscalText(bytes)).sealText(),
          [&](const QString& kept) {
            return OfflineBusinessSealCommand::restore(scope, authorizationNo, kept).sealText();
          });
    } break;
  }
}

// An accepted answer's kept text reads back through fromStored to the same text.
template <typename Receipt>
void answerOrStored(bool stored, const QString& text, const Json* answer) {
  if (stored) {
    (void)Receipt::fromStored(text).canonicalJson();
    return;
  }
  const Receipt receipt = Receipt::fromResponse(*answer);
  pos::fuzz::keptTextReadsBack(receipt.canonicalJson(), [](const QString& kept) {
    return Receipt::fromStored(kept).canonicalJson();
  });
}

// A decoder of one form offered the other refuses it, so a trace never calls it accepted.
const Json& answerOnly(const Json* answer) {
  if (!answer) throw PosFormatError(QStringLiteral("No stored form of this record"));
  return *answer;
}
void storedOnly(bool stored) {
  if (!stored) throw PosFormatError(QStringLiteral("No answer form of this record"));
}

// The text an answer names at `key`, where it names one; else the fixed key.
QString namedText(const Json* answer, const char* key, bool fixed) {
  if (!fixed && answer && answer->is_object()) {
    const auto named = answer->find(key);
    if (named != answer->end() && named->is_string()) return fiscalText(named->get<std::string>());
  }
  return kRecordOperationKey;
}

// The upload the answer names, restored as the product restores a kept selector.
OfflineOrderSourceSelector namedSelector(const Json& answer, bool fixed) {
  if (fixed || !answer.is_object()) {
    return OfflineOrderSourceSelector(7, QStringLiteral("local-op-1"), kRecordOperationKey);
  }
  Json values = Json::object();
  for (const char* key : {"batch_id", "local_operation_id", "operation_key"}) {
    values[key] = answer.contains(key) ? answer.at(key) : Json();
  }
  return OfflineOrderSourceSelector::restore(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const bool stored = input.selector & 0x80;
  const bool fixed = input.selector & 0x40;
  // A stored row is read back as text; an answer as the product reads the body.
  const QString text = fiscalText(input.bytes);
  pos::fuzz::refusalIsClean([&] {
    std::optional<Json> parsed;
    if (!stored) parsed = readFiscalJson(input.bytes);
    const Json* answer = parsed ? &*parsed : nullptr;
    const QString operationKey = namedText(answer, "operation_key", fixed);
    switch ((input.selector & 0x3f) % 26) {
      case 0:
        answerOrStored<OfflineOriginalFulfillmentReceipt>(stored, text, answer);
        break;
      case 1:
        answerOrStored<OfflineOriginalCashRefundReceipt>(stored, text, answer);
        break;
      case 2:
        answerOrStored<OfflineOriginalShiftReceipt>(stored, text, answer);
        break;
      case 3:
        answerOrStored<OfflineOriginalFiscalReplacementReceipt>(stored, text, answer);
        break;
      case 4:
        answerOrStored<OfflineOriginalCloudFiscalReplacementReceipt>(stored, text, answer);
        break;
      case 5:
        answerOrStored<OfflineOriginalFiscalCancellationReceipt>(stored, text, answer);
        break;
      case 6:
        answerOrStored<CashDeliveryArchiveReceipt>(stored, text, answer);
        break;
      case 7:
        answerOrStored<OfflineOriginalCashFinalPrepaymentReceipt>(stored, text, answer);
        break;
      case 8:
        answerOrStored<OfflineOriginalPrepaymentRoundingReceipt>(stored, text, answer);
        break;
      case 9:
        if (stored) {
          const Json kept = readFiscalJson(input.bytes);
          (void)OfflineOriginalOrderMutationReceipt::fromStored(
              text, namedText(&kept, "operation_key", fixed));
        } else {
          const auto receipt =
              OfflineOriginalOrderMutationReceipt::fromResponse(*answer, operationKey);
          pos::fuzz::keptTextReadsBack(receipt.canonicalJson(), [&](const QString& kept) {
            return OfflineOriginalOrderMutationReceipt::fromStored(kept, operationKey)
                .canonicalJson();
          });
        }
        break;
      case 10:
        (void)OfflineOriginalCashRefundPairReceipt::fromResponse(answerOnly(answer),
                                                                 input.selector & 0x40);
        break;
      case 11: {
        const OfflineCatalogOrderReceipt receipt =
            OfflineCatalogOrderReceipt::fromResponse(answerOnly(answer), operationKey);
        (void)receipt.operationId();
        (void)receipt.orderId();
      } break;
      case 12:
        if (!stored) {
          const OfflineOrderSourceReceipt receipt =
              OfflineOrderSourceReceipt::fromResponse(*answer, namedSelector(*answer, fixed));
          (void)receipt.status();
          (void)receipt.isResolved();
        } else {
          (void)OfflineOrderSourceSelector::restore(readFiscalJson(input.bytes));
        }
        break;
      case 13:
        storedOnly(stored);
        (void)FiscalOriginalIngestedReceipt::fromStored(text).encoded();
        break;
      case 14:
        storedOnly(stored);
        (void)FiscalOriginalStoredReceipt::fromStored(text).encoded();
        break;
      case 15:
        storedOnly(stored);
        (void)OfflineBusinessSealReceipt::fromStored(text, input.selector & 0x40);
        break;
      default:
        storedIntent((input.selector & 0x3f) % 26 - 16, input.bytes);
        break;
    }
  });
  return 0;
}
