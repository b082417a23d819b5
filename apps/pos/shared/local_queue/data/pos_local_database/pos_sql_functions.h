// Application-defined SQL functions, registered on every connection.
#pragma once

struct sqlite3;

namespace pos {

// power/pow, sqrt, sin, cos, tan, asin, acos, atan; regexp(pattern, text), so that
// `text REGEXP pattern` works; pos_contains(text, part[, case_sensitive]);
// current_time_millis().
void posRegisterSqlFunctions(sqlite3* db);

}  // namespace pos
