#!/usr/bin/env python3
"""One table of scripted loopback sources, run against the engine's HTTP client.

Each row is one request from http_probe (tests/installer/http_probe.cpp) to a source that misbehaves in
its own way (stalls, trickles, never answers, is cut off, answers a range wrongly, redirects...),
with the outcome it must come to and the time it may take. The same table holds the libcurl client
(the probe built for this system) and the WinHTTP client (the probe built for Windows, run under
Wine by wine_runs.py): both must keep the same limits. The low-speed window is shortened to 2 s.

    http_parity.py --probe PATH/http_probe          (this system's client)

Prints each row's time; exit status 1 when a row fails.
"""
from __future__ import annotations

import argparse
import json
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable
from pathlib import Path

SIZE = 64 * 1024
BODY = bytes((i * 7 + i // 251) % 256 for i in range(SIZE))
CUT = SIZE * 9 // 10
FLOOR = 1024
WINDOW_S = 2
KEY = "Bearer sk-parity"


class Sources:
    """A plain HTTP server whose paths are the scripted sources, and a TLS port that never shakes hands."""

    def __init__(self) -> None:
        self.seen: dict[str, dict[str, str]] = {}
        self.lock = threading.Lock()
        sources = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self) -> None:
                data = b""
                while b"\r\n\r\n" not in data:
                    more = self.request.recv(4096)
                    if not more:
                        return
                    data += more
                lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
                path = lines[0].split(" ")[1]
                headers = {k.strip().lower(): v.strip() for k, v in (ln.split(":", 1) for ln in lines[1:] if ":" in ln)}
                with sources.lock:
                    sources.seen[path] = headers
                try:
                    sources.answer(self.request, path, headers)
                except OSError:
                    pass  # the client gave up, as it should

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        socketserver.ThreadingTCPServer.request_queue_size = 64  # every row connects at once
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.silent = socket.socket()
        self.silent.bind(("127.0.0.1", 0))
        self.silent.listen(8)
        self.held: list[socket.socket] = []
        threading.Thread(target=self._hold, daemon=True).start()

    def _hold(self) -> None:
        while True:
            try:
                conn, _ = self.silent.accept()
            except OSError:
                return
            self.held.append(conn)

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.silent.close()
        for c in self.held:
            c.close()

    @staticmethod
    def head(conn: socket.socket, status: str, length: int | None, extra: dict[str, str] | None = None) -> None:
        lines = [f"HTTP/1.1 {status}", "Connection: close"]
        if length is not None:
            lines.append(f"Content-Length: {length}")
        lines += [f"{k}: {v}" for k, v in (extra or {}).items()]
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())

    @staticmethod
    def paced(conn: socket.socket, data: bytes, piece: int, every_s: float) -> None:
        for i in range(0, len(data), piece):
            conn.sendall(data[i:i + piece])
            time.sleep(every_s)

    def answer(self, conn: socket.socket, path: str, headers: dict[str, str]) -> None:
        if path == "/stall":
            self.head(conn, "200 OK", SIZE)
            conn.sendall(BODY[:SIZE // 2])
            time.sleep(30)
        elif path == "/trickle":  # a quarter of the floor
            self.head(conn, "200 OK", SIZE)
            self.paced(conn, BODY, 64, 0.25)
        elif path == "/silent":
            time.sleep(30)
        elif path == "/late":
            time.sleep(1.2)
            self.head(conn, "200 OK", SIZE)
            conn.sendall(BODY)
        elif path == "/cut":
            self.head(conn, "200 OK", SIZE)
            conn.sendall(BODY[:CUT])
        elif path in ("/resume", "/wrong-range", "/beyond"):
            first = int(headers.get("range", "bytes=0-").removeprefix("bytes=").rstrip("-"))
            if path == "/beyond":
                self.head(conn, "416 Range Not Satisfiable", 0, {"Content-Range": f"bytes */{SIZE}"})
            elif path == "/wrong-range":  # the whole package, labelled as a part
                self.head(conn, "206 Partial Content", SIZE, {"Content-Range": f"bytes 0-{SIZE - 1}/{SIZE}"})
                conn.sendall(BODY)
            else:
                self.head(conn, "206 Partial Content", SIZE - first,
                          {"Content-Range": f"bytes {first}-{SIZE - 1}/{SIZE}"})
                conn.sendall(BODY[first:])
        elif path == "/longer":
            self.head(conn, "200 OK", SIZE)
            conn.sendall(BODY + b"x" * 4096)
        elif path == "/steady":  # a quarter above the floor, for four windows
            self.head(conn, "200 OK", 320 * 32)
            self.paced(conn, BODY[:320 * 32], 320, 0.25)
        elif path == "/redirect":
            self.head(conn, "302 Found", 0, {"Location": f"http://localhost:{self.port}/landing"})
        elif path == "/landing":
            text = ("authorization: " + ("present" if "authorization" in headers else "none")).encode()
            self.head(conn, "200 OK", len(text))
            conn.sendall(text)
        elif path == "/two-chunks":
            self.head(conn, "200 OK", SIZE)
            conn.sendall(BODY[:SIZE // 2])
            time.sleep(0.2)
            conn.sendall(BODY[SIZE // 2:])
        else:
            self.head(conn, "404 Not Found", 0)


class Row:
    def __init__(self, name: str, path: str, expect: Callable[[dict], list[str]], within_s: float, *,
                 at_least_s: float = 0.0, headers: list[list[str]] | None = None, low_speed: bool = True,
                 extra: dict | None = None):
        self.name, self.path, self.expect, self.within_s, self.at_least_s = name, path, expect, within_s, at_least_s
        self.headers, self.low_speed, self.extra = headers or [], low_speed, extra or {}


def ok(status: int, nbytes: int, **fields) -> Callable[[dict], list[str]]:
    def check(o: dict) -> list[str]:
        want = {"ok": True, "status": status, "bytes": nbytes} | fields
        return [f"{k}: {o.get(k)!r}, expected {v!r}" for k, v in want.items() if o.get(k) != v]
    return check


def failed(stage: str, error: str) -> Callable[[dict], list[str]]:
    def check(o: dict) -> list[str]:
        want = {"ok": False, "stage": stage, "error": error}
        return [f"{k}: {o.get(k)!r}, expected {v!r}" for k, v in want.items() if o.get(k) != v]
    return check


STALLED = f"下载停滞：{WINDOW_S} 秒内没有收到数据"
# The low-speed window plus the clients' tick (libcurl looks about once a second) and Wine's pace.
SLACK_S = 3.0


def rows(port: int, tls_port: int) -> list[Row]:
    window = WINDOW_S
    return [
        Row("stalls_after_half", "/stall", failed("body", STALLED), window + SLACK_S, at_least_s=window * 0.9),
        Row("trickles_under_the_floor", "/trickle", failed("body", STALLED), window * 4 / 3 + SLACK_S,
            at_least_s=window),
        Row("accepts_and_never_answers", "/silent", failed("send", STALLED), window + SLACK_S,
            at_least_s=window * 0.9),
        Row("headers_late_within_the_window", "/late", ok(200, SIZE), 1.2 + SLACK_S, at_least_s=1.1),
        Row("tls_handshake_never_comes", f"https://127.0.0.1:{tls_port}/tls",
            failed("send", f"连接超时（1500 ms 内未建立连接）：https://127.0.0.1:{tls_port}/tls"), 1.5 + SLACK_S,
            at_least_s=1.3, extra={"connectMs": 1_500}),
        Row("cut_at_90_percent", "/cut", failed("body", f"连接在响应结束前断开（收到 {CUT}/{SIZE} 字节）"), SLACK_S),
        Row("next_source_resumes_with_a_range", "/resume",
            ok(206, SIZE - CUT, contentRange=f"bytes {CUT}-{SIZE - 1}/{SIZE}", rest=True), SLACK_S,
            headers=[["Range", f"bytes={CUT}-"]], extra={"rangeFrom": CUT, "total": SIZE}),
        Row("wrong_range", "/wrong-range", ok(206, SIZE, contentRange=f"bytes 0-{SIZE - 1}/{SIZE}", rest=False),
            SLACK_S, headers=[["Range", f"bytes={CUT}-"]], extra={"rangeFrom": CUT, "total": SIZE}),
        Row("range_not_satisfiable_416", "/beyond", ok(416, 0, contentRange=f"bytes */{SIZE}"), SLACK_S,
            headers=[["Range", f"bytes={SIZE}-"]]),
        Row("body_longer_than_declared", "/longer", ok(200, SIZE, contentLength=SIZE), SLACK_S),
        Row("steady_just_above_the_floor", "/steady", ok(200, 320 * 32), 8 + SLACK_S + 2, at_least_s=7.5),
        Row("redirect_to_another_host", "/redirect", ok(200, 19, body=json.dumps("authorization: none")), SLACK_S,
            headers=[["Authorization", KEY]], low_speed=False),
        Row("handler_throws", "/two-chunks", failed("body", "处理响应时出错：boom"), SLACK_S,
            extra={"throwAtChunk": 1}),
    ]


def table(sources: Sources) -> list[Row]:
    return rows(sources.port, sources.silent.getsockname()[1])


def requests(sources: Sources) -> list[dict]:
    out = []
    for r in table(sources):
        url = r.path if r.path.startswith("https://") else f"http://127.0.0.1:{sources.port}{r.path}"
        # Only the row that is about the connection limit shortens it: Wine, loaded, may take
        # seconds to start a row's threads.
        row = {"name": r.name, "url": url, "headers": r.headers, "timeoutMs": 20_000, "connectMs": 10_000} | r.extra
        if r.low_speed:
            row["lowSpeed"] = {"bytesPerSecond": FLOOR, "windowS": WINDOW_S}
        out.append(row)
    return out


def judge(sources: Sources, outcomes: list[dict], client: str) -> list[str]:
    """Checks every row's outcome and time; prints the times. Returns the problems."""
    by_name = {o["name"]: o for o in outcomes}
    problems = []
    for r in table(sources):
        o = by_name.get(r.name)
        if o is None:
            problems.append(f"{client} {r.name}: no outcome")
            continue
        seconds = o["ms"] / 1000
        wrong = r.expect(o)
        if not r.at_least_s <= seconds <= r.within_s:
            wrong.append(f"took {seconds:.2f} s, expected {r.at_least_s:.1f} to {r.within_s:.1f} s")
        print(f"{'ok  ' if not wrong else 'FAIL'} {client:8} {r.name:36} {seconds:6.2f} s", flush=True)
        problems += [f"{client} {r.name}: {w}" for w in wrong]
    redirected = sources.seen.get("/redirect", {})
    if redirected.get("authorization") != KEY:
        problems.append(f"{client} redirect_to_another_host: the first host did not get the key: {redirected}")
    return problems


def run(command: list[str], client: str, env: dict | None = None) -> list[str]:
    """Runs the probe (`command` + rows file + outcomes file, paths as the probe sees them)."""
    sources = Sources()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            rows_file, out_file = Path(tmp) / "rows.json", Path(tmp) / "outcomes.jsonl"
            rows_file.write_text(json.dumps(requests(sources)), encoding="utf-8")
            to_probe = (lambda p: "Z:" + str(p).replace("/", "\\")) if client == "winhttp" else str
            began = time.monotonic()
            subprocess.run(command + [to_probe(rows_file), to_probe(out_file)], env=env, check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"     {client}: the whole table in {time.monotonic() - began:.1f} s", flush=True)
            outcomes = [json.loads(line) for line in out_file.read_text(encoding="utf-8").splitlines()]
        return judge(sources, outcomes, client)
    finally:
        sources.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", type=Path, required=True)
    args = parser.parse_args()
    problems = run([str(args.probe)], "libcurl")
    for p in problems:
        print("     " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
