/*
 * Reads from the session preferences which terminal the printer settings belong to, derives a
 * storage key from it, and guards printer configuration work against a change of terminal or
 * fiscal installation. A guard is captured before the work and records the scope and identity.
 * Callers then run its check around their own awaits, and it throws once a fresh read differs from
 * that record. The record is never updated, so after a change a new guard must be captured.
 */
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

#include <QHash>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

namespace {

const QString kPairingChanged = QStringLiteral("Printer request pairing changed");

// Keeps two cases apart: a platform that cannot read an identity (`supported` false) and one that
// can but has none (`identity` empty).
struct IdentityRead {
  bool supported = true;
  std::optional<NativeFiscalIdentity> identity;
};

QCoro::Task<IdentityRead> readIdentity(std::shared_ptr<FiscalNativeIdentityStore> store) {
  IdentityRead read;
  try {
    read.identity = co_await store->read();
  } catch (const PosUnsupportedError&) {
    read.supported = false;
  }
  co_return read;
}

class CapturedPrinterConfigurationGuard final : public POSPrinterConfigurationGuard {
 public:
  CapturedPrinterConfigurationGuard(POSPrinterSettingsScope scope,
                                    std::shared_ptr<FiscalNativeIdentityStore> identityStore,
                                    IdentityRead identity, POSPrinterCurrencyTest ensureCurrent,
                                    std::shared_ptr<POSPreferencesStore> preferences)
      : scope_(std::move(scope)),
        identityStore_(std::move(identityStore)),
        identity_(std::move(identity)),
        ensureCurrent_(std::move(ensureCurrent)),
        preferences_(std::move(preferences)) {}

  // The caller's test and the scope comparison run both before and after the identity read, since
  // that read suspends and either may change meanwhile.
  QCoro::Task<> check() override {
    if (ensureCurrent_) co_await ensureCurrent_();
    co_await requireScope();
    auto reading = readIdentity(identityStore_);  // named first, as in capture
    const IdentityRead now = co_await reading;
    if (now.supported != identity_.supported)
      throw PosStateError(QStringLiteral("Printer installation changed"));
    if (now.identity != identity_.identity)
      throw PosStateError(QStringLiteral("Printer request installation changed"));
    if (ensureCurrent_) co_await ensureCurrent_();
    co_await requireScope();
  }

  QString generation() const override {
    // Taken from the captured identity, so the value stays the same for the guard's whole life. An
    // identity in another phase, or none, gives an empty text.
    if (identity_.identity && identity_.identity->phase == QLatin1String("confirmed"))
      return identity_.identity->generation;
    return {};
  }

  const POSPrinterSettingsScope& scope() const override { return scope_; }

 private:
  QCoro::Task<> requireScope() {
    const POSPrinterSettingsScope now = co_await POSPrinterSettingsScope::current(preferences_);
    if (now != scope_) throw PosStateError(kPairingChanged);
  }

  const POSPrinterSettingsScope scope_;
  const std::shared_ptr<FiscalNativeIdentityStore> identityStore_;
  const IdentityRead identity_;
  const POSPrinterCurrencyTest ensureCurrent_;
  const std::shared_ptr<POSPreferencesStore> preferences_;
};

}  // namespace

// The JSON array keeps the fields apart before hashing; simply joined, ids 1 and 23 would read the
// same as 12 and 3. Changing the order or form of a field changes the key, and values stored under
// the old one are no longer found.
QString POSPrinterSettingsScope::key() const {
  const nlohmann::ordered_json fields =
      nlohmann::ordered_json::array({baseUrl.toStdString(), static_cast<std::int64_t>(restaurantId),
                                     static_cast<std::int64_t>(terminalId)});
  return QStringLiteral("pos.printer.scoped.v1.") +
         QString::fromLatin1(
             posPrinterSha256(QString::fromStdString(posCompactJson(fields))).toHex());
}

QCoro::Task<POSPrinterSettingsScope> POSPrinterSettingsScope::current(
    std::shared_ptr<POSPreferencesStore> preferences) {
  // The session writes these; the store reads its file on every get, so each read is fresh.
  const QString baseUrl =
      (co_await preferences->getString(QStringLiteral("quorvane.pos.session.base_url")))
          .value_or(QString());
  const qint64 restaurantId =
      (co_await preferences->getInt(QStringLiteral("quorvane.pos.session.restaurant_id")))
          .value_or(0);
  const qint64 terminalId =
      (co_await preferences->getInt(QStringLiteral("quorvane.pos.session.terminal_id")))
          .value_or(0);
  // Nothing stored gives the empty scope, and a URL with both ids 0 or both above 0 gives a filled
  // one. The rest throws, for example ids 12 and 0, or ids without a URL.
  const bool noIds = restaurantId == 0 && terminalId == 0;
  if (baseUrl.isEmpty() && noIds) co_return POSPrinterSettingsScope{};
  if (!baseUrl.isEmpty() && (noIds || (restaurantId > 0 && terminalId > 0)))
    co_return POSPrinterSettingsScope{baseUrl, restaurantId, terminalId};
  throw POSPrinterSettingsPersistenceException(QStringLiteral(
      "Terminal selection is incomplete. Reopen printer settings after selecting the "
      "restaurant."));
}

size_t qHash(const POSPrinterSettingsScope& scope, size_t seed) {
  return qHashMulti(seed, scope.baseUrl, scope.restaurantId, scope.terminalId);
}

QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> POSPrinterConfigurationGuard::capture(
    POSPrinterCurrencyTest ensureCurrent, std::shared_ptr<FiscalNativeIdentityStore> identityStore,
    POSPrinterSettingsScope scope, std::shared_ptr<POSPreferencesStore> preferences) {
  if (ensureCurrent) co_await ensureCurrent();
  // Named before it is awaited: GCC 12 destroys the store pointer passed straight into an
  // awaited call twice once the read really waits for the native side.
  auto reading = readIdentity(identityStore);
  IdentityRead identity = co_await reading;
  auto guard = std::make_shared<CapturedPrinterConfigurationGuard>(
      std::move(scope), std::move(identityStore), std::move(identity), std::move(ensureCurrent),
      std::move(preferences));
  // This first check reads the identity a second time and compares the given scope with the stored
  // one, so a change during capture throws instead of yielding a guard that is already outdated.
  co_await guard->check();
  co_return guard;
}

}  // namespace pos
