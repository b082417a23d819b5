/*
 * Holds the one process-wide watcher pointer, stored with release and loaded with acquire order,
 * and turns texts and JSON values into the bytes a note hands over.
 */
#include "apps/pos/shared/format/pos_accepted_input.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace pos {
namespace {

constinit std::atomic<PosAcceptedInputWatcher> acceptedInputWatcher{nullptr};

}  // namespace

void setPosAcceptedInputWatcher(PosAcceptedInputWatcher watcher) {
  acceptedInputWatcher.store(watcher, std::memory_order_release);
}

PosAcceptedInputWatcher posAcceptedInputWatcher() {
  return acceptedInputWatcher.load(std::memory_order_acquire);
}

QByteArray posAcceptedBytes(const QString& text) { return text.toUtf8(); }

QByteArray posAcceptedBytes(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 becomes U+FFFD here; the strict handler would throw instead.
  const std::string written =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QByteArray(written.data(), static_cast<qsizetype>(written.size()));
}

}  // namespace pos
