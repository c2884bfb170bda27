// Which addresses the updater fetches from. The manifest and the package
// decide what replaces the running program, so they come over TLS, except
// from this computer (the tests, a local mirror).
#pragma once

#include <string>

namespace host {

// Update addresses: https anywhere; plain http only to a loopback host
// (127.0.0.0/8, ::1, localhost).
bool update_url_allowed(const std::string& url);

}  // namespace host
