#!/usr/bin/env python3
"""A stand-in for a coding agent's model service on loopback: records every request an agent
sends (its path and body, appended to RECORD) and refuses each as a bad request, which no agent
tries again. Writes the port it listens on to PORT_FILE once it listens.

    model_stand_in.py RECORD PORT_FILE
"""
import http.server
import os
import sys


class Recorder(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", 0) or 0))
        with open(sys.argv[1], "ab") as record:
            record.write(self.path.encode() + b"\n" + body + b"\n")
        self.send_response(400)
        self.send_header("content-type", "application/json")
        self.end_headers()
        self.wfile.write(b'{"type":"error","error":{"type":"invalid_request_error","message":"stand-in"}}')

    def do_GET(self):
        self.send_response(404)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
with open(sys.argv[2] + ".new", "w") as port:
    port.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
