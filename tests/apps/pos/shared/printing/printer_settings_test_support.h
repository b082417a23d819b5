// Printer settings over a real preferences file in a temporary folder: the session values that
// pair the terminal, a store that refuses or alters chosen writes, and a scripted fiscal
// identity.
#pragma once

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/preferences/forwarding_pos_preferences_store.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline QString sessionKey(const char* name) {
  return QStringLiteral("quorvane.pos.session.") + QString::fromLatin1(name);
}

// The real store with hooks: `refuse` makes a write of a key throw as a full disk would,
// `alter` changes a text on its way to the file, `afterWrite` and `afterRead` run once a
// write landed or a text was read.
class HookedPreferences : public ForwardingPOSPreferencesStore {
 public:
  using ForwardingPOSPreferencesStore::ForwardingPOSPreferencesStore;

  pos::test::TestFunction<bool(const QString& key)> refuse;
  pos::test::TestFunction<QString(const QString& key, const QString& value)> alter;
  pos::test::TestFunction<void(const QString& key)> afterWrite;
  pos::test::TestFunction<void(const QString& key)> afterRead;  // of a text
  QStringList written;                                          // keys, in write order

  QCoro::Task<std::optional<QString>> getString(QString key) override {
    auto reading = inner()->getString(key);
    std::optional<QString> value = co_await reading;
    if (afterRead) afterRead(key);
    co_return value;
  }
  QCoro::Task<> setString(QString key, QString value) override {
    check(key);
    if (alter) value = alter(key, value);
    return landed(key, inner()->setString(key, value));
  }
  QCoro::Task<> setBool(QString key, bool value) override {
    check(key);
    return landed(key, inner()->setBool(key, value));
  }
  QCoro::Task<> setInt(QString key, qint64 value) override {
    check(key);
    return landed(key, inner()->setInt(key, value));
  }

 private:
  void check(const QString& key) {
    if (refuse && refuse(key))
      throw PosStateError(QStringLiteral("Preferences could not be saved"));
  }
  QCoro::Task<> landed(QString key, QCoro::Task<> write) {
    co_await write;
    written.append(key);
    if (afterWrite) afterWrite(key);
  }
};

class ScriptedIdentityStore : public FiscalNativeIdentityStore {
 public:
  std::optional<NativeFiscalIdentity> identity;
  bool unsupported = true;
  pos::test::TestFunction<void()> onRead;  // runs before each read answers
  int reads = 0;

  QCoro::Task<std::optional<NativeFiscalIdentity>> read() override {
    ++reads;
    if (onRead) onRead();
    if (unsupported) throw PosUnsupportedError(QStringLiteral("No native fiscal core"));
    // A local copy: GCC 12 moves from a member named in co_return.
    std::optional<NativeFiscalIdentity> answer = identity;
    co_return answer;
  }
};

inline NetworkESCPOSPrinterSettings settingsOf(QList<NetworkESCPOSPrinterProfile> profiles) {
  NetworkESCPOSPrinterSettings settings;
  settings.profiles = std::move(profiles);
  return settings;
}

inline QStringList profileIds(const QList<NetworkESCPOSPrinterProfile>& profiles) {
  QStringList out;
  for (const auto& profile : profiles) out.append(profile.id);
  return out;
}

inline const QString kBase = QStringLiteral("https://api.example.com");
inline const QString kGeneration = QStringLiteral("1ABCDEFGHJKMNPQRSTVWXYZ012");

// A terminal's preferences file; `reopen` makes new store objects over it, as after a restart.
struct PrinterHome {
  PrinterHome() { reopen(); }

  void reopen() {
    file = std::make_shared<SharedPreferencesPOSStore>(dir.filePath("pos_preferences.json"));
    prefs = std::make_shared<HookedPreferences>(file);
  }

  void pair(const QString& base, qint64 restaurant, qint64 terminal) {
    awaitTask(file->setString(sessionKey("base_url"), base));
    awaitTask(file->setInt(sessionKey("restaurant_id"), restaurant));
    awaitTask(file->setInt(sessionKey("terminal_id"), terminal));
  }
  void unpair() {
    awaitTask(file->remove(sessionKey("base_url")));
    awaitTask(file->remove(sessionKey("restaurant_id")));
    awaitTask(file->remove(sessionKey("terminal_id")));
  }

  std::optional<QString> text(const QString& key) { return awaitTask(file->getString(key)); }
  void setText(const QString& key, const QString& value) { awaitTask(file->setString(key, value)); }

  NetworkESCPOSPrinterSettings load() {
    return awaitTask(NetworkESCPOSPrinterSettings::load(prefs));
  }
  void save(const NetworkESCPOSPrinterSettings& settings) { awaitTask(settings.save(prefs)); }
  POSFiscalReceiptRoutes routes() { return awaitTask(POSFiscalReceiptRoutes::load(prefs)); }

  std::shared_ptr<POSPrinterConfigurationGuard> guard(POSPrinterSettingsScope scope,
                                                      POSPrinterCurrencyTest ensureCurrent = {}) {
    return awaitTask(
        POSPrinterConfigurationGuard::capture(std::move(ensureCurrent), identity, scope, prefs));
  }

  QTemporaryDir dir;
  std::shared_ptr<SharedPreferencesPOSStore> file;
  std::shared_ptr<HookedPreferences> prefs;
  std::shared_ptr<ScriptedIdentityStore> identity = std::make_shared<ScriptedIdentityStore>();
};

// The message of the PosError a task raises, or nothing when it succeeds.
template <typename T>
std::optional<QString> failureOf(QCoro::Task<T> task) {
  try {
    awaitTask(std::move(task));
  } catch (const PosError& e) {
    return e.message();
  }
  return std::nullopt;
}

inline nlohmann::ordered_json parsed(const std::optional<QString>& text) {
  return nlohmann::ordered_json::parse(text.value_or(QStringLiteral("null")).toStdString());
}

// A printer as the settings store it.
inline NetworkESCPOSPrinterProfile printerProfile(const char* id, const char* name,
                                                  POSPrinterPurpose purpose, const char* host,
                                                  qint64 port = 9100, bool enabled = true,
                                                  bool isDefault = false) {
  NetworkESCPOSPrinterProfile p;
  p.id = QString::fromUtf8(id);
  p.name = QString::fromUtf8(name);
  p.purpose = purpose;
  p.host = QString::fromUtf8(host);
  p.port = port;
  p.enabled = enabled;
  p.defaultForUnmatched = isDefault;
  return p;
}

}  // namespace pos::test
