#include "host/plugin.h"

namespace host {

Plugin mic_recorder_plugin() { return Plugin{"mic-recorder", {}, nullptr, nullptr}; }

}  // namespace host
