// The service's fiscal answers as the API client hands them on: the body read by the product's
// fiscal reader, then the receipt's or status's fromResponse; what a receipt keeps reads back
// through its fromStored. The selector byte picks the decoder (its low six bits); its top bit
// picks a form of it, and 0x40 keeps a digest the answer carries as it came. A decoder bound to
// facts of its own (a scope, a change of issuer, a command, a request) reads them from the
// input's first line (fuzz_support.h), as the tests' captured inputs carry them.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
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
using pos::fuzz::contextInteger;
using pos::fuzz::contextMember;
using pos::fuzz::contextText;
using pos::fuzz::UnknownMembers;
using Json = nlohmann::ordered_json;

constexpr qint64 kTransitionMaxBytes = 16384;  // the largest change of issuer the product takes
constexpr qint64 kCloudFiscalMaxBytes = 262144;

// A change of issuer answered with its digest made again, so a mutated field meets its own rule.
Json withTransitionDigest(Json document) {
  if (!document.is_object() || !document.contains("context_sha256")) return document;
  Json undigested = document;
  undigested.erase("context_sha256");
  document["context_sha256"] =
      fiscalUtf8(fiscalSnapshotFingerprint(undigested, kTransitionMaxBytes));
  return document;
}

// A handover envelope with the digest of the receipt text it carries made again.
Json withReceiptDigest(Json envelope) {
  if (!envelope.is_object() || !envelope.contains("receipt_sha256")) return envelope;
  const auto receipt = envelope.find("receipt_json");
  if (receipt == envelope.end() || !receipt->is_string()) return envelope;
  envelope["receipt_sha256"] = fiscalUtf8(fiscalSha256Hex(receipt->get<std::string>()));
  return envelope;
}

LocalFiscalScope contextScope(const Json& context) {
  return LocalFiscalScope::fromJson(contextMember(context, "scope"));
}

// Each decoder as text in, kept text out: what the properties run again on their variants.
QString transitionContext(std::string_view text, const LocalFiscalScope& source, bool keepDigest) {
  const Json answer = readFiscalJson(text);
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
  return context.canonicalJson();
}

QString boundRegistration(std::string_view text, const Json& context) {
  const LocalFiscalScope source = contextScope(context);
  const AndroidIssuerTransitionContext transition =
      AndroidIssuerTransitionContext::fromResponse(contextMember(context, "transition"), source);
  try {
    const BoundAndroidIssuerRegistration bound = BoundAndroidIssuerRegistration::fromResponse(
        readFiscalJson(text), contextText(context, "generation"), transition);
    pos::fuzz::readField([&] { (void)bound.fingerprint(); });
    if (fiscalCanonicalJson(bound.toJson(), kTransitionMaxBytes) != bound.canonicalJson()) {
      pos::fuzz::finding("a bound registration keeps a text that is not canonical");
    }
    return bound.canonicalJson();
  } catch (const FiscalIdentityRecoveryRequired& recovery) {
    // The registration answers another change: the product starts its recovery, a clean refusal.
    throw PosStateError(QString::fromLatin1(recovery.what()));
  }
}

QString cloudHandover(std::string_view text, bool keepDigest) {
  const Json answer = readFiscalJson(text);
  const OfflineCloudHandoverReceipt receipt =
      OfflineCloudHandoverReceipt::fromResponse(keepDigest ? answer : withReceiptDigest(answer));
  pos::fuzz::readField([&] { (void)receipt.values(); });
  pos::fuzz::readField([&] { (void)receipt.status(); });
  pos::fuzz::readField([&] { (void)receipt.protocolVersion(); });
  pos::fuzz::readField([&] { (void)receipt.handoverNo(); });
  pos::fuzz::readField([&] { (void)receipt.previousCheckpoint(); });
  pos::fuzz::keptTextReadsBack(receipt.receiptJson(), [&receipt](const QString&) {
    return OfflineCloudHandoverReceipt::fromResponse(receipt.envelope()).receiptJson();
  });
  return receipt.receiptJson();
}

// A prepare answer of the source type the context names, or an issue or lookup answer of the
// command it names (the command restored from its kept text first).
QString cloudFiscalResult(std::string_view text, const Json& context) {
  const Json answer = readFiscalJson(text);
  const QString action = contextText(context, "action");
  std::optional<POSCloudFiscalCreateResult> result;
  if (context.contains("command")) {
    const Json& scope = contextMember(context, "scope");
    const POSCloudFiscalCreateScope session(
        contextText(scope, "server_origin"), contextInteger(scope, "restaurant_id"),
        contextInteger(scope, "terminal_id"), contextText(scope, "staff_no"));
    const POSCloudFiscalCreateCommand command =
        POSCloudFiscalCreateCommand::restore(session, contextText(context, "command"));
    result = POSCloudFiscalCreateResult::fromResponse(answer, action, command);
  } else {
    result = POSCloudFiscalCreateResult::fromResponse(answer, action,
                                                      contextText(context, "source_type"));
  }
  pos::fuzz::readField([&] { (void)result->status(); });
  pos::fuzz::readField([&] { (void)result->document(); });
  pos::fuzz::readField([&] { (void)result->target(); });
  if (fiscalCanonicalJson(readFiscalJson(result->encoded()), kCloudFiscalMaxBytes) !=
      result->encoded()) {
    pos::fuzz::finding("a cloud fiscal answer keeps a text that is not canonical");
  }
  return result->encoded();
}

QString replacementSource(std::string_view text, const Json& context) {
  const CloudInvoiceReplacementSourceRequest request =
      CloudInvoiceReplacementSourceRequest::restore(
          contextText(context, "body_json"), contextText(context, "original_document_no"),
          contextScope(context), contextText(context, "server_command_key"),
          contextText(context, "staff_no"));
  const CloudInvoiceReplacementSourceReceipt receipt =
      CloudInvoiceReplacementSourceReceipt::fromResponse(readFiscalJson(text), request);
  pos::fuzz::readField([&] { (void)receipt.state(); });
  pos::fuzz::readField([&] { (void)receipt.qualified(); });
  pos::fuzz::readField([&] { (void)receipt.hasSignedSource(); });
  pos::fuzz::readField([&] { (void)receipt.claimNo(); });
  pos::fuzz::readField([&] { (void)receipt.requestFingerprint(); });
  pos::fuzz::readField([&] { (void)receipt.envelope(); });
  pos::fuzz::readField([&] { (void)receipt.portableRequest(); });
  if (fiscalCanonicalJson(receipt.values(), 524288) != receipt.canonicalJson()) {
    pos::fuzz::finding("a cloud source receipt keeps a text that is not canonical");
  }
  return receipt.canonicalJson();
}

// The decoder the selector names, as text in and kept text out.
QString decode(uint8_t selector, std::string_view text, const Json& context) {
  const bool form = selector & 0x80;
  const bool keepDigest = selector & 0x40;
  switch ((selector & 0x3f) % 12) {
    case 0: {
      const QString kept =
          FiscalOriginalIngestedReceipt::fromResponse(readFiscalJson(text)).encoded();
      pos::fuzz::keptTextReadsBack(kept, [](const QString& again) {
        return FiscalOriginalIngestedReceipt::fromStored(again).encoded();
      });
      return kept;
    }
    case 1:
      return FiscalOriginalCancellationIngestedReceipt::fromResponse(readFiscalJson(text))
          .encoded();
    case 2: {
      const QString kept =
          FiscalOriginalStoredReceipt::fromResponse(readFiscalJson(text)).encoded();
      pos::fuzz::keptTextReadsBack(kept, [](const QString& again) {
        return FiscalOriginalStoredReceipt::fromStored(again).encoded();
      });
      return kept;
    }
    case 3: {
      const QString kept =
          OfflineBusinessSealReceipt::fromResponse(readFiscalJson(text), form).receiptText();
      pos::fuzz::keptTextReadsBack(kept, [form](const QString& again) {
        return OfflineBusinessSealReceipt::fromStored(again, form).receiptText();
      });
      return kept;
    }
    case 4: {
      const FiscalIssuanceStatus status = FiscalIssuanceStatus::fromResponse(
          readFiscalJson(text), contextScope(context), contextText(context, "staff_no"));
      pos::fuzz::readField([&] { (void)status.systemIdentity(); });
      pos::fuzz::readField([&] { (void)status.capabilities(); });
      pos::fuzz::readField([&] { (void)status.businessCapabilities(); });
      return fiscalText(status.systemIdentityJson());
    }
    case 5: {
      const RegisteredFiscalScope registered = RegisteredFiscalScope::fromResponse(
          readFiscalJson(text), contextText(context, "generation"),
          contextText(context, "server_origin"));
      return registered.scope().canonicalJson() + registered.status();
    }
    case 6:
      return transitionContext(text, contextScope(context), keepDigest);
    case 7:
      return boundRegistration(text, context);
    case 8:
      return cloudHandover(text, keepDigest);
    case 9:
      return cloudFiscalResult(text, context);
    case 10:
      return fiscalText(fiscalCanonicalJsonUtf8(FiscalAuthorizationCoordinator::decodeTrustedKeys(
          readFiscalJson(text), contextScope(context))));
    default:
      return replacementSource(text, context);
  }
}

// Those that read facts of their own from the context line.
bool isBound(uint8_t selector) {
  switch ((selector & 0x3f) % 12) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  pos::fuzz::decodeWithProperties(input, isBound(input.selector), UnknownMembers::refused,
                                  pos::fuzz::RepeatedKeys::refused,
                                  [&](std::string_view text, const Json& context) {
                                    return decode(input.selector, text, context);
                                  });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
