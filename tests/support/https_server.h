#pragma once
// A local HTTPS server for tests (tests/support/https_server.py) with a test
// certificate authority made by openssl for this run. Header-only, so every
// test program can use it without a library of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tree.h"

#ifndef BB_SOURCE_DIR
#error "BB_SOURCE_DIR must name the source folder"
#endif

namespace bramblebox::testing {

class HttpsServer {
 public:
  /// Makes a CA and a server certificate for 127.0.0.1 and localhost, starts
  /// the server on a free loopback port and waits until it listens.
  HttpsServer() {
    std::string d = dir_.path();
    run("cd '" + d + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
        " -out ca.pem -days 2 -subj '/CN=Bramblebox Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
        " -out server.csr -subj '/CN=localhost'"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
        " -days 2 -extfile ext.cnf");
    run("mkdir -p '" + root() + "'");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string script = std::string(BB_SOURCE_DIR) + "/tests/support/https_server.py";
      std::string cert = d + "/server.pem", key = d + "/server.key", files = root();
      execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), files.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    // The first line is the port; it is printed once the socket listens.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.empty()) throw std::runtime_error("test HTTPS server did not start");
    port_ = std::stoi(line);
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  /// "https://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  /// The CA bundle that trusts the server's certificate.
  std::string ca_bundle() const { return dir_.path() + "/ca.pem"; }
  /// Folder whose files are served under /files/NAME; requests.jsonl is written here.
  std::string root() const { return dir_.path() + "/root"; }
  /// The log of requests, one JSON line each (empty when none arrived).
  std::string requests() const {
    std::string path = root() + "/requests.jsonl";
    if (access(path.c_str(), F_OK) != 0) return "";
    return read_file(path);
  }
  /// Runs a shell command in the test; throws when it fails.
  static void run(const std::string& command) {
    std::string quiet = "(" + command + ") >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace bramblebox::testing
