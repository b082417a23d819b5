// Round trips of the API client against the service double on loopback: a
// small GET and a POST with a 10 KiB body. Prints medians of the whole round
// trip, of the double's own handling and of what remains (client, Qt, sockets).
// The payment is a valid card payment on a seeded order, so the double answers 201; any
// failure ends the program with its message.
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tools/service_double/pos_service_double.h"

namespace {

using nlohmann::ordered_json;

struct Samples {
  std::vector<qint64> total, service;
};

double medianMicros(std::vector<qint64> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2] / 1000.0;
}

constexpr qint64 kOrderId = 7001;

// A card payment of 1.00 on the seeded order, padded to about 10 KiB with a note the double
// ignores.
ordered_json paymentBody(qint64 shiftId) {
  ordered_json body = ordered_json::object();
  body["payment_method_id"] = pos::PosServiceDouble::kCardMethodId;
  body["amount_minor"] = 100;
  body["allocations"] = ordered_json::array(
      {{{"target_type", "order"}, {"target_id", kOrderId}, {"amount_minor", 100}}});
  body["collection_context"] = {{"terminal_id", pos::PosServiceDouble::kTerminalId},
                                {"currency", "EUR"},
                                {"shift_id", shiftId}};
  const size_t size = body.dump().size() + 12;
  body["note"] = std::string(size < 10 * 1024 ? 10 * 1024 - size : 0, 'x');
  return body;
}

QCoro::Task<> run(const pos::PosApiClient& client, pos::PosServiceDouble& service, int rounds,
                  qint64 shiftId, Samples& get, Samples& post) {
  const ordered_json body = paymentBody(shiftId);
  QElapsedTimer timer;
  for (int i = 0; i < rounds; ++i) {
    timer.start();
    co_await client.getCurrentShift();
    get.total.push_back(timer.nsecsElapsed());
    get.service.push_back(service.lastHandleNanos());

    timer.start();
    co_await client.createOriginalPayment(body,
                                          QStringLiteral("pos-payment-create-bench%1").arg(i));
    post.total.push_back(timer.nsecsElapsed());
    post.service.push_back(service.lastHandleNanos());
  }
}

// Runs the rounds and quits the loop however they end; the failure's message, if any.
QCoro::Task<> measure(const pos::PosApiClient& client, pos::PosServiceDouble& service, int rounds,
                      qint64 shiftId, Samples& get, Samples& post, QEventLoop& loop,
                      std::string& failure) {
  try {
    co_await run(client, service, rounds, shiftId, get, post);
  } catch (const std::exception& error) {
    failure = error.what();
    if (failure.empty()) failure = "unknown failure";
  } catch (...) {
    failure = "unknown failure";
  }
  loop.quit();
}

void print(const char* name, const Samples& s) {
  std::vector<qint64> rest;
  for (size_t i = 0; i < s.total.size(); ++i) rest.push_back(s.total[i] - s.service[i]);
  std::printf("%-22s median round trip %8.1f us | double %7.1f us | client+transport %8.1f us\n",
              name, medianMicros(s.total), medianMicros(s.service), medianMicros(rest));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
  pos::PosServiceDouble service;
  if (service.listen(0) == 0) {
    std::fprintf(stderr, "the service double could not listen on loopback\n");
    return 1;
  }
  const qint64 shiftId = service.openShiftFor(pos::PosServiceDouble::kTerminalId, 0);
  const QByteArray order = QByteArray::fromStdString(ordered_json{
      {"id", kOrderId},
      {"status", "pending"},
      {"order_type", "takeaway"},
      {"total_minor", 100 * qint64(rounds) + 100},
      {"paid_minor", 0},
      {"payment_status", "unpaid"},
      {"active_settlement_bill", nullptr}}.dump());
  if (!service.putOrder(order)) {
    std::fprintf(stderr, "the service double refused the seeded order\n");
    return 1;
  }
  pos::PosApiClientOptions options;
  options.keyFactory = [](const QString& operation) { return "pos-" + operation + "-bench"; };
  const auto client = pos::PosApiClient::forBaseUrl(
      service.baseUrl(), QString::number(pos::PosServiceDouble::kTerminalId),
      QString::fromLatin1(pos::PosServiceDouble::kTerminalToken),
      QString::fromLatin1(pos::PosServiceDouble::kStaffSessionToken), options);
  Samples get, post;
  QEventLoop loop;
  std::string failure;
  auto measuring = measure(client, service, rounds, shiftId, get, post, loop, failure);
  if (!measuring.isReady()) loop.exec();
  if (!failure.empty()) {
    std::fprintf(stderr, "api_roundtrip_bench failed after %zu rounds: %s\n", post.total.size(),
                 failure.c_str());
    return 1;
  }
  std::printf("%d rounds on %s\n", rounds, qPrintable(service.baseUrl()));
  print("GET shift", get);
  print("POST 10 KiB payment", post);
  return 0;
}
