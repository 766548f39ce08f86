/*
 * Checks an HTTPS update feed and installs a signed new program file over the running one. Both
 * steps go through https_get, which passes each received piece to a callback; the callback can
 * stop the transfer by returning false. check_for_update collects the feed body up to a size cap
 * and hands it to read_update_feed. download_and_install first builds a minisign verifier, then
 * streams the download into a StagedFile beside the target while feeding the verifier and sending
 * progress events. The staged file is flushed and renamed over the target only after the signature
 * verifies; on any earlier return its destructor deletes it.
 */
#include "shell/services/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>

#include "build_settings.h"
#include "drive/files.h"
#include "drive/paths.h"
#include "drive/report.h"
#include "shell/services/minisign.h"
#include "shell/services/restart.h"

namespace bramblebox::shell {
namespace {

// Cap on the feed body: 1 << 20 = 1048576 bytes. The collecting callback stops the transfer once
// the body grows past it.
constexpr size_t kMaxFeedSize = 1 << 20;

// Lets unique_ptr release the curl easy handle on every return path of https_get.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using DataFn = std::function<bool(const char* data, size_t size, CURL* curl)>;

// Reaches receive through CURLOPT_WRITEDATA, so the write callback has both the caller's function
// and the handle it needs to query response info.
struct Transfer {
  DataFn on_data;
  CURL* curl;
};

// curl's write callback. Any return other than size*count makes curl abort with a write error, so
// a callback returning false ends the transfer. For example, size 1 and count 16384 return 16384
// to go on, or 0 to stop.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_data(data, size * count, t->curl) ? size * count : 0;
}

// One HTTPS GET with certificate checks on; redirects are followed, to HTTPS
// only. Returns the final status, or curl's error text.
Result<long> https_get(const std::string& url, const std::string& ca_bundle, const DataFn& on_data) {
  // curl_global_init runs once per process, even when several threads call https_get at the same
  // time.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot create the HTTP client");
  CURL* h = curl.get();
  // curl writes its detailed message here on failure. The buffer starts empty, so at 114 an
  // untouched buffer falls back to curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = "";
  Transfer transfer{on_data, h};
  std::string agent = std::string("Bramblebox/") + settings::kVersion;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // When no bundle is given, curl's default trust store is used.
  if (!ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str());
  CURLcode code = curl_easy_perform(h);
  // A callback that returned false arrives here as a write error, so callers that stop the
  // transfer keep their own record of why.
  if (code != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  // The status of the last response after redirects. A non-2xx status is not a curl error, so the
  // caller decides what it means.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The new program file beside the old one, removed again unless it was
// moved into place.
class StagedFile {
 public:
  // Takes the target's permission bits, or 0755 when the target cannot be stat'ed. It then creates
  // a unique hidden file in the same folder, e.g. "/opt/app/bramblebox" gives
  // "/opt/app/.bramblebox.update-XXXXXX". The same folder keeps the later rename on one
  // filesystem, so the replacement happens in one step.
  Result<void> open(const std::string& target) {
    struct stat st {};
    mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    path_ = drive::join_path(drive::parent_text(target), "." + std::string(drive::final_component(target)) + ".update-XXXXXX");
    // mkostemp fills in the six X's inside path_ itself, which is why path_'s buffer is passed
    // with data().
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      // Clearing path_ keeps the destructor from unlinking a name that was never created.
      path_.clear();
      return fail("cannot write beside " + drive::quote_path(target) + ": " + drive::os_error(errno));
    }
    // mkostemp creates the file with mode 0600. fchmod gives it the target's bits so the installed
    // program stays executable. On failure, the destructor closes and removes the file.
    if (fchmod(fd_, mode) != 0) return fail(drive::os_error(errno));
    return {};
  }
  // Loops over short writes and retries writes interrupted by a signal. It returns false on any
  // other error or a zero-byte write, leaving errno for the caller to read at 228.
  bool write_all(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Puts the data on disk before the rename, so the new name never points at data still held only
  // in memory.
  Result<void> flush() {
    if (fsync(fd_) != 0) return fail(drive::os_error(errno));
    return {};
  }
  Result<void> move_over(const std::string& target) {
    // fd_ becomes -1 before the close result is checked, so the destructor never closes the
    // descriptor twice.
    if (close(std::exchange(fd_, -1)) != 0) return fail(drive::os_error(errno));
    if (rename(path_.c_str(), target.c_str()) != 0) return fail(drive::os_error(errno));
    // After the rename the temporary name no longer exists, and clearing path_ stops the
    // destructor from unlinking it. A folder that cannot be opened or synced does not fail the
    // install.
    path_.clear();
    // Make the new name durable too.
    int folder = ::open(drive::parent_text(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
    return {};
  }
  // Runs on every exit of download_and_install. After a failed open, write, verification or move,
  // it removes the partial file.
  ~StagedFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

// The empty string is ca_bundle, so the system's authorities are used; running_program() supplies
// the target.
UpdaterSettings build_updater_settings() {
  return UpdaterSettings{settings::kUpdateEndpoint, settings::kUpdaterPublicKey, settings::kVersion, "",
                         running_program()};
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& settings) {
  std::string body;
  // Returning false once the body exceeds kMaxFeedSize makes https_get fail with curl's write
  // error, and the check then fails.
  auto status = https_get(settings.endpoint, settings.ca_bundle, [&](const char* data, size_t size, CURL*) {
    body.append(data, size);
    return body.size() <= kMaxFeedSize;
  });
  if (!status) return fail("Update check failed: " + status.error());
  // 204 No Content means no update, the same result as a version that is not newer.
  if (*status == 204) return std::optional<UpdateInfo>();
  if (*status != 200) return fail("Update check failed: the update feed answered with status " + std::to_string(*status));
  return read_update_feed(body, settings.current_version);
}

Result<void> download_and_install(const UpdateInfo& update, const UpdateProgress& progress,
                                  const UpdaterSettings& settings) {
  // Everything needed to verify is checked before a byte is downloaded.
  auto key_file = decode_base64(settings.public_key);
  if (!key_file) return fail("The update public key is not a valid minisign public key");
  auto key = parse_minisign_key(*key_file);
  if (!key) return fail(key.error());
  auto signature_file = decode_base64(update.signature);
  if (!signature_file) return fail("The update signature is not a valid minisign signature");
  auto signature = parse_minisign_signature(*signature_file);
  if (!signature) return fail(signature.error());
  // The verifier is fed each piece as it is written. It gives its verdict only at 243, after all
  // bytes are in.
  auto verifier = MinisignVerifier::create(*key, *signature);
  if (!verifier) return fail(verifier.error());
  if (settings.target.empty()) return fail("Failed to install the update: the program's file is unknown");

  StagedFile staged;
  if (auto opened = staged.open(settings.target); !opened) return fail("Failed to install the update: " + opened.error());

  // Started is sent once, before the first Progress. It carries the length curl reports, or null
  // when curl reports -1 because the server sent no Content-Length.
  bool started = false;
  std::string write_error;
  auto announce = [&](CURL* curl) {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    progress(length >= 0 ? R"({"event":"Started","data":{"contentLength":)" + std::to_string(length) + "}}"
                         : R"({"event":"Started","data":{"contentLength":null}})");
  };
  // Holds a non-200 status seen with the first piece of body. The transfer stops at once, so that
  // body is never written to the staged file.
  long refused = 0;
  auto status = https_get(update.url, settings.ca_bundle, [&](const char* data, size_t size, CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      refused = code;
      return false;
    }
    if (!started) announce(curl);
    if (!staged.write_all(data, size)) {
      write_error = drive::os_error(errno);
      return false;
    }
    (*verifier)->update(data, size);
    progress(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(size) + "}}");
    return true;
  });
  // Checked first because a failed write also ends curl with a write error, whose text would hide
  // the real cause.
  if (!write_error.empty()) return fail("Failed to install the update: " + write_error);
  // refused covers answers stopped by the callback. The second test covers non-200 answers with no
  // body: a bodyless 404 gives status 404 with refused 0, and the message names 404.
  if (refused != 0 || (status && *status != 200))
    return fail("Failed to download the update: the server answered with status " +
                std::to_string(refused != 0 ? refused : *status));
  if (!status) return fail("Failed to download the update: " + status.error());
  // An empty 200 answer never called the callback. Started is sent here with length 0 so receivers
  // still see Started before Finished.
  if (!started) progress(R"({"event":"Started","data":{"contentLength":0}})");
  progress(R"({"event":"Finished"})");

  // A failed verification returns before flush and move, so the destructor deletes the unverified
  // file.
  if (auto verified = (*verifier)->finish(); !verified) return fail(verified.error());
  if (auto flushed = staged.flush(); !flushed) return fail("Failed to install the update: " + flushed.error());
  if (auto moved = staged.move_over(settings.target); !moved)
    return fail("Failed to install the update: " + moved.error());
  return {};
}

}  // namespace bramblebox::shell
