/*
 * Joins the command tables into one registry and runs calls by name. The index holds one list of
 * entries per name length, so a lookup compares only names as long as the one asked for. dispatch
 * finds the entry, then run_body wraps the JSON in Args, calls the body and turns exceptions into
 * error results.
 */
#include "src/commands/registry.h"

#include <exception>
#include <new>

#include "base/worker_pool.h"
#include "host/channel/message.h"

namespace commands {

Registry::Registry(std::initializer_list<std::span<const Entry>> tables) {
  // Filled completely before the index is built, because by_length_ points into all_.
  for (auto table : tables) all_.insert(all_.end(), table.begin(), table.end());
  // Sized by the longest name, so no name falls outside the index.
  for (const auto& e : all_) {
    if (e.name.size() >= by_length_.size()) by_length_.resize(e.name.size() + 1);
    by_length_[e.name.size()].push_back(&e);
  }
}

const Entry* Registry::find(std::string_view name) const {
  // With a longest name of 20 bytes the index has 21 slots, so a name of 21 bytes or more stops
  // here.
  if (name.size() >= by_length_.size()) return nullptr;
  for (const Entry* e : by_length_[name.size()]) {
    if (e->name == name) return e;
  }
  return nullptr;
}

namespace {

const Registry& the_registry() {
  static const Registry r{store_commands(), speech_commands(), desktop_commands()};
  return r;
}

}  // namespace

std::span<const Entry> registry() { return the_registry().all(); }

const Entry* find(std::string_view name) { return the_registry().find(name); }

base::Result<base::Json> run_body(const Entry& entry, host::App& app, const base::Json& args) {
  try {
    return entry.body(app, Args(entry.name, args));
  } catch (const std::bad_alloc&) {
    // The body's own failure: the application goes on serving.
    return base::err(host::kOutOfMemoryText);
  } catch (const std::exception& e) {
    // wire::ArgError among them: its text is the whole answer.
    return base::err(e.what());
  } catch (...) {
    return base::err("command " + std::string(entry.name) + " failed");
  }
}

bool dispatch(host::Invocation& invocation) {
  const Entry* entry = find(invocation.name);
  if (!entry) return false;
  host::App* app = invocation.app;
  if (entry->mode == Mode::Sync) {
    invocation.answer(run_body(*entry, *app, invocation.args));
    return true;
  }
  // The task may outlive invocation, so it takes the arguments and the answer along.
  base::spawn([entry, app, args = std::move(invocation.args), answer = std::move(invocation.answer)]() {
    answer(run_body(*entry, *app, args));
  });
  return true;
}

}  // namespace commands
