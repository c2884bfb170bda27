/*
 * Runs other programs through GIO's GSubprocess, passing the arguments as a list with no shell in
 * between. run blocks until the child ends and returns its output and how it ended, while
 * spawn_detached returns once the child is started. In both, a program that cannot be started
 * gives an error with GIO's text.
 */
#include "src/child_process.h"

#include <gio/gio.h>

namespace child_process {

namespace {

// The pointers borrow from `argv`, which must outlive the vector. The closing null marks the end
// of the list for GIO.
std::vector<const char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  v.reserve(argv.size() + 1);
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

// Takes ownership of the error and frees it; the caller's pointer is dead afterwards.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string bytes_to_string(GBytes* b) {
  if (!b) return {};
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
  // GLib may give a null pointer for zero bytes, which std::string must not be handed.
  std::string s(p ? p : "", n);
  g_bytes_unref(b);
  return s;
}

}  // namespace

host::Result<Output> run(const std::vector<std::string>& argv) {
  if (argv.empty()) return host::err("no program to run");
  auto args = c_argv(argv);
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(args.data(),
                                        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                        &error);
  if (!proc) return host::err(take_message(error));
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  // Drains both pipes together. Reading one to its end first could hang once the child had filled
  // the other.
  if (!g_subprocess_communicate(proc, nullptr, nullptr, &out, &err, &error)) {
    std::string text = take_message(error);
    g_subprocess_force_exit(proc);
    g_subprocess_wait(proc, nullptr, nullptr);
    g_object_unref(proc);
    return host::err(text);
  }
  Output o;
  o.out = bytes_to_string(out);
  o.err = bytes_to_string(err);
  // A child that ran and failed is still a result, not an error: exit status 3 gives exit_code 3,
  // and death by signal 9 gives term_signal 9.
  if (g_subprocess_get_if_exited(proc)) {
    o.exited = true;
    o.exit_code = g_subprocess_get_exit_status(proc);
  } else if (g_subprocess_get_if_signaled(proc)) {
    o.term_signal = g_subprocess_get_term_sig(proc);
  }
  g_object_unref(proc);
  return o;
}

host::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return host::err("no program to run");
  auto args = c_argv(argv);
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  if (!proc) return host::err(take_message(error));
  // GIO keeps watching the child after the last reference goes and reaps it.
  g_object_unref(proc);
  return {};
}

}  // namespace child_process
