/*
 * Turns the codes carried by orders, price lines and batches into words for the cashier. Each
 * function compares its code with the known values in turn, and a match goes either to three
 * inline translations through of() or to a posT() key. What falls through differs by function (a
 * dash, the raw code, the cashier.all text or unpaid), so a new code also needs a look at the last
 * return.
 */
#include "apps/pos/features/orders/presentation/orders_page_texts.h"

#include <QLocale>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos::orders_text {

// The literals are read as UTF-8, which the Chinese and the accented Spanish ones need. All three
// are plain strings, so a swapped pair still compiles.
QString of(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

QString filterLabel(const QString& lang, const QString& filter) {
  if (filter == QLatin1String("dine_in")) return of(lang, "Dine-in", "Mesa", "堂食");
  if (filter == QLatin1String("takeaway")) return of(lang, "Pickup", "Recogida", "到店自取");
  if (filter == QLatin1String("delivery")) return of(lang, "Delivery", "Entrega", "自营外卖");
  if (filter == QLatin1String("platform"))
    return of(lang, "Third-party", "Terceros", "第三方平台订单");
  // Any other value ends here, the empty one included, so a caller whose value may not be a filter
  // has to check it first, as typeLabel() does.
  return posT(lang, "cashier.all");
}

QString typeLabel(const QString& lang, const QString& orderType, bool platform) {
  // Tested before the type, so a delivery order from a platform reads "Third-party", not
  // "Delivery".
  if (platform) return filterLabel(lang, QStringLiteral("platform"));
  // Only these three go on to filterLabel(); an unknown type passed there would come back as the
  // cashier.all text.
  if (orderType == QLatin1String("dine_in") || orderType == QLatin1String("takeaway") ||
      orderType == QLatin1String("delivery"))
    return filterLabel(lang, orderType);
  return orderType.isEmpty() ? QStringLiteral("-") : orderType;
}

QString contextLabel(const QString& lang, const OrderSummary& order) {
  const QString& source = order.orderSource;
  // Only a label that merely repeats the source is translated: source "qr" with label "qr" becomes
  // the order_source.qr text, while a label such as "T4" is returned untouched.
  if (source.isEmpty() || order.contextLabel != source) return order.contextLabel;
  if (source == QLatin1String("platform")) return filterLabel(lang, source);
  // The list guards the key: a source outside these four is never joined to the order_source.
  // prefix.
  for (const char* known : {"pos", "qr", "online", "kiosk"})
    if (source == QLatin1String(known)) return posT(lang, QStringLiteral("order_source.") + source);
  return source;
}

QString priceLineLabel(const QString& lang, const OrderPriceLine& line) {
  // Tested before the plain label, so a labelled packaging line keeps its prefix: label "Box"
  // gives "Packaging: Box" in English.
  if (line.packaging) {
    QString label = of(lang, "Packaging", "Envase", "包装费");
    if (!line.label.isEmpty()) label += ": " + line.label;
    return label;
  }
  if (!line.label.isEmpty()) return line.label;
  const QString& type = line.lineType;
  if (type == QLatin1String("percentage")) {
    const QString name = posT(lang, "price_line.order_discount");
    // Without a positive rate the name stands alone, with no "0%" after it.
    if (line.rateBasisPoints <= 0) return name;
    // 1250 basis points read 12.5 %.
    return name + QLatin1Char(' ') +
           QLocale(posLocaleFromCode(lang).toQLocale())
               .toString(double(line.rateBasisPoints) / 100.0, 'g', 6) +
           QLatin1Char('%');
  }
  if (type == QLatin1String("fixed") || type == QLatin1String("manual_discount"))
    return posT(lang, "price_line.order_discount");
  if (type == QLatin1String("discount")) return posT(lang, "ticket.discount");
  if (type == QLatin1String("gift")) return posT(lang, "ticket.gift");
  if (type == QLatin1String("item_discount")) return posT(lang, "price_line.item_discount");
  if (type == QLatin1String("rounding")) return posT(lang, "price_line.rounding");
  if (type == QLatin1String("delivery_fee")) return posT(lang, "price_line.delivery_fee");
  if (type == QLatin1String("service_charge") || type == QLatin1String("mandatory_service_fee"))
    return posT(lang, "price_line.service_charge");
  return type;
}

QString statusLabel(const QString& lang, const QString& status) {
  if (status == QLatin1String("submitted") || status == QLatin1String("pending"))
    return of(lang, "Pending", "Pendiente", "待接单");
  if (status == QLatin1String("accepted")) return of(lang, "Accepted", "Aceptado", "已接单");
  if (status == QLatin1String("preparing")) return of(lang, "Preparing", "En cocina", "制作中");
  if (status == QLatin1String("ready")) return of(lang, "Ready", "Listo", "可取餐");
  if (status == QLatin1String("served")) return of(lang, "Served", "Servido", "已上餐");
  if (status == QLatin1String("completed")) return of(lang, "Completed", "Completado", "已完成");
  if (status == QLatin1String("cancelled")) return of(lang, "Cancelled", "Cancelado", "已取消");
  if (status == QLatin1String("rejected")) return of(lang, "Rejected", "Rechazado", "已拒单");
  return status.isEmpty() ? QStringLiteral("-") : status;
}

// Unlike in statusLabel(), an unknown or empty status is not shown as it is: it reads as unpaid.
QString paymentStatusLabel(const QString& lang, const QString& paymentStatus) {
  if (paymentStatus == QLatin1String("paid")) return of(lang, "Paid", "Pagado", "已付");
  if (paymentStatus == QLatin1String("partial") || paymentStatus == QLatin1String("partially_paid"))
    return of(lang, "Partially paid", "Pago parcial", "部分付款");
  if (paymentStatus == QLatin1String("refunded"))
    return of(lang, "Refunded", "Reembolsado", "已退款");
  if (paymentStatus == QLatin1String("partially_refunded"))
    return of(lang, "Partially refunded", "Reembolso parcial", "部分退款");
  return of(lang, "Unpaid", "Pendiente de pago", "未付");
}

// The codes overlap with those of statusLabel() but the words differ: "submitted" reads as
// awaiting confirmation, the Spanish forms are feminine, and an empty status stays empty instead
// of becoming a dash.
QString batchStatusLabel(const QString& lang, const QString& status) {
  if (status == QLatin1String("submitted"))
    return of(lang, "Awaiting confirmation", "Pendiente de confirmación", "加菜待确认");
  if (status == QLatin1String("accepted")) return of(lang, "Accepted", "Aceptada", "已接收");
  if (status == QLatin1String("rejected")) return of(lang, "Rejected", "Rechazada", "已拒绝");
  if (status == QLatin1String("cancelled")) return of(lang, "Cancelled", "Cancelada", "已取消");
  return status;
}

}  // namespace pos::orders_text
