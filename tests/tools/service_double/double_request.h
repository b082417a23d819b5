// Raw requests to the service double over real HTTP, as a route test sends them: with the
// seeded staff identity, an optional idempotency key, and optionally a scripted hold (the
// answer waits until the test releases it) or a dropped connection after the double acted.
#pragma once

#include <QCoroTask>
#include <optional>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

struct DoubleReply {
  int status = 0;  // 0: no answer (the connection was dropped)
  QByteArray body;
};

struct DoubleCall {
  QByteArray method = "POST";
  QString path;
  QByteArray key;  // empty: no "Idempotency-Key"
  QByteArray body;
  enum class Fault { none, hold, dropAfterActing } fault = Fault::none;
};

inline QCoro::Task<DoubleReply> exchangeWithDouble(std::shared_ptr<PosHttpClient> http,
                                                   PosHttpRequest request) {
  try {
    auto sending = http->send(std::move(request));
    const PosHttpResponse response = co_await sending;
    co_return DoubleReply{response.statusCode, response.body};
  } catch (const PosHttpFailure& failure) {
    if (failure.response())
      co_return DoubleReply{failure.response()->statusCode, failure.response()->body};
    co_return DoubleReply{};
  }
}

// Starts the call; the reply comes when the double answers (after releaseHeld() for a hold).
inline QCoro::Task<DoubleReply> callDouble(PosServiceDouble& service, const DoubleCall& call) {
  if (call.fault == DoubleCall::Fault::hold)
    service.scriptFault(call.method, call.path, PosDoubleFault::hold());
  if (call.fault == DoubleCall::Fault::dropAfterActing)
    service.scriptFault(call.method, call.path, PosDoubleFault::dropAfterActing());
  PosHttpRequest request;
  request.method = call.method;
  request.path = call.path;
  request.headers = {{"X-Terminal-Id", QByteArray::number(PosServiceDouble::kTerminalId)},
                     {"X-Terminal-Token", PosServiceDouble::kTerminalToken},
                     {"X-POS-Staff-Session-Token", PosServiceDouble::kStaffSessionToken}};
  if (!call.key.isEmpty()) request.headers.append({"Idempotency-Key", call.key});
  if (!call.body.isEmpty()) request.jsonBody = call.body;
  PosHttpClientOptions options;
  options.receiveTimeout = std::chrono::milliseconds(5000);
  return exchangeWithDouble(PosHttpClient::create(service.baseUrl(), options), std::move(request));
}

}  // namespace pos::test
