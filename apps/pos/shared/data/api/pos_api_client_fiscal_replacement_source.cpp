// The replacement-source commands for a checked request: the request's wire values go out
// through the source-command transport, and the answer is read against the request.
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/data/api/pos_api_client_detail.h"

namespace pos {

namespace {

// Carries a typed source request through the plain-value overloads of the same client methods and
// reads the answer back into a receipt. Each public method picks a SourceCommand and starts
// sourceReceipt, which flattens the request, sends it through sendSourceCommand and checks the
// answer against that request. Endpoint, session and document checks happen in the overloads that
// take the flattened command.
enum class SourceCommand { prepare, qualify, abandon, lookup };

PosApiTask sendSourceCommand(const PosApiClient& client,
                             const PosCloudInvoiceReplacementSourceCommand& wire,
                             SourceCommand command) {
  switch (command) {
    case SourceCommand::prepare:
      return client.prepareCloudInvoiceReplacementSource(wire);
    case SourceCommand::qualify:
      return client.qualifyCloudInvoiceReplacementSource(wire);
    case SourceCommand::abandon:
      return client.abandonCloudInvoiceReplacementSource(wire);
    case SourceCommand::lookup:
      break;
  }
  // Lookup leaves the switch by break and is sent here, so every path through the function returns
  // a task.
  return client.lookupCloudInvoiceReplacementSource(wire);
}

// Client and request are taken by value: the public methods receive references, and the request is
// read again after the wait.
QCoro::Task<CloudInvoiceReplacementSourceReceipt> sourceReceipt(
    PosApiClient client, CloudInvoiceReplacementSourceRequest request, SourceCommand command) {
  // The values are matched by position, so their order must follow the member order of the struct.
  const PosCloudInvoiceReplacementSourceCommand wire{
      request.scope().serverOrigin(), request.originalDocumentNo(), request.serverCommandKey(),
      request.bodyJson()};
  PosApiTask sent = sendSourceCommand(client, wire, command);
  const nlohmann::ordered_json answer = co_await std::move(sent);
  co_return CloudInvoiceReplacementSourceReceipt::fromResponse(answer, request);
}

}  // namespace

PosCloudSourceTask PosApiClient::prepareCloudInvoiceReplacementSource(
    const CloudInvoiceReplacementSourceRequest& request) const {
  return sourceReceipt(*this, request, SourceCommand::prepare);
}

PosCloudSourceTask PosApiClient::qualifyCloudInvoiceReplacementSource(
    const CloudInvoiceReplacementSourceRequest& request) const {
  return sourceReceipt(*this, request, SourceCommand::qualify);
}

PosCloudSourceTask PosApiClient::abandonCloudInvoiceReplacementSource(
    const CloudInvoiceReplacementSourceRequest& request) const {
  return sourceReceipt(*this, request, SourceCommand::abandon);
}

PosCloudSourceTask PosApiClient::lookupCloudInvoiceReplacementSource(
    const CloudInvoiceReplacementSourceRequest& request) const {
  return sourceReceipt(*this, request, SourceCommand::lookup);
}

}  // namespace pos
