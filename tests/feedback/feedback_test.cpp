/*
 * Checks post_feedback against a local HTTPS test server that records each request it receives.
 * The cases cover the HTTP status boundaries, how the message body is encoded, failures at the
 * transport level, certificate checking and redirects. Each test builds its own server through the
 * fixture. requests_of turns the server's log into Request records, so tests can count requests
 * and inspect the method, content type and body that actually arrived.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "feedback/feedback_client.h"
#include "https_server.h"

namespace bramblebox::feedback {
namespace {

using testing::HttpsServer;

struct Request {
  std::string method, path, content_type, body;
};

// The log holds one JSON object per request, one per line. A request without a content type keeps
// an empty content_type.
std::vector<Request> requests_of(const HttpsServer& server) {
  std::vector<Request> out;
  simdjson::dom::parser parser;
  std::string log = server.requests();
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // Each parse reuses the parser's buffer, which is why every field is copied into a std::string
    // before the next line is parsed.
    simdjson::dom::element e = parser.parse(log.substr(start, end - start));
    Request r;
    r.method = std::string(std::string_view(e["method"]));
    r.path = std::string(std::string_view(e["path"]));
    if (e["content_type"].is_string()) r.content_type = std::string(std::string_view(e["content_type"]));
    r.body = std::string(std::string_view(e["body"]));
    out.push_back(r);
    start = end + 1;
  }
  return out;
}

class FeedbackTest : public ::testing::Test {
 protected:
  HttpsServer server;
};

TEST_F(FeedbackTest, StatusDecidesTheAnswer) {
  struct Case {
    int status;
    bool sent;
  };
  // These cases pin the boundaries: 200 through 299 count as sent, while 199 and 300 fall outside
  // that range and get the fixed error text.
  for (Case c : {Case{204, true}, Case{200, true}, Case{299, true}, Case{199, false}, Case{300, false},
                 Case{404, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    // The status in the path is the one the test expects the server to answer with.
    auto answer = post_feedback(server.url("/status/" + std::to_string(c.status)), "hello", server.ca_bundle());
    if (c.sent) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, "Feedback sent");
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "Error sending feedback");
    }
  }
}

TEST_F(FeedbackTest, BodyArrivesAsCompactJsonWithTheSameText) {
  // The messages cover quotes, backslash, escaped control characters, multi-byte and four-byte
  // UTF-8, an empty string, blanks only and raw low control bytes; each must arrive unchanged.
  for (std::string message : {std::string("say \"hi\" \\ back\nand\r\tmore \u00e9\u4e2d\U0001F600"), std::string(""),
                              std::string("   "), std::string("\x01\x1f end")}) {
    SCOPED_TRACE(message);
    // Counting the requests first lets each iteration check that exactly one new request arrived.
    auto before = requests_of(server).size();
    auto answer = post_feedback(server.url("/status/200"), message, server.ca_bundle());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto log = requests_of(server);
    ASSERT_EQ(log.size(), before + 1);
    const Request& r = log.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.content_type, "application/json");
    simdjson::dom::parser parser;
    simdjson::dom::object body = parser.parse(r.body);
    EXPECT_EQ(body.size(), 1u);
    EXPECT_EQ(std::string(std::string_view(body["message"])), message);
    // Compact JSON means no ": " separator anywhere, and the body starts directly with the message
    // member.
    EXPECT_EQ(r.body.find(": "), std::string::npos) << "compact JSON expected: " << r.body;
    EXPECT_EQ(r.body.rfind("{\"message\":\"", 0), 0u) << r.body;
  }
}

TEST_F(FeedbackTest, FailedExchangeAnswersTheClientsErrorText) {
  auto dropped = post_feedback(server.url("/drop"), "hello", server.ca_bundle());
  ASSERT_FALSE(dropped.has_value());
  // A failed exchange returns the client's own non-empty error text, not the text used for a bad
  // status.
  EXPECT_NE(dropped.error(), "Error sending feedback");
  EXPECT_FALSE(dropped.error().empty());

  // Nothing listens on port 1 of the loopback interface.
  auto refused = post_feedback("https://127.0.0.1:1/api/feedback", "hello", server.ca_bundle());
  ASSERT_FALSE(refused.has_value());
  // The error for a refused connection names the host it tried to reach.
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
}

TEST_F(FeedbackTest, CertificateChecksAreOn) {
  // Without the test CA the server's certificate is not trusted: no request arrives.
  auto answer = post_feedback(server.url("/status/200"), "hello", "");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error(), "Error sending feedback");
  // An empty log shows the TLS handshake failed before any request was sent.
  EXPECT_TRUE(requests_of(server).empty());

}

TEST_F(FeedbackTest, RedirectIsNotFollowed) {
  auto answer = post_feedback(server.url("/redirect/x"), "hello", server.ca_bundle());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Error sending feedback");
  // Exactly one logged request means the redirect answer ended the exchange without a second
  // request.
  EXPECT_EQ(requests_of(server).size(), 1u);
}

}  // namespace
}  // namespace bramblebox::feedback
