// The service's fiscal answers as the API client hands them on: the body read by the product's
// fiscal reader, then the receipt's or status's fromResponse; what a receipt keeps reads back
// through its fromStored. The selector byte picks the decoder (its low six bits); its top bit
// picks a form of it, and 0x40 keeps a digest the answer carries as it came.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_issuance_status.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "fuzz/fuzz_fiscal_scope.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
using Json = nlohmann::ordered_json;

constexpr qint64 kTransitionMaxBytes = 16384;  // the largest change of issuer the product takes

// A change of issuer answered with its digest made again, so a mutated field meets its own rule.
Json withTransitionDigest(Json document) {
  if (!document.is_object() || !document.contains("context_sha256")) return document;
  Json undigested = document;
  undigested.erase("context_sha256");
  document["context_sha256"] =
      fiscalUtf8(fiscalSnapshotFingerprint(undigested, kTransitionMaxBytes));
  return document;
}

// The change of issuer a new registration answers: the issuer tests' worked one.
const AndroidIssuerTransitionContext& workedTransition() {
  static const AndroidIssuerTransitionContext transition = [] {
    const LocalFiscalScope source = pos::fuzz::fuzzRegisteredScope();
    const Json document{
        {"protocol", kFiscalIssuerTransitionProtocol},
        {"source_registration",
         {{"scope", source.toJson()}, {"status", "active"}, {"last_record_sequence", 42}}},
        {"source_issuer_period_no", "01J000000000000000000000H8"},
        {"target_issuer_period_no", "01J000000000000000000000D4"},
        {"target_issuer_tax_identifier", "B12345678"},
        {"confirmed_transition_no", "01J000000000000000000000E5"},
        {"confirmed_at_utc", "2026-01-01T00:00:00Z"},
        {"context_sha256", ""}};
    return AndroidIssuerTransitionContext::fromResponse(withTransitionDigest(document), source);
  }();
  return transition;
}

void transitionContext(const Json& answer, bool keepDigest) {
  const LocalFiscalScope source = pos::fuzz::fuzzRegisteredScope();
  const AndroidIssuerTransitionContext context = AndroidIssuerTransitionContext::fromResponse(
      keepDigest ? answer : withTransitionDigest(answer), source);
  // What it keeps is the canonical text of what it accepted, and is accepted again as it is.
  if (fiscalCanonicalJson(context.toJson(), kTransitionMaxBytes) != context.canonicalJson()) {
    pos::fuzz::finding("a transition context keeps a text that is not canonical");
  }
  pos::fuzz::keptTextReadsBack(context.canonicalJson(), [&source](const QString& kept) {
    return AndroidIssuerTransitionContext::fromResponse(readFiscalJson(kept), source)
        .canonicalJson();
  });
}

void boundRegistration(const Json& answer) {
  try {
    const BoundAndroidIssuerRegistration bound = BoundAndroidIssuerRegistration::fromResponse(
        answer, QStringLiteral("01J000000000000000000000F6"), workedTransition());
    (void)bound.fingerprint();
    if (fiscalCanonicalJson(bound.toJson(), kTransitionMaxBytes) != bound.canonicalJson()) {
      pos::fuzz::finding("a bound registration keeps a text that is not canonical");
    }
  } catch (const FiscalIdentityRecoveryRequired& recovery) {
    // The registration answers another change: the product starts its recovery, a clean refusal.
    throw PosStateError(QString::fromLatin1(recovery.what()));
  }
}

// A handover envelope with the digest of the receipt text it carries made again.
Json withReceiptDigest(Json envelope) {
  if (!envelope.is_object() || !envelope.contains("receipt_sha256")) return envelope;
  const auto receipt = envelope.find("receipt_json");
  if (receipt == envelope.end() || !receipt->is_string()) return envelope;
  envelope["receipt_sha256"] = fiscalUtf8(fiscalSha256Hex(receipt->get<std::string>()));
  return envelope;
}

void cloudHandover(const Json& answer, bool keepDigest) {
  const OfflineCloudHandoverReceipt receipt =
      OfflineCloudHandoverReceipt::fromResponse(keepDigest ? answer : withReceiptDigest(answer));
  (void)receipt.values();
  (void)receipt.status();
  (void)receipt.protocolVersion();
  (void)receipt.handoverNo();
  (void)receipt.previousCheckpoint();
  pos::fuzz::keptTextReadsBack(receipt.receiptJson(), [&receipt](const QString&) {
    return OfflineCloudHandoverReceipt::fromResponse(receipt.envelope()).receiptJson();
  });
}

// A prepare answer, of an order or (the form bit) of a settlement bill.
void cloudFiscalPrepare(const Json& answer, bool bill) {
  const POSCloudFiscalCreateResult result = POSCloudFiscalCreateResult::fromResponse(
      answer, QStringLiteral("prepare"),
      bill ? QStringLiteral("settlement_bill") : QStringLiteral("order"));
  (void)result.status();
  (void)result.document();
  (void)result.target();
  if (fiscalCanonicalJson(readFiscalJson(result.encoded()), 262144) != result.encoded()) {
    pos::fuzz::finding("a cloud fiscal answer keeps a text that is not canonical");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const bool form = input.selector & 0x80;
  pos::fuzz::refusalIsClean([&] {
    const Json answer = readFiscalJson(input.bytes);
    switch ((input.selector & 0x3f) % 11) {
      case 0:
        pos::fuzz::keptTextReadsBack(
            FiscalOriginalIngestedReceipt::fromResponse(answer).encoded(), [](const QString& kept) {
              return FiscalOriginalIngestedReceipt::fromStored(kept).encoded();
            });
        break;
      case 1:
        (void)FiscalOriginalCancellationIngestedReceipt::fromResponse(answer);
        break;
      case 2:
        pos::fuzz::keptTextReadsBack(
            FiscalOriginalStoredReceipt::fromResponse(answer).encoded(), [](const QString& kept) {
              return FiscalOriginalStoredReceipt::fromStored(kept).encoded();
            });
        break;
      case 3:
        pos::fuzz::keptTextReadsBack(
            OfflineBusinessSealReceipt::fromResponse(answer, form).receiptText(),
            [form](const QString& kept) {
              return OfflineBusinessSealReceipt::fromStored(kept, form).receiptText();
            });
        break;
      case 4: {
        const FiscalIssuanceStatus status = FiscalIssuanceStatus::fromResponse(
            answer, pos::fuzz::fuzzFiscalScope(), QStringLiteral("S001"));
        (void)status.systemIdentityJson();
      } break;
      case 5: {
        const LocalFiscalScope scope = pos::fuzz::fuzzRegisteredScope();
        (void)RegisteredFiscalScope::fromResponse(answer, scope.installationGeneration(),
                                                  scope.serverOrigin())
            .scope()
            .scopeKey();
      } break;
      case 6:
        transitionContext(answer, input.selector & 0x40);
        break;
      case 7:
        boundRegistration(answer);
        break;
      case 8:
        cloudHandover(answer, input.selector & 0x40);
        break;
      case 9:
        cloudFiscalPrepare(answer, form);
        break;
      case 10:
        (void)FiscalAuthorizationCoordinator::decodeTrustedKeys(answer,
                                                                pos::fuzz::fuzzFiscalScope());
        break;
    }
  });
  return 0;
}
