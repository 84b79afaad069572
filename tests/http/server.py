#!/usr/bin/env python3
"""A small HTTP server for the url! tests, on 127.0.0.1 and a free port.

Prints its port on the first line of standard output, then serves until it is
killed. With --tls CERT KEY it serves HTTPS with that certificate.

  /echo       any method: "METHOD /echo", each request header line as
              received, an empty line, then the request body
  /cookies    two Set-Cookie headers
  /raw        a raw "X-Raw:value" header line (no blank after the colon)
  /missing    404 with a body
  /redirect   302 to /echo
  /bad-utf8   a body that is not UTF-8
  /crlf       text with CR LF line ends
  /script     a script with a header, CR LF line ends
  /data       loadable data
  /big?n=N    N bytes of "x", streamed (Content-Length given)
  /picture    a 2x1 PNG (red, then green at half alpha) as image/png;
              /picture-untyped the same with no Content-Type
  /json       a JSON document as application/json
  /hits       how many requests the server answered before this one
  /status?n=N an answer of status N with Python's reason phrase for it
              (none for a status it does not know), and a body
  /trailer    "abc" as a chunked body with a trailer field (X-T: t)

Answers a client must survive:
  /loop       302 to itself, for ever
  /bad-header header lines whose name and value are not UTF-8, and a body
  /close      nothing: the connection closes unanswered
  /endless    a body with no length that never ends (until the client goes)
  /huge       announces 2147483000 bytes, then sends without end;
              /huge?n=N sends N bytes and closes
  /cut-headers  a status line and one header line, then the connection closes
  /max-length   Content-Length 18446744073709551615, a 3-byte body, then close
  /two-lengths  Content-Length 3 and Content-Length 6, a 6-byte body, then close
  /long-header  a header line of 200 KB
  /chunked-endless  a chunked body that never ends
  /drip?n=N   its header lines, then 100 bytes of body, one every N ms (100
              when not given), then the connection closes
  /drip-header?n=N  a status line, then a header line (X-Long) of N pieces
              of 64 bytes, one every 100 ms, then a 2-byte body
  /stall-header  a status line and the start of a header line, then nothing
              until the client goes
  /drip-error?n=N  an answer of status N (404 when not given) whose chunked
              body drips a byte every 100 ms until the client goes, which
              /gone counts; with &end=K it ends after K bytes; to HEAD, the
              header lines alone
  /redirect-error  302 to /drip-error
  /gone?n=K   waits (up to 30 s) until the clients of K /drip-error answers
              have gone before their bodies ended, then answers how many have
  /bare-status?n=N  an answer of status N whose status line has no reason
              phrase ("HTTP/1.1 404"), and a body
"""
import http.server
import select
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib

hits = 0
hits_lock = threading.Lock()
gone = 0  # clients that went while a /drip-error body was still dripping
gone_changed = threading.Condition()


def query(path):
    """The fields of the query of [path] ("/x?a=1&b=2") as a dictionary."""
    text = path.partition("?")[2]
    return dict(item.partition("=")[::2] for item in text.split("&") if item)


def png_2x1():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0)
    rows = b"\x00" + bytes([255, 0, 0, 255, 0, 255, 0, 128])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=(), raw_lines=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        for line in raw_lines:
            self._headers_buffer.append(line)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        global hits
        path = self.path
        with hits_lock:
            answered = hits
            hits += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/echo":
            text = ("%s %s\n" % (self.command, path)).encode()
            for name, value in self.headers.items():
                text += ("%s: %s\n" % (name, value)).encode("latin-1")
            self.reply(200, text + b"\n" + body, [("Content-Type", "text/plain")])
        elif path == "/cookies":
            self.reply(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/raw":
            self.reply(200, b"ok", raw_lines=[b"X-Raw:value\r\n"])
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/redirect":
            self.reply(302, b"moved", [("Location", "/echo"), ("X-Hop", "first")])
        elif path == "/bad-utf8":
            self.reply(200, b"a\xffb")
        elif path == "/crlf":
            self.reply(200, b"one\r\ntwo\r\n")
        elif path == "/script":
            self.reply(200, b'Kiv [title: "served"]\r\nprint "served script ran"\r\n')
        elif path == "/data":
            self.reply(200, b"1 two [3 4]", [("Content-Type", "text/plain")])
        elif path == "/json":
            self.reply(200, b'{"a": [1, 2.5], "b": null}', [("Content-Type", "application/json")])
        elif path == "/hits":
            self.reply(200, str(answered).encode(), [("Content-Type", "text/plain")])
        elif path == "/picture":
            self.reply(200, png_2x1(), [("Content-Type", "image/png")])
        elif path == "/picture-untyped":
            self.reply(200, png_2x1())
        elif path == "/loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif path == "/bad-header":
            self.reply(200, b"kept", raw_lines=[b"X-Bad: a\xffb\r\n", b"X-\xfe: v\r\n"])
        elif path == "/close":
            self.close_connection = True
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.stream(None)
        elif path == "/huge" or path.startswith("/huge?n="):
            self.send_response(200)
            self.send_header("Content-Length", "2147483000")
            self.end_headers()
            self.close_connection = True
            self.stream(int(path[len("/huge?n="):]) if "?" in path else None)
        elif path == "/cut-headers":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
        elif path == "/max-length":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc")
        elif path == "/two-lengths":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 6\r\n\r\nabcdef")
        elif path == "/long-header":
            self.raw(b"HTTP/1.1 200 OK\r\nX-Long: " + b"x" * 200000 + b"\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/chunked-endless":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"10000\r\n" + b"x" * 65536 + b"\r\n"
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/drip" or path.startswith("/drip?n="):
            pause = int(path[len("/drip?n="):]) if "?" in path else 100
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                self.wfile.flush()
                for _ in range(100):
                    time.sleep(pause / 1000)
                    self.wfile.write(b"x")
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif path.startswith("/status?n="):
            n = int(path[len("/status?n="):])
            self.reply(n, ("status %d" % n).encode())
        elif path == "/trailer":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"
                     b"3\r\nabc\r\n0\r\nX-T: t\r\n\r\n")
        elif path.startswith("/drip-header?n="):
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Long: ")
                for _ in range(int(path[len("/drip-header?n="):])):
                    self.wfile.flush()
                    time.sleep(0.1)
                    self.wfile.write(b"x" * 64)
                self.raw(b"\r\nContent-Length: 2\r\n\r\nok")
            except OSError:
                pass
        elif path == "/stall-header":
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Half: abc")
                self.wfile.flush()
                while self.rfile.read(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
        elif path.startswith("/drip-error"):
            self.drip_error(query(path))
        elif path == "/redirect-error":
            self.reply(302, b"moved", [("Location", "/drip-error")])
        elif path.startswith("/gone?n="):
            wanted = int(path[len("/gone?n="):])
            with gone_changed:
                gone_changed.wait_for(lambda: gone >= wanted, timeout=30)
                count = gone
            self.reply(200, str(count).encode(), [("Content-Type", "text/plain")])
        elif path.startswith("/bare-status?n="):
            self.raw(b"HTTP/1.1 " + path[len("/bare-status?n="):].encode() +
                     b"\r\nContent-Length: 4\r\n\r\nbody")
        elif path.startswith("/big?n="):
            n = int(path[len("/big?n="):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"x" * (1 << 20)
            while n > 0:
                piece = chunk[:min(n, len(chunk))]
                self.wfile.write(piece)
                n -= len(piece)
        else:
            self.reply(400, b"unknown path")

    def drip_error(self, fields):
        """An answer of status fields["n"] (404) whose chunked body drips a byte
        every 100 ms, until fields["end"] bytes or, when not given, until the
        client goes; a client gone before the body ended counts in gone."""
        global gone
        self.send_response(int(fields.get("n", 404)))
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        if self.command == "HEAD":
            return
        end = int(fields["end"]) if "end" in fields else None
        sent = 0
        try:
            while end is None or sent < end:
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable and not self.connection.recv(1):
                    raise ConnectionResetError
                self.wfile.write(b"1\r\nx\r\n")
                self.wfile.flush()
                sent += 1
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            with gone_changed:
                gone += 1
                gone_changed.notify_all()

    def raw(self, answer):
        """Sends the bytes [answer] as they are, then closes the connection."""
        self.wfile.write(answer)
        self.wfile.flush()
        self.close_connection = True

    def stream(self, n):
        """Sends n bytes of "x", or bytes until the client goes when n is None."""
        chunk = b"x" * 65536
        try:
            while n is None or n > 0:
                piece = chunk if n is None else chunk[:min(n, len(chunk))]
                self.wfile.write(piece)
                if n is not None:
                    n -= len(piece)
        except OSError:
            pass

    def __getattr__(self, name):
        # do_GET, do_POST, do_PUT, do_HEAD and any other method word.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
