#pragma once

namespace kv::platform {

class SqliteDatabase;

// The schema version this program writes: the number of its last migration step.
int currentSchemaVersion();

// Brings db to the current schema: applies each step it lacks, in order, each in a transaction
// of its own. Throws EPlatformStoreError for a file of a newer schema, which is left as it is.
void migrateToCurrentSchema(SqliteDatabase& db);

} // namespace kv::platform
