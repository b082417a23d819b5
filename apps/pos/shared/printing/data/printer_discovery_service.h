// What the settings dialog offers to pick printers from: the spooler's printers (listed by
// the host), and ESC/POS network printers that accept a TCP connection on the terminal's
// private IPv4 subnets or at addresses already typed in.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

class POSPrinterChannelClient;

struct SystemPrinterEndpoint {
  QString id;
  QString name;
  QString connectionType;  // "usb", "network", "local", or "unknown"
  bool isDefault = false;
  bool isAvailable = true;

  bool isUsb() const { return connectionType == QLatin1String("usb"); }
  bool operator==(const SystemPrinterEndpoint&) const = default;
};

// Always none on this platform.
struct PairedBluetoothPrinterEndpoint {
  QString address;
  QString name;
};

struct PrinterDiscoveryTarget {
  QString host;
  qint64 port = 9100;
};

struct RawNetworkPrinterEndpoint {
  QString host;
  qint64 port = 0;
  QString source;  // "saved_config", "tcp_9100", or both joined by ","

  bool operator==(const RawNetworkPrinterEndpoint&) const = default;
};

struct DiscoveredESCPOSPrinter {
  QString host;
  qint64 port = 0;
  QString source;

  static DiscoveredESCPOSPrinter fromEndpoint(const RawNetworkPrinterEndpoint& endpoint);
  QString endpoint() const { return host + QLatin1Char(':') + QString::number(port); }
};

struct PrinterDiscoverySubnetCandidate {
  QString interfaceName;
  QString address;
};

// Whether a text is an IPv4 address of the private ranges 10/8, 172.16/12 and 192.168/16
// (four integer parts; only the first two are checked).
bool posIsPrivateIpv4(const QString& text);
// Compares the first four dot-separated parts as numbers (a part that is no integer is 0).
int posCompareIpv4(const QString& a, const QString& b);
// The /24 prefixes of the private candidates in the order a scan tries them: wired and
// wireless adapters first, then by address range, virtual and tunnel adapters last.
QStringList rankPrinterDiscoverySubnetsForTesting(
    const QList<PrinterDiscoverySubnetCandidate>& candidates,
    const std::function<bool(const QString&)>& isPrivate = posIsPrivateIpv4);
// Every interface name with each of its IPv4 addresses.
QList<PrinterDiscoverySubnetCandidate> posMachineSubnetCandidates();

class PrinterDiscoveryService {
 public:
  virtual ~PrinterDiscoveryService() = default;
  // Default printers first, then available ones, then by name regardless of case.
  virtual QCoro::Task<QList<SystemPrinterEndpoint>> systemPrinters() = 0;
  virtual bool isConnectionTypeSupported(POSPrinterConnectionType type) const = 0;
  virtual QCoro::Task<QList<PairedBluetoothPrinterEndpoint>> pairedBluetoothPrinters() = 0;
  // The endpoints that accepted a connection, sorted by address.
  virtual QCoro::Task<QList<RawNetworkPrinterEndpoint>> discover(
      QList<PrinterDiscoveryTarget> targets) = 0;
};

// What a discovery tries and how long it may take.
struct POSPrinterDiscoveryOptions {
  quint16 port = 9100;  // what the subnet scan tries
  int overallTimeoutMs = 7500;
  int targetWindowMinMs = 600;  // the explicit targets' share of the overall time
  int targetWindowMaxMs = 1400;
  int targetAttemptMaxMs = 800;
  int subnetMinMs = 800;  // one subnet's scan
  int subnetMaxMs = 5000;
  int addressMinMs = 450;  // one address of a subnet
  int addressMaxMs = 900;
  int workers = 64;
  std::function<QList<PrinterDiscoverySubnetCandidate>()> subnets = posMachineSubnetCandidates;
  std::function<bool(const QString&)> isPrivateAddress = posIsPrivateIpv4;
};

class IOPrinterDiscoveryService : public PrinterDiscoveryService {
 public:
  using Options = POSPrinterDiscoveryOptions;

  explicit IOPrinterDiscoveryService(std::shared_ptr<const POSPrinterChannelClient> channel,
                                     Options options = Options());

  QCoro::Task<QList<SystemPrinterEndpoint>> systemPrinters() override;
  bool isConnectionTypeSupported(POSPrinterConnectionType type) const override;
  QCoro::Task<QList<PairedBluetoothPrinterEndpoint>> pairedBluetoothPrinters() override;
  QCoro::Task<QList<RawNetworkPrinterEndpoint>> discover(
      QList<PrinterDiscoveryTarget> targets) override;

  const Options& options() const { return options_; }

 private:
  QCoro::Task<QList<RawNetworkPrinterEndpoint>> probeTargets(QList<PrinterDiscoveryTarget> targets,
                                                             int limitMs);
  QCoro::Task<QList<RawNetworkPrinterEndpoint>> scanSubnet(QString prefix, int timeMs);

  std::shared_ptr<const POSPrinterChannelClient> channel_;
  Options options_;
};

// What the settings dialog calls: the service's discovery as printers it can show.
class NetworkESCPOSPrinterDiscovery {
 public:
  explicit NetworkESCPOSPrinterDiscovery(std::shared_ptr<PrinterDiscoveryService> service)
      : service_(std::move(service)) {}
  QCoro::Task<QList<DiscoveredESCPOSPrinter>> discover(QList<PrinterDiscoveryTarget> targets);

 private:
  std::shared_ptr<PrinterDiscoveryService> service_;
};

}  // namespace pos
