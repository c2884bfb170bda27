// The updater: minisign signatures made by Debian's minisign program, the
// version order, the address rule, the replacement of the executable, and
// the plugin's fetches against slow servers on this computer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "host/plugins/updater/minisign.h"
#include "host/plugin.h"
#include "host/plugins/updater/updater.h"
#include "support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs a command line through the shell and returns what it prints, read in pieces of up to 4096
// bytes until end of file. The text goes to the shell as it is, so callers quote arguments that
// contain spaces, as they do for minisign's -t.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The status is 0 only when the shell exited with 0. Callers chain commands with &&, so a
  // failing step skips the rest and shows up here. EXPECT is used because ASSERT returns without a
  // value and does not compile in a function that returns a string.
  const int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// Standard base64 with padding and no line breaks: three bytes become four characters of six bits
// each, so "Man" gives "TWFu" and "Ma" gives "TWE=".
std::string base64(const std::string& text) {
  std::string out;
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round to a huge number for texts shorter
  // than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be negative,
    // and the shifted value would index outside the table.
    const unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over fills two characters and two pads. For "M" (77) the value is 77 << 16, the
  // indexes are 19 and 16, and the result is "TQ==".
  if (i + 1 == text.size()) {
    const unsigned v = uint8_t(text[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Splits at newlines and drops them. Empty lines in the middle are kept, so line numbers stay
// true, but a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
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

// Ends every line with a newline, the last one too, so join(lines(x)) gives back x whenever x ends
// in a newline.
std::string join(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Flips one bit of the byte at `at` of a base64 line's decoded bytes.
std::string flip_in_base64(const std::string& line, size_t at) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = line;
  // Byte 40 gives character 53, which holds the low two bits of byte 39 and the high four of byte
  // 40. Its lowest bit, the one flipped below, therefore belongs to byte 40.
  const size_t ch = at * 4 / 3;  // a character that carries bits of that byte
  // Flipping the lowest bit of the index swaps neighbours such as 'A' and 'B', so the line stays
  // valid base64 and is refused for its content, not its spelling. The chosen character must not
  // be the '=' padding, which is not in the alphabet.
  out[ch] = alphabet[alphabet.find(out[ch]) ^ 1];
  return out;
}

// One key pair and a package signed both ways, made once for the suite.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::string d = dir->path().string();
    // -W makes the keys without a password, so neither making them nor signing with them stops to
    // ask for one. The second pair exists only to sign "other".
    run("cd " + d + " && minisign -G -W -p pub -s sec && minisign -G -W -p other.pub -s other.sec");
    write_file(dir->path() / "package", std::string("the new application\n") + std::string(5000, 'x'));
    // Each signature lands beside its file as "<name>.minisig". "legacy" and "other" are copies of
    // "package", so the three files have the same bytes and differ only in how, and by which key,
    // they are signed.
    run("cd " + d + " && cp package legacy && minisign -S -s sec -m package -t 'mirlo 1.2.0'" +
        " && minisign -S -l -s sec -m legacy -t 'mirlo 1.2.0'" +
        " && cp package other && minisign -S -s other.sec -m other");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string file(const std::string& name) { return read_file(dir->path() / name); }

  // Parses the key, then the signature, then verifies, and returns the first failure. The error
  // text thus tells a test which of the three steps refused the input.
  static base::Result<void> check(const std::string& pub, const std::string& sig, const std::string& message) {
    auto key = host::minisign::parse_public_key(pub);
    if (!key) return std::move(key).take_error();
    auto s = host::minisign::parse_signature(sig);
    if (!s) return std::move(s).take_error();
    return host::minisign::verify(*key, *s, message);
  }

  // Static because GoogleTest builds a new fixture object for each test, while the keys and signed
  // files are shared by the whole suite. Tests may add files here but must not change the ones
  // made in the setup.
  static TempDir* dir;
};
TempDir* Minisign::dir = nullptr;

TEST_F(Minisign, GoodSignaturesOfBothFormsVerifyInEveryAcceptedSpelling) {
  const std::string pub_text = file("pub");
  // A minisign key file has a comment on its first line and the base64 key on its second.
  const std::string pub_line = lines(pub_text)[1];
  for (const char* name : {"package", "legacy"}) {
    const std::string sig = file(std::string(name) + ".minisig");
    auto parsed = host::minisign::parse_signature(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Signed without -l, "package" has its digest signed; "legacy" has the file itself signed.
    // Both forms must be told apart by the signature alone.
    EXPECT_EQ(parsed->prehashed, std::string(name) == "package");
    EXPECT_EQ(parsed->trusted_comment, "mirlo 1.2.0");
    // Three spellings of the key (the bare line, the whole file, the whole file in base64 again)
    // are crossed with two of the signature, six checks for each signed file.
    for (const std::string& pub : {pub_line, pub_text, base64(pub_text)}) {
      for (const std::string& s : {sig, base64(sig)}) {
        auto r = check(pub, s, file(name));
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
      }
    }
  }
  auto key = host::minisign::parse_public_key(pub_text);
  ASSERT_TRUE(key.ok());
  // minisign writes the key id into the comment line of the key file, which gives an independent
  // value to hold key_id_text against.
  EXPECT_NE(lines(pub_text)[0].find(host::minisign::key_id_text(key->key_id)), std::string::npos);
}

TEST_F(Minisign, AnythingChangedIsRefused) {
  const std::string pub = file("pub");
  struct Case {
    const char* what;
    std::string sig_file, message;
    // Gets the signature file as lines: 0 the untrusted comment, 1 the signature, 2 the trusted
    // comment, 3 the global signature over the signature and the trusted comment.
    std::function<std::string(std::vector<std::string>)> damage;
    const char* error;
  };
  std::string flipped = file("package");
  // The first line of the package takes 20 bytes, so byte 100 is one of the 'x' bytes and becomes
  // 'y'. The length stays the same, and only the content can give the change away.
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

// The trusted comment is signed with the package, so it is what says which
// version the package is: without that check any package ever signed with
// the key, offered under a newer manifest version, was installed. The
// comment must read "mirlo " and the manifest's version as written.
TEST_F(Minisign, TheSignedCommentMustNameTheOfferedVersion) {
  struct Case {
    const char* what;
    std::optional<std::string> comment;  // nullopt: minisign's own default
    std::string version;                 // the manifest's
    bool legacy = false;                 // the file itself signed, not its digest
    // False by default, so the rows that leave it out are refusals.
    bool installs = false;
  };
  const std::vector<Case> cases = {
      {"the offered version", "mirlo 9.0.0", "9.0.0", false, true},
      {"the offered version, legacy signature", "mirlo 9.0.0", "9.0.0", true, true},
      {"the version as the manifest writes it", "mirlo v9.0.0", "v9.0.0", false, true},
      {"an old package offered as new", "mirlo 1.2.0", "9.0.0"},
      {"an old legacy package offered as new", "mirlo 1.2.0", "9.0.0", true},
      {"minisign's default comment", std::nullopt, "9.0.0"},
      {"its pre-release", "mirlo 9.0.0-rc.1", "9.0.0"},
      {"the release of a pre-release", "mirlo 9.0.0", "9.0.0-rc.1"},
      {"other build metadata", "mirlo 9.0.0+build.2", "9.0.0"},
      {"another spelling", "mirlo v9.0.0", "9.0.0"},
      {"another name", "Mirlo 9.0.0", "9.0.0"},
      {"the version alone", "9.0.0", "9.0.0"},
      {"more after it", "mirlo 9.0.0 and more", "9.0.0"},
  };
  const std::string pubkey = file("pub");
  const std::string package = file("package");
  const std::string d = dir->path().string();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sig_file = "comment-" + std::to_string(n++) + ".minisig";
    // The same package is signed again with the right key for each row. The signature itself is
    // therefore good every time, and nothing but the comment can decide the outcome.
    run("cd " + d + " && minisign -S -s sec -m package -x " + sig_file + (c.legacy ? " -l" : "") +
        (c.comment ? " -t '" + *c.comment + "'" : ""));
    const std::string signature = file(sig_file);
    // Read back from the file rather than taken from the row, because the row without a comment
    // gets minisign's own text, and the expected error below quotes it.
    const std::string comment = lines(signature)[2].substr(std::string("trusted comment: ").size());
    if (c.comment) ASSERT_EQ(comment, *c.comment);

    TempDir target_dir;
    const auto target = target_dir / "mirlo";
    write_file(target, "old application");
    auto r = host::verify_and_install(pubkey, host::UpdatePackage{c.version, "unused", signature}, target, "", package);
    if (c.installs) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_file(target), package);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Update refused: the signature's trusted comment is \"" + comment + "\", but version " +
                               c.version + " needs \"mirlo " + c.version + "\"");
      EXPECT_EQ(read_file(target), "old application");
      // One entry in the directory means that the refusal left no temporary file beside the
      // target.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target_dir.path()), {}), 1);
    }
  }
}

TEST_F(Minisign, MalformedPublicKeysAreRefused) {
  const std::string line = lines(file("pub"))[1];
  // Besides empty and undecodable text, these are a key short of its last three bytes (four base64
  // characters), a comment with no key after it, a file with the key line twice, and a key of the
  // right length, 42 bytes, that starts with the wrong algorithm letters.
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
  // Compares all 18 by 18 pairs, in both directions and each version with itself, so an order that
  // is not symmetric or not transitive shows up. The list has the places where comparing text goes
  // wrong: 1.0.0-2 comes before 1.0.0-10, 1.2.0 before 1.10.0, and a pre-release before its
  // release.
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
  // Build metadata and a leading "v" do not count in the order. The signed comment is stricter: it
  // is compared as text, so "mirlo v9.0.0" does not serve for version "9.0.0".
  for (const Equal& e : {Equal{"1.1.5+build.7", "1.1.5"}, Equal{"v1.2.0", "1.2.0"}, Equal{"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    auto a = host::parse_version(e.a), b = host::parse_version(e.b);
    ASSERT_TRUE(a && b) << e.a;
    EXPECT_EQ(host::compare_versions(*a, *b), 0) << e.a << " vs " << e.b;
  }
  // Among these are leading zeros, empty identifiers, a leading space and a letter outside ASCII.
  // The last number does not fit in 64 bits and must be refused, not wrapped to a small one.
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
  // The mask keeps the permission, set-id and sticky bits and drops the file type. The new content
  // must carry over the mode 0750 given to the old file.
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
  // A limit on file size makes the write fail partway, as a full disk would. Writing past it
  // raises SIGXFSZ, which by default ends the process, so the signal is ignored and the write
  // returns an error instead.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. A process without privileges may raise it again up to the hard
  // limit, so the saved value can be put back.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = host::replace_executable(target, std::string(5000, 'n'));
  // Restored before the result is looked at: a failed ASSERT leaves the test at once, and the
  // limit would then hold for every later test in the process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.error().find("cannot write"), std::string::npos) << full.error();
  only_the_old();

  // No new file may be created beside it (root may write anyway).
  if (::geteuid() != 0) {
    ::chmod(target.parent_path().c_str(), 0555);
    // The mode of the directory decides whether a file can be created in it, whatever the mode of
    // the target. It is set back before the assertions, so a failure does not leave the directory
    // read-only.
    auto r = host::replace_executable(target, "new application");
    ::chmod(target.parent_path().c_str(), 0755);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("cannot create a file in"), std::string::npos) << r.error();
    only_the_old();
  }

  // Replacing needs a file to replace; a missing target is an error and must not be created.
  auto missing = host::replace_executable(dir / "absent", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// An HTTP server on a free loopback port, a thread a connection. Fixed
// bodies by path; "/drip" answers its headers and then one byte of a long
// body every 100 ms, "/drip-head" sends even its status line that way. Each
// connection ends after a minute, or when the server goes.
class SlowServer {
 public:
  SlowServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    // The address was bound with port 0, which lets the system pick a free port; this reads back
    // which one. The accepting thread starts last, when the socket is ready.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~SlowServer() {
    // The order matters. The accepter is joined first, since it adds to connections_, and then the
    // list can be walked safely. The listening socket is closed last because the accepter polls
    // it.
    stop_ = true;
    accepter_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // May be called while connections are being answered, hence the lock. A second call for the same
  // path replaces the body.
  void serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mu_);
    bodies_[path] = body;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms at a time so that stop_ is noticed; a blocking accept would hold up
      // the destructor until someone connected.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The new thread owns the connection's descriptor and closes it when answer ends. A dripping
      // connection does not delay the others.
      if (c >= 0) connections_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (stop_ || ::poll(&p, 1, 50) < 0) break;
      // Nothing arrived within 50 ms, so go round again and look at stop_.
      if (p.revents == 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // In "GET /drip HTTP/1.1" the spaces are at 3 and 9, so the path is the 5 characters from 4. A
    // request without a space gives an empty path.
    const auto first_space = request.find(' ');
    const std::string path =
        first_space == std::string::npos ? "" : request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
    // Promises 100000 bytes, far more than the 600 the loop sends at most, so a client never sees
    // the answer as complete.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
    if (path == "/drip" || path == "/drip-head") {
      size_t sent = 0;
      if (path == "/drip") {
        (void)!::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      }
      for (int i = 0; i < 600 && !stop_; ++i) {
        // For "/drip-head" the headers go out byte by byte and the body follows once they are used
        // up. At ten bytes a second, half a second is too short even for the status line.
        const char byte = path == "/drip-head" && sent < head.size() ? head[sent] : 'x';
        // The client hangs up when its deadline passes. MSG_NOSIGNAL turns that into an error
        // here, where SIGPIPE would end the whole test program.
        if (::send(c, &byte, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      std::string body;
      bool found = false;
      {
        // The body is copied under the lock and sent after it is released, so a slow client cannot
        // block serve or other requests.
        std::lock_guard lock(mu_);
        auto it = bodies_.find(path);
        if (it != bodies_.end()) body = it->second, found = true;
      }
      const std::string out = (found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                              std::string("Content-Length: ") + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
      (void)!::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::thread accepter_;
  std::vector<std::thread> connections_;  // only the accepter touches it until the join
};

// Calls a command of the plugin on the application's loop, as the page's
// channel does on the main thread, and waits (bounded) for the answer.
base::Result<base::Json> plugin_call(host::HeadlessApp& app, host::Plugin& plugin, const std::string& command,
                                     base::Json args) {
  // Shared with the posted function and the answer callback, because either may still run after
  // this function has given up waiting; a local promise would be gone by then.
  auto answered = std::make_shared<std::promise<base::Result<base::Json>>>();
  auto answer = answered->get_future();
  app.post([&app, &plugin, command, args, answered]() mutable {
    host::PluginCall call{app, "main", command, std::move(args),
                          host::answer_once([answered](base::Result<base::Json> r) { answered->set_value(std::move(r)); })};
    plugin.commands.at(command)(call);
  });
  // Also guards the rate case: its deadline of 60 seconds is longer than this wait, so if the
  // least rate did not end the fetch, "no answer" would come back and fail the pattern.
  if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return base::err("no answer");
  return answer.get();
}

// A suite of its own that inherits the static setup, so the keys and signed files are made anew
// for it.
class UpdaterFetch : public Minisign {};

// A server that keeps sending a byte now and then holds neither the check
// nor the install for longer than the deadline, and the least rate ends a
// trickle sooner; the failure says why, and the next install is not refused
// as one already under way.
TEST_F(UpdaterFetch, ASlowServerFailsTheFetchInsteadOfHoldingTheUpdater) {
  SlowServer server;
  struct Case {
    const char* what;
    const char* deadline;
    const char* lowest_rate;
    std::string manifest_path, package_path;
    std::string error;  // a pattern of the check's error, or of the install's when the check finds the update
  };
  const std::string drip = server.url("/drip"), drip_head = server.url("/drip-head");
  const std::vector<Case> cases = {
      {"manifest trickles", "0.5", nullptr, "/drip", "",
       "Update check failed: cannot fetch " + drip + ": not finished within 0\\.5 seconds"},
      {"manifest's headers trickle", "0.5", nullptr, "/drip-head", "",
       "Update check failed: cannot fetch " + drip_head + ": not finished within 0\\.5 seconds"},
      {"package trickles", "0.5", nullptr, "/latest.json", "/drip",
       "Update download failed: cannot fetch " + drip + ": not finished within 0\\.5 seconds"},
      {"package's headers trickle", "0.5", nullptr, "/latest.json", "/drip-head",
       "Update download failed: cannot fetch " + drip_head + ": not finished within 0\\.5 seconds"},
      {"package below the least rate", "60", "1000/0.5", "/latest.json", "/drip",
       "Update download failed: cannot fetch " + drip + ": too slow: [0-9] bytes in 0\\.5 seconds, at least 1000 are needed"},
  };
  const std::string pubkey = base64(file("pub"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty package path marks the rows that fail while fetching the manifest. The signature
    // can be any text, since the download fails before a package is there to verify.
    base::Json entry = {{"url", c.package_path.empty() ? "" : server.url(c.package_path)}, {"signature", "unused"}};
    // The same entry stands under three platform names so that the test finds its update on each
    // of them. Version 9.0.0 is above the 1.1.5 set below, so the check offers it.
    base::Json manifest = {{"version", "9.0.0"},
                           {"platforms", {{"linux-x86_64", entry}, {"linux-aarch64", entry}, {"linux-i686", entry}}}};
    server.serve("/latest.json", base::to_text(manifest));

    ::setenv("MIRLO_UPDATE_DEADLINE", c.deadline, 1);
    // Without a rate the default applies, 65536 bytes in 60 seconds. That window is far longer
    // than the 0.5 second deadline, so the deadline is what ends those rows.
    if (c.lowest_rate) ::setenv("MIRLO_UPDATE_LOWEST_RATE", c.lowest_rate, 1);
    host::Context context;
    context.version = "1.1.5";
    context.plugin_settings = {{"updater", {{"endpoints", {server.url(c.manifest_path)}}, {"pubkey", pubkey}}}};
    host::Plugin updater = host::updater_plugin();
    // The limits must have been read by the time this returns, since the variables are removed
    // straight after to keep them from later tests.
    updater.configure(context);
    ::unsetenv("MIRLO_UPDATE_DEADLINE");
    ::unsetenv("MIRLO_UPDATE_LOWEST_RATE");

    host::HeadlessApp app;
    app.run_on_main_and_wait([] {});
    auto found = plugin_call(app, updater, "check", base::Json::object());
    if (c.package_path.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_TRUE(std::regex_match(found.error(), std::regex(c.error))) << found.error();
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->is_object()) << base::to_text(*found);
    // The rid from the check tells the install which update is meant. Both attempts use the same
    // one, so a failed download must leave it usable.
    const base::Json install = {{"rid", (*found)["rid"]}};
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto r = plugin_call(app, updater, "download_and_install", install);
      ASSERT_FALSE(r.ok()) << "attempt " << attempt;
      EXPECT_TRUE(std::regex_match(r.error(), std::regex(c.error))) << "attempt " << attempt << ": " << r.error();
    }
  }
}

TEST(UpdaterLimits, TheEnvironmentSetsThemAndNonsenseLeavesTheDefaults) {
  struct Case {
    const char *deadline, *rate;
    int64_t deadline_ms, window_ms;
    uint64_t bytes;
  };
  const host::UpdateLimits shipped;
  EXPECT_EQ(shipped.deadline, std::chrono::minutes(20));
  // The rate reads as bytes/seconds: "100/0.25" means 100 bytes in each 250 ms. A minimum of zero
  // bytes is accepted, but a window of zero, a missing slash or a negative number leaves both
  // parts of the rate at their defaults.
  for (const Case& c : std::vector<Case>{
           {nullptr, nullptr, 1200000, 60000, 65536},
           {"2.5", "100/0.25", 2500, 250, 100},
           {"90", "0/1", 90000, 1000, 0},
           {"0", "x/1", 1200000, 60000, 65536},
           {"-3", "10/0", 1200000, 60000, 65536},
           {"soon", "10", 1200000, 60000, 65536},
           {"1e9", "-5/1", 1200000, 60000, 65536},
       }) {
    if (c.deadline) ::setenv("MIRLO_UPDATE_DEADLINE", c.deadline, 1);
    if (c.rate) ::setenv("MIRLO_UPDATE_LOWEST_RATE", c.rate, 1);
    // Read once per row, after which the variables are removed, so a row with nullptr really runs
    // without them.
    const host::UpdateLimits l = host::update_limits_from_environment();
    ::unsetenv("MIRLO_UPDATE_DEADLINE");
    ::unsetenv("MIRLO_UPDATE_LOWEST_RATE");
    const std::string what = std::string(c.deadline ? c.deadline : "-") + " " + (c.rate ? c.rate : "-");
    EXPECT_EQ(l.deadline.count(), c.deadline_ms) << what;
    EXPECT_EQ(l.rate_window.count(), c.window_ms) << what;
    EXPECT_EQ(l.lowest_bytes, c.bytes) << what;
  }
}

}  // namespace
