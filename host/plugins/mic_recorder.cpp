// The "mic-recorder" plugin and the recorder it wraps.
//
// Pipeline: pulsesrc (or autoaudiosrc where PulseAudio's element is missing)
// -> audioconvert -> audioresample -> 16 kHz mono S16LE -> wavenc -> filesink.
// Nothing watches the pipeline's bus while it records; stop() reads it for
// the end-of-stream (or an error that ended the recording early).
#include "host/plugins/mic_recorder.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "base/files.h"
#include "base/serial_thread.h"
#include "host/plugin.h"

namespace host {

namespace mic_recorder {

namespace {

namespace fs = std::filesystem;

constexpr GstClockTime kStartTimeout = 5 * GST_SECOND;
constexpr GstClockTime kFinishTimeout = 5 * GST_SECOND;

struct Recording {
  GstElement* pipeline = nullptr;
  fs::path path;
  std::string owner;
};

struct Recorder {
  std::mutex mu;  // held for a whole start or stop
  std::optional<Recording> current;
};

Recorder& recorder() {
  static Recorder* r = new Recorder;
  return *r;
}

base::Result<void> ensure_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer cannot start: ") + (error ? error->message : "unknown error");
      g_clear_error(&error);
    }
  });
  if (!failure.empty()) return base::err(failure);
  return {};
}

// A name no other recording has: the time, then random digits; created here
// exclusively (never through a link) before the file sink reopens it.
base::Result<fs::path> new_recording_file(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::err("Failed to create the recordings folder: " + ec.message());
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", rd() & 0xffffff);
    fs::path path = dir / ("recording-" + std::string(stamp) + "-" + suffix + ".wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      return base::err(std::string("Failed to create the recording file: ") + base::system_text(errno));
    }
  }
  return base::err("Failed to create the recording file: no free name");
}

std::string message_text(GstMessage* msg) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &error, &debug);
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  g_free(debug);
  return text;
}

// The first error the pipeline has posted, waiting up to `timeout`.
std::optional<std::string> pipeline_error(GstElement* pipeline, GstClockTime timeout) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (!msg) return std::nullopt;
  std::string text = message_text(msg);
  gst_message_unref(msg);
  return text;
}

void discard(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

base::Result<GstElement*> build_pipeline(const fs::path& path) {
  GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("mic-recorder")));
  GstElement* source = gst_element_factory_make("pulsesrc", nullptr);
  if (!source) source = gst_element_factory_make("autoaudiosrc", nullptr);
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* encoder = gst_element_factory_make("wavenc", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  GstElement* all[] = {source, convert, resample, filter, encoder, sink};
  for (GstElement* e : all) {
    if (e) continue;
    for (GstElement* x : all) {
      if (x) gst_object_unref(gst_object_ref_sink(x));
    }
    gst_object_unref(pipeline);
    return base::err("Failed to start recording: a GStreamer element is missing (audio input, conversion or WAV writer)");
  }
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 16000,
                                      "channels", G_TYPE_INT, 1, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, filter, encoder, sink, nullptr);
  if (!gst_element_link_many(source, convert, resample, filter, encoder, sink, nullptr)) {
    gst_object_unref(pipeline);
    return base::err("Failed to start recording: the recording pipeline cannot be linked");
  }
  return pipeline;
}

}  // namespace

base::Result<fs::path> start(const fs::path& dir, const std::string& owner) {
  Recorder& r = recorder();
  std::lock_guard hold(r.mu);
  if (r.current) return base::err("Already recording");
  if (auto ok = ensure_gstreamer(); !ok) return std::move(ok).take_error();
  auto path = new_recording_file(dir);
  if (!path) return std::move(path).take_error();
  auto pipeline = build_pipeline(*path);
  if (!pipeline) {
    std::error_code ec;
    fs::remove(*path, ec);
    return std::move(pipeline).take_error();
  }

  GstStateChangeReturn ret = gst_element_set_state(*pipeline, GST_STATE_PLAYING);
  if (ret != GST_STATE_CHANGE_FAILURE) ret = gst_element_get_state(*pipeline, nullptr, nullptr, kStartTimeout);
  auto failure = pipeline_error(*pipeline, 0);
  if (ret == GST_STATE_CHANGE_FAILURE || ret == GST_STATE_CHANGE_ASYNC || failure) {
    discard(*pipeline);
    std::error_code ec;
    fs::remove(*path, ec);
    return base::err("Failed to start recording: " + failure.value_or("the audio input did not start"));
  }
  r.current = Recording{*pipeline, *path, owner};
  return *path;
}

base::Result<fs::path> stop() {
  Recorder& r = recorder();
  std::lock_guard hold(r.mu);
  if (!r.current) return base::err(kNoRecordingText);
  Recording rec = std::move(*r.current);
  r.current.reset();

  gst_element_send_event(rec.pipeline, gst_event_new_eos());
  GstBus* bus = gst_element_get_bus(rec.pipeline);
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, kFinishTimeout, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  discard(rec.pipeline);
  if (!msg) return base::err("Failed to stop recording: the WAV file was not finished in time");
  const bool failed = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
  std::string text = failed ? message_text(msg) : std::string();
  gst_message_unref(msg);
  if (failed) return base::err("Recording failed: " + text);
  return rec.path;
}

namespace {

// The recording of `owner` (any, when empty) ended and its file deleted.
base::Result<void> cancel_of(const std::string& owner) {
  Recorder& r = recorder();
  std::lock_guard hold(r.mu);
  if (!r.current || (!owner.empty() && r.current->owner != owner)) return base::err(kNoRecordingText);
  Recording rec = std::move(*r.current);
  r.current.reset();
  // No end-of-stream: the file is thrown away, so its header need not be
  // finished. The sink has closed it once the pipeline is down.
  discard(rec.pipeline);
  std::error_code ec;
  fs::remove(rec.path, ec);
  if (ec) return base::err("Failed to delete the cancelled recording: " + ec.message());
  return {};
}

}  // namespace

base::Result<void> cancel() { return cancel_of({}); }

bool is_recording() {
  Recorder& r = recorder();
  std::lock_guard hold(r.mu);
  return r.current.has_value();
}

void stop_if_recording(const std::string& owner) {
  {
    Recorder& r = recorder();
    std::lock_guard hold(r.mu);
    if (!r.current || (!owner.empty() && r.current->owner != owner)) return;
  }
  (void)stop();
}

void cancel_if_recording(const std::string& owner) {
  auto r = cancel_of(owner);
  if (!r && r.error() != kNoRecordingText) std::fprintf(stderr, "[mic-recorder] %s\n", r.error().c_str());
}

}  // namespace mic_recorder

namespace {

// Runs the recorder's blocking work in order, off the main thread.
base::SerialThread& worker() {
  static auto* w = new base::SerialThread("mic-recorder");
  return *w;
}

void start_recording(PluginCall& call) {
  auto dir = call.app.app_data_dir();
  if (!dir) return call.answer(std::move(dir).take_error());
  worker().post([dir = *dir, owner = call.webview, answer = std::move(call.answer)] {
    auto r = mic_recorder::start(dir, owner);
    if (!r) return answer(std::move(r).take_error());
    answer(base::Json(nullptr));
  });
}

void stop_recording(PluginCall& call) {
  worker().post([answer = std::move(call.answer)] {
    auto r = mic_recorder::stop();
    if (!r) return answer(std::move(r).take_error());
    answer(base::Json(base::lossy_utf8(r->native())));
  });
}

void cancel_recording(PluginCall& call) {
  worker().post([answer = std::move(call.answer)] {
    auto r = mic_recorder::cancel();
    if (!r) return answer(std::move(r).take_error());
    answer(base::Json(nullptr));
  });
}

}  // namespace

Plugin mic_recorder_plugin() {
  Plugin p;
  p.name = "mic-recorder";
  p.commands["start_recording"] = start_recording;
  p.commands["stop_recording"] = stop_recording;
  p.commands["cancel_recording"] = cancel_recording;
  // A page that reloads (or whose web process is gone) has lost its
  // recording: nothing will transcribe the file or name it, so it goes, and
  // the microphone is free for the next one.
  p.on_page_load = [](App&, const std::string& webview) {
    worker().post([webview] { mic_recorder::cancel_if_recording(webview); });
  };
  // Quitting waits (bounded) for the recording's file to be finished.
  p.on_exit = [](App&) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    worker().post([done] {
      mic_recorder::stop_if_recording();
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(10));
  };
  return p;
}

}  // namespace host
