#pragma once
// Storage, in five units under backend/storage/ (each header states its contract):
//   connection.hpp      the SQLite wrapper: Connection, Param, Row, DbError, StopWhen
//   db.hpp              the awaitable handle Db with its idle pool: get_db, open_db, with_connection
//   schema.hpp          the file's schema and upgrades: DDL, MIGRATIONS, init_db
//   setting_keys.hpp    every settings key declared once: SETTING_KEYS
//   settings_store.hpp  the settings rows: DEFAULT_SETTINGS, stored_form, get_all_settings
// Callers include the unit they use; this header gathers the five for code that uses them all
// (the storage tests). The namespace of all five is drovale::database.
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/schema.hpp"
#include "backend/storage/setting_keys.hpp"
#include "backend/storage/settings_store.hpp"
