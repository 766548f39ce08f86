/*
 * Checks the updater end to end against a local HTTPS test server. check_for_update reads a JSON
 * feed. download_and_install fetches the file, reports progress, and installs it only when its
 * minisign signature verifies against the configured public key. The fixture makes two key pairs
 * with the minisign tool and builds a program text large enough to arrive in several pieces. It
 * also puts an old program at the install target and points the settings at the server and its
 * certificate authority. Tests call sign, then publish, which serves the file and feed and runs
 * the check whose result the install tests use; each failure case confirms the old program stays
 * untouched.
 */
#include "shell/services/updater.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "https_server.h"
#include "shell/services/minisign.h"
#include "tree.h"

namespace bramblebox::shell {
namespace {

using testing::HttpsServer;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Standard padded base64: each full three-byte group gives four characters; one leftover byte
// gives two characters and "==", two give three and "=". For example "ab" (0x61 0x62) makes v =
// 0x616200, which gives "YWI=".
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // i + 2 < size limits the loop to complete groups; the tail is handled after it.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out.push_back(alphabet[(v >> k) & 63]);
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

/// Keys made and files signed with the real minisign tool.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = dir / "keys";
    // -W makes keys without a password, so signing later needs no input.
    HttpsServer::run("mkdir -p '" + keys + "' && cd '" + keys + "' && minisign -G -W -p good.pub -s good.key" +
                     " && minisign -G -W -p other.pub -s other.key");
    // The new program: some hundred kilobytes, so it arrives in several pieces.
    for (int i = 0; i < 40000; ++i) program += "line " + std::to_string(i) + "\n";
    installed = dir / "app/bramblebox";
    testing::build_tree(dir.path(), {{"app/bramblebox", "the old program", 0755}});
    settings.endpoint = server.url("/files/latest.json");
    // The public key is passed as the base64 of the whole .pub file text.
    settings.public_key = base64(read_file(keys + "/good.pub"));
    settings.current_version = "0.7.0";
    settings.ca_bundle = server.ca_bundle();
    settings.target = installed;
  }

  /// Signs `bytes` with `key` ("good" or "other") and returns the signature file's text.
  std::string sign(const std::string& bytes, const std::string& key, const std::string& flags = "") {
    // Always uses the same file names, so each call overwrites the previous signature; -t sets the
    // trusted comment that the tamper test later edits.
    std::string file = keys + "/to-sign";
    write_file(file, bytes);
    HttpsServer::run("cd '" + keys + "' && minisign -S " + flags + " -s " + key +
                     ".key -m to-sign -x to-sign.minisig -t 'bramblebox 0.8.0'");
    return read_file(keys + "/to-sign.minisig");
  }

  /// Serves `served` as the download of version 0.8.0 with `signature`.
  UpdateInfo publish(const std::string& served, const std::string& signature) {
    // The file name served here must match the download URL written into the feed.
    write_file(server.root() + "/bramblebox-0.8.0", served);
    // One feed entry, under this build's platform key, holding the download URL and the base64 of
    // the signature file's text.
    std::string feed = R"({"version":"0.8.0","notes":"New things","pub_date":"2025-01-17T09:30:00Z","platforms":{")" +
                       std::string(update_platform()) + R"(":{"url":")" + server.url("/files/bramblebox-0.8.0") +
                       R"(","signature":")" + base64(signature) + R"("}}})";
    write_file(server.root() + "/latest.json", feed);
    // The result is either an error, no update, or the update found; publish expects the last.
    auto found = check_for_update(settings);
    EXPECT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found.has_value() && found->has_value());
    // After a failed expectation an empty UpdateInfo is returned, so the test can go on and report
    // more.
    return found.has_value() && found->has_value() ? **found : UpdateInfo{};
  }

  std::vector<std::string> events;
  UpdateProgress record() {
    // Events are recorded in the order download_and_install sends them.
    return [this](const std::string& json) { events.push_back(json); };
  }

  /// True when only the old program is in its folder (no staged file left).
  void expect_untouched() {
    EXPECT_EQ(read_file(installed), "the old program");
    // A count of one means nothing but the program sits in app, so a staged or leftover file would
    // show here.
    EXPECT_EQ(testing::read_tree(dir / "app").size(), 1u);
  }

  TempDir dir;
  HttpsServer server;
  std::string keys, installed, program;
  UpdaterSettings settings;
};

TEST_F(UpdaterTest, CheckAnswersTheUpdateOrNone) {
  // The feed's 0.8.0 is newer than the configured 0.7.0, so an update is found.
  UpdateInfo update = publish(program, sign(program, "good"));
  EXPECT_EQ(update.version, "0.8.0");
  // The feed's date comes back reformatted into this longer text.
  EXPECT_EQ(update.date, "2025-01-17 09:30:00.0 +00:00:00");
  EXPECT_EQ(update.body, "New things");

  // An equal version is not an update.
  settings.current_version = "0.8.0";
  auto same = check_for_update(settings);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_FALSE(same->has_value());

  // A 204 answer from the feed means no update, not an error.
  settings.endpoint = server.url("/status/204");
  auto none = check_for_update(settings);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  settings.endpoint = server.url("/status/500");
  auto broken = check_for_update(settings);
  ASSERT_FALSE(broken.has_value());
  // Other failing statuses are errors, with the status named in the text.
  EXPECT_EQ(broken.error(), "Update check failed: the update feed answered with status 500");

  settings.endpoint = server.url("/drop");
  auto dropped = check_for_update(settings);
  ASSERT_FALSE(dropped.has_value());
  // The text after the prefix may vary, so only the prefix is checked.
  EXPECT_EQ(dropped.error().rfind("Update check failed: ", 0), 0u);

  settings.endpoint = server.url("/files/latest.json");
  settings.ca_bundle = "";  // the test authority is not trusted by the system
  EXPECT_FALSE(check_for_update(settings).has_value());
}

TEST_F(UpdaterTest, GoodUpdateIsInstalledWithProgress) {
  for (const char* flags : {"", "-l"}) {  // prehashed and legacy signatures
    SCOPED_TRACE(flags);
    // Restores the old program, because the previous pass installed the new one.
    write_file(installed, "the old program");
    events.clear();
    UpdateInfo update = publish(program, sign(program, "good", flags));
    auto installed_ok = download_and_install(update, record(), settings);
    ASSERT_TRUE(installed_ok.has_value()) << installed_ok.error();
    EXPECT_EQ(read_file(installed), program);
    struct stat st {};
    ASSERT_EQ(stat(installed.c_str(), &st), 0);
    // The installed file keeps the old program's mode, 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(testing::read_tree(dir / "app").size(), 1u) << "nothing left beside the program";

    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    simdjson::dom::parser parser;
    simdjson::dom::element first = parser.parse(events.front());
    EXPECT_EQ(std::string_view(first["event"]), "Started");
    EXPECT_EQ(uint64_t(first["data"]["contentLength"]), program.size());
    EXPECT_EQ(events.back(), R"({"event":"Finished"})");
    uint64_t received = 0;
    // Every event between the first and the last is Progress, and the chunk lengths must add up to
    // the whole file.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      simdjson::dom::element e = parser.parse(events[i]);
      EXPECT_EQ(std::string_view(e["event"]), "Progress");
      received += uint64_t(e["data"]["chunkLength"]);
    }
    EXPECT_EQ(received, program.size());
  }
}

TEST_F(UpdaterTest, TamperedUpdateIsNeverInstalled) {
  std::string signature = sign(program, "good");
  std::string tampered = program;
  // Flips one bit in the middle of the served file while serving the original's signature.
  tampered[tampered.size() / 2] ^= 1;
  UpdateInfo update = publish(tampered, signature);
  auto result = download_and_install(update, record(), settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The update's signature does not verify");
  expect_untouched();

  // A changed trusted comment breaks the global signature.
  std::string comment_changed = signature;
  // 16 is the length of "bramblebox 0.8.0", the trusted comment set in sign; the replacement has
  // the same length.
  comment_changed.replace(comment_changed.find("bramblebox 0.8.0"), 16, "bramblebox 9.9.9");
  update = publish(program, comment_changed);
  result = download_and_install(update, record(), settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The update's trusted comment does not verify");
  expect_untouched();
}

TEST_F(UpdaterTest, WronglyKeyedUpdateIsNeverInstalled) {
  UpdateInfo update = publish(program, sign(program, "other"));
  auto result = download_and_install(update, record(), settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The update is signed with another key than this program trusts");
  // The key id mismatch is caught before the download starts, so no progress events are sent.
  EXPECT_TRUE(events.empty()) << "nothing is downloaded";
  expect_untouched();

  // Another key's signature wearing our key id still fails.
  auto good_key = parse_minisign_key(read_file(keys + "/good.pub"));
  ASSERT_TRUE(good_key.has_value());
  std::string forged = sign(program, "other");
  // The second line of the signature file is the base64 signature; bytes 2 to 9 of its decoded
  // form hold the key id, and those are overwritten with the trusted key's id.
  size_t line = forged.find('\n') + 1;
  size_t end = forged.find('\n', line);
  std::string bytes = *decode_base64(forged.substr(line, end - line));
  bytes.replace(2, 8, std::string(good_key->key_id.begin(), good_key->key_id.end()));
  forged.replace(line, end - line, base64(bytes));
  update = publish(program, forged);
  result = download_and_install(update, record(), settings);
  ASSERT_FALSE(result.has_value());
  // With the ids matching, the check goes on to the signature itself, which fails under the wrong
  // key.
  EXPECT_EQ(result.error(), "The update's signature does not verify");
  expect_untouched();
}

TEST_F(UpdaterTest, BrokenInputsFailBeforeAnythingIsInstalled) {
  UpdateInfo update = publish(program, sign(program, "good"));
  UpdaterSettings no_key = settings;
  // An empty key cannot be parsed.
  no_key.public_key = "";
  auto result = download_and_install(update, record(), no_key);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The update public key is not a valid minisign public key");

  UpdateInfo bad_signature = update;
  // The base64 of a text that has a comment line but no valid signature line.
  bad_signature.signature = base64("untrusted comment: x\nnot a signature\n");
  result = download_and_install(bad_signature, record(), settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The update signature is not a valid minisign signature");

  UpdateInfo missing = update;
  missing.url = server.url("/files/no-such-file");
  result = download_and_install(missing, record(), settings);
  ASSERT_FALSE(result.has_value());
  // A 404 is reported with its status.
  EXPECT_EQ(result.error(), "Failed to download the update: the server answered with status 404");

  UpdateInfo dropped = update;
  dropped.url = server.url("/drop");
  result = download_and_install(dropped, record(), settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Failed to download the update: ", 0), 0u) << result.error();
  // None of the cases above reaches installation, so the program must still be the old one.
  expect_untouched();
}

}  // namespace
}  // namespace bramblebox::shell
