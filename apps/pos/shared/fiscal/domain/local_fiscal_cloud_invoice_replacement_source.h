// The replacement of an F2 the cloud service issued: the request in which the core verifies the
// service's signed source claim together with the terminal's own current authorization, and the
// verified source with its replacement plan.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"

namespace pos {

inline constexpr qint64 kFiscalCloudReplacementBudget = 524288;

// The keys of the source claim the service signs and the terminal expects, the fingerprints among
// them, and the keys of its original and of its authority.
inline constexpr std::array<std::string_view, 16> kFiscalCloudClaimKeys{
    "scope",
    "claim_no",
    "original",
    "source_fingerprint",
    "source_control_fingerprint",
    "archive_fingerprint",
    "acceptance_evidence_fingerprint",
    "recipient_fingerprint",
    "request_fingerprint",
    "portable_plan_fingerprint",
    "staff_no",
    "command_key",
    "portable_plan_version",
    "authority",
    "qualified_at_utc",
    "valid_until_utc"};
inline constexpr std::array<const char*, 7> kFiscalCloudClaimFingerprints{
    "source_fingerprint",       "source_control_fingerprint",
    "archive_fingerprint",      "acceptance_evidence_fingerprint",
    "recipient_fingerprint",    "request_fingerprint",
    "portable_plan_fingerprint"};
inline constexpr std::array<std::string_view, 10> kFiscalCloudClaimOriginalKeys{
    "document_no",     "issuer_tax_identifier", "invoice_number", "issued_date",
    "installation_no", "record_reference",      "record_hash",    "record_sequence",
    "subsanation",     "previous_rejection"};
inline constexpr std::array<std::string_view, 8> kFiscalCloudClaimAuthorityKeys{
    "credential_path",      "credential_revision", "mandate_no",   "mandate_revision",
    "evidence_fingerprint", "declaration_version", "core_version", "valid_until_utc"};

// The checked request {version 1, protocol "cloud_invoice_replacements_v1", envelope,
// trusted_keys, expected (the claim the terminal expects: 16 keys), replacement (an F2
// replacement request), current_authorization {envelope, trusted_keys, expected}, now_utc}, kept
// as its canonical JSON (budget 524288). The canonical text first (its state errors), then every
// part in order, each a PosFormatError at its first failure: "Cloud replacement object required",
// "Unexpected cloud replacement fields", "Invalid cloud replacement text" (texts bound in UTF-8
// bytes, neither trimmed nor refused for white space, no unpaired surrogate), "Invalid cloud
// replacement fingerprint", "Invalid cloud replacement integer", "Trusted millisecond UTC instant
// required", "Independent trusted fiscal keys required", "Portable replacement plan binding
// required", the scope's own errors; "Independent current authority differs" when the current
// authorization is of another scope or staff member than the claim; last the replacement request
// under the claim scope's environment with its own errors.
class FiscalCloudInvoiceReplacementSnapshot {
 public:
  FiscalCloudInvoiceReplacementSnapshot(const QString& envelope,
                                        const nlohmann::ordered_json& trustedKeys,
                                        const nlohmann::ordered_json& expected,
                                        const nlohmann::ordered_json& replacement,
                                        const nlohmann::ordered_json& currentAuthorization,
                                        const QString& nowUtc);

  // The replacement request under the claim scope's environment, built again from the kept text.
  FiscalInvoiceReplacementSnapshot replacementSnapshot() const;
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The source the core verified: its values kept as canonical JSON (budget 524288), and the plan
// under `plan` read by FiscalInvoiceReplacementPlan::fromCore against the request's replacement.
class FiscalCloudInvoiceReplacementSource {
 public:
  // PosFormatError "Cloud replacement object required" for values that are no object;
  // PosTypeError for a missing plan or current_authorization_fingerprint, or one of another
  // kind; then the plan decoder's errors.
  static FiscalCloudInvoiceReplacementSource fromCore(
      const QString& text, const FiscalCloudInvoiceReplacementSnapshot& snapshot);

  nlohmann::ordered_json values() const;
  // The fingerprint of the terminal's current authorization, as the core verified it.
  QString currentAuthorizationFingerprint() const;
  const FiscalInvoiceReplacementPlan& plan() const { return plan_; }
  const QString& encoded() const { return encoded_; }

 private:
  FiscalCloudInvoiceReplacementSource(QString encoded, FiscalInvoiceReplacementPlan plan);

  QString encoded_;
  FiscalInvoiceReplacementPlan plan_;
};

}  // namespace pos
