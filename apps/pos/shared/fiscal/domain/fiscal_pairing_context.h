// The terminal's pairing as the fiscal identity layer sees it, and the origin form of the
// service addresses it is checked against.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace pos {

// An https address taken apart: its origin (scheme, host and a port other than 443, as the URL
// parser normalises them) and its path.
struct FiscalHttpsAddress {
  QString origin;
  QString path;
};

// Nothing unless the text parses as an https URL with a host and without user information,
// query or fragment.
std::optional<FiscalHttpsAddress> fiscalHttpsAddress(const QString& text);

// The service origin and the restaurant and terminal ids of the paired terminal. Its key
// addresses the native issuer store, the scope bindings and the issuer transition rows.
class FiscalPairingContext {
 public:
  // PosStateError "Current fiscal pairing unavailable" unless the origin is an https origin
  // written exactly as its own origin (no path, no trailing slash, no default port, the host in
  // lower case) and both ids are above 0.
  FiscalPairingContext(QString origin, qint64 restaurantId, qint64 terminalId);

  const QString& origin() const { return origin_; }
  qint64 restaurantId() const { return restaurantId_; }
  qint64 terminalId() const { return terminalId_; }
  // The fingerprint of {"origin", "restaurant", "terminal"}, the ids as integers.
  const QString& key() const { return key_; }

  friend bool operator==(const FiscalPairingContext&, const FiscalPairingContext&) = default;

 private:
  QString origin_;
  qint64 restaurantId_;
  qint64 terminalId_;
  QString key_;
};

}  // namespace pos
