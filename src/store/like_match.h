// The store connection's own LIKE: SQLite's answers, faster on searches.
//
// The history page searches with "%words%". SQLite's generic matcher
// decodes and folds every character of every text, which makes the count of
// a search over a long history as slow as reading it all twice. The
// connection's `like` (both the two- and the three-argument form) compiles
// each pattern once per statement: a pattern that is only a literal between
// optional runs of "%", in plain ASCII, becomes a case-blind substring,
// prefix, suffix or whole-text comparison that skips through the bytes;
// every other pattern goes to a port of SQLite's own matcher. Either way the
// answers are SQLite's: ASCII letters fold, "_" matches one UTF-8
// character, NULL gives NULL, and the same errors for a pattern too long or
// a bad ESCAPE.
//
// Overriding `like` switches off SQLite's LIKE index optimisation; the
// store's LIKE searches are "%...%", which never use an index.
#pragma once

#include <sqlite3.h>

namespace database {

// Adds like(pattern, text) and like(pattern, text, escape) to the
// connection. Answers SQLite's result code.
int register_like(sqlite3* db);

}  // namespace database
