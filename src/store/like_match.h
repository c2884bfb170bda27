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
//
// One match can take long on its own (a pattern of many "_" against a text
// of megabytes), and SQLite's progress handler is not called inside a
// function, so the matcher keeps to the connection's Deadline itself: once
// it has passed, the LIKE fails with kStoppedText and the statement ends.
#pragma once

#include <sqlite3.h>

#include "src/store/deadline.h"

namespace database {

// The error a LIKE ends with once its deadline has passed.
inline constexpr const char* kStoppedText = "stopped: the search ran out of time";

// Adds like(pattern, text) and like(pattern, text, escape) to the
// connection, keeping to `deadline` (which outlives the connection).
// Answers SQLite's result code.
int register_like(sqlite3* db, const Deadline* deadline);

}  // namespace database
