#include "host/ipc.h"

#include <atomic>

namespace host {

namespace {

struct Once {
  Answerer inner;
  std::string fallback;
  std::atomic<bool> done{false};
  ~Once() {
    if (!done.exchange(true) && inner) inner(err(fallback));
  }
};

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Answerer answer_once(Answerer inner, std::string fallback) {
  auto once = std::make_shared<Once>();
  once->inner = std::move(inner);
  once->fallback = std::move(fallback);
  return [once](Result<Json> r) {
    if (!once->done.exchange(true)) once->inner(std::move(r));
  };
}

}  // namespace host
