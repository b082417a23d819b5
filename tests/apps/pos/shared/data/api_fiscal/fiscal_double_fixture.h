// The fiscal API tests' double: over TLS, one registered installation, scripted answers, and
// the outcome of a call as kind and text.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/data/api/fiscal_issuance_protocol_response.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_test_values.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const QString kGeneration = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C4D");
inline const QString kInstallation = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C4E");

inline nlohmann::ordered_json scopeJson(const char* environment = "production") {
  return {{"server_origin", "https://api.quorvane.test"},
          {"merchant_no", "M-100"},
          {"restaurant_no", "R-1"},
          {"terminal_no", "T-7"},
          {"installation_generation", kGeneration.toStdString()},
          {"installation_no", kInstallation.toStdString()},
          {"issuer_tax_identifier", "B12345678"},
          {"environment", environment}};
}
inline LocalFiscalScope scopeOf(const char* environment = "production") {
  return LocalFiscalScope::fromJson(scopeJson(environment));
}
inline QByteArray text(const nlohmann::ordered_json& value) {
  return QByteArray::fromStdString(posCompactJson(value));
}

// What a call came to: its value, or the kind and text of its failure.
struct Outcome {
  enum Kind { value, nothing, format, state, api, other } kind = other;
  QString text;  // the value, the error's message or the API code
  int status = 0;
};

inline Outcome outcomeOf(const pos::test::TestFunction<void(Outcome&)>& call) {
  Outcome out;
  try {
    call(out);
  } catch (const PosFormatError& e) {
    out = {Outcome::format, e.message(), 0};
  } catch (const PosStateError& e) {
    out = {Outcome::state, e.message(), 0};
  } catch (const PosApiException& e) {
    out = {Outcome::api, e.code(), e.statusCode()};
  } catch (const std::exception& e) {
    out = {Outcome::other, QString::fromUtf8(e.what()), 0};
  }
  return out;
}
inline Outcome outcomeOf(PosProtocolTask task) {
  auto holder = std::make_shared<PosProtocolTask>(std::move(task));
  return outcomeOf([holder](Outcome& out) {
    const std::optional<QString> version = run(std::move(*holder));
    out = version ? Outcome{Outcome::value, *version, 0} : Outcome{Outcome::nothing, {}, 0};
  });
}
inline Outcome outcomeOf(PosApiTask task) {
  auto holder = std::make_shared<PosApiTask>(std::move(task));
  return outcomeOf([holder](Outcome& out) {
    const nlohmann::ordered_json record = run(std::move(*holder));
    out = {Outcome::value, QString::fromStdString(posCompactJson(record)), 0};
  });
}

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  static const char* kinds[] = {"value", "nothing", "format", "state", "api", "other"};
  return os << kinds[o.kind] << " '" << o.text.toStdString() << "' " << o.status;
}

// The double over TLS with one registered production installation.
class FiscalDoubleFixture : public TlsDoubleFixture {
 protected:
  void SetUp() override {
    TlsDoubleFixture::SetUp();
    ASSERT_TRUE(service.registerFiscalInstallation(text(scopeJson()), 41));
  }

  // The next answers of that GET path come back with this status and the header in this form.
  void answerWith(const QString& path, int status, const QByteArray& header,
                  PosDoubleHeaderForm form, const QByteArray& tag) {
    PosDoubleAnswerScript script;
    if (status != 200) script.status = status;
    script.headers.append({header, form, tag});
    service.scriptAnswer("GET", QRegularExpression::escape(path), script);
  }

  static QString statusPath() {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") + kGeneration +
           QStringLiteral("/issuance-status");
  }
  static QString installationPath() {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") + kGeneration;
  }
};

}  // namespace pos::test
