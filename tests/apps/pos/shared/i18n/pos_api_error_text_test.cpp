#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

TEST(PosApiErrorText, KnownCodesUseTheTextTables) {
  const std::pair<const char*, const char*> cases[] = {
      {"ORDER_SOLD_OUT", "ticket.sold_out"},
      {"ORDER_NOT_ACCEPTED", "error.order_not_accepted"},
      {"ORDER_PAYMENT_REQUIRED", "payment_gate.awaiting_payment"},
      {"ORDER_STATUS_INVALID", "error.order_status"},
      {"BILL_ADJUSTMENT_UNCONFIRMED", "bill_adjustment.unconfirmed"},
      {"BILL_ADJUSTMENT_PENDING_MONEY", "bill_adjustment.unconfirmed"},
      {"BILL_NOT_PAYABLE", "error.bill_not_payable"},
      {"SPLIT_ALLOCATION_INVALID", "split.orderer_allocation_invalid"},
      {"ORDER_CANCELLATION_NOT_ALLOWED", "error.order_cancellation_not_allowed"},
      {"ORDER_CANCELLATION_PAYMENT_IN_PROGRESS", "error.order_cancellation_payment_in_progress"},
      {"PERMISSION_DENIED", "error.permission"},
      {"FORBIDDEN", "error.permission"},
      {"APPROVAL_TOKEN_REQUIRED", "ticket.adjust_manager_required"},
      {"NETWORK_ERROR", "error.network"}};
  for (const char* lang : {"en", "es", "de", "zh-TW", "ja"}) {
    for (const auto& [code, key] : cases) {
      const QString shown = posApiErrorText(QString::fromUtf8(lang), code, "Service said no");
      EXPECT_EQ(shown, posT(lang, key)) << lang << " " << code;
      EXPECT_NE(shown, QString::fromUtf8(key)) << "key must exist: " << key;
    }
  }
  EXPECT_EQ(posApiErrorText(u"de", "FORBIDDEN", ""), posT("de", "error.permission"));
  EXPECT_NE(posApiErrorText(u"fr", "FORBIDDEN", ""), posT("en", "error.permission"));
}

TEST(PosApiErrorText, InlineTextsInFourLanguages) {
  EXPECT_EQ(posApiErrorText(u"fr", "SHIFT_NOT_OPEN", ""),
            "No shift is open. Open a shift before processing orders or payments.");
  EXPECT_EQ(posApiErrorText(u"es", "SHIFT_NOT_OPEN", ""),
            "No hay un turno abierto. Abre un turno antes de gestionar pedidos o cobrar.");
  EXPECT_EQ(posApiErrorText(u"zh", "SHIFT_NOT_OPEN", ""), "尚未开班。请先开班，再处理订单或收款。");
  EXPECT_EQ(posApiErrorText(u"zh-TW", "PROMOTION_UNAVAILABLE", ""),
            "此促銷碼無效、已過期或不適用於目前票據。");
  EXPECT_EQ(posApiErrorText(u"zh-TW", "PROMOTION_NOT_APPLICABLE", ""),
            "此促銷碼無效、已過期或不適用於目前票據。");
  EXPECT_EQ(posApiErrorText(u"en", "MEMBER_COUPON_VOID_REQUIRED", "x"),
            "Void the current member coupon before changing the member.");
  EXPECT_EQ(posApiErrorText(u"de", "PRINT_ROUTE_UNAVAILABLE", ""),
            "No printer is configured for this document. Ask a supervisor to select one for this "
            "document in Kelvorn Devices & Printing.");
  for (const char* code :
       {"PRINT_ROUTE_UNAVAILABLE", "BILL_PARTY_REQUIRED", "SHIFT_NOT_OPEN", "ORDER_PRICE_LOCKED",
        "MEMBER_COUPON_VOID_REQUIRED", "COUPON_NOT_REDEEMABLE", "PROMOTION_NOT_APPLICABLE",
        "PROMOTION_UNAVAILABLE", "PROMOTION_REDEMPTION_LIMIT_REACHED"}) {
    const QString en = posApiErrorText(u"en", code, "Service said no");
    EXPECT_NE(en, "Service said no") << code;
    EXPECT_EQ(posApiErrorText(u"ja", code, ""), en) << code;
    EXPECT_NE(posApiErrorText(u"es", code, ""), en) << code;
    EXPECT_NE(posApiErrorText(u"zh-CN", code, ""), posApiErrorText(u"zh-TW", code, "")) << code;
  }
}

TEST(PosApiErrorText, OtherCodesShowAFittingMessage) {
  const QString chinese = QString::fromUtf8("订单已被锁定");
  struct Case {
    const char* lang;
    QString code;
    QString message;
    QString expected;
  };
  const Case cases[] = {
      {"en", "SOMETHING_ELSE", "", posT("en", "error.network")},
      {"zh-CN", QString(), "", posT("zh-CN", "error.network")},
      {"zh-CN", "SOMETHING_ELSE", chinese, chinese},
      {"zh-TW", "SOMETHING_ELSE", chinese, chinese},
      {"en", "SOMETHING_ELSE", chinese, posT("en", "error.network")},
      {"es", QString(), chinese, posT("es", "error.network")},
      {"fr", "", "Table 4 is closed", "Table 4 is closed"},
      {"zh-CN", "", "Table 4 is closed", "Table 4 is closed"},
      {"ja", "x", QString::fromUtf8("テーブル"), QString::fromUtf8("テーブル")},
      // Codes are compared exactly.
      {"en", "forbidden", "Nope", "Nope"},
      {"en", "NETWORK_ERROR", "Gateway timeout", posT("en", "error.network")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posApiErrorText(QString::fromUtf8(c.lang), c.code, c.message), c.expected)
        << c.lang << " " << c.code.toStdString() << " " << c.message.toStdString();
  }
  for (const QString& lang : posLanguageCodes()) {
    EXPECT_EQ(posApiErrorText(lang, "UNKNOWN", ""), posT(lang, "error.network"));
  }
}

}  // namespace
}  // namespace pos
