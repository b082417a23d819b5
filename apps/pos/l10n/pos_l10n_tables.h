// The language files of apps/pos/l10n as constant data, written at build time by
// pos_l10n_embed after it checked them. Only the text lookup reads these.
#pragma once

namespace pos::l10n {

struct Text {
  const char16_t* data;
  int size;  // UTF-16 code units
};

// The main table first, then the supplementary tables in lookup order.
enum TableId : int {
  kMainTable = 0,
  kFiscalSetupTable,
  kFiscalSpainTable,
  kOrderRejectTable,
  kHistoryTable,
  kBillAdjustmentTable,
  kTableCount
};

struct Table {
  Text name;
  int keyCount;
  const Text* keys;  // sorted by UTF-16 code units
};

struct LanguageFile {
  Text code;
  // Per table, texts aligned with Table::keys; nullptr when the language does not keep the table.
  const Text* texts[kTableCount];
};

extern const Table kTables[kTableCount];
extern const int kLanguageFileCount;
extern const LanguageFile kLanguageFiles[];  // English first

}  // namespace pos::l10n
