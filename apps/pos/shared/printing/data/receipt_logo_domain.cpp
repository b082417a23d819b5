// Only this file sees the compiled-in logo domain, so changing it rebuilds one file.
#include "apps/pos/shared/printing/data/receipt_logo_fetcher.h"

namespace pos {

QString posCompiledReceiptLogoDomain() { return QStringLiteral(QUORVANE_RECEIPT_LOGO_DOMAIN); }

}  // namespace pos
