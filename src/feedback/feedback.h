#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::feedback {

/// The `send_feedback` command's body: posts {"message":MESSAGE} as compact JSON
/// (Content-Type application/json, no other header of ours) to the build
/// setting kFeedbackEndpoint with certificate checks on and no redirect
/// followed. Answers "Feedback sent" for a status from 200 to 299, fails with
/// "Error sending feedback" for any other status, and with the HTTP client's
/// error text when no response arrives. Blocks the calling thread until the
/// exchange ends (run it on a task worker); calls may run on several threads at
/// once, each with its own client. Writes nothing to standard error.
Result<std::string> send_feedback(const std::string& message);

}  // namespace bramblebox::feedback
