/*
 * Passes calls to the host over the printer channel and reads its loosely typed answers as text,
 * so callers need not know which type the host chose for a field.
 */
#include "apps/pos/shared/printing/data/printer_channel_client.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_method_channel.h"

namespace pos {

QCoro::Task<EncodableValue> POSPrinterChannelClient::invoke(std::string method,
                                                            EncodableValue arguments) const {
  return invokePosMethodForResult(
      messenger_, kPosPrinterChannel, std::move(method), std::move(arguments),
      QStringLiteral("The printer channel answered with a broken message."));
}

QString posChannelText(const EncodableValue* value) {
  if (!value) return {};
  if (const auto* text = value->as<std::string>()) {
    // Checked first because fromStdString() would put replacement characters in place of broken
    // bytes instead of reporting them.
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
