#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bramblebox::testing {

/// A child process with pipes on its standard input, output and error, for
/// tests that drive a program of the build. Reads wait at most until a deadline.
class Child {
 public:
  /// Starts argv[0] (a path) with the test's environment plus `env` ("NAME=VALUE"
  /// entries, which replace inherited ones of the same name).
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_stdin(const std::string& text);
  void close_stdin();
  /// The next line of standard output without its line feed; nullopt at end of
  /// output or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  /// Closes stdin, reads both outputs to their end and waits for the exit code
  /// (-1 when the child did not exit normally or had to be killed after 60 s).
  int finish();

  /// Everything read from standard output / standard error so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool fill_stdout(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, outfd_ = -1, errfd_ = -1;
  std::string out_, err_;
  std::size_t out_read_ = 0;
};

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

/// Runs `argv` to its end with `input` on its standard input.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::vector<std::string>& env = {});

}  // namespace bramblebox::testing
