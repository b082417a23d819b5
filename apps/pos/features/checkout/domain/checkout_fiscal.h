// The fiscal rules for a total and the invoice recipient the cashier entered.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

struct CheckoutFiscalPolicy {
  QString countryCode;   // upper case
  QString providerCode;  // lower case
  bool invoiceAvailable = false;
  qint64 finalConsumerLimitMinor = 0;
  bool identityRequired = false;
  QStringList supportedIdentifierTypes;  // lower case, none empty
};

// Fields as typed.
struct CheckoutFiscalRecipient {
  QString name;
  QString identifierType;  // "nif", "nie", "cif", "ruc", "cedula", "passport"
  QString identifier;
  QString email;
  QString addressLine1;
  QString identifierCountry;
  QString city;
  QString postalCode;
  QString countryCode;
  QString language;

  bool isComplete() const;
  bool isCompleteForCountry(const QString& countryCode) const;
  // The recipient as checkout and the other fiscal requests send it.
  nlohmann::ordered_json toJson() const;
};

}  // namespace pos
