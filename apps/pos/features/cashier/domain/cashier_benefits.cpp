#include "apps/pos/features/cashier/domain/cashier_benefits.h"

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

QString shortCashierMemberNumber(const QString& memberNo) {
  const QString trimmed = posTrim(memberNo);
  const QList<uint> codePoints = trimmed.toUcs4();
  if (codePoints.size() < 13) return trimmed;
  const QList<uint> tail = codePoints.mid(codePoints.size() - 8);
  return QStringLiteral("…") +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

}  // namespace pos
