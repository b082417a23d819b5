// Opening the schema: create at version 37, upgrade an older known layout, and
// check the stored layout before anything else runs.
#pragma once

namespace pos {

class PosSqlConnection;

// Connection settings that write nothing to the file: busy timeout, full sync,
// foreign keys and the application-defined SQL functions.
void posConfigureLocalConnection(PosSqlConnection& connection);

// Runs create or upgrade in one exclusive transaction, then the layout check for
// version 37, and switches an accepted file to WAL. A refused file is left
// exactly as it was; the error is a PosDatabaseStateError or PosSqliteError.
void posOpenLocalSchema(PosSqlConnection& connection);

// The steps on their own (each in its own transaction).
void posCreateLocalSchema(PosSqlConnection& connection);
void posUpgradeLocalSchema(PosSqlConnection& connection, int fromVersion);

}  // namespace pos
