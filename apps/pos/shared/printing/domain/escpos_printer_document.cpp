/*
 * Maps the alignment and size words of ticket JSON to enums and back to diagnostic names, and
 * copies documents with other blocks. Both readers go through keyword(), and an unknown word falls
 * to a default instead of failing.
 */
#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// The trimmed, lower-cased text of a JSON text; nothing for any other value.
std::optional<QString> keyword(const nlohmann::ordered_json& value) {
  // An empty optional equals no word, so a number or null falls through to the caller's default,
  // while " LEFT " is read as left.
  if (!value.is_string()) return std::nullopt;
  return posTrim(QString::fromStdString(value.get_ref<const std::string&>())).toLower();
}

}  // namespace

ESCPOSAlign escposAlignFromValue(const nlohmann::ordered_json& value) {
  const auto word = keyword(value);
  if (word == QLatin1String("left")) return ESCPOSAlign::left;
  if (word == QLatin1String("right")) return ESCPOSAlign::right;
  return ESCPOSAlign::center;
}

ESCPOSFontSize escposFontSizeFromValue(const nlohmann::ordered_json& value) {
  const auto word = keyword(value);
  if (word == QLatin1String("small")) return ESCPOSFontSize::small;
  if (word == QLatin1String("large")) return ESCPOSFontSize::large;
  if (word == QLatin1String("xlarge")) return ESCPOSFontSize::xlarge;
  return ESCPOSFontSize::normal;
}

// The enum's order is the printer's parameter: left 0, center 1, right 2. Reordering the
// enumerators would change the printed alignment.
int escposAlignParameter(ESCPOSAlign align) { return static_cast<int>(align); }

QString escposAlignText(ESCPOSAlign align) {
  switch (align) {
    case ESCPOSAlign::left:
      return QStringLiteral("ESCPOSAlign.left");
    case ESCPOSAlign::center:
      return QStringLiteral("ESCPOSAlign.center");
    case ESCPOSAlign::right:
      return QStringLiteral("ESCPOSAlign.right");
  }
  // Reached only by a value outside the enumerators.
  return {};
}

QString escposFontSizeText(ESCPOSFontSize size) {
  switch (size) {
    case ESCPOSFontSize::small:
      return QStringLiteral("ESCPOSFontSize.small");
    case ESCPOSFontSize::normal:
      return QStringLiteral("ESCPOSFontSize.normal");
    case ESCPOSFontSize::large:
      return QStringLiteral("ESCPOSFontSize.large");
    case ESCPOSFontSize::xlarge:
      return QStringLiteral("ESCPOSFontSize.xlarge");
  }
  return {};
}

ESCPOSPrinterDocument ESCPOSPrinterDocument::withBlocks(
    QList<ESCPOSDocumentBlock> newBlocks) const {
  // The legacy fields are kept, so an empty list turns the copy into a legacy document that prints
  // them.
  ESCPOSPrinterDocument copy = *this;
  copy.blocks = std::move(newBlocks);
  return copy;
}

}  // namespace pos
