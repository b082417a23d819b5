// Round trips of the API client against the service double on loopback: a
// small GET and a POST with a 10 KiB body. Prints medians of the whole round
// trip, of the double's own handling and of what remains (client, Qt, sockets).
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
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

QCoro::Task<> measure(const pos::PosApiClient& client, pos::PosServiceDouble& service, int rounds,
                      Samples& get, Samples& post, QEventLoop& loop) {
  ordered_json body = ordered_json::object();
  body["settlement_bill_id"] = 0;
  body["amount_minor"] = 100;
  body["note"] = std::string(10 * 1024 - 60, 'x');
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
  if (service.listen(0) == 0) return 1;
  pos::PosApiClientOptions options;
  options.keyFactory = [](const QString& operation) { return "pos-" + operation + "-bench"; };
  const auto client = pos::PosApiClient::forBaseUrl(
      service.baseUrl(), QString::number(pos::PosServiceDouble::kTerminalId),
      QString::fromLatin1(pos::PosServiceDouble::kTerminalToken),
      QString::fromLatin1(pos::PosServiceDouble::kStaffSessionToken), options);
  Samples get, post;
  QEventLoop loop;
  auto run = measure(client, service, rounds, get, post, loop);
  loop.exec();
  std::printf("%d rounds on %s\n", rounds, qPrintable(service.baseUrl()));
  print("GET shift", get);
  print("POST 10 KiB payment", post);
  return 0;
}
