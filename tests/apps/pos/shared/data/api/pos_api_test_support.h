// Shared by the API tests: a double on 127.0.0.1 port 0 and clients with short
// time-outs and literal keys.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline PosApiClientOptions shortOptions() {
  PosApiClientOptions options;
  auto counter = std::make_shared<int>(0);
  options.keyFactory = [counter](const QString& operation) {
    return QStringLiteral("pos-%1-fresh%2").arg(operation).arg(++*counter);
  };
  options.connectTimeout = std::chrono::milliseconds(400);
  options.receiveTimeout = std::chrono::milliseconds(400);
  return options;
}

// A client of the double's paired terminal and signed-in employee over TLS, trusting only
// `authority`; its time-outs leave room for a loaded machine. `staffSession`: another employee's.
inline PosApiClient pairedTlsClient(
    const QString& baseUrl, const QSslCertificate& authority,
    const char* staffSession = PosServiceDouble::kStaffSessionToken) {
  PosApiClientOptions options = shortOptions();
  options.connectTimeout = std::chrono::milliseconds(30000);
  options.receiveTimeout = std::chrono::milliseconds(30000);
  options.testCaCertificates = {authority};
  return PosApiClient::forBaseUrl(baseUrl, QString::number(PosServiceDouble::kTerminalId),
                                  QString::fromLatin1(PosServiceDouble::kTerminalToken),
                                  QString::fromLatin1(staffSession), std::move(options));
}

namespace detail {
template <class T>
QCoro::Task<> settle(QCoro::Task<T>& task, std::optional<T>& out, std::exception_ptr& error,
                     bool& done, QEventLoop& loop) {
  try {
    out.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
  loop.quit();
}
inline QCoro::Task<> settle(QCoro::Task<void>& task, std::exception_ptr& error, bool& done,
                            QEventLoop& loop) {
  try {
    co_await task;
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
  loop.quit();
}
}  // namespace detail

// Runs a task to its end and rethrows its failure (QCoro::waitFor loses failures).
template <class T>
T run(QCoro::Task<T> task) {
  QEventLoop loop;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    auto settling = detail::settle(task, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> out;
    auto settling = detail::settle(task, out, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
}

// The PosApiException a call fails with; a test failure when it does not fail so.
template <class F>
PosApiException apiFailure(F&& call) {
  try {
    run(call());
  } catch (const PosApiException& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what();
    return PosApiException(-1, QStringLiteral("OTHER"), QString::fromUtf8(e.what()));
  }
  ADD_FAILURE() << "the call succeeded";
  return PosApiException(-1, QStringLiteral("NONE"), QStringLiteral("none"));
}

inline nlohmann::ordered_json bodyOf(const PosDoubleRequest& request) {
  if (request.body.isEmpty()) return nullptr;
  return nlohmann::ordered_json::parse(request.body.toStdString());
}

class DoubleFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listen(0), 0); }

  PosApiClient client(
      const QString& staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken)) const {
    return PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken, shortOptions());
  }

  PosServiceDouble service;
};

}  // namespace pos::test
