#!/usr/bin/env python3
"""A small HTTPS server for tests, on the loopback interface only.

Usage: https_server.py CERT KEY ROOT

Prints the port it listens on as the first line of standard output, then serves:
  GET  /files/NAME      the file ROOT/NAME, with a Content-Length
  GET  /status/CODE     an empty answer with that status
  POST /status/CODE     reads the body, answers CODE with an empty body
  ANY  /drop            reads the request and closes the connection unanswered
  GET  /redirect/NAME   302 to /files/NAME
Every request is appended to ROOT/requests.jsonl as one JSON line with the
method, path, Content-Type and the body as text.
"""
import http.server
import json
import os
import socket
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "content_type": self.headers.get("Content-Type"),
            "body": body.decode("utf-8", "replace"),
        }
        with open(os.path.join(ROOT, "requests.jsonl"), "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def _empty(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code >= 200:
            self.send_header("Content-Length", "0")
        self.end_headers()
        if code < 200:
            self.close_connection = True

    def _handle(self):
        body = self._body()
        self._record(body)
        parts = self.path.split("/")
        if self.path == "/drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if len(parts) == 3 and parts[1] == "status":
            self._empty(int(parts[2]))
            return
        if len(parts) == 3 and parts[1] == "redirect":
            self._empty(302, [("Location", "/files/" + parts[2])])
            return
        if len(parts) == 3 and parts[1] == "files":
            name = os.path.join(ROOT, parts[2])
            if os.path.isfile(name):
                with open(name, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                # Several writes, so a client sees the download in pieces.
                step = max(1, len(data) // 4)
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                return
        self._empty(404)

    do_GET = _handle
    do_POST = _handle


if __name__ == "__main__":
    cert, key, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()
