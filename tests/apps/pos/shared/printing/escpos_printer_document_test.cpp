/*
 * Checks the small value types of a print document: how alignment and font size are read from
 * arbitrary JSON values, how they are turned into numbers or text, and how a document is copied
 * with new blocks. The parsing tests run tables of inputs in which an unrecognised value falls
 * back to a default instead of failing.
 */
#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

TEST(PrintDocumentValues, AlignmentFromAnyValue) {
  // Strings are trimmed and matched without regard to case, and the trimming covers the
  // ideographic space and the byte order mark too. An array holding "right" is not unpacked, so it
  // gives center like other non-strings.
  const std::pair<Json, ESCPOSAlign> cases[] = {{" RIGHT ", ESCPOSAlign::right},
                                                {"left", ESCPOSAlign::left},
                                                {"\u3000Left\uFEFF", ESCPOSAlign::left},
                                                {"center", ESCPOSAlign::center},
                                                {"middle", ESCPOSAlign::center},
                                                {"", ESCPOSAlign::center},
                                                {2, ESCPOSAlign::center},
                                                {Json(), ESCPOSAlign::center},
                                                {Json::array({"right"}), ESCPOSAlign::center}};
  for (const auto& [value, align] : cases) EXPECT_EQ(escposAlignFromValue(value), align) << value;
  // The numbers equal the operands of the ESC/POS justification command ESC a.
  EXPECT_EQ(escposAlignParameter(ESCPOSAlign::left), 0);
  EXPECT_EQ(escposAlignParameter(ESCPOSAlign::center), 1);
  EXPECT_EQ(escposAlignParameter(ESCPOSAlign::right), 2);
  EXPECT_EQ(escposAlignText(ESCPOSAlign::right), "ESCPOSAlign.right");
}

TEST(PrintDocumentValues, FontSizeFromAnyValue) {
  const std::pair<Json, ESCPOSFontSize> cases[] = {
      {"XLARGE", ESCPOSFontSize::xlarge}, {" large", ESCPOSFontSize::large},
      {"Small", ESCPOSFontSize::small},   {"huge", ESCPOSFontSize::normal},
      {Json(), ESCPOSFontSize::normal},   {3, ESCPOSFontSize::normal}};
  for (const auto& [value, size] : cases) EXPECT_EQ(escposFontSizeFromValue(value), size) << value;
  EXPECT_EQ(escposFontSizeText(ESCPOSFontSize::xlarge), "ESCPOSFontSize.xlarge");
  // These comparisons pin the order of the enumerators, so rearranging them fails here.
  EXPECT_LT(ESCPOSFontSize::small, ESCPOSFontSize::normal);
  EXPECT_LT(ESCPOSAlign::center, ESCPOSAlign::right);
}

TEST(PrintDocumentValues, WithBlocksCopiesEverythingElse) {
  ESCPOSPrinterDocument legacy{.title = "T",
                               .subtitle = "S",
                               .lines = {"a"},
                               .titleAlign = ESCPOSAlign::left,
                               .fontSize = ESCPOSFontSize::large,
                               .footerText = "F"};
  const ESCPOSPrinterDocument structured = legacy.withBlocks({ESCPOSDocumentBlock{.type = "text"}});
  EXPECT_TRUE(structured.isStructured());
  EXPECT_FALSE(legacy.isStructured());
  // Taking the blocks away again must give back the original, which checks all the other fields
  // with one equality.
  EXPECT_EQ(structured.withBlocks({}), legacy);
  // Rows are padded to whole bytes: 10 dots need 2 bytes, while 384 dots fill exactly 48.
  EXPECT_EQ(ESCPOSRasterImage({.widthDots = 10, .heightDots = 3}).bytesPerRow(), 2);
  EXPECT_EQ(ESCPOSRasterImage({.widthDots = 384}).bytesPerRow(), 48);
}

}  // namespace
}  // namespace pos
