// Helpers shared by the native tests: temporary folders, a headless
// application with its own data folder, and running a command by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// Runs a registered command the way dispatch does, on the calling thread.
inline host::Result<host::Json> call(host::App& app, const std::string& name, const host::Json& args = host::Json::object()) {
  const commands::Entry* e = commands::find(name);
  if (!e) return host::err(host::not_found_text(name));
  return commands::run_body(*e, app, args);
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
