// The source claim under which a local F3 may replace an invoice the service issued: the
// terminal's request for it and the service's answer. Only the claim's shape and its binding to
// the request are checked here. Its signature is never verified on this side: the envelope goes
// on to the fiscal core, and only the core's source verification makes a claim trusted.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

inline constexpr qint64 kCloudSourceBodyBudget = 16384;
inline constexpr qint64 kCloudSourceAnswerBudget = 524288;

// The recipient of the coming F3, bound to one installation, one employee and one server
// command key. Immutable; every action on the claim sends the same body under the same key.
class CloudInvoiceReplacementSourceRequest {
 public:
  // Checks the scope, the identities, the key and the body in that order; the body is kept as
  // its canonical JSON.
  static CloudInvoiceReplacementSourceRequest fromBody(const nlohmann::ordered_json& body,
                                                       const QString& originalDocumentNo,
                                                       const LocalFiscalScope& scope,
                                                       const QString& serverCommandKey,
                                                       const QString& staffNo);
  // A kept request: the stored body text must read back as exactly the text fromBody keeps.
  static CloudInvoiceReplacementSourceRequest restore(const QString& bodyJson,
                                                      const QString& originalDocumentNo,
                                                      const LocalFiscalScope& scope,
                                                      const QString& serverCommandKey,
                                                      const QString& staffNo);

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& staffNo() const { return staffNo_; }
  const QString& originalDocumentNo() const { return originalDocumentNo_; }
  const QString& serverCommandKey() const { return serverCommandKey_; }
  // The canonical JSON text of the body, as it is sent and stored.
  const QString& bodyJson() const { return bodyJson_; }
  // A fresh copy of the body.
  nlohmann::ordered_json body() const;
  FiscalCashInvoiceRecipient recipient() const;
  // The fingerprint of {scope, staff_no, original_document_no, server_command_key, body}: the
  // request's identity, from which the command key and the F3's operation key derive.
  QString requestDigest() const;

 private:
  CloudInvoiceReplacementSourceRequest(LocalFiscalScope scope, QString staffNo,
                                       QString originalDocumentNo, QString serverCommandKey,
                                       QString bodyJson);

  LocalFiscalScope scope_;
  QString staffNo_;
  QString originalDocumentNo_;
  QString serverCommandKey_;
  QString bodyJson_;
};

// The service's answer about one request, kept as its canonical JSON; every getter reads the
// text again, so nothing a caller changes reaches the receipt.
class CloudInvoiceReplacementSourceReceipt {
 public:
  // Checks in a fixed order against the request; the first failing check decides the error.
  static CloudInvoiceReplacementSourceReceipt fromResponse(
      const nlohmann::ordered_json& answer, const CloudInvoiceReplacementSourceRequest& request);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;
  QString state() const;
  // What the service says of its own claim, unverified here: "qualified" and a signed part only
  // mean the answer has the shape of a qualified claim. Nothing may be allowed on them; a screen
  // that shows them shows the service's claim, and only the core's verification of the envelope
  // makes the source trusted.
  bool qualified() const;
  bool hasSignedSource() const;
  std::optional<QString> claimNo() const;
  QString requestFingerprint() const;
  std::optional<QString> envelope() const;
  // Only with a signed part.
  std::optional<nlohmann::ordered_json> portableRequest() const;
  std::optional<nlohmann::ordered_json> sourceContext() const;

 private:
  explicit CloudInvoiceReplacementSourceReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

// A stable reference in ULID form for a text: the first 16 bytes of the SHA-256 of its UTF-8
// bytes as one unsigned 128-bit number, in 26 Crockford base-32 digits (the first from 0 to 7).
QString originalDocumentReference(const QString& text);

}  // namespace pos
