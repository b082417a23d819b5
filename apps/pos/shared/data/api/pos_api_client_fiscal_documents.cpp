// Cloud fiscal create: the service issues the fiscal document of an order or bill it knows,
// prepared first, then issued or looked up under the journalled command's key. Every answer is
// read strictly before it is handed back.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using namespace api_detail;

namespace {

const QString kDocumentsPath = QStringLiteral("/v2/pos/fiscal-documents");

QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// What of a journalled command goes on the wire.
struct CloudFiscalCreateWire {
  QString serverOrigin;
  qint64 terminalId = 0;
  QString key;
  QByteArray body;  // the stored body as its canonical text
};

CloudFiscalCreateWire cloudFiscalCreateWire(const POSCloudFiscalCreateCommand& command) {
  return {
      command.scope().serverOrigin(), command.scope().terminalId(), command.key(),
      QByteArray::fromStdString(fiscalCanonicalJsonUtf8(command.body(QStringLiteral("issue"))))};
}

PosApiTask sendCloudFiscalCreate(ImplPtr d, CloudFiscalCreateWire command, QString action) {
  // A command journalled by another session's client is never sent from this one.
  if (command.serverOrigin != withoutTrailingSlashes(d->transport->baseUrl()) ||
      QString::number(command.terminalId) != d->terminalId) {
    throw PosStateError(QStringLiteral("Original cloud fiscal terminal changed"));
  }
  if (action != QLatin1String("issue") && action != QLatin1String("lookup")) {
    refuse("Invalid original fiscal command action");
  }
  auto body = posParseJson(command.body);
  if (!body || !body->is_object()) {
    throw PosApiArgumentError("Original cloud fiscal command body required");
  }
  (*body)["pos_command"] = u8(action);
  co_return co_await postFiscalRecord(d, kDocumentsPath, std::move(*body),
                                      QStringLiteral("fiscal-create-original"), command.key);
}

QCoro::Task<POSCloudFiscalCreateResult> preparedCloudFiscalCreate(ImplPtr d, QString key,
                                                                  qint64 sourceId,
                                                                  QString sourceType) {
  ordered_json body = emptyObject();
  body["pos_command"] = "prepare";
  body["expected_environment"] = "test";
  body["source_type"] = u8(sourceType);
  body["source_id"] = sourceId;
  body["document_type"] = "receipt";
  PosApiTask sent = postFiscalRecord(d, kDocumentsPath, std::move(body),
                                     QStringLiteral("fiscal-create-prepare"), key);
  const ordered_json answer = co_await std::move(sent);
  co_return POSCloudFiscalCreateResult::fromResponse(answer, QStringLiteral("prepare"), sourceType);
}

QCoro::Task<POSCloudFiscalCreateResult> executedCloudFiscalCreate(
    ImplPtr d, POSCloudFiscalCreateCommand command, QString action) {
  PosApiTask sent = sendCloudFiscalCreate(d, cloudFiscalCreateWire(command), action);
  const ordered_json answer = co_await std::move(sent);
  co_return POSCloudFiscalCreateResult::fromResponse(answer, action, command);
}

}  // namespace

PosCloudFiscalCreateTask PosApiClient::prepareCloudFiscalCreate(const QString& idempotencyKey,
                                                                qint64 sourceId,
                                                                const QString& sourceType) const {
  return preparedCloudFiscalCreate(d_, idempotencyKey, sourceId, sourceType);
}

PosCloudFiscalCreateTask PosApiClient::executeCloudFiscalCreate(
    const POSCloudFiscalCreateCommand& command, const QString& action) const {
  return executedCloudFiscalCreate(d_, command, action);
}

}  // namespace pos
