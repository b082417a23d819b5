// What a frozen replacement command holds, local or cloud: its scope, its request as canonical
// text, the request fingerprint, its state and its intent time. A plain value; the request is
// decoded on every read and nothing decoded is kept.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// A stored request text as the object it must be; a text that is no JSON fails as the fiscal
// reader fails.
inline nlohmann::ordered_json decodeReplacementRequest(const QString& text) {
  nlohmann::ordered_json request = readFiscalJson(text);
  if (!request.is_object())
    throw PosFormatError(QStringLiteral("Saved replacement command is not an object"));
  return request;
}

class ReplacementCommandValue {
 public:
  const LocalFiscalScope& scope() const { return scope_; }
  const QString& requestJson() const { return requestJson_; }
  const QString& requestFingerprint() const { return requestFingerprint_; }
  const QString& state() const { return state_; }
  qint64 intentMillis() const { return intentMillis_; }
  bool issued() const { return state_ == u"issued"; }

  QString commandKey() const { return text("command_key"); }
  QString staffNo() const { return text("staff_no"); }
  QString replacementFiscalOperationKey() const { return text("replacement_fiscal_operation_key"); }
  // A fresh copy of the whole request.
  nlohmann::ordered_json request() const { return decodeReplacementRequest(requestJson_); }

 protected:
  ReplacementCommandValue(LocalFiscalScope scope, QString requestJson, QString requestFingerprint,
                          QString state, qint64 intentMillis)
      : scope_(std::move(scope)),
        requestJson_(std::move(requestJson)),
        requestFingerprint_(std::move(requestFingerprint)),
        state_(std::move(state)),
        intentMillis_(intentMillis) {}
  // The text of a request member the request's checks have made text.
  QString text(const char* key) const {
    return fiscalText(request().at(key).get_ref<const std::string&>());
  }

 private:
  LocalFiscalScope scope_;
  QString requestJson_;
  QString requestFingerprint_;
  QString state_;
  qint64 intentMillis_;
};

}  // namespace pos
