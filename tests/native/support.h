// Helpers shared by the native tests: temporary folders, a headless
// application with its own data folder, running a command by name, and
// waiting for what another process or thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "host/channel/channel.h"
#include "host/headless/headless_app.h"
#include "src/commands/registry.h"
#include "src/store/database.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirlo-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Waits until `holds` answers true, looking every few milliseconds: for what
// another process does (a program started, a file written), which nothing
// here is told of. The ceiling is only for a test that fails, so it is far
// above what a machine under heavy load takes.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds ceiling = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + ceiling;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs a command as a page's call runs: through the page channel, to the
// registry, and waits for its answer.
inline base::Result<base::Json> call(host::App& app, const std::string& name, const base::Json& args = base::Json::object()) {
  return host::Channel(app, commands::dispatch).call(name, args);
}

// Runs SQL straight on the store's connection (test set-up and damage).
inline void exec_sql(const std::string& sql) {
  auto r = database::with_db([&](sqlite3* db) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string e = msg ? msg : "?";
      sqlite3_free(msg);
      throw database::StoreError(e);
    }
    return 0;
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

// A text a command stores, its bound in bytes, and the refusal of a text one
// byte longer: fixed words, sizes in whole KB rounded up.
struct BoundedText {
  const char* command;
  const char* key;
  size_t max;
  const char* refusal;
};

// Sends the command with the text one byte past its bound, then at it
// (`args` makes the arguments for a size): the first is refused in
// `refusal`'s words and leaves `store()` as it was, the second is stored.
inline void expect_bound_kept(host::App& app, const BoundedText& c, const std::function<base::Json(size_t)>& args,
                              const std::function<std::string()>& store) {
  const std::string where = std::string(c.command) + " " + c.key;
  const std::string before = store();
  auto r = call(app, c.command, args(c.max + 1));
  ASSERT_FALSE(r.ok()) << where;
  EXPECT_EQ(r.error(), c.refusal) << where;
  EXPECT_EQ(store(), before) << where;
  auto fits = call(app, c.command, args(c.max));
  ASSERT_TRUE(fits.ok()) << where << ": " << fits.error();
}

// A headless application whose data folder is a fresh temporary folder and
// whose database is open there.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_data_dir(dir.path() / "data");
    app.set_resource_dir(dir.path() / "res");
    auto r = database::init_database(app);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void TearDown() override { database::reset_for_tests(); }

  TempDir dir;
  host::HeadlessApp app;
};

}  // namespace testing_support
