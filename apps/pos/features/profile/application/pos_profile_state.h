// What the service says of the terminal's working context: the terminal, the signed-in staff
// member, the open shift and its live X report, as the last profile answer held them.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

struct POSProfileState {
  bool loading = false;     // no profile held yet and a load under way
  bool refreshing = false;  // a profile held and a reload under way
  // The last successful answer object; none before the first.
  std::shared_ptr<const nlohmann::ordered_json> profile;
  QString error;  // of the last failed load; emptied when a load starts and after a success
  std::optional<QDateTime> loadedAt;  // local time of the last success

  static POSProfileState signedOut();
  static POSProfileState firstAuthenticated();

  // Keeps the profile and `loadedAt`.
  POSProfileState copyWith(QString error, bool loading, bool refreshing) const;

  // Objects read from the answer: anything that is not an object reads as an empty object;
  // `shift` and `xReport` are none only when the key is missing or null.
  nlohmann::ordered_json terminal() const;
  nlohmann::ordered_json staff() const;
  std::optional<nlohmann::ordered_json> shift() const;
  std::optional<nlohmann::ordered_json> xReport() const;
};

// The version label of the profile page: the app version text with its first
// "pos-kestrin-" removed.
QString posProfileVersionLabel(QString appVersion);

}  // namespace pos
