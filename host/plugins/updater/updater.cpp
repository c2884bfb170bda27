/*
 * Offers newer versions to a page and installs the one it picks. The configure step and both
 * commands share one Updater, and configure must run first, because without its endpoints and key
 * a check is refused. A check tries the endpoints in order until one gives a usable manifest, and
 * keeps a newer version's package under an id that goes back to the page. The install command
 * takes that id, downloads on the main thread and hands the bytes to a worker, which gets copies
 * of the settings it needs and posts back to change the shared state.
 */
#include "host/plugins/updater/updater.h"

#include <map>
#include <memory>

#include "base/worker_pool.h"
#include "host/context.h"
#include "host/plugin.h"
#include "host/plugins/updater/minisign.h"

namespace host {

namespace {

// 1 MiB for a manifest and 512 MiB for a package. A body is handed over as one string in memory,
// so these limits also bound what a server can make the application hold.
constexpr size_t kMaxManifest = 1 << 20;
constexpr size_t kMaxPackage = size_t{512} << 20;

// The plugin's state; main thread only.
struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  // Empty when the running executable was not found; target_error then says why.
  std::filesystem::path target;
  std::string target_error;
  // Holds one offer at most: a new one clears the map first. Ids count up and are not used again,
  // so an id from an earlier check finds nothing and cannot pick a different package.
  std::map<int64_t, UpdatePackage> pending;
  int64_t next_rid = 1;
  // Set when a download starts and cleared on the main thread when it fails or the worker is done,
  // so two installs do not overlap.
  bool installing = false;
  UpdateLimits limits;
  SoupSession* session = nullptr;

  SoupSession* http() {
    // Made at the first request and not before, since the user agent needs the version that
    // configure sets.
    if (!session) {
      const std::string agent = "Mirlo/" + current_version;
      session = soup_session_new_with_options("timeout", 60, "idle-timeout", 60, "user-agent", agent.c_str(), nullptr);
    }
    return session;
  }

  FetchRequest request(std::string url, size_t limit) {
    FetchRequest r;
    r.session = http();
    r.url = std::move(url);
    r.limit = limit;
    r.limits = limits;
    return r;
  }
};

// Tries endpoint `index` and calls itself with the next one when the fetch or the parse fails. A
// usable manifest ends the walk even if it offers nothing newer. When the endpoints run out, the
// answer carries the last one's error: with two that both fail, the second's.
void check_endpoint(std::shared_ptr<Updater> u, size_t index, std::string last_error, Answerer answer) {
  if (index >= u->endpoints.size()) return answer(base::err("Update check failed: " + last_error));
  FetchRequest r = u->request(u->endpoints[index], kMaxManifest);
  r.on_done = [u, index, answer](base::Result<std::string> body) mutable {
    if (!body) return check_endpoint(u, index + 1, body.error(), std::move(answer));
    auto m = parse_manifest(*body);
    if (!m) return check_endpoint(u, index + 1, m.error(), std::move(answer));
    auto current = parse_version(u->current_version);
    // Null tells the page there is nothing to install: 1.2.0 offered to a running 1.2.0 compares
    // as 0 and ends here.
    if (current && compare_versions(m->version, *current) <= 0) return answer(base::Json(nullptr));
    // Only the latest offer stays: a page asks again after a reload, never
    // for an older one.
    const int64_t rid = u->next_rid++;
    u->pending.clear();
    u->pending[rid] = m->package;
    base::Json out = base::Json::object();
    out["rid"] = rid;
    out["version"] = m->version_text;
    out["currentVersion"] = u->current_version;
    out["date"] = m->pub_date;
    out["body"] = m->notes;
    answer(out);
  };
  fetch(std::move(r));
}

void check(const std::shared_ptr<Updater>& u, PluginCall& call) {
  if (u->endpoints.empty()) return call.answer(base::err("Update check failed: no update endpoint is configured"));
  if (u->pubkey.empty()) return call.answer(base::err("Update check failed: no update public key is configured"));
  // The key is parsed here just to report a bad one at the check, before a package is downloaded;
  // the install parses it again.
  if (auto key = minisign::parse_public_key(u->pubkey); !key) {
    return call.answer(base::err("Update check failed: " + key.error()));
  }
  check_endpoint(u, 0, "", std::move(call.answer));
}

void download_and_install(const std::shared_ptr<Updater>& u, PluginCall& call) {
  auto rid = call.args.find("rid");
  if (rid == call.args.end() || !rid->is_number_integer()) {
    return call.answer(base::err("download_and_install needs a numeric `rid`"));
  }
  auto found = u->pending.find(rid->get<int64_t>());
  if (found == u->pending.end()) return call.answer(base::err("no update with this id: check for updates first"));
  std::optional<int64_t> channel;
  if (auto ch = call.args.find("onEvent"); ch != call.args.end() && ch->is_number_integer()) {
    channel = ch->get<int64_t>();
  }
  // Tested and set on the main thread with nothing in between. Once it is set, each way out has to
  // clear it, or later installs are refused.
  if (u->installing) return call.answer(base::err("an update is already being installed"));
  u->installing = true;

  // The callbacks run after this command has returned, so they hold the App's address and copies
  // of the rest instead of `call`. The App must outlive the fetch and the worker.
  App* app = &call.app;
  const std::string webview = call.webview;
  auto send = [app, webview, channel](const char* event, base::Json data) {
    if (!channel) return;
    base::Json message = {{"event", event}};
    if (!data.is_null() || std::string(event) == "Started") message["data"] = std::move(data);
    app->send_channel(webview, *channel, message);
  };
  // A copy, because a check made during the download may clear `pending` and with it the entry
  // that `found` points to.
  const UpdatePackage package = found->second;
  Answerer answer = std::move(call.answer);
  FetchRequest r = u->request(package.url, kMaxPackage);
  r.on_started = [send](std::optional<int64_t> length) {
    send("Started", {{"contentLength", length ? base::Json(*length) : base::Json(nullptr)}});
  };
  r.on_chunk = [send](size_t chunk) { send("Progress", {{"chunkLength", chunk}}); };
  r.on_done = [u, app, send, package, answer](base::Result<std::string> body) mutable {
    if (!body) {
      u->installing = false;
      return answer(base::err("Update download failed: " + body.error()));
    }
    // Says that the download is complete, not the install. Verification can still fail, and the
    // page learns that from the answer.
    send("Finished", base::Json(nullptr));
    // Shared so that copying the worker's closure does not copy the package.
    auto bytes = std::make_shared<std::string>(std::move(*body));
    // The key, the target and its error are copied here on the main thread; the worker uses `u`
    // merely to post the flag's reset back.
    base::spawn([u, app, package, answer, bytes, pubkey = u->pubkey, target = u->target,
                 target_error = u->target_error]() mutable {
      auto r = verify_and_install(pubkey, package, target, target_error, *bytes);
      app->post([u] { u->installing = false; });
      if (!r) return answer(std::move(r).take_error());
      answer(base::Json(nullptr));
    });
  };
  fetch(std::move(r));
}

}  // namespace

Plugin updater_plugin() {
  auto u = std::make_shared<Updater>();
  Plugin p{"updater", {}, nullptr, nullptr};
  p.configure = [u](const Context& context) {
    u->current_version = context.version;
    const base::Json settings = context.plugin_settings.is_object() && context.plugin_settings.contains("updater")
                                    ? context.plugin_settings["updater"]
                                    : base::Json::object();
    // Emptied first so that configuring again replaces the list instead of adding to it.
    u->endpoints.clear();
    if (auto e = settings.find("endpoints"); e != settings.end() && e->is_array()) {
      for (const base::Json& one : *e) {
        if (one.is_string() && !one.get<std::string>().empty()) u->endpoints.push_back(one.get<std::string>());
      }
    }
    const auto key = settings.find("pubkey");
    u->pubkey = key != settings.end() && key->is_string() ? key->get<std::string>() : std::string();
    u->limits = update_limits_from_environment();
    std::error_code ec;
    // Resolved to the real path now, because the install renames a new file over it. After that
    // rename the link would name the deleted old file.
    u->target = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
      // Not fatal here: checks still work, and the install reports target_error.
      u->target.clear();
      u->target_error = "cannot find the running executable: " + ec.message();
    }
  };
  p.commands["check"] = [u](PluginCall& call) { check(u, call); };
  p.commands["download_and_install"] = [u](PluginCall& call) { download_and_install(u, call); };
  return p;
}

}  // namespace host
