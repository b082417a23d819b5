// Cloud fiscal create: the service issues the fiscal document of an order or bill it knows,
// prepared first, then issued or looked up under the journalled command's key.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_upload_checks.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using namespace api_detail;

namespace {

const QString kDocumentsPath = QStringLiteral("/v2/pos/fiscal-documents");

QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

}  // namespace

PosApiTask PosApiClient::prepareCloudFiscalCreate(const QString& idempotencyKey, qint64 sourceId,
                                                  const QString& sourceType) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["pos_command"] = "prepare";
  body["expected_environment"] = "test";
  body["source_type"] = u8(sourceType);
  body["source_id"] = sourceId;
  body["document_type"] = "receipt";
  co_return co_await postFiscalRecord(d, kDocumentsPath, std::move(body),
                                      QStringLiteral("fiscal-create-prepare"), idempotencyKey);
}

PosApiTask PosApiClient::executeCloudFiscalCreate(const PosCloudFiscalCreateCommandWire& command,
                                                  const QString& action) const {
  auto d = d_;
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

}  // namespace pos
