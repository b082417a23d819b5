// Printer discovery: the subnet ranking, a scan of the loopback range with listeners on
// 127.0.0.x, and the spooler's printers from a private CUPS daemon.
#include "apps/pos/shared/printing/data/printer_discovery_service.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/support/private_cups.h"

namespace pos::discovery_test {
namespace {

using test::awaitTask;
using Candidates = QList<PrinterDiscoverySubnetCandidate>;

TEST(PrinterDiscoveryRanking, WiredAndWirelessFirstVirtualLast) {
  struct Case {
    const char* name;
    Candidates candidates;
    QStringList prefixes;
  } cases[] = {
      {"virtual switch last",
       {{"vEthernet (WSL)", "172.20.0.1"}, {"Ethernet", "192.168.1.5"}},
       {"192.168.1", "172.20.0"}},
      {"one /24 at its best rank",
       {{"docker0", "10.1.2.3"}, {"en5", "192.168.3.1"}, {"eth1", " 10.1.2.9 "}},
       {"10.1.2", "192.168.3"}},
      {"equal ranks by address",
       {{"eth1", "192.168.1.4"}, {"eth0", "10.0.0.8"}},
       {"10.0.0", "192.168.1"}},
      {"by name, then by range",
       {{"lo", "172.16.4.4"},
        {"lo", "10.9.9.9"},
        {"x", "192.168.7.7"},
        {"enp3s0", "10.4.4.4"},
        {"en0", "172.18.1.1"},
        {"tailscale0", "10.100.0.1"}},
       {"172.18.1", "10.4.4", "192.168.7", "10.9.9", "172.16.4", "10.100.0"}},
      {"no private address scans nothing",
       {{"eth0", "8.8.8.8"}, {"eth0", "fe80::1"}, {"eth0", "172.32.0.1"}, {"eth0", "10.0.0"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rankPrinterDiscoverySubnetsForTesting(c.candidates), c.prefixes);
  }
}

TEST(PrinterDiscoveryRanking, PrivateAddressesAndTheirOrder) {
  // The pairs sit on both sides of the range borders: 172.16 to 172.31 is private, 172.15 and
  // 172.32 are not. Text with three parts, with letters or with nothing in it is not private
  // either.
  for (const auto& [text, isPrivate] :
       {std::pair{"10.0.0.1", true}, std::pair{"172.15.0.1", false}, std::pair{"172.16.0.1", true},
        std::pair{"172.31.255.1", true}, std::pair{"172.32.0.1", false},
        std::pair{"192.168.0.300", true}, std::pair{"192.169.0.1", false},
        std::pair{"10.0.0", false}, std::pair{"a.b.c.d", false}, std::pair{"", false}}) {
    EXPECT_EQ(posIsPrivateIpv4(text), isPrivate) << text;
  }
  // Parts compare as numbers; as text, "10" would sort before "2" and the order would turn round.
  EXPECT_LT(posCompareIpv4("10.0.0.2", "10.0.0.10"), 0);
  EXPECT_GT(posCompareIpv4("192.168.1.1", "10.200.0.1"), 0);
  EXPECT_EQ(posCompareIpv4("x.0.0.1", "0.0.0.1"), 0);
}

// A port free on every loopback address the test uses.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::Any, 0);
  // The number is read before the probe closes at the end of the function, which frees the port
  // for the printers that bind it next.
  return probe.serverPort();
}

// Two printers listen on the scanned port and a third on another port, so a test can tell what the
// scan found from what a typed address found.
class LoopbackDiscoveryTest : public ::testing::Test {
 protected:
  IOPrinterDiscoveryService service(Candidates subnets) {
    POSPrinterDiscoveryOptions options;
    options.port = scanPort;
    options.subnets = [subnets] { return subnets; };
    options.isPrivateAddress = [](const QString& text) {
      return text.startsWith(QLatin1String("127.")) && text.split(u'.').size() == 4;
    };
    return IOPrinterDiscoveryService(std::make_shared<POSPrinterChannelClient>(nullptr), options);
  }

  // Members are initialised in the order they are declared, so both ports must stay above the
  // printers that listen on them.
  quint16 scanPort = freePort();
  quint16 otherPort = [this] {
    quint16 port = freePort();
    while (port == scanPort) port = freePort();
    return port;
  }();
  test::RecordingPrinter second{QHostAddress("127.0.0.2"), scanPort};
  test::RecordingPrinter fifth{QHostAddress("127.0.0.5"), scanPort};
  test::RecordingPrinter seventh{QHostAddress("127.0.0.7"), otherPort};
};

TEST_F(LoopbackDiscoveryTest, FindsListenersByScanAndByTypedAddress) {
  // The ports were free when chosen but not reserved, so the test first makes sure that all three
  // printers got theirs.
  ASSERT_TRUE(second.isListening() && fifth.isListening() && seventh.isListening());
  auto discovery = std::make_shared<IOPrinterDiscoveryService>(service({{"lo", "127.0.0.1"}}));
  const QList<RawNetworkPrinterEndpoint> found = awaitTask(discovery->discover({
      {" 127.0.0.5 ", scanPort},
      {"127.0.0.7", otherPort},
      {" 127.0.0.7", otherPort},  // the same target: probed once
      {"127.0.0.9", otherPort},   // nobody there
      {"8.8.8.8", scanPort},      // not a private address: dropped
      {"127.0.0.5", 0},           // no port: dropped
  }));
  const QList<RawNetworkPrinterEndpoint> expected = {
      {"127.0.0.2", scanPort, "tcp_9100"},
      {"127.0.0.5", scanPort, "saved_config,tcp_9100"},
      {"127.0.0.7", otherPort, "saved_config"},
  };
  EXPECT_EQ(found, expected);
  EXPECT_EQ(seventh.connections().size(), 1u);  // the scan tries only its own port

  NetworkESCPOSPrinterDiscovery printers(discovery);
  QStringList endpoints;
  for (const DiscoveredESCPOSPrinter& printer : awaitTask(printers.discover({})))
    endpoints.append(printer.endpoint() + u'|' + printer.source);
  EXPECT_EQ(endpoints, (QStringList{QStringLiteral("127.0.0.2:%1|tcp_9100").arg(scanPort),
                                    QStringLiteral("127.0.0.5:%1|tcp_9100").arg(scanPort)}));
}

TEST_F(LoopbackDiscoveryTest, WithoutAPrivateSubnetOnlyTheTargetsAreProbed) {
  auto discovery = service({{"eth0", "8.8.4.4"}});
  const QList<RawNetworkPrinterEndpoint> found =
      awaitTask(discovery.discover({{"127.0.0.7", otherPort}}));
  EXPECT_EQ(found, (QList<RawNetworkPrinterEndpoint>{{"127.0.0.7", otherPort, "saved_config"}}));
  // This printer listens on the scanned port, so a scan of its range would have left a connection
  // here.
  EXPECT_TRUE(second.connections().empty());
  EXPECT_TRUE(discovery.isConnectionTypeSupported(POSPrinterConnectionType::usb));
  EXPECT_TRUE(discovery.isConnectionTypeSupported(POSPrinterConnectionType::network));
  EXPECT_FALSE(discovery.isConnectionTypeSupported(POSPrinterConnectionType::bluetooth));
  EXPECT_TRUE(awaitTask(discovery.pairedBluetoothPrinters()).isEmpty());
}

// What another host version may send: missing fields read leniently, unusable entries dropped.
TEST(SpoolerPrinterList, ReadsTheHostsEntriesLeniently) {
  BinaryMessenger messenger;
  // The handler ignores the message and answers any call with the same list, so only the reading
  // of the reply is tested.
  messenger.setHandler(kPosPrinterChannel, [&messenger](std::span<const uint8_t>,
                                                        KestrinMessageResponseHandle* handle) {
    const EncodableList entries{
        EncodableMap{{"id", " cups:b "}, {"name", "b"}},
        EncodableMap{
            {"id", "cups:A"}, {"name", "A"}, {"connectionType", " USB "}, {"isAvailable", false}},
        EncodableMap{{"id", "cups:c"}, {"name", "C"}, {"isAvailable", "no"}},
        EncodableMap{{"id", ""}, {"name", "nameless"}},
        EncodableMap{{"id", "cups:x"}},
        "not a map",
    };
    messenger.respond(handle, standard_codec::encodeReply(MethodReply::success(entries)));
  });
  IOPrinterDiscoveryService discovery(std::make_shared<POSPrinterChannelClient>(&messenger));
  const QList<SystemPrinterEndpoint> printers = awaitTask(discovery.systemPrinters());
  // A missing isAvailable and the text "no" both read as available; only a real false counts. A
  // missing connectionType becomes unknown, and " USB " becomes usb. The entries with an empty id,
  // without a name or of another type than a map are gone. Available printers come first, and b
  // stands before C because case does not count.
  const QList<SystemPrinterEndpoint> expected = {
      {"cups:b", "b", "unknown", false, true},
      {"cups:c", "C", "unknown", false, true},
      {"cups:A", "A", "usb", false, false},
  };
  EXPECT_EQ(printers, expected);
  EXPECT_TRUE(printers.last().isUsb());
}

TEST(SpoolerPrinterList, DefaultFirstThenAvailableThenByName) {
  test::PrivateCups cups;
  const QString failure = cups.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
  QString out;
  // The queues are only listed and never printed to, so their address needs no listener.
  for (const char* name : {"Kitchen", "bar", "Alpha", "Zeta"}) {
    ASSERT_TRUE(cups.admin("lpadmin", {"-p", name, "-v", "socket://127.0.0.1:9", "-E"}, &out))
        << out.toStdString();
  }
  ASSERT_TRUE(cups.admin("lpadmin", {"-d", "Kitchen"}, &out)) << out.toStdString();
  // The default queue is disabled on purpose: it must still come first, ahead of printers that are
  // available.
  ASSERT_TRUE(cups.admin("cupsdisable", {"Kitchen"}, &out)) << out.toStdString();
  ASSERT_TRUE(cups.admin("cupsdisable", {"Alpha"}, &out)) << out.toStdString();
  BinaryMessenger messenger;
  // Declared after the messenger, the bridge is destroyed first and can still remove its handler
  // from it.
  test::HostPrinterBridge bridge(messenger);
  IOPrinterDiscoveryService discovery(std::make_shared<POSPrinterChannelClient>(&messenger));
  const QList<SystemPrinterEndpoint> printers = awaitTask(discovery.systemPrinters());
  // By name alone Alpha would lead, but it is disabled and falls behind bar and Zeta.
  const QList<SystemPrinterEndpoint> expected = {
      {"cups:Kitchen", "Kitchen", "network", true, false},
      {"cups:bar", "bar", "network", false, true},
      {"cups:Zeta", "Zeta", "network", false, true},
      {"cups:Alpha", "Alpha", "network", false, false},
  };
  EXPECT_EQ(printers, expected);
}

}  // namespace
}  // namespace pos::discovery_test
