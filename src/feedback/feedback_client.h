#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::feedback {

/// send_feedback() with the address and the trusted certificates given: posts
/// to `endpoint`, trusting the certificate authorities in the PEM file
/// `ca_bundle`, or the system's when it is empty. The command always goes
/// through send_feedback(); this form exists so tests can reach a local server.
Result<std::string> post_feedback(const std::string& endpoint, const std::string& message,
                                  const std::string& ca_bundle);

}  // namespace bramblebox::feedback
