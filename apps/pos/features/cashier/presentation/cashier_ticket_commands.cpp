#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QString cashierCommandUnavailableText(QStringView langCode) {
  return posAdhocTextForLang(langCode, QStringLiteral("Not available on this terminal yet."),
                             QStringLiteral("Todavía no está disponible en este terminal."),
                             QStringLiteral("此终端暂不支持此功能。"),
                             {.zhTW = QStringLiteral("此終端暫不支援此功能。")});
}

}  // namespace pos
