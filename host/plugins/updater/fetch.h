// Fetching the manifest and the package: one GET with its redirects, read in
// chunks with libsoup's asynchronous calls on the thread whose main context
// is the default (the main thread, or a test's loop).
//
// The session's timeout bounds each read only: a server that sends a byte
// now and then would hold the fetch forever. So the whole fetch, redirects
// included, has a deadline, and once the body flows every window of time
// must bring a least number of bytes; either failing cancels what is under
// way and the fetch fails with the reason. The environment variables
// MIRLO_UPDATE_DEADLINE (seconds) and MIRLO_UPDATE_LOWEST_RATE
// ("BYTES/SECONDS") set them in place of the defaults.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace host {

struct UpdateLimits {
  std::chrono::milliseconds deadline{std::chrono::minutes(20)};
  // At least lowest_bytes in every rate_window: about 1 KiB a second.
  uint64_t lowest_bytes = 64 * 1024;
  std::chrono::milliseconds rate_window{std::chrono::minutes(1)};
};
// The defaults, or what the environment sets in their place.
UpdateLimits update_limits_from_environment();

struct FetchRequest {
  SoupSession* session = nullptr;
  std::string url;
  size_t limit = 0;  // the most bytes the body may have
  UpdateLimits limits;
  // Once the headers are in, with the body's length when the server gave it.
  std::function<void(std::optional<int64_t>)> on_started;
  // Each piece of the body as it arrives, by its size.
  std::function<void(size_t)> on_chunk;
  // The body, or why there is none. Called exactly once, last.
  std::function<void(base::Result<std::string>)> on_done;
};

// Starts the fetch; every address it is led to must pass update_url_allowed.
void fetch(FetchRequest request);

}  // namespace host
