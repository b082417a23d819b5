// Test envelopes: the grants and cash recovery grants that the service double hands out and the
// fiscal core double (tests/support/fiscal) accepts, in place of the service's signed ones.
//
// A grant envelope has the shape of the service's signed ones: the canonical JSON of
// {version 1, algorithm "Ed25519", key_id, payload, signature}, its payload the base64url text
// (no padding) of the canonical JSON of the facts a test sets, marked with their kind; the
// signature is 64 bytes made from the key id and the payload alone, nothing is really signed.
// A cash recovery envelope is the canonical JSON of its facts, with its kind and key id. The
// fiscal core double
//   - verifies a grant (verifyOfflineGrant, and the grant step of verifyOfflineCatalog) when one
//     of the trusted key objects carries the envelope's key_id and the grant answers the
//     expectation: the same scope, staff number and nonce, and the authorization's boot count and
//     elapsed milliseconds; otherwise it fails with its refusal verdict;
//   - verifies a cash recovery grant when its key_id is trusted; the caller checks the
//     expectation (CashDeliveryRecoveryGrant::requireExpected);
//   - echoes a catalogue committed with commitFiscalTestCatalog.
// The double hands back exactly the facts set here, valid or not, so a test can give the
// terminal a grant with any fact it needs to see refused.
//
// Minting a grant with its catalogue:
//   FiscalTestGrant grant = fiscalTestGrantFor(scopeJson, "S001", nonce, bootCount, elapsed);
//   grant.businessCapabilities = {"order.create", "payment.create"};
//   const std::string catalog = commitFiscalTestCatalog(grant, context, data);
//   const std::string envelope = fiscalTestGrantEnvelope(grant);
//   const nlohmann::ordered_json keys = fiscalTestTrustedKeys({grant.keyId});
#pragma once

#include <QtGlobal>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// The authorization inside a grant. Instants are milliseconds since the epoch, written as UTC
// request-form texts (2025-01-01T00:00:00.000Z).
struct FiscalTestAuthorization {
  std::string authorizationNo = "01JAQZ0000000000000000A7H1";
  std::string fingerprint = std::string(64, 'a');
  qint64 confirmedAtMillis = 1735689600000;  // 2025-01-01T00:00:00.000Z
  qint64 validUntilMillis = 1735776000000;   // a day later
  qint64 bootCount = 1;
  qint64 elapsedMillis = 1000;
  qint64 serverSequence = 0;
};

// Every fact of a verified grant. The defaults make an issuing grant without business
// capabilities, catalogue or offline protocols.
struct FiscalTestGrant {
  std::string keyId = "fiscal-authorization-1";
  // The registration.
  nlohmann::ordered_json scope = nlohmann::ordered_json::object();  // the scope's eight keys
  std::string issuerLegalName = "Quorvane Test Restaurant SL";
  std::string issueTimezone = "Europe/Madrid";
  nlohmann::ordered_json issuerAddressSnapshot = nlohmann::ordered_json::object();
  nlohmann::ordered_json systemIdentity = {{"system_name", "Quorvane POS"}, {"version", "1"}};
  nlohmann::ordered_json seriesByDocumentType = {{"F1", "A"}, {"F2", "B"}};

  FiscalTestAuthorization authorization;
  std::string staffNo = "S001";
  std::string nonce = std::string(64, '0');
  std::vector<std::string> capabilities = {"issue"};
  // A list of capabilities, or null for none; handed to the terminal's decoder as it stands.
  nlohmann::ordered_json businessCapabilities = nullptr;
  std::optional<nlohmann::ordered_json> cashTipPolicy;
  std::optional<nlohmann::ordered_json> cashierPricingPolicy;
  // {"version": 1, "protocols": [...]}, read by the terminal's own decoder.
  std::optional<nlohmann::ordered_json> offlineProtocols;
  std::string serverRecordHash;  // the record hash at serverSequence; empty at 0
  std::string credentialPath = "merchant_certificate";
  qint64 credentialRevision = 1;
  std::string declarationVersion = "1";
  // {"version", "byte_length", "sha256"}: set by commitFiscalTestCatalog.
  std::optional<nlohmann::ordered_json> catalogCommitment;
};

// A grant answering a request: its scope, staff number, nonce and the fiscal clock reading sent
// with it.
FiscalTestGrant fiscalTestGrantFor(nlohmann::ordered_json scope, std::string staffNo,
                                   std::string nonce, qint64 bootCount, qint64 elapsedMillis);

std::string fiscalTestGrantEnvelope(const FiscalTestGrant& grant);
// The facts of a grant envelope; nothing for any other text.
std::optional<FiscalTestGrant> readFiscalTestGrantEnvelope(std::string_view envelope);

// The catalogue of a grant, {version, scope, context, confirmed_at_utc, valid_until_utc, data}
// in canonical form: the grant's scope and authorization instants, version 2 when the context
// has rule_version 2, else 1. The grant commits to its bytes (catalogCommitment).
std::string commitFiscalTestCatalog(FiscalTestGrant& grant, const nlohmann::ordered_json& context,
                                    const nlohmann::ordered_json& data);
// The commitment to a catalogue text: version, byte_length (UTF-8 bytes), sha256.
nlohmann::ordered_json fiscalTestCatalogCommitment(std::string_view catalogJson, qint64 version);

// Every fact of a verified cash recovery grant.
struct FiscalTestCashRecoveryGrant {
  std::string keyId = "cash-recovery-1";
  nlohmann::ordered_json scope = nlohmann::ordered_json::object();
  std::string authorizationNo = "01JAQZ000000000000000RCVR1";
  std::string staffNo = "M001";
  std::string nonce = std::string(64, '0');
  std::string fingerprint = std::string(64, 'b');
  qint64 bootCount = 1;
  qint64 elapsedMillis = 1000;
  qint64 confirmedAtMillis = 1735689600000;
  qint64 validUntilMillis = 1735693200000;  // an hour later
};

FiscalTestCashRecoveryGrant fiscalTestCashRecoveryGrantFor(nlohmann::ordered_json scope,
                                                           std::string staffNo, std::string nonce,
                                                           qint64 bootCount, qint64 elapsedMillis);
std::string fiscalTestCashRecoveryEnvelope(const FiscalTestCashRecoveryGrant& grant);
std::optional<FiscalTestCashRecoveryGrant> readFiscalTestCashRecoveryEnvelope(
    std::string_view envelope);

// Trusted key objects as the service lists them ({key_id, algorithm, public_key}), one per id.
nlohmann::ordered_json fiscalTestTrustedKeys(std::initializer_list<std::string> keyIds);
// Whether one of the key objects carries the id.
bool isFiscalTestKeyTrusted(const nlohmann::ordered_json& trustedKeys, const std::string& keyId);

}  // namespace pos
