#!/usr/bin/env python3
"""A large package through the real window against `curl -o` from the same loopback server.

  flock /work/e2e.lock xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \\
      bench/live_download.py <e2e program> [size MiB, default 256] [runs, default 3]

<e2e program> is the automation build with its settings on the loopback stand-ins
(tests/e2e/build_program.py --automation). The stand-ins serve a package of the given size (the
CC-switch stand-in script followed by padding); the wizard is driven to the installation screen as a
user would, and the engine fetches the package from the first mirror stand-in. `curl -o` fetches the
same URL from the same server into the same temporary directory. The two alternate run by run.

"page" is the download as the page saw it: from the delivery of the record "尝试下载源 1/5：…" to the
delivery of "下载完成：…" (the record right after the last chunk's), on the page's own clock (the
automation build's page keeps a delivery trace). Also printed: the records the page received in
between, and the CPU time of the UI process (the installer: all threads, which includes the
download itself, and its main thread alone, which carries the records to the page) and of its web
process over the installation up to that record."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "tests" / "support"))
from harness import CONFIG, HOST, PACKAGE, Program, Sandbox, StandIns, Wizard, wait_until  # noqa: E402
from realwindow import children_of  # noqa: E402

KEY = "sk-bench-live-download"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def make_package(path: Path, mib: int) -> None:
    """The stand-in script (it ends with `exit 0`, so the padding after it is never read) padded
    with random bytes to the size."""
    script = PACKAGE.read_bytes()
    with open(path, "wb") as out:
        out.write(script)
        left = (mib << 20) - len(script)
        block = os.urandom(1 << 20)
        while left > 0:
            out.write(block[:min(left, len(block))])
            left -= len(block)


def cpu_seconds(pid: int, thread: int | None = None) -> float:
    """CPU time of a process (all threads), or of one of its threads."""
    stat = Path(f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat")
    fields = stat.read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def web_process(pid: int) -> int:
    def find():
        for child in children_of(pid):
            try:
                if Path(f"/proc/{child}/comm").read_text().strip().startswith("WebKitWebProces"):
                    return child
            except FileNotFoundError:
                pass
        return None
    return wait_until(find, 10, "the installer's web process")


def package_url() -> str:
    web = f"http://{HOST}:{CONFIG['web']}"
    version = CONFIG["version"]
    path = f"/{CONFIG['repo']}/releases/download/{version}/CC-Switch-{version}-Linux-x86_64.AppImage"
    return f"http://{HOST}:{CONFIG['mirrors'][0]}/{web}{path}"


def page_run(standins: StandIns, logs: Path) -> dict:
    standins.reset()
    sandbox = Sandbox("live-download")
    program = Program(sandbox, logs)
    try:
        w = Wizard(program, logs / "shots")
        w.wait_screen("key", 30)
        w.submit_key(KEY)
        w.accept_agreement()
        w.wait_linux_components()
        w.click("下一步")
        w.wait_screen("endpoint")
        web = web_process(program.pid)
        ui_before, main_before = cpu_seconds(program.pid), cpu_seconds(program.pid, program.pid)
        web_before = cpu_seconds(web)
        w.click("开始安装")
        trace = wait_until(lambda: w.s.execute(
            "const t = window.__INSTALLER_TRACE__;"
            "return t && t.logged.some((m) => m.log.startsWith('下载完成')) ? t : null;"), 600,
            "the page to receive the end of the download", interval=0.2)
        ui_cpu, web_cpu = cpu_seconds(program.pid) - ui_before, cpu_seconds(web) - web_before
        main_cpu = cpu_seconds(program.pid, program.pid) - main_before
        first = next(m for m in trace["logged"] if m["log"].startswith("尝试下载源 1/"))
        done = next(m for m in trace["logged"] if m["log"].startswith("下载完成"))
        return {"seconds": (done["time"] - first["time"]) / 1000, "records": done["index"] - first["index"],
                "ui_cpu": ui_cpu, "main_cpu": main_cpu, "web_cpu": web_cpu, "log": done["log"]}
    finally:
        standins.release()
        program.stop()
        sandbox.remove()


def curl_run(url: str, tmp: Path) -> float:
    target = tmp / "cc-switch.AppImage"
    started = time.monotonic()
    subprocess.run(["curl", "-s", "-f", "-o", str(target), url], check=True)
    seconds = time.monotonic() - started
    target.unlink()
    return seconds


def main() -> int:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.environ["E2E_PROGRAM"] = str(Path(sys.argv[1]).resolve())
    # The automation build chooses its rendering path as the product does, unless told otherwise.
    os.environ.setdefault("INSTALLER_RENDERING_PATH", "auto")
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = Path(tempfile.mkdtemp(prefix="live-download-bench-"))
    standins = None
    try:
        package = work / "package"
        make_package(package, mib)
        standins = StandIns(KEY, package)
        url = package_url()
        curl_tmp = work / "curl"
        curl_tmp.mkdir()
        curl_run(url, curl_tmp)  # the server's first answer, not counted
        pages, curls = [], []
        for i in range(runs):
            logs = work / f"run-{i}"
            logs.mkdir()
            pages.append(page_run(standins, logs))
            curls.append(curl_run(url, curl_tmp))
            p = pages[-1]
            print(f"run {i + 1}: page {p['seconds']:.3f} s ({p['records']} records, UI CPU {p['ui_cpu']:.2f} s, "
                  f"of it main thread {p['main_cpu']:.2f} s, web CPU {p['web_cpu']:.2f} s)   "
                  f"curl -o {curls[-1]:.3f} s", flush=True)
    finally:
        if standins:
            standins.stop()
        shutil.rmtree(work, ignore_errors=True)

    page = statistics.median(p["seconds"] for p in pages)
    curl = statistics.median(curls)
    records = statistics.median(p["records"] for p in pages)
    ui_cpu = statistics.median(p["ui_cpu"] for p in pages)
    main_cpu = statistics.median(p["main_cpu"] for p in pages)
    web_cpu = statistics.median(p["web_cpu"] for p in pages)
    print(f"{mib} MiB through the window, {runs} runs alternated with curl -o (medians)")
    print(f"  page, first source line to download complete: {page:.3f} s ({mib / page:.0f} MiB/s)")
    print(f"  curl -o, same URL, same server:               {curl:.3f} s ({mib / curl:.0f} MiB/s)")
    print(f"  ratio page / curl -o: {page / curl:.2f}")
    print(f"  records received by the page: {records:.0f}")
    per_k = 1000 * 1000 / max(records, 1)
    print(f"  UI process CPU, all threads: {ui_cpu:.2f} s ({ui_cpu * per_k:.1f} ms per 1,000 records)")
    print(f"  UI main thread CPU (window, records): {main_cpu:.2f} s ({main_cpu * per_k:.1f} ms per 1,000 records)")
    print(f"  web process CPU: {web_cpu:.2f} s")
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
