#!/usr/bin/env python3
"""HTTP server for the HTTP client's end-to-end tests, on 127.0.0.1.

Routes:
  POST, PUT, GET /echo...  200; the body is the request line, the header
                           lines, a blank line and the request body.
  GET /chunked             chunked transfer, no Content-Length, five pieces
                           sent 50 ms apart.
  GET /large/<n>           n bytes of a fixed pattern (byte i is
                           (i * 31 + i // 256) % 256), with Content-Length.
  GET /slow                Content-Length 300: 100 "A", then 1 s later 100
                           "B", then 1 s later 100 "C".
  GET /never               accepts and never answers.
Options: --port-file PATH (the chosen port is written there once the server
listens), --https CERT KEY (TLS with that certificate).
"""
import argparse
import http.server
import os
import ssl
import threading
import time


def pattern(size):
    return bytes((i * 31 + i // 256) % 256 for i in range(size))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def reply(self, body, headers=()):
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        lines = ["%s %s" % (self.command, self.path)]
        lines += ["%s: %s" % (name, value) for name, value in self.headers.items()]
        self.reply(("\n".join(lines) + "\n\n").encode("latin-1") + body,
                   [("Content-Type", "text/plain"), ("X-Echo-Length", str(len(body)))])

    def do_POST(self):
        self.echo()

    def do_PUT(self):
        self.echo()

    def do_GET(self):
        if self.path.startswith("/echo"):
            self.echo()
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for index in range(5):
                piece = ("piece-%d;" % index).encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif self.path.startswith("/large/"):
            self.reply(pattern(int(self.path[len("/large/"):])),
                       [("Content-Type", "application/octet-stream")])
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "300")
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                for letter in b"ABC":
                    self.wfile.write(bytes([letter]) * 100)
                    self.wfile.flush()
                    time.sleep(1.0)
            except OSError:
                pass
        elif self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/echo/moved-here")
            self.send_header("X-Hop", "first")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/headers-then-wait":
            # The head at once, the body a second and a half later.
            self.send_response(201)
            self.send_header("Content-Length", "5")
            self.send_header("X-Early", "yes")
            self.end_headers()
            self.wfile.flush()
            time.sleep(1.5)
            try:
                self.wfile.write(b"later")
            except OSError:
                pass
        elif self.path == "/never":
            time.sleep(3600)
        else:
            self.send_error(404)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--https", nargs=2, metavar=("CERT", "KEY"))
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.https:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.https[0], options.https[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(temporary, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
