// Cash delivery recovery: the authorization a supervisor's reconciliation runs under, and the
// archive of a cash delivery decision on the service with its restore.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"

namespace pos {

using namespace api_detail;

namespace {

// Archive keys share the reference form: [A-Za-z0-9:_-], 1 to 100 characters.
QString cashArchivePath(const QString& installationNo, const QString& archiveKey) {
  // Archiving and reading back both build their path here, so they apply the same checks and
  // address the same resource.
  if (!isFiscalUlid(installationNo) || !isFiscalReference(archiveKey)) {
    refuse("Exact cash delivery archive resource required");
  }
  return QStringLiteral("/v2/pos/fiscal-installations/") + seg(installationNo) +
         QStringLiteral("/cash-delivery-archives/") + seg(archiveKey);
}

}  // namespace

PosApiTask PosApiClient::getCashDeliveryRecoveryAuthorizationKeys() const {
  auto d = d_;
  co_return co_await getFiscalRecord(
      d, QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys"));
}

// Several neighbouring parameters are strings, in an order that differs from the body below, so a
// swapped pair compiles. The format checks catch only some mix-ups: the two ULIDs, exchanged,
// would still pass.
PosApiTask PosApiClient::issueCashDeliveryRecoveryAuthorization(
    qint64 bootCount, qint64 elapsedMillis, const QString& installationGeneration,
    const QString& commandKey, const QString& installationNo, const QString& requestNonce) const {
  auto d = d_;
  // These are the same tests as for the offline authorization, and they finish before the body is
  // assembled.
  if (!isFiscalUlid(installationNo) || !isFiscalUlid(installationGeneration) ||
      !isFiscalFingerprint(requestNonce) || !isFiscalCounter(bootCount) ||
      !isFiscalCounter(elapsedMillis) || !isFiscalKey(commandKey, kFiscalCommandKeyMaxBytes)) {
    refuse("Invalid original recovery request");
  }
  ordered_json body = emptyObject();
  body["installation_no"] = u8(installationNo);
  body["installation_generation"] = u8(installationGeneration);
  body["request_nonce"] = u8(requestNonce);
  body["boot_count"] = bootCount;
  body["elapsed_millis"] = elapsedMillis;
  // The command key is passed separately and does not appear in the body.
  co_return co_await postFiscalRecord(
      d, QStringLiteral("/v2/pos/cash-delivery-recovery-authorizations"), std::move(body),
      QStringLiteral("pos.cash_delivery.recovery_authorization.issue"), commandKey);
}

// Only the parts of the path are checked here. The body is sent as the caller built it, so its
// content has to be right before this call.
PosApiTask PosApiClient::archiveCashDelivery(const ordered_json& archiveBody,
                                             const QString& idempotencyKey,
                                             const QString& installationNo,
                                             const QString& archiveKey) const {
  auto d = d_;
  const QString path = cashArchivePath(installationNo, archiveKey);
  co_return co_await postFiscalRecord(d, path, archiveBody,
                                      QStringLiteral("pos.cash_delivery.archive"), idempotencyKey);
}

PosApiTask PosApiClient::getCashDeliveryArchive(const QString& installationGeneration,
                                                const QString& installationNo,
                                                const QString& archiveKey) const {
  auto d = d_;
  // Checked separately because the generation is not part of the archive path.
  if (!isFiscalUlid(installationGeneration)) {
    refuse("Original cash archive generation required");
  }
  const QString path = cashArchivePath(installationNo, archiveKey);
  PosHttpQuery query;
  // The generation narrows the request as a query parameter, while the installation number and
  // archive key name the resource in the path.
  query.append({QStringLiteral("installation_generation"), installationGeneration});
  co_return co_await getFiscalRecord(d, path, std::move(query));
}

}  // namespace pos
