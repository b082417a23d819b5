// Turns the five notice events into notices with texts in the terminal's language.
#pragma once

#include <QString>
#include <QStringView>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_event.h"
#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"

namespace pos {

// The text of the language: Simplified Chinese for "zh-CN", Traditional for "zh-TW", Spanish
// for "es" (and any language outside the 31), English for every other language.
QString posRealtimeNoticeText(const QString& langCode, const QString& en, const QString& es,
                              const QString& zhCN, const QString& zhTW);

// "display_number_text" unless blank or "#" and digits only, else "order_no", else "".
QString posRealtimeOrderLabel(const nlohmann::ordered_json& payload);

// The guest's words for a waiter call: the payload's translation for the language, else the
// text of its option code.
QString posWaiterCallOptionText(const nlohmann::ordered_json& payload, const QString& langCode);

// The notice of a notice event (the caller checks the type).
PosRealtimeNotice posRealtimeNoticeFromEvent(const PosRealtimeEvent& event, const QString& langCode);

}  // namespace pos
