// The application's IPC commands: the registry and its dispatcher.
//
// The registry is a constant table assembled from the modules' own tables
// (store, speech and audio, shell). dispatch_command matches a name by its
// length first and then byte for byte, hands asynchronous commands to the
// worker pool and runs the one synchronous command on the calling (main)
// thread.
#pragma once

#include <span>
#include <string_view>

#include "host/ipc.h"
#include "host/json.h"
#include "host/result.h"

namespace lib {

enum class Mode { Sync, Async };

// A command body decodes its own arguments (through wire::arg, which throws
// wire::ArgError with the whole error text) and answers its result.
using Body = host::Result<host::Json> (*)(host::App& app, const host::Json& args);

struct CommandEntry {
  std::string_view name;
  Mode mode;
  Body body;
};

// The modules' tables.
std::span<const CommandEntry> store_commands();
std::span<const CommandEntry> speech_commands();
std::span<const CommandEntry> shell_commands();

// Every registered command, in table order.
std::span<const CommandEntry> registry();
const CommandEntry* find_command(std::string_view name);

// Takes the call (true) or refuses it unanswered (false).
bool dispatch_command(host::Invocation& invocation);

// Runs a body and turns argument errors and escaped exceptions into error
// texts. Used by dispatch and by tests.
host::Result<host::Json> run_body(const CommandEntry& entry, host::App& app, const host::Json& args);

}  // namespace lib
