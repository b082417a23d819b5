// Whether stored bytes are canonical fiscal JSON, checked without reading them into a value.
#pragma once

#include <QtGlobal>
#include <string_view>
#include <vector>

namespace pos {

// One member of a top object read by isFiscalCanonicalJsonUtf8: its key and the canonical text of
// its value, both views into the text read.
struct FiscalCanonicalMember {
  std::string_view key;
  std::string_view value;
};

// Whether UTF-8 bytes are, within `maxBytes`, exactly what fiscalCanonicalJsonUtf8 writes of the
// value readFiscalJson reads from them, checked without building the value. With `members` the
// top value must be an object without escaped keys, and its members are handed back in order.
// False only means the bytes were not shown canonical: read them and write them to learn why.
bool isFiscalCanonicalJsonUtf8(std::string_view utf8, qint64 maxBytes,
                               std::vector<FiscalCanonicalMember>* members = nullptr);

}  // namespace pos
