# Mirlo: `make run` starts the application, `make test` runs every test.
# Both install what is missing first (Debian packages, npm packages, the
# speech programs). Build settings are passed through to CMake, e.g.
#   make build API_URL=https://compose.example.com

BUILD_DIR ?= build
SETTINGS := API_URL SAMPLE_BASE_URL SOUNDFONT_BASE_URL WEBSITE_BASE_URL UPDATE_ENDPOINT UPDATE_PUBKEY
CMAKE_SETTINGS := $(foreach s,$(SETTINGS),$(if $($(s)),-D$(s)=$($(s))))
DEFAULT_API_URL := http://127.0.0.1:8787
XVFB := dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24"

.PHONY: setup build run test test-native test-web test-node18 test-browser test-e2e bench model clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_SETTINGS)
	cmake --build $(BUILD_DIR) -j$$(nproc)
	@if [ -x scripts/build-whisper.sh ]; then bash scripts/build-whisper.sh $(BUILD_DIR); fi

# Starts the stand-in composition service when the address is left at its
# loopback default, then the application.
run: build
	@api=$$(sed -n 's/^API_URL:STRING=//p' $(BUILD_DIR)/CMakeCache.txt); \
	if [ "$$api" = "$(DEFAULT_API_URL)" ] && [ -f tests/standin/composer.mjs ]; then \
	  node tests/standin/composer.mjs --port 8787 & standin=$$!; \
	  trap 'kill $$standin 2>/dev/null' EXIT; \
	fi; \
	./$(BUILD_DIR)/mirlo

# One line per step; a failing step's whole output follows its line, and
# every step's output stays in $(BUILD_DIR)/test-logs.
LOG_DIR = $(BUILD_DIR)/test-logs
SUITE = bash scripts/suite.sh $(LOG_DIR)
SUITES = native web node18 browser e2e fuzz

test:
	@rm -f $(LOG_DIR)/failed
	@$(SUITE) build $(MAKE) --no-print-directory build
	@if [ -s $(LOG_DIR)/failed ]; then $(SUITE) --verdict; fi
	@for s in $(SUITES); do $(SUITE) $$s $(MAKE) --no-print-directory test-$$s; done
	@$(SUITE) --verdict

test-native:
	cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc) --timeout 300

test-web:
	cd web && npm test

# The player alone in Debian's chromium and in WebKitGTK's MiniBrowser.
test-browser:
	cd web && npm run --silent test:browser

# The interface builds and its tests pass on Debian 12's own Node.js 18.
test-node18:
	bash scripts/check-node18.sh

test-e2e:
	MIRLO_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) $(XVFB) bash tests/e2e/run.sh

bench: build
	@bash bench/run.sh $(BUILD_DIR)

# Needs internet: the speech model is not in any registry this project uses.
model:
	bash scripts/fetch-model.sh $(BUILD_DIR)

# The fuzz targets (fuzz/), built with clang and the sanitizers in a folder of
# their own. `make fuzz` runs each for FUZZ_SECONDS; the test run, one minute.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600

.PHONY: fuzz-build fuzz test-fuzz
fuzz-build: setup
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) -j$$(nproc)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) 60

# The native test programs built with AddressSanitizer and
# UndefinedBehaviorSanitizer, or with ThreadSanitizer, each in a build folder
# of its own (the interface is the one `make build` made); the shell tests
# stay with `make test`. Not part of `make test`: they take a long time.
# tests/sanitizers/ holds what the system libraries make them report.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
SAN_SUPP := $(CURDIR)/tests/sanitizers
# An allocation larger than there is fails as it does without a sanitizer,
# rather than ending the test.
ASAN_ENV := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV := TSAN_OPTIONS=suppressions=$(SAN_SUPP)/tsan.supp:second_deadlock_stack=1:history_size=7:allocator_may_return_null=1

.PHONY: test-asan test-tsan
test-asan: build
	cmake -S . -B $(ASAN_DIR) -DMIRLO_SANITIZE=address,undefined -DMIRLO_WEB_BUILD=OFF $(CMAKE_SETTINGS)
	cmake --build $(ASAN_DIR) -j$$(nproc)
	bash scripts/build-whisper.sh $(ASAN_DIR)
	cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j$$(nproc) --timeout 900 -E '^shell\.'

test-tsan: build
	cmake -S . -B $(TSAN_DIR) -DMIRLO_SANITIZE=thread -DMIRLO_WEB_BUILD=OFF $(CMAKE_SETTINGS)
	cmake --build $(TSAN_DIR) -j$$(nproc)
	bash scripts/build-whisper.sh $(TSAN_DIR)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j$$(nproc) --timeout 900 -E '^shell\.'

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(ASAN_DIR) $(TSAN_DIR)
