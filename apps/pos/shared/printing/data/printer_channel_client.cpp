#include "apps/pos/shared/printing/data/printer_channel_client.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_method_channel.h"

namespace pos {

QCoro::Task<EncodableValue> POSPrinterChannelClient::invoke(std::string method,
                                                            EncodableValue arguments) const {
  MethodReply reply;
  if (messenger_) {
    PosMethodChannel channel(*messenger_, kPosPrinterChannel);
    try {
      auto calling = channel.invokeMethod(method, std::move(arguments));
      reply = co_await calling;
    } catch (const CodecFormatError&) {
      throw PosChannelError(QStringLiteral("INVALID_REPLY"),
                            QStringLiteral("The printer channel answered with a broken message."));
    }
  }
  switch (reply.kind) {
    case MethodReply::Kind::success: {
      EncodableValue value = std::move(reply.result);
      co_return value;
    }
    case MethodReply::Kind::error:
      throw PosChannelError(QString::fromUtf8(reply.errorCode),
                            QString::fromUtf8(reply.errorMessage.value_or(std::string())));
    case MethodReply::Kind::notImplemented:
      break;
  }
  throw PosChannelError(QStringLiteral("notImplemented"),
                        QStringLiteral("No implementation found for method ") +
                            QString::fromStdString(method) + QStringLiteral(" on channel ") +
                            QLatin1String(kPosPrinterChannel));
}

QString posChannelText(const EncodableValue* value) {
  if (!value) return {};
  if (const auto* text = value->as<std::string>()) {
    if (!standard_codec::isValidUtf8(*text)) return {};
    return QString::fromStdString(*text);
  }
  if (const auto* number = value->as<int32_t>()) return QString::number(*number);
  if (const auto* number = value->as<int64_t>()) return QString::number(*number);
  if (const auto* flag = value->as<bool>())
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

}  // namespace pos
