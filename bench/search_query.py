#!/usr/bin/env python3
"""Loads search.html?q=QUERY of a site in headless Chromium from a local web
server, through the DevTools protocol on a pipe, and prints one line per
query: the time from the start of the navigation to the first results and to
the end (the page's performance marks korvane-first-results and
korvane-done), the count it shows, and the bytes it downloaded beyond
search.html, as the server sent them (each file on standard error with
KORVANE_BENCH_FILES=1).

usage: search_query.py CHROMIUM SITEDIR QUERY...  (each QUERY may end in
"&page=N")"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

chromium, site, queries = sys.argv[1], sys.argv[2], sys.argv[3:]
served = {"bytes": 0}


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=site, **k)

    def log_message(self, *a):
        pass

    def copyfile(self, source, outputfile):
        path = self.translate_path(self.path)
        if not path.endswith("search.html"):
            size = os.fstat(source.fileno()).st_size
            served["bytes"] += size
            if os.environ.get("KORVANE_BENCH_FILES"):
                print("  %8d %s" % (size, self.path), file=sys.stderr)
        super().copyfile(source, outputfile)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d/search.html" % server.server_address[1]

to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()
profile = tempfile.mkdtemp(prefix="korvane-bench-profile.")
args = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
        "--disable-background-networking", "--user-data-dir=" + profile,
        "--remote-debugging-pipe", "about:blank"]
if os.geteuid() == 0:
    args.insert(1, "--no-sandbox")


def fds():
    os.dup2(to_chrome_r, 3)
    os.dup2(from_chrome_w, 4)


browser = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
os.close(to_chrome_r)
os.close(from_chrome_w)
reader = os.fdopen(from_chrome_r, "rb")
pending = b""
ids = [0]


def call(method, params=None, session=None):
    ids[0] += 1
    message = {"id": ids[0], "method": method, "params": params or {}}
    if session:
        message["sessionId"] = session
    os.write(to_chrome_w, json.dumps(message).encode() + b"\0")
    global pending
    while True:
        while b"\0" not in pending:
            chunk = reader.read1(65536)
            if not chunk:
                raise SystemExit("Chromium went away")
            pending += chunk
        raw, pending = pending.split(b"\0", 1)
        answer = json.loads(raw)
        if answer.get("id") == ids[0]:
            if "error" in answer:
                raise SystemExit("%s: %s" % (method, answer["error"]))
            return answer["result"]


def evaluate(session, expression):
    r = call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
    return r["result"].get("value")


try:
    for query in queries:
        q, _, page = query.partition("&page=")
        url = base + "?" + urllib.parse.urlencode({"q": q} | ({"page": page} if page else {}))
        # A context of its own for each query, so that nothing comes from a cache.
        context = call("Target.createBrowserContext")["browserContextId"]
        target = call("Target.createTarget", {"url": "about:blank",
                                              "browserContextId": context})["targetId"]
        session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        served["bytes"] = 0
        call("Page.navigate", {"url": url}, session)
        deadline = time.time() + 120
        while time.time() < deadline and evaluate(
                session, "document.body && document.body.dataset.done") != "1":
            time.sleep(0.01)
        result = evaluate(session, """JSON.stringify({
            first: (performance.getEntriesByName("korvane-first-results")[0] || {}).startTime,
            done: (performance.getEntriesByName("korvane-done")[0] || {}).startTime,
            count: document.getElementById("count").textContent})""")
        r = json.loads(result)
        print("%s\t%.0f\t%.0f\t%s\t%d" % (query, r["first"] or -1, r["done"] or -1, r["count"],
                                          served["bytes"]))
        sys.stdout.flush()
        call("Target.closeTarget", {"targetId": target})
        call("Target.disposeBrowserContext", {"browserContextId": context})
finally:
    browser.kill()
    browser.wait()
    server.shutdown()
    subprocess.run(["rm", "-rf", profile])
