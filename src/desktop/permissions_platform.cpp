// The programs behind the permission probes, one table per platform.
//
// macOS gates the microphone and the accessibility features per application
// and has a System Settings privacy pane for each. The Linux desktop has no
// per-application gate for either: the microphone probe lists the sound
// server's capture sources (PulseAudio or PipeWire's PulseAudio service), the
// accessibility probe asks the session for the accessibility bus (at-spi),
// and the panes are GNOME Settings' sound and accessibility panels.
#include "src/desktop/permissions.h"

namespace permissions {

const Probes& platform_probes() {
#if defined(__APPLE__)
  static const Probes probes{
      {"system_profiler", "SPAudioDataType"},
      {"osascript", "-e", "tell application \"System Events\" to return true"},
      {"open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
      {"open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
  };
#else
  static const Probes probes{
      {"pactl", "list", "short", "sources"},
      {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
       "org.a11y.Bus.GetAddress"},
      {"gnome-control-center", "sound"},
      {"gnome-control-center", "universal-access"},
  };
#endif
  return probes;
}

}  // namespace permissions
