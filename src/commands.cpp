/*
 * Merges three command tables into one list and runs calls by name. The list is built on first use
 * and then only read. dispatch_command finds the entry, and run_body turns an exception from its
 * body into an error result, so the call is answered either way.
 */
#include "src/commands.h"

#include <array>
#include <exception>
#include <vector>

#include "host/worker_pool.h"
#include "src/wire.h"

namespace lib {

namespace {

// Table names must be 8 to 32 bytes long: by_length has slots up to 32, and find_command turns
// other lengths away.
constexpr size_t kMinName = 8;
constexpr size_t kMaxName = 32;

struct Registry {
  std::vector<CommandEntry> all;
  std::array<std::vector<const CommandEntry*>, kMaxName + 1> by_length;

  Registry() {
    for (auto table : {store_commands(), speech_commands(), shell_commands()}) {
      all.insert(all.end(), table.begin(), table.end());
    }
    // Indexed only once the list is complete: a later insert could move the entries and leave
    // these pointers dangling.
    for (const auto& e : all) by_length[e.name.size()].push_back(&e);
  }
};

const Registry& the_registry() {
  static const Registry r;
  return r;
}

}  // namespace

std::span<const CommandEntry> registry() { return the_registry().all; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const CommandEntry* e : the_registry().by_length[name.size()]) {
    if (e->name == name) return e;
  }
  return nullptr;
}

host::Result<host::Json> run_body(const CommandEntry& entry, host::App& app, const host::Json& args) {
  try {
    return entry.body(app, args);
  } catch (const wire::ArgError& e) {
    return host::err(e.what());
  } catch (const std::exception& e) {
    return host::err(e.what());
  } catch (...) {
    return host::err("command " + std::string(entry.name) + " failed");
  }
}

bool dispatch_command(host::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.name);
  if (!entry) return false;
  host::App* app = invocation.app;
  if (entry->mode == Mode::Sync) {
    invocation.answer(run_body(*entry, *app, invocation.args));
    return true;
  }
  host::spawn([entry, app, args = std::move(invocation.args), answer = std::move(invocation.answer)]() {
    answer(run_body(*entry, *app, args));
  });
  return true;
}

}  // namespace lib
