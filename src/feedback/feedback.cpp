/*
 * Posts a feedback message as JSON over HTTPS with libcurl and turns the outcome into a Result
 * text. post_feedback runs curl's global setup once per process, builds the body, and configures a
 * fresh easy handle and header list for each call, both owned by unique_ptr with CurlDeleter.
 * After the transfer the HTTP status decides the answer when one arrived, and the curl error text
 * decides it otherwise. send_feedback is post_feedback with the built-in endpoint and the system
 * certificate store.
 */
#include "feedback/feedback.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "build_settings.h"
#include "drive/index_json.h"
#include "feedback/feedback_client.h"

namespace bramblebox::feedback {
namespace {

// One deleter with an overload per libcurl type, so each unique_ptr frees its object with the
// matching curl call.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The response body is never looked at.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

Result<std::string> post_feedback(const std::string& endpoint, const std::string& message,
                                  const std::string& ca_bundle) {
  // curl_global_init is not thread-safe, so call_once makes concurrent first calls run it exactly
  // once before any easy handle is created.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string body = "{\"message\":";
  drive::append_json_string(body, message);
  body.push_back('}');

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("Failed to create the HTTP client");
  // curl_slist_append returns the new list head, so ownership is released and taken back around
  // each append.
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // curl would otherwise hold the body back for a "100 Continue" on large messages.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  // Starts empty so a failure that leaves no message falls back to curl_easy_strerror; it must
  // outlive curl_easy_perform.
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // CURLOPT_POSTFIELDS does not copy the data, so `body` must stay alive until curl_easy_perform
  // returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Needed when libcurl runs on several threads, because it stops curl from using signals for its
  // timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  if (!ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str());

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no status line was received, which sends control to the curl error path below.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Once a status line has arrived the answer is decided by the status alone,
  // even when the exchange breaks off afterwards (the body is never read).
  if (status != 0) {
    if (status >= 200 && status <= 299) return std::string("Feedback sent");
    return fail("Error sending feedback");
  }
  // For example, a refused connection gives the text curl wrote into `error`; only an empty buffer
  // falls back to the generic code text.
  if (code != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  return fail("Error sending feedback");
}

Result<std::string> send_feedback(const std::string& message) {
  return post_feedback(settings::kFeedbackEndpoint, message, "");
}

}  // namespace bramblebox::feedback
