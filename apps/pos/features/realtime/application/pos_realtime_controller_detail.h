// Small helpers shared by the realtime controller's source files only.
#pragma once

#include <QCoroTask>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_exception.h"

namespace pos::realtime_detail {

// Runs work nobody waits for; its failure ends it quietly.
inline QCoro::Task<> runUnattended(QCoro::Task<> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

inline void unattended(QCoro::Task<> work) { auto running = runUnattended(std::move(work)); }

inline QCoro::Task<> nothing() { co_return; }

// A 401 from the service, with the session scope of the request.
inline bool isUnauthorized(const std::exception_ptr& error, std::optional<QString>* scope) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    if (e.statusCode() != 401) return false;
    *scope = e.sessionScope();
    return true;
  } catch (...) {
  }
  return false;
}

inline const nlohmann::ordered_json& memberOf(const nlohmann::ordered_json& object,
                                              const char* key) {
  static const nlohmann::ordered_json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace pos::realtime_detail
