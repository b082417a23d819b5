/*
 * Finds printers in two ways: by asking the host for the spooler's list, and by opening TCP
 * connections on the local network. A network discovery first probes the explicit targets at once,
 * then scans the machine's private /24 subnets one after another in ranked order while time
 * remains. Each scan is shared out among worker coroutines that draw host numbers from one
 * SubnetScan. Results are merged under a host:port key and sorted by address, and
 * NetworkESCPOSPrinterDiscovery turns them into what the dialog shows.
 */
#include "apps/pos/shared/printing/data/printer_discovery_service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkInterface>
#include <algorithm>
#include <vector>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"

namespace pos {

namespace {

const char* const kVirtualInterfacePrefixes[] = {
    "utun",   "tun",  "tap", "ppp",    "wg",   "tailscale", "zt",      "ham",
    "bridge", "awdl", "llw", "docker", "veth", "vmnet",     "vboxnet", "anpi"};

bool isVirtualOrTunnelInterface(const QString& lowered) {
  for (const char* prefix : kVirtualInterfacePrefixes)
    if (lowered.startsWith(QLatin1String(prefix))) return true;
  return false;
}

int interfaceRank(const QString& name, const QString& address) {
  const QString lowered = posTrim(name).toLower();
  if (isVirtualOrTunnelInterface(lowered)) return 40;
  if (lowered == QLatin1String("en0")) return 0;
  for (const char* wired : {"wlan", "wifi", "wl", "eth"})
    if (lowered.startsWith(QLatin1String(wired))) return 0;
  if (lowered.startsWith(QLatin1String("en"))) return 5;
  if (address.startsWith(QLatin1String("192.168."))) return 10;
  if (address.startsWith(QLatin1String("10."))) return 15;
  return 20;
}

// Milliseconds left until `deadlineMs` on `clock`.
qint64 msLeft(const QElapsedTimer& clock, qint64 deadlineMs) {
  return deadlineMs - clock.elapsed();
}

// One scan's state, held jointly by its workers. It has no lock, so the workers must all run on
// one thread and take turns at their awaits.
struct SubnetScan {
  QElapsedTimer clock;
  qint64 deadlineMs = 0;
  int perAddressMs = 0;
  int nextHost = 1;
  QList<RawNetworkPrinterEndpoint> found;
};

// Probes addresses one by one until the numbers or the time run out. A worker has at most one
// probe under way, so the number of workers caps the scan's parallel connections.
QCoro::Task<> scanWorker(std::shared_ptr<SubnetScan> scan, QString prefix, quint16 port) {
  for (;;) {
    const qint64 left = msLeft(scan->clock, scan->deadlineMs);
    if (left <= 0) co_return;
    // Taken before the await, so no two workers get the same address. The numbers run from 1 to
    // 254, leaving out the network and broadcast addresses of a /24.
    const int host = scan->nextHost++;
    if (host > 254) co_return;
    const QString address = prefix + QLatin1Char('.') + QString::number(host);
    auto probing =
        posProbeTcpPort(address, port, static_cast<int>(qMin<qint64>(scan->perAddressMs, left)));
    if (co_await probing) scan->found.append({address, port, QStringLiteral("tcp_9100")});
  }
}

QCoro::Task<std::optional<RawNetworkPrinterEndpoint>> probeTarget(PrinterDiscoveryTarget target,
                                                                  int timeoutMs) {
  // No time left counts as unreachable. The cast of the port below relies on discover() having
  // dropped ports outside 1 to 65535.
  if (timeoutMs <= 0) co_return std::nullopt;
  auto probing = posProbeTcpPort(target.host, static_cast<quint16>(target.port), timeoutMs);
  if (!co_await probing) co_return std::nullopt;
  co_return RawNetworkPrinterEndpoint{target.host, target.port, QStringLiteral("saved_config")};
}

}  // namespace

DiscoveredESCPOSPrinter DiscoveredESCPOSPrinter::fromEndpoint(
    const RawNetworkPrinterEndpoint& endpoint) {
  return {posTrim(endpoint.host), endpoint.port, posTrim(endpoint.source)};
}

bool posIsPrivateIpv4(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return false;
  }
  return values[0] == 10 || (values[0] == 172 && values[1] >= 16 && values[1] <= 31) ||
         (values[0] == 192 && values[1] == 168);
}

int posCompareIpv4(const QString& a, const QString& b) {
  const QStringList left = a.split(QLatin1Char('.'));
  const QStringList right = b.split(QLatin1Char('.'));
  for (int i = 0; i < 4; ++i) {
    const qint64 x = left.value(i).toLongLong();
    const qint64 y = right.value(i).toLongLong();
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

QStringList rankPrinterDiscoverySubnetsForTesting(
    const QList<PrinterDiscoverySubnetCandidate>& candidates,
    const std::function<bool(const QString&)>& isPrivate) {
  struct Ranked {
    QString prefix;
    int rank;
  };
  QList<Ranked> ranked;
  QHash<QString, qsizetype> byPrefix;
  for (const PrinterDiscoverySubnetCandidate& candidate : candidates) {
    const QString address = posTrim(candidate.address);
    if (!isPrivate(address)) continue;
    const QString prefix = address.section(QLatin1Char('.'), 0, 2);
    const int rank = interfaceRank(candidate.interfaceName, address);
    const auto known = byPrefix.constFind(prefix);
    if (known == byPrefix.constEnd()) {
      byPrefix.insert(prefix, ranked.size());
      ranked.append({prefix, rank});
    } else if (rank < ranked[*known].rank) {
      ranked[*known].rank = rank;
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return posCompareIpv4(a.prefix + QStringLiteral(".0"), b.prefix + QStringLiteral(".0")) < 0;
  });
  QStringList prefixes;
  for (const Ranked& entry : ranked) prefixes.append(entry.prefix);
  return prefixes;
}

QList<PrinterDiscoverySubnetCandidate> posMachineSubnetCandidates() {
  QList<PrinterDiscoverySubnetCandidate> candidates;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      candidates.append({interface.name(), entry.ip().toString()});
    }
  }
  return candidates;
}

IOPrinterDiscoveryService::IOPrinterDiscoveryService(
    std::shared_ptr<const POSPrinterChannelClient> channel, Options options)
    : channel_(std::move(channel)), options_(std::move(options)) {
  // A caller can pass options whose functions are empty; discover() calls both without a test, and
  // calling an empty std::function throws.
  if (!options_.subnets) options_.subnets = posMachineSubnetCandidates;
  if (!options_.isPrivateAddress) options_.isPrivateAddress = posIsPrivateIpv4;
}

QCoro::Task<QList<SystemPrinterEndpoint>> IOPrinterDiscoveryService::systemPrinters() {
  auto listing = channel_->invoke("systemPrinters");
  const EncodableValue answer = co_await listing;
  QList<SystemPrinterEndpoint> printers;
  if (const auto* entries = answer.as<EncodableList>()) {
    for (const EncodableValue& entry : *entries) {
      if (!entry.is<EncodableMap>()) continue;
      SystemPrinterEndpoint printer;
      printer.id = posTrim(posChannelText(entry.find("id")));
      printer.name = posTrim(posChannelText(entry.find("name")));
      const EncodableValue* type = entry.find("connectionType");
      printer.connectionType =
          type ? posTrim(posChannelText(type)).toLower() : QStringLiteral("unknown");
      const EncodableValue* isDefault = entry.find("isDefault");
      // A flag that is missing or no boolean leaves the printer not default and, two lines on,
      // available.
      printer.isDefault = isDefault && isDefault->is<bool>() && *isDefault->as<bool>();
      const EncodableValue* available = entry.find("isAvailable");
      printer.isAvailable = !(available && available->is<bool>() && !*available->as<bool>());
      if (printer.id.isEmpty() || printer.name.isEmpty()) continue;
      printers.append(std::move(printer));
    }
  }
  std::stable_sort(printers.begin(), printers.end(),
                   [](const SystemPrinterEndpoint& a, const SystemPrinterEndpoint& b) {
                     if (a.isDefault != b.isDefault) return a.isDefault;
                     if (a.isAvailable != b.isAvailable) return a.isAvailable;
                     return a.name.toLower() < b.name.toLower();
                   });
  co_return printers;
}

bool IOPrinterDiscoveryService::isConnectionTypeSupported(POSPrinterConnectionType type) const {
  return type != POSPrinterConnectionType::bluetooth;
}

QCoro::Task<QList<PairedBluetoothPrinterEndpoint>>
IOPrinterDiscoveryService::pairedBluetoothPrinters() {
  co_return QList<PairedBluetoothPrinterEndpoint>{};
}

// Unreachable targets are left out and the rest keep the order of `targets`, because the tasks are
// awaited in that order whichever finishes first.
QCoro::Task<QList<RawNetworkPrinterEndpoint>> IOPrinterDiscoveryService::probeTargets(
    QList<PrinterDiscoveryTarget> targets, int limitMs) {
  QList<RawNetworkPrinterEndpoint> found;
  if (targets.isEmpty()) co_return found;
  QElapsedTimer clock;
  clock.start();
  // All at once: each task starts connecting as it is made.
  std::vector<QCoro::Task<std::optional<RawNetworkPrinterEndpoint>>> probes;
  for (const PrinterDiscoveryTarget& target : targets) {
    const qint64 left = msLeft(clock, limitMs);
    probes.push_back(
        probeTarget(target, static_cast<int>(qMin<qint64>(left, options_.targetAttemptMaxMs))));
  }
  for (auto& probe : probes) {
    std::optional<RawNetworkPrinterEndpoint> endpoint = co_await probe;
    if (endpoint) found.append(std::move(*endpoint));
  }
  co_return found;
}

QCoro::Task<QList<RawNetworkPrinterEndpoint>> IOPrinterDiscoveryService::scanSubnet(QString prefix,
                                                                                    int timeMs) {
  auto scan = std::make_shared<SubnetScan>();
  scan->clock.start();
  // With the defaults and 5000 ms to spend, an address gets 900 ms. On a subnet where nothing
  // answers, 64 workers need four rounds for 254 addresses, about 3600 ms, so all are tried before
  // the deadline.
  scan->deadlineMs = qBound(options_.subnetMinMs, timeMs, options_.subnetMaxMs);
  scan->perAddressMs = qBound(options_.addressMinMs, timeMs, options_.addressMaxMs);
  std::vector<QCoro::Task<>> workers;
  for (int i = 0; i < options_.workers; ++i)
    workers.push_back(scanWorker(scan, prefix, options_.port));
  // Workers append to `found` until the last one ends, so the list is read only after all have
  // been awaited.
  for (auto& worker : workers) co_await worker;
  QList<RawNetworkPrinterEndpoint> found = scan->found;
  co_return found;
}

// The targets come first, so that reachable printers already typed in are found even when the
// scans use up the time. Subnet hits are then added to, or merged into, what the targets gave.
QCoro::Task<QList<RawNetworkPrinterEndpoint>> IOPrinterDiscoveryService::discover(
    QList<PrinterDiscoveryTarget> targets) {
  QElapsedTimer clock;
  clock.start();
  const qint64 deadline = options_.overallTimeoutMs;
  QList<RawNetworkPrinterEndpoint> endpoints;  // in the order their keys first appeared
  QHash<QString, qsizetype> byKey;
  const auto keyOf = [](const QString& host, qint64 port) {
    return host + QLatin1Char(':') + QString::number(port);
  };

  QList<PrinterDiscoveryTarget> normalized;
  QHash<QString, qsizetype> targetIndex;
  for (PrinterDiscoveryTarget target : targets) {
    target.host = posTrim(target.host);
    // Host names fail the default private-address test, so with it only targets given as private
    // IPv4 addresses are probed.
    if (!options_.isPrivateAddress(target.host) || target.port < 1 || target.port > 65535) continue;
    // The same host and port given twice is probed once; the index map keeps `normalized` in input
    // order.
    const QString key = keyOf(target.host, target.port);
    const auto known = targetIndex.constFind(key);
    if (known != targetIndex.constEnd()) {
      normalized[*known] = target;
    } else {
      targetIndex.insert(key, normalized.size());
      normalized.append(target);
    }
  }
  // Of the default 7500 ms the targets get qBound(600, 7500, 1400) = 1400 ms as their window, and
  // one attempt at most 800 ms of that. Time they do not use is left to the subnets.
  const int targetWindow =
      qBound(options_.targetWindowMinMs, options_.overallTimeoutMs, options_.targetWindowMaxMs);
  auto probing = probeTargets(normalized, targetWindow);
  const QList<RawNetworkPrinterEndpoint> reachable = co_await probing;
  for (const RawNetworkPrinterEndpoint& endpoint : reachable) {
    byKey.insert(keyOf(endpoint.host, endpoint.port), endpoints.size());
    endpoints.append(endpoint);
  }

  const QStringList subnets =
      rankPrinterDiscoverySubnetsForTesting(options_.subnets(), options_.isPrivateAddress);
  for (const QString& prefix : subnets) {
    const qint64 remaining = msLeft(clock, deadline);
    if (remaining < 1) break;
    // The overall limit decides whether another scan starts, not when it must end: by default,
    // with 100 ms remaining, the scan still gets the minimum of 800 ms, so a discovery can finish
    // about 700 ms past the limit.
    auto scanning =
        scanSubnet(prefix, static_cast<int>(qBound<qint64>(options_.subnetMinMs, remaining,
                                                           qint64(options_.subnetMaxMs))));
    const QList<RawNetworkPrinterEndpoint> found = co_await scanning;
    for (const RawNetworkPrinterEndpoint& endpoint : found) {
      const QString key = keyOf(endpoint.host, endpoint.port);
      const auto known = byKey.constFind(key);
      if (known == byKey.constEnd()) {
        byKey.insert(key, endpoints.size());
        endpoints.append(endpoint);
      } else {
        RawNetworkPrinterEndpoint& earlier = endpoints[*known];
        // Only an endpoint from the targets can already be here, since each prefix is scanned once
        // and each host number drawn once. The source then reads saved_config,tcp_9100.
        earlier = {earlier.host, earlier.port, earlier.source + QStringLiteral(",tcp_9100")};
      }
    }
  }
  std::stable_sort(endpoints.begin(), endpoints.end(),
                   [](const RawNetworkPrinterEndpoint& a, const RawNetworkPrinterEndpoint& b) {
                     return posCompareIpv4(a.host, b.host) < 0;
                   });
  co_return endpoints;
}

QCoro::Task<QList<DiscoveredESCPOSPrinter>> NetworkESCPOSPrinterDiscovery::discover(
    QList<PrinterDiscoveryTarget> targets) {
  auto discovering = service_->discover(std::move(targets));
  const QList<RawNetworkPrinterEndpoint> endpoints = co_await discovering;
  QList<DiscoveredESCPOSPrinter> printers;
  for (const RawNetworkPrinterEndpoint& endpoint : endpoints) {
    DiscoveredESCPOSPrinter printer = DiscoveredESCPOSPrinter::fromEndpoint(endpoint);
    // The service is an interface, so an implementation may return blank hosts or port 0; such
    // endpoints are dropped after trimming.
    if (!printer.host.isEmpty() && printer.port > 0) printers.append(std::move(printer));
  }
  co_return printers;
}

}  // namespace pos
