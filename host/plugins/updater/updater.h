// The updater plugin: "check" asks the configured manifest address for a newer
// version; "download_and_install" fetches that version's package, checks its
// minisign signature against the configured key and puts it in place of the
// running executable.
//
// States of one run: no update known → (check finds one) pending update held
// by id → (download_and_install) downloading → verifying and installing on a
// worker → done or failed. Fetching runs on the main thread; verification and
// the file work run on a worker thread. Nothing happens at start.
//
// Settings come from the application configuration ("endpoints", "pubkey").
// For test and deployment runs the environment variables
// MIRLO_UPDATE_ENDPOINT and MIRLO_UPDATE_PUBKEY, read when the context is
// built, take their place; the fetch limits are read from the environment
// when the plugin is configured.
//
// One file a job: version.h (which version is newer), address.h (where the
// updater may fetch from), fetch.h (a bounded fetch), manifest.h (what the
// manifest offers), minisign.h (signatures), install.h (verifying and
// replacing the executable); the plugin itself is updater.cpp
// (updater_plugin() in host/plugin.h).
#pragma once

#include "host/plugins/updater/address.h"
#include "host/plugins/updater/fetch.h"
#include "host/plugins/updater/install.h"
#include "host/plugins/updater/manifest.h"
#include "host/plugins/updater/version.h"
