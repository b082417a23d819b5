// The service's other answers as the API client hands them on, read by the general reader: an
// error body as the client's exception reads it, the restaurant access of a sign-in, the update
// manifest and the manual transfer requests. These read leniently (a member they do not know is
// passed over, a repeated key keeps its last value); nothing but the product's own refusal may
// leave them. The selector byte picks the reader; the manifest reads its platform and trusted
// hosts, an error body its status, from the input's first line (fuzz_support.h).
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/domain/pos_restaurant_access.h"
#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"
#include "apps/pos/features/update/domain/pos_update_models.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
using pos::fuzz::contextInteger;
using pos::fuzz::contextText;
using Json = nlohmann::ordered_json;

QString compact(const Json& value) { return fromUtf8String(posCompactJson(value)); }

QString dateText(const std::optional<QDateTime>& at) {
  return at ? at->toString(Qt::ISODateWithMs) : QString();
}

QString proofText(const ManualTransferProof& proof) {
  return QString::number(proof.id) + proof.proofNo + proof.contentType +
         QString::number(proof.sizeBytes) + proof.status + dateText(proof.submittedAt);
}

QString transferText(const ManualTransferRequest& request) {
  QString out = QString::number(request.id) + QString::number(request.orderId) + request.requestNo +
                request.orderNo + request.status + QString::number(request.amountMinor) +
                request.currency + request.iban + dateText(request.expiresAt) +
                QString::number(request.canConfirm());
  for (const ManualTransferProof& proof : request.proofs) out += proofText(proof);
  return out;
}

QString manifestText(const POSUpdateManifest& manifest) {
  return manifest.versionName + QString::number(manifest.buildNumber) +
         QString::number(manifest.minSupportedBuildNumber) + QString::number(manifest.required) +
         manifest.notes + manifest.artifact.downloadUrl.toString() + manifest.artifact.sha256 +
         QString::number(manifest.artifact.sizeBytes) + manifest.artifact.fileName() +
         (manifest.artifact.appcastUrl ? manifest.artifact.appcastUrl->toString() : QString());
}

// The reader the selector names, as text in and what it read out.
QString decode(uint8_t selector, std::string_view text, const Json& context) {
  const std::optional<Json> answer =
      posParseJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  // An error answer that is no JSON still reads, as the API client hands it on: without a body.
  if (!answer && selector % 5 != 0) throw PosFormatError(QStringLiteral("Not JSON"));
  switch (selector % 5) {
    case 0: {
      const PosApiException error = PosApiException::fromResponse(
          static_cast<int>(contextInteger(context, "status_code")), answer ? &*answer : nullptr);
      pos::fuzz::readField([&] { (void)error.isTerminalUnavailable(); });
      pos::fuzz::readField(
          [&] { (void)error.hasDetailReason(QStringLiteral("terminal_unavailable")); });
      return QString::number(error.statusCode()) + error.code() + error.message() +
             (error.details() ? compact(*error.details()) : QString());
    }
    case 1: {
      const std::optional<PosRestaurantAccess> access = PosRestaurantAccess::fromJson(*answer);
      if (!access) throw PosFormatError(QStringLiteral("No restaurant access"));
      pos::fuzz::readField([&] { (void)access->displayName(); });
      return compact(access->toJson());
    }
    case 2:
      return manifestText(POSUpdateManifest::fromJson(
          *answer, contextText(context, "platform_key"),
          POSUpdateTrust::of(contextText(context, "file_host"),
                             contextText(context, "download_host"),
                             static_cast<int>(contextInteger(context, "port")))));
    case 3:
      return transferText(ManualTransferRequest::fromJson(*answer));
    default:
      return proofText(ManualTransferProof::fromJson(*answer));
  }
}

bool isBound(uint8_t selector) { return selector % 5 == 0 || selector % 5 == 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  pos::fuzz::decodeWithProperties(
      input, isBound(input.selector), pos::fuzz::UnknownMembers::ignored,
      pos::fuzz::RepeatedKeys::lastKept, [&](std::string_view text, const Json& context) {
        return decode(input.selector, text, context);
      });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
