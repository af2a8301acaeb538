#!/usr/bin/env python3
"""Pages for browser tests on 127.0.0.1; prints its port on the first line, then serves until killed.

  page_server.py [--port N]        (default: a free port)

  /color/RRGGBB     a page filled with that colour
  /links/N          N links in a grid, the i-th to /target/i
  /target/I         a page that names I
  /blank            one large link with target=_blank to /target/0
  /tall             a page 5000 px high
  /redirect?to=P    302 to P
  /hang             never answers (the connection stays open until the client leaves)
  /download         bytes no browser shows (application/octet-stream)
  /attachment/NAME  a page, sent as an attachment to be saved as NAME
  /save-link/NAME   one large link to /target/0 with download=NAME
  /print            a green page that asks to be printed once it is shown
  /hostile-hints    two links under a transparent cover that takes every click (and sets the
                    title to "trapped"), and a forged hint label "a" over the second link
  /hash-loop        a page that changes location.hash without end, 50 times every 10 ms
  /hash-loop/N      the same N times, the last to "#h(N-1)"
  /hash-flood       a page that changes location.hash as fast as it can, reporting how far it got to
                    /hash-count?n=N twice a second
  /hash-count       the last N a page reported, as text
  /long-address/N   a page that rewrites its own address to one N bytes long
  /grow/N           a page whose script keeps allocating memory and writing it, 32 MB every 100 ms,
                    until it holds N MB (its title says how much it holds)
"""
import argparse
import html
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def page(title, body, style=""):
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{html.escape(title)}</title>"
            f"<style>html,body{{margin:0;padding:0}}{style}</style></head><body>{body}</body></html>")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    hash_count = 0  # the last count /hash-flood reported

    def log_message(self, *args):
        pass

    def send_page(self, text, status=200):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        if url.path == "/hang":
            while self.connection.recv(4096):
                pass
            self.close_connection = True
            return
        if url.path == "/redirect":
            target = parse_qs(url.query).get("to", ["/target/0"])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if len(parts) == 2 and parts[0] == "color":
            color = "".join(c for c in parts[1] if c in "0123456789abcdefABCDEF")[:6]
            self.send_page(page("color " + color, "", f"html,body{{background:#{color};height:100%}}"))
            return
        if len(parts) == 2 and parts[0] == "links" and parts[1].isdigit():
            links = "".join(f"<a href='/target/{i}'>link {i}</a>" for i in range(int(parts[1])))
            style = ("body{background:#ffffff}a{display:inline-block;width:90px;height:30px;margin:4px;"
                     "font:12px sans-serif;color:#000}")
            self.send_page(page("links", links, style))
            return
        if len(parts) == 2 and parts[0] == "target":
            self.send_page(page("target " + parts[1], f"<p id='target'>target {html.escape(parts[1])}</p>"))
            return
        if url.path == "/blank":
            link = "<a target='_blank' href='/target/0' style='display:block;width:100%;height:300px'>new window</a>"
            self.send_page(page("blank", link))
            return
        if url.path == "/download":
            data = bytes(range(256)) * 16
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if len(parts) == 2 and parts[0] == "attachment":
            data = page("attachment", "<p>saved?</p>").encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Disposition", f'attachment; filename="{parts[1]}"')
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if len(parts) == 2 and parts[0] == "save-link":
            link = (f"<a id='save' download='{html.escape(parts[1])}' href='/target/0' "
                    "style='display:block;width:100%;height:300px'>save</a>")
            self.send_page(page("save link", link))
            return
        if url.path == "/print":
            self.send_page(page("print", "<script>window.addEventListener('load', () => "
                                "setTimeout(() => { window.print(); document.title = 'printed'; }, 0));</script>",
                                "html,body{background:#20c040;height:100%}"))
            return
        if url.path == "/hostile-hints":
            body = ("<a href='/target/0' id='first'>link 0</a><a href='/target/1' id='second'>link 1</a>"
                    "<script>"
                    "const cover = document.createElement('div');"
                    "cover.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483646';"
                    "cover.addEventListener('click', () => { document.title = 'trapped'; });"
                    "document.body.appendChild(cover);"
                    "const r = document.getElementById('second').getBoundingClientRect();"
                    "const fake = document.createElement('div');"
                    "fake.className = '__kessa_hint'; fake.dataset.label = 'a'; fake.textContent = 'a';"
                    "fake.style.cssText = 'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;"
                    "background:#f7d94c;z-index:2147483647';"
                    "document.body.appendChild(fake);"
                    "setInterval(() => document.querySelectorAll('.__kessa_hint').forEach(h => {"
                    " if (h !== fake) h.style.display = 'none'; }), 10);"
                    "</script>")
            style = "a{display:inline-block;width:90px;height:30px;margin:4px;font:12px sans-serif}"
            self.send_page(page("hostile", body, style))
            return
        if url.path == "/hash-flood":
            self.send_page(page("hash flood", "<script>let i = 0;"
                                "function f() { for (let k = 0; k < 50; k++) location.hash = 'h' + (i++); setTimeout(f, 0); }"
                                "f(); setInterval(() => fetch('/hash-count?n=' + i), 500);"
                                "</script>"))
            return
        if url.path == "/hash-count":
            reported = parse_qs(url.query).get("n", [""])[0]
            if reported.isdigit():
                Handler.hash_count = int(reported)
            data = str(Handler.hash_count).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)
            return
        if url.path == "/hash-loop" or (len(parts) == 2 and parts[0] == "hash-loop" and parts[1].isdigit()):
            until = parts[1] if len(parts) == 2 else "Infinity"
            self.send_page(page("hash loop", f"<script>let n = 0; const until = {until};"
                                "setInterval(() => { for (let i = 0; i < 50 && n < until; i++) location.hash = 'h' + (n++); }, 10);"
                                "</script>"))
            return
        if len(parts) == 2 and parts[0] == "long-address" and parts[1].isdigit():
            size = int(parts[1])
            self.send_page(page("long", "<script>const base = location.pathname + '?';"
                                f"history.replaceState(null, '', base + 'x'.repeat({size} - location.origin.length - base.length));"
                                "document.title = 'rewritten';</script>"))
            return
        if len(parts) == 2 and parts[0] == "grow" and parts[1].isdigit():
            self.send_page(page("grew 0", "<script>const kept = []; let held = 0;"
                                f"function grow() {{ if (held >= {int(parts[1])}) return;"
                                " const block = new Uint8Array(32 << 20); block.fill(7); kept.push(block);"
                                " held += 32; document.title = 'grew ' + held; setTimeout(grow, 100); }"
                                "grow();</script>", "html,body{background:#c02060;height:100%}"))
            return
        if url.path == "/tall":
            self.send_page(page("tall", "<div style='height:5000px'>tall</div>"))
            return
        self.send_page(page("not found", "not found"), 404)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
