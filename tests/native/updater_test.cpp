// The updater's parts that need no network: minisign signatures made by
// Debian's minisign program, the version order, the address rule and the
// replacement of the executable.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdio>

#include "host/plugins/updater/minisign.h"
#include "host/plugins/updater/updater.h"
#include "support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

std::string base64(const std::string& text) {
  std::string out;
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == text.size()) {
    const unsigned v = uint8_t(text[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::string join(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Flips one bit of the byte at `at` of a base64 line's decoded bytes.
std::string flip_in_base64(const std::string& line, size_t at) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = line;
  const size_t ch = at * 4 / 3;  // a character that carries bits of that byte
  out[ch] = alphabet[alphabet.find(out[ch]) ^ 1];
  return out;
}

// One key pair and a package signed both ways, made once for the suite.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::string d = dir->path().string();
    run("cd " + d + " && minisign -G -W -p pub -s sec && minisign -G -W -p other.pub -s other.sec");
    write_file(dir->path() / "package", std::string("the new application\n") + std::string(5000, 'x'));
    run("cd " + d + " && cp package legacy && minisign -S -s sec -m package -t 'mirlo 1.2.0'" +
        " && minisign -S -l -s sec -m legacy -t 'mirlo 1.2.0'" +
        " && cp package other && minisign -S -s other.sec -m other");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string file(const std::string& name) { return read_file(dir->path() / name); }

  static host::Result<void> check(const std::string& pub, const std::string& sig, const std::string& message) {
    auto key = host::minisign::parse_public_key(pub);
    if (!key) return std::move(key).take_error();
    auto s = host::minisign::parse_signature(sig);
    if (!s) return std::move(s).take_error();
    return host::minisign::verify(*key, *s, message);
  }

  static TempDir* dir;
};
TempDir* Minisign::dir = nullptr;

TEST_F(Minisign, GoodSignaturesOfBothFormsVerifyInEveryAcceptedSpelling) {
  const std::string pub_text = file("pub");
  const std::string pub_line = lines(pub_text)[1];
  for (const char* name : {"package", "legacy"}) {
    const std::string sig = file(std::string(name) + ".minisig");
    auto parsed = host::minisign::parse_signature(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, std::string(name) == "package");
    EXPECT_EQ(parsed->trusted_comment, "mirlo 1.2.0");
    for (const std::string& pub : {pub_line, pub_text, base64(pub_text)}) {
      for (const std::string& s : {sig, base64(sig)}) {
        auto r = check(pub, s, file(name));
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
      }
    }
  }
  auto key = host::minisign::parse_public_key(pub_text);
  ASSERT_TRUE(key.ok());
  EXPECT_NE(lines(pub_text)[0].find(host::minisign::key_id_text(key->key_id)), std::string::npos);
}

TEST_F(Minisign, AnythingChangedIsRefused) {
  const std::string pub = file("pub");
  struct Case {
    const char* what;
    std::string sig_file, message;
    std::function<std::string(std::vector<std::string>)> damage;
    const char* error;
  };
  std::string flipped = file("package");
  flipped[100] ^= 1;
  auto same = [](std::vector<std::string> ls) { return join(ls); };
  const std::vector<Case> cases = {
      {"a flipped byte in the prehashed package", "package", flipped, same, "does not match the package"},
      {"a flipped byte in the legacy package", "legacy", flipped, same, "does not match the package"},
      {"a flipped byte in the signature", "package", file("package"),
       [](std::vector<std::string> ls) {
         ls[1] = flip_in_base64(ls[1], 40);
         return join(ls);
       },
       "does not match the package"},
      {"a changed trusted comment", "package", file("package"),
       [](std::vector<std::string> ls) {
         ls[2] = "trusted comment: mirlo 9.9.9";
         return join(ls);
       },
       "trusted comment does not verify"},
      {"a flipped byte in the global signature", "legacy", file("legacy"),
       [](std::vector<std::string> ls) {
         ls[3] = flip_in_base64(ls[3], 10);
         return join(ls);
       },
       "trusted comment does not verify"},
      {"a signature by another key", "other", file("other"), same, "signed with another key"},
      {"a signature without its trusted comment", "package", file("package"),
       [](std::vector<std::string> ls) { return join({ls[0], ls[1]}); }, "malformed"},
      {"an unknown algorithm", "package", file("package"),
       [](std::vector<std::string> ls) {
         ls[1][1] = 'X';  // "RU..." no longer decodes to "E?"
         return join(ls);
       },
       "malformed"},
  };
  for (const Case& c : cases) {
    const std::string sig = c.damage(lines(file(c.sig_file + ".minisig")));
    auto r = check(pub, sig, c.message);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST_F(Minisign, MalformedPublicKeysAreRefused) {
  const std::string line = lines(file("pub"))[1];
  for (const std::string& pub : std::vector<std::string>{
           "", "not base64 at all!", line.substr(0, line.size() - 4), base64("untrusted comment: x\n"),
           "untrusted comment: x\n" + line + "\n" + line + "\n", base64(std::string("Ex") + std::string(40, 'k'))}) {
    auto key = host::minisign::parse_public_key(pub);
    EXPECT_FALSE(key.ok()) << "accepted: " << pub;
    if (!key.ok()) EXPECT_NE(key.error().find("public key"), std::string::npos) << key.error();
  }
}

TEST(UpdaterVersions, OrderFollowsSemanticVersioning) {
  // Each row orders before the next.
  const std::vector<std::string> ascending = {
      "0.9.9",       "1.0.0-0",     "1.0.0-2",      "1.0.0-10",       "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.1.5-rc.1",  "1.1.5",       "1.1.6",        "1.2.0",          "1.10.0",      "2.0.0"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      auto a = host::parse_version(ascending[i]);
      auto b = host::parse_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      const int c = host::compare_versions(*a, *b);
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  struct Equal {
    const char *a, *b;
  };
  for (const Equal& e : {Equal{"1.1.5+build.7", "1.1.5"}, Equal{"v1.2.0", "1.2.0"}, Equal{"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    auto a = host::parse_version(e.a), b = host::parse_version(e.b);
    ASSERT_TRUE(a && b) << e.a;
    EXPECT_EQ(host::compare_versions(*a, *b), 0) << e.a << " vs " << e.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.x", "1.2.3+",
                          " 1.2.3", "1.2.3-ä", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(host::parse_version(bad).has_value()) << bad;
  }
}

TEST(UpdaterAddresses, HttpsAnywherePlainHttpOnlyToThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"https://updates.example.com/latest.json", true},
                                         {"HTTPS://updates.example.com/x", true},
                                         {"http://127.0.0.1:8788/latest.json", true},
                                         {"http://127.45.6.7/x", true},
                                         {"http://[::1]:9000/x", true},
                                         {"http://localhost:9000/x", true},
                                         {"http://LOCALHOST/x", true},
                                         {"http://updates.example.com/latest.json", false},
                                         {"http://128.0.0.1/x", false},
                                         {"http://192.168.1.2/x", false},
                                         {"http://localhost.example.com/x", false},
                                         {"http://[::2]/x", false},
                                         {"ftp://127.0.0.1/x", false},
                                         {"file:///etc/passwd", false},
                                         {"https://", false},
                                         {"not a url", false},
                                         {"", false}}) {
    EXPECT_EQ(host::update_url_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(UpdaterInstall, ReplacesTheFileKeepingItsPermissionsAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "mirlo";
  write_file(target, "old application");
  ::chmod(target.c_str(), 0750);
  auto r = host::replace_executable(target, "new application");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target), "new application");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UpdaterInstall, AFailureLeavesTheOldApplicationWhole) {
  TempDir dir;
  const auto target = dir / "app" / "mirlo";
  write_file(target, "old application");
  auto only_the_old = [&] {
    EXPECT_EQ(read_file(target), "old application");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  };

  // The disk fills up halfway through the new file.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = host::replace_executable(target, std::string(5000, 'n'));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.error().find("cannot write"), std::string::npos) << full.error();
  only_the_old();

  // No new file may be created beside it (root may write anyway).
  if (::geteuid() != 0) {
    ::chmod(target.parent_path().c_str(), 0555);
    auto r = host::replace_executable(target, "new application");
    ::chmod(target.parent_path().c_str(), 0755);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("cannot create a file in"), std::string::npos) << r.error();
    only_the_old();
  }

  auto missing = host::replace_executable(dir / "absent", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

}  // namespace
