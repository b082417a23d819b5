// A stand-in for the native update installer on `quorvane_pos/app_update`, answering as the
// installer's side of the channel behaves: "installApk" opens the installer for a file
// that is there and may be installed, "canInstallPackages" tells the install right,
// "openInstallPermissionSettings" opens the page that grants it, "startMacUpdate" hands over to
// the updater. Every call is recorded as it came.
#pragma once

#include <QFileInfo>
#include <QString>
#include <optional>
#include <vector>

#include "apps/pos/shared/platform/binary_messenger.h"
#include "embedding/channels/standard_codec.h"

namespace pos::test {

class AppUpdateInstallerDouble {
 public:
  explicit AppUpdateInstallerDouble(BinaryMessenger& messenger) : messenger_(messenger) {
    messenger_.setHandler("quorvane_pos/app_update", [this](std::span<const uint8_t> message,
                                                            KestrinMessageResponseHandle* handle) {
      const MethodCall call = standard_codec::decodeMethodCall(message);
      calls.push_back(call);
      messenger_.respond(handle, standard_codec::encodeReply(answer(call)));
    });
  }
  ~AppUpdateInstallerDouble() { messenger_.setHandler("quorvane_pos/app_update", {}); }

  std::vector<MethodCall> calls;
  bool mayInstall = true;
  int settingsOpened = 0;
  // An answer that replaces the next one, whatever the call.
  std::optional<MethodReply> nextReply;
  // The refusal code of the next "installApk" of an existing file, with its message.
  QString refusal;

 private:
  static EncodableValue result(bool opened, const char* code = nullptr,
                               const char* message = nullptr) {
    EncodableMap map{{EncodableValue("opened"), EncodableValue(opened)}};
    if (code) map.emplace_back(EncodableValue("errorCode"), EncodableValue(code));
    if (message) map.emplace_back(EncodableValue("message"), EncodableValue(message));
    return EncodableValue(std::move(map));
  }

  MethodReply answer(const MethodCall& call) {
    if (nextReply) return *std::exchange(nextReply, std::nullopt);
    if (call.method == "canInstallPackages")
      return MethodReply::success(EncodableValue(mayInstall));
    if (call.method == "openInstallPermissionSettings") {
      ++settingsOpened;
      return MethodReply::success(EncodableValue(true));
    }
    if (call.method == "installApk") {
      const EncodableValue* path = call.arguments.find("path");
      const EncodableValue* build = call.arguments.find("expectedBuildNumber");
      if (!path || !path->is<std::string>() || !build)
        return MethodReply::error("BAD_ARGUMENTS", "path and expectedBuildNumber are needed");
      if (!mayInstall) return MethodReply::success(result(false, "INSTALL_PERMISSION_DENIED"));
      if (!QFileInfo::exists(QString::fromStdString(*path->as<std::string>())))
        return MethodReply::success(result(false, "INCOMPATIBLE_PACKAGE", "The file is missing"));
      if (!refusal.isEmpty()) {
        const std::string code = std::exchange(refusal, QString()).toStdString();
        return MethodReply::success(result(false, code.c_str(), "Refused by the installer"));
      }
      return MethodReply::success(result(true));
    }
    if (call.method == "startMacUpdate") {
      if (!call.arguments.find("expectedBuildNumber"))
        return MethodReply::error("BAD_ARGUMENTS", "expectedBuildNumber is needed");
      return MethodReply::success(result(true));
    }
    return MethodReply::notImplemented();
  }

  BinaryMessenger& messenger_;
};

}  // namespace pos::test
