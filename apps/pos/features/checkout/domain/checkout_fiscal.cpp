/*
 * Judges whether an invoice recipient is filled in far enough and turns it into the JSON that
 * requests carry. Both sides trim the typed fields on each use and leave the stored text as it
 * was. toJson does no checking of its own and writes name, identifier type and identifier even
 * when empty, so completeness has to be settled before it is called.
 */
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// The ranges are spelled out because a general letter test would also accept accented and
// non-Latin letters.
bool isTwoAsciiLetters(const QString& text) {
  if (text.size() != 2) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))) return false;
  }
  return true;
}

}  // namespace

bool CheckoutFiscalRecipient::isComplete() const {
  return !posTrim(name).isEmpty() && !posTrim(identifierType).isEmpty() &&
         !posTrim(identifier).isEmpty();
}

bool CheckoutFiscalRecipient::isCompleteForCountry(const QString& country) const {
  if (!isComplete()) return false;
  // The comparison is exact, so the country must arrive in upper case for the stricter rules below
  // to apply.
  if (country != QLatin1String("ES")) return true;
  if (posTrim(addressLine1).isEmpty() || posTrim(city).isEmpty()) return false;
  const QString addressCountry = posTrim(countryCode);
  if (!isTwoAsciiLetters(addressCountry)) return false;
  // Only an address in Spain needs a postal code; one with country "fr" passes without it.
  if (addressCountry.toUpper() == QLatin1String("ES") && posTrim(postalCode).isEmpty())
    return false;
  const QString type = posTrim(identifierType);
  const QString idCountry = posTrim(identifierCountry);
  const bool nationalType =
      type == QLatin1String("nif") || type == QLatin1String("nie") || type == QLatin1String("cif");
  // A nif, nie or cif may leave the identifier country blank, but a passport may not. A country
  // that is given must be two letters for every type, so nif with "ESP" is refused.
  return (nationalType && idCountry.isEmpty()) || isTwoAsciiLetters(idCountry);
}

nlohmann::ordered_json CheckoutFiscalRecipient::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["invoice_requested"] = true;
  out["name"] = toUtf8String(posTrim(name));
  out["identifier_type"] = toUtf8String(posTrim(identifierType));
  out["identifier"] = toUtf8String(posTrim(identifier));
  if (const QString value = posTrim(identifierCountry); !value.isEmpty())
    out["identifier_country"] = toUtf8String(value.toUpper());
  if (const QString value = posTrim(email); !value.isEmpty()) out["email"] = toUtf8String(value);
  // The street line decides whether an address is sent at all; a city or postal code without it is
  // left out.
  if (const QString line = posTrim(addressLine1); !line.isEmpty()) {
    nlohmann::ordered_json address = nlohmann::ordered_json::object();
    address["address_line1"] = toUtf8String(line);
    if (const QString value = posTrim(city); !value.isEmpty())
      address["city"] = toUtf8String(value);
    if (const QString value = posTrim(countryCode); !value.isEmpty())
      address["country_code"] = toUtf8String(value.toUpper());
    if (const QString value = posTrim(postalCode); !value.isEmpty())
      address["postal_code"] = toUtf8String(value);
    out["address"] = std::move(address);
  }
  if (const QString value = posTrim(language); !value.isEmpty())
    out["language"] = toUtf8String(value);
  return out;
}

}  // namespace pos
