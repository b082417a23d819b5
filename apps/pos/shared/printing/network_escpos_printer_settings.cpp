/*
 * Loads, normalises, searches and saves the printer settings of the current scope. The empty scope
 * uses separate device-wide keys, while any other scope uses one versioned JSON document under its
 * own key. Loading and saving are coroutines, and the scope may change while they are suspended,
 * so load compares it again at the end and save compares it before writing and, for a scoped
 * document, afterwards. Saving normalises a copy of the profiles, writes it and reads the text
 * back before reporting success. The lookups walk the list in order and return copies, so changing
 * a result does not change the settings.
 */
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

#include <QSet>
#include <QtEndian>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;

namespace {

constexpr qint64 kDefaultTimeoutMs = 8000;
constexpr qint64 kDefaultPort = 9100;

// The device-wide keys of the empty scope.
QString deviceKey(const char* name) { return QStringLiteral("pos.printer.network.") + name; }

using Persistence = POSPrinterSettingsPersistenceException;

// Digits that stay the same for the same profile at the same place on every load.
QString stableProfileId(const Profile& profile, qsizetype position, QSet<QString>& taken) {
  // The endpoint is the preferred seed because it survives renaming and reordering. Only a profile
  // without one depends on its name and position, and moving it in the list changes its generated
  // id.
  QString seed = profile.endpointKey();
  if (seed.isEmpty()) {
    const ordered_json fields =
        ordered_json::array({toUtf8String(posPrinterConnectionTypeValue(profile.connectionType)),
                             toUtf8String(profile.name), static_cast<std::int64_t>(position)});
    seed = fromUtf8String(posCompactJson(fields));
  }
  // Round 0 hashes the seed itself, later rounds the seed with "#1", "#2" and so on until the id
  // is free. Two profiles without ids on the same endpoint therefore get different ids, the
  // earlier one taking the plain seed.
  for (int round = 0;; ++round) {
    const QByteArray digest =
        posPrinterSha256(round == 0 ? seed : seed + u'#' + QString::number(round));
    // Reads the first eight digest bytes in a fixed byte order, so the id does not depend on the
    // machine: seven zero bytes followed by 05 would give "printer_5".
    const quint64 digits = qFromBigEndian<quint64>(digest.constData());
    const QString id = QStringLiteral("printer_") + QString::number(digits);
    if (!taken.contains(id)) {
      taken.insert(id);
      return id;
    }
  }
}

QList<Profile> decodeProfiles(const ordered_json& array) {
  QList<Profile> out;
  if (!array.is_array()) return out;
  for (const ordered_json& element : array) {
    // Other elements are dropped without an error: an array of one object, 5 and null yields one
    // profile. Positions used for generated ids count only what is kept.
    if (element.is_object()) out.append(Profile::fromJson(element));
  }
  return out;
}

QList<Profile> decodeProfileText(const QString& text) {
  // A parse that gives nothing and one that throws end alike, in an empty list. loadDeviceWide
  // then moves on to the single-printer keys instead of failing.
  try {
    const auto parsed = posParseJson(text.toUtf8());
    return parsed ? decodeProfiles(*parsed) : QList<Profile>{};
  } catch (const std::exception&) {
    return {};
  }
}

ordered_json encodeProfiles(const QList<Profile>& profiles) {
  ordered_json out = ordered_json::array();
  for (const Profile& profile : profiles) out.push_back(profile.toJson());
  return out;
}

// Applied when saving: 0 and negative values are stored as 8000, while 1 stays 1. The settings
// object being saved keeps its own value.
qint64 storedTimeout(qint64 timeoutMs) { return timeoutMs < 1 ? kDefaultTimeoutMs : timeoutMs; }

NetworkESCPOSPrinterSettings fromScopedDocument(const QString& text,
                                                const POSPrinterSettingsScope& scope) {
  const auto parsed = posParseJson(text.toUtf8());
  // Unlike the device-wide list, a scoped document that cannot be understood raises an error.
  // Falling back to defaults here would let the next save overwrite it.
  if (!parsed) throw PosFormatError(QStringLiteral("Stored printer settings are not valid JSON"));
  const ordered_json& document = *parsed;
  const auto version = document.is_object() ? document.find("version") : document.end();
  // The version has to be a JSON integer equal to 1; "1" as text or 1.0 is refused.
  const bool versionOne = document.is_object() && version != document.end() &&
                          version->is_number_integer() && *version == 1;
  // The order of the tests matters: operator[] on a const JSON object requires the key to exist,
  // so contains has to come before it.
  if (!versionOne || !document.contains("profiles") || !document["profiles"].is_array())
    throw Persistence(QStringLiteral("Printer settings cannot be read safely."));
  NetworkESCPOSPrinterSettings settings;
  settings.profiles =
      NetworkESCPOSPrinterSettings::normalizeProfiles(decodeProfiles(document["profiles"]));
  settings.timeoutMs = posPrinterInt(document, "timeout_ms", kDefaultTimeoutMs);
  const auto legacy = document.find("unassigned_legacy");
  settings.unassignedLegacy =
      legacy != document.end() && legacy->is_boolean() && legacy->get<bool>();
  settings.scope = scope;
  return settings;
}

QCoro::Task<NetworkESCPOSPrinterSettings> loadDeviceWide(
    std::shared_ptr<POSPreferencesStore> store) {
  NetworkESCPOSPrinterSettings settings;
  // Set to the empty scope rather than left absent, so that a later save is refused if the
  // terminal has gained a scope in the meantime.
  settings.scope = POSPrinterSettingsScope{};
  settings.timeoutMs =
      (co_await store->getInt(deviceKey("timeout_ms"))).value_or(kDefaultTimeoutMs);
  const std::optional<QString> listed = co_await store->getString(deviceKey("profiles_json"));
  if (listed && !posTrim(*listed).isEmpty()) {
    const QList<Profile> decoded = decodeProfileText(*listed);
    // Sources are tried in turn: the list, the single-printer keys, then the defaults. A stored
    // "[]" or a list without usable objects counts as no list.
    if (!decoded.isEmpty()) {
      settings.profiles = NetworkESCPOSPrinterSettings::normalizeProfiles(decoded);
      co_return settings;
    }
  }
  const bool enabled = (co_await store->getBool(deviceKey("enabled"))).value_or(false);
  const QString host = posTrim((co_await store->getString(deviceKey("host"))).value_or(QString()));
  if (enabled && !host.isEmpty()) {
    // The connection type keeps its default, network, so host and port form the endpoint.
    Profile front;
    front.id = QStringLiteral("front");
    front.name = QStringLiteral("Front receipt");
    front.purpose = POSPrinterPurpose::frontReceipt;
    front.enabled = true;
    front.host = host;
    front.port = (co_await store->getInt(deviceKey("port"))).value_or(kDefaultPort);
    front.defaultForUnmatched = true;
    settings.profiles = {front};
    co_return settings;
  }
  settings.profiles = NetworkESCPOSPrinterSettings::defaultProfiles();
  co_return settings;
}

QCoro::Task<> saveDeviceWide(std::shared_ptr<POSPreferencesStore> store,
                             NetworkESCPOSPrinterSettings settings) {
  const QString listed = fromUtf8String(posCompactJson(encodeProfiles(settings.profiles)));
  // The single-printer keys mirror the default profile, and loadDeviceWide reads them when the
  // list yields nothing. defaultProfile returns only a profile that can print, so without one the
  // host is cleared, the port is 9100 and "enabled" is false.
  const std::optional<Profile> fallback = settings.defaultProfile();
  const QString host = fallback ? fallback->host : QString();
  const qint64 port = fallback ? fallback->port : kDefaultPort;
  // All five are attempted, whatever the first ones met.
  bool written = co_await posPrinterWriteText(store, deviceKey("profiles_json"), listed);
  // `&=` evaluates its right side even when `written` is already false; `&&` would skip the
  // remaining writes.
  written &= co_await posPrinterWriteInt(store, deviceKey("timeout_ms"),
                                         storedTimeout(settings.timeoutMs));
  written &=
      co_await posPrinterWriteBool(store, deviceKey("enabled"), fallback && fallback->canPrint());
  written &= co_await posPrinterWriteText(store, deviceKey("host"), host);
  written &= co_await posPrinterWriteInt(store, deviceKey("port"), port);
  if (!written)
    throw Persistence(QStringLiteral("The device rejected the local printer settings write."));
  if (!co_await posPrinterReadsBack(store, deviceKey("profiles_json"), listed))
    throw Persistence(QStringLiteral("Printer settings could not be read back after saving."));
}

}  // namespace

QList<Profile> NetworkESCPOSPrinterSettings::defaultProfiles() {
  const auto make = [](const char* id, const char* name, POSPrinterPurpose purpose, bool fallback) {
    Profile profile;
    profile.id = QString::fromLatin1(id);
    profile.name = QString::fromLatin1(name);
    profile.purpose = purpose;
    profile.defaultForUnmatched = fallback;
    return profile;
  };
  // isEmptyDefaultProfile in the cloud merge recognises these placeholders by their ids, so a
  // change of id has to be made in both places.
  return {make("kitchen", "Kitchen printer", POSPrinterPurpose::kitchen, false),
          make("bar", "Bar / cashier printer", POSPrinterPurpose::bar, true),
          make("front", "Front receipt printer", POSPrinterPurpose::frontReceipt, false)};
}

QList<Profile> NetworkESCPOSPrinterSettings::normalizeProfiles(const QList<Profile>& profiles) {
  // Generated ids keep clear of every id the list carries, wherever it stands.
  QSet<QString> taken;
  for (const Profile& profile : profiles) {
    const QString id = posTrim(profile.id);
    if (!id.isEmpty()) taken.insert(id);
  }
  QSet<QString> seen;
  QList<Profile> out;
  for (qsizetype i = 0; i < profiles.size(); ++i) {
    Profile p = profiles[i];
    p.name = posTrim(p.name);
    if (p.name.isEmpty()) p.name = QStringLiteral("Printer");
    p.host = posTrim(p.host);
    p.bluetoothAddress = posTrim(p.bluetoothAddress);
    p.bluetoothDeviceName = posTrim(p.bluetoothDeviceName);
    p.usbDeviceId = posTrim(p.usbDeviceId);
    p.usbDeviceName = posTrim(p.usbDeviceName);
    // Ports above 65535 are left as they are: the profile stays in the list, but as a network
    // printer it cannot print.
    if (p.port <= 0) p.port = kDefaultPort;
    p.id = posTrim(p.id);
    // Comes after the other fields are cleaned because they feed the seed: a port of 0 is hashed
    // as 9100, and spaces around the name do not alter the id.
    if (p.id.isEmpty()) p.id = stableProfileId(p, i, taken);
    // A later duplicate is dropped whole, its default mark included. If only the duplicate was
    // marked, the list may end up unmarked and a default is chosen below.
    if (seen.contains(p.id)) continue;
    seen.insert(p.id);
    out.append(std::move(p));
  }
  bool marked = false;
  for (Profile& p : out) {
    if (!p.defaultForUnmatched) continue;
    // The first mark wins even when that profile cannot print; defaultProfile deals with that case
    // when it is asked.
    if (marked) p.defaultForUnmatched = false;
    marked = true;
  }
  if (!marked && !out.isEmpty()) {
    // Without a mark the first profile that can print is chosen: in a list of one disabled and two
    // printable profiles, index 1. If none can print, index 0 takes the mark.
    qsizetype chosen = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
      if (out[i].canPrint()) {
        chosen = i;
        break;
      }
    }
    out[chosen].defaultForUnmatched = true;
  }
  return out;
}

std::optional<Profile> NetworkESCPOSPrinterSettings::defaultProfile() const {
  std::optional<Profile> first;
  for (const Profile& p : profiles) {
    if (!p.canPrint()) continue;
    // A marked profile beats an earlier unmarked one: with A and B printable and B marked, B is
    // returned. If B is disabled, the result is A.
    if (p.defaultForUnmatched) return p;
    if (!first) first = p;
  }
  return first;
}

bool NetworkESCPOSPrinterSettings::enabled() const {
  return std::any_of(profiles.begin(), profiles.end(),
                     [](const Profile& p) { return p.canPrint(); });
}

std::optional<Profile> NetworkESCPOSPrinterSettings::profileForPurpose(
    POSPrinterPurpose purpose) const {
  for (const Profile& p : profiles) {
    if (p.canPrint() && p.purpose == purpose) return p;
  }
  return std::nullopt;
}

std::optional<Profile> NetworkESCPOSPrinterSettings::profileById(const QString& id) const {
  const QString wanted = posTrim(id);
  if (wanted.isEmpty()) return std::nullopt;
  for (const Profile& p : profiles) {
    // Only the wanted id is trimmed here, so the match relies on the list's ids having been
    // trimmed by normalizeProfiles.
    if (p.id == wanted) return p;
  }
  return std::nullopt;
}

QCoro::Task<NetworkESCPOSPrinterSettings> NetworkESCPOSPrinterSettings::load(
    std::shared_ptr<POSPreferencesStore> store) {
  const POSPrinterSettingsScope scope = co_await POSPrinterSettingsScope::current(store);
  NetworkESCPOSPrinterSettings settings;
  if (scope.isEmpty()) {
    settings = co_await loadDeviceWide(store);
  } else if (const auto stored = co_await store->getString(scope.key())) {
    settings = fromScopedDocument(*stored, scope);
  } else {
    // Device-wide settings are not copied into a scope; the flag lets the settings screen say
    // that they exist.
    settings.profiles = defaultProfiles();
    settings.scope = scope;
    // Presence alone counts, so even an empty stored list sets the flag.
    const bool listed = (co_await store->getString(deviceKey("profiles_json"))).has_value();
    const bool enabled = (co_await store->getBool(deviceKey("enabled"))).value_or(false);
    settings.unassignedLegacy = listed || enabled;
  }
  // Every co_await above may let the scope change, and the result would then belong to another
  // terminal. It is discarded instead of returned.
  if (co_await POSPrinterSettingsScope::current(store) != scope)
    throw Persistence(QStringLiteral(
        "Restaurant or terminal changed while loading printer settings. Try again."));
  co_return settings;
}

QCoro::Task<> NetworkESCPOSPrinterSettings::save(std::shared_ptr<POSPreferencesStore> store,
                                                 POSPrinterCurrencyTest ensureCurrent) const {
  // No result is looked at, so `ensureCurrent` can stop the save only by throwing.
  if (ensureCurrent) co_await ensureCurrent();
  const POSPrinterSettingsScope current = co_await POSPrinterSettingsScope::current(store);
  // Settings loaded for one terminal carry its scope and cannot be saved under another; settings
  // without a scope adopt the current one.
  const POSPrinterSettingsScope target = scope.value_or(current);
  if (target != current)
    throw Persistence(
        QStringLiteral("Restaurant or terminal changed. Reopen printer settings before saving."));
  NetworkESCPOSPrinterSettings normalized = *this;
  normalized.profiles = normalizeProfiles(profiles);
  if (target.isEmpty()) {
    co_await saveDeviceWide(store, normalized);
    co_return;
  }
  ordered_json document = ordered_json::object();
  document["version"] = 1;
  document["profiles"] = encodeProfiles(normalized.profiles);
  document["timeout_ms"] = static_cast<std::int64_t>(storedTimeout(timeoutMs));
  document["unassigned_legacy"] = unassignedLegacy;
  const QString text = fromUtf8String(posCompactJson(document));
  // The lookup of the scope may have suspended since the first check, so the condition is tested
  // again right before the write.
  if (ensureCurrent) co_await ensureCurrent();
  const QString key = target.key();
  const bool written = co_await posPrinterWriteText(store, key, text);
  if (!written || !co_await posPrinterReadsBack(store, key, text))
    throw Persistence(QStringLiteral("Printer settings could not be saved and verified."));
  // The text went under the key of `target`, so a change of scope does not misplace it. The
  // exception informs the caller but does not undo the write.
  if (co_await POSPrinterSettingsScope::current(store) != target)
    throw Persistence(QStringLiteral(
        "Restaurant or terminal changed while saving. Settings were retained only for the "
        "original terminal."));
  if (ensureCurrent) co_await ensureCurrent();
}

}  // namespace pos
