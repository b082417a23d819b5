// Fiscal values are kept as the text the core received or returned. Until a value's own
// decoder or builder lands, nothing in the product can make one: its constructor is private,
// and the only friend is the access the test fixtures define.
#pragma once

#include <QString>

namespace pos {

class FiscalKeptTextAccess;

}  // namespace pos
