// Internal to the API client: the routines the fiscal and original-business endpoint families
// share (protocol probes, argument forms, raw reads of response headers).
#pragma once

#include <optional>

#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos::api_detail {

// `text` in ULID form, else PosFormatError(`refusal`).
void requireFiscalUlid(const QString& text, const char* refusal);

// A GET with the identity headers and `extra` after them.
PosHttpRequest fiscalGetRequest(const PosApiClient::Impl& d, QString path,
                                const FiscalHeaderList& extra);

// Inside the guard: a 2xx answer, or an error answer the tolerance reads; every other failure
// leaves as the landed PosApiException.
QCoro::Task<PosHttpResponse> guardedProbe(ImplPtr d, PosHttpRequest request,
                                          FiscalProbeTolerance tolerance);
// The answer's record (a JSON object; an empty body gives an empty one), as the guard raises
// an undecodable answer.
ordered_json fiscalRecordOf(const ImplPtr& d, const PosHttpResponse& response);
// An error answer that a probe read and now raises, as the service's failure.
[[noreturn]] void raiseFiscalAnswer(const ImplPtr& d, const PosHttpResponse& response);

// The issuance-status probe: GET .../android-fiscal-installations/{generation}/issuance-status
// with the negotiation headers named (nothing beyond identity without a business protocol).
QCoro::Task<PosHttpResponse> fiscalIssuanceStatusResponse(
    ImplPtr d, QString generation, std::optional<QString> businessProtocol,
    std::optional<QString> cashierPricingHeader, std::optional<QString> adjustmentProtocol,
    std::optional<QString> roundingProtocol, FiscalProbeTolerance tolerance);

// The recovery-support probe; the whole answer once accepted.
QCoro::Task<PosHttpResponse> originalRecoverySupport(ImplPtr d, QString generation,
                                                     std::optional<LocalFiscalScope> scope,
                                                     FiscalOfflineProtocolSupportRef selected);

// One header by the confirmation rule: the tag, nothing when absent; PosFormatError
// "Unsupported original recovery protocol" for any other content.
std::optional<QString> originalRecoveryProtocol(const PosHttpResponse& response,
                                                QLatin1String header, QLatin1String expected);

}  // namespace pos::api_detail
