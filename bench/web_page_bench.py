#!/usr/bin/python3
"""The page of velkaro-web on a large plant, in Debian's headless chromium through Selenium:
web_points_feed (the stand-in for Velkaro2.IPoints on a private bus) serves the points,
velkaro-web reads them, the page is opened several times and then kept open while the feed
sends its changes.

Figures:
- the first screen: from the navigation's start to the page's mark "velkaro:first-rows" (the
  first frame with rows drawn); goal: within 1 s on every load;
- while the changes come: the processor time of chromium's renderer processes (from /proc) and
  the tab's main thread (DevTools' TaskDuration); goal: at most one core;
- how late the page shows values: each change carries the wall clock in ms as its value, point
  1 (the first row) is in every batch, and the page's clock, sampled every 100 ms, gives the age
  of the value shown; after the last change, the time until it shows. Goal: within 1 s. Then
  every value the page holds is compared with /api/points.

usage: web_page_bench.py BUILD_DIR [--points N] [--rate R] [--seconds S] [--loads L]
Exit status 0 when every goal is met.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from web_browser import free_port, start_browser, stop_children, wait_until  # noqa: E402

FIRST_ROWS = "velkaro:first-rows"
TICK = os.sysconf("SC_CLK_TCK")

# Samples, in the page, the age of the value shown in point 1's row (its value is the wall clock
# in ms when it was sent).
SAMPLER = """
window.benchLags = [];
window.benchSampler = setInterval(() => {
  const tr = document.querySelector("#rows tr[data-id='1']:not([hidden])");
  if (tr) window.benchLags.push(Date.now() - Number(tr.cells[6].textContent));
}, 100);
"""
SHOWN_ONE = """
const tr = document.querySelector("#rows tr[data-id='1']:not([hidden])");
return tr ? [Number(tr.cells[6].textContent), Date.now()] : null;
"""
# The page's own values (the table's model), by ID.
PAGE_VALUES = "return pts.n ? [Array.from(pts.id), Array.from(pts.value)] : null;"


def get_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=60) as r:
        return json.load(r)


def descendants(pid):
    """Every process under pid, by the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def is_renderer(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--type=renderer" in f.read()
    except OSError:
        return False


def cpu_seconds(pids):
    """utime + stime of the processes, those that ended left out."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total / TICK


def task_duration(browser):
    metrics = browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


def first_screen(browser, url):
    """One load: ms from the navigation's start to the first rows, and to the points' answer."""
    browser.get(url)
    mark = wait_until(lambda: browser.execute_script(
        "const m = performance.getEntriesByName(arguments[0]); return m.length ? m[0].startTime : 0",
        FIRST_ROWS), timeout=60, what="the first rows", step=0.02)
    answer = browser.execute_script(
        "const r = performance.getEntriesByType('resource').find(e => e.name.includes('/api/points'));"
        "return r ? r.responseEnd : null")
    return mark, answer


def main():
    args = argparse.ArgumentParser()
    args.add_argument("build")
    args.add_argument("--points", type=int, default=65535)
    args.add_argument("--rate", type=int, default=10000)
    args.add_argument("--seconds", type=float, default=10)
    args.add_argument("--loads", type=int, default=5)
    o = args.parse_args()

    work = tempfile.mkdtemp(prefix="velkaro-web-bench-")
    children, browser, web = [], None, None
    met = []  # each goal
    try:
        feed = subprocess.Popen([f"{o.build}/bench/web_points_feed", "--points", str(o.points)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        children.append(feed)
        first = feed.stdout.readline().split()
        if first[:1] != ["bus"]:
            raise SystemExit("web_points_feed did not start")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=first[1])
        port = free_port()
        web = subprocess.Popen([f"{o.build}/velkaro-web", "--listen", f"127.0.0.1:{port}",
                                "--page-dir", f"{SOURCE}/clients/velkaro-web/page",
                                "--no-point-metrics"], env=env, stdin=subprocess.DEVNULL,
                               stderr=open(f"{work}/web.err", "w"))
        children.append(web)

        def plant_up():
            try:
                c = get_json(port, "/api/points?form=columns")
            except OSError:
                return False
            return c["server"] == "up" and len(c["id"]) == o.points
        wait_until(plant_up, timeout=60, what="the plant on the web")

        browser = start_browser(work, "1280,1000")
        url = f"http://127.0.0.1:{port}/"
        loads = [first_screen(browser, url) for _ in range(o.loads)]
        rows = browser.execute_script("return document.querySelectorAll('#rows tr:not([hidden])').length")
        marks = [m for m, _ in loads]
        print(f"first screen of {rows} rows, {o.points} points, {o.loads} loads (ms from the "
              f"navigation's start): " + ", ".join(f"{m:.0f}" for m in marks))
        print("  of which the points' answer had come by: " +
              ", ".join("-" if a is None else f"{a:.0f}" for _, a in loads))
        print(f"  median {statistics.median(marks):.0f} ms, worst {max(marks):.0f} ms: goal 1000 ms "
              f"{'met' if max(marks) <= 1000 else 'NOT met'}")
        met.append(max(marks) <= 1000)

        browser.execute_cdp_cmd("Performance.enable", {})
        browser.execute_script(SAMPLER)
        chromium = descendants(browser.service.process.pid)
        renderers = [p for p in chromium if is_renderer(p)]
        before = (time.monotonic(), cpu_seconds(renderers), cpu_seconds(chromium),
                  cpu_seconds([web.pid]), task_duration(browser))
        feed.stdin.write(f"run {o.rate} {o.seconds}\n")
        feed.stdin.flush()
        ran = feed.stdout.readline().split()
        after = (time.monotonic(), cpu_seconds(renderers), cpu_seconds(chromium),
                 cpu_seconds([web.pid]), task_duration(browser))
        sent, last = int(ran[1]), int(ran[2])
        wall = after[0] - before[0]
        share = [(a - b) / wall for a, b in zip(after[1:], before[1:])]

        # Until the last change shows, or 30 s: then the age of what shows instead.
        end = time.monotonic() + 30
        while True:
            shown = browser.execute_script(SHOWN_ONE)
            if (shown and shown[0] == last) or time.monotonic() > end:
                break
            time.sleep(0.01)
        caught = bool(shown) and shown[0] == last
        catch_up = shown[1] - last if shown else float("inf")
        lags = browser.execute_script("clearInterval(window.benchSampler); return window.benchLags")
        lags.sort()

        print(f"changes: {sent} in {wall:.2f} s ({sent / wall:.0f} a second), in batches of "
              f"{o.rate // 100} every 10 ms")
        print(f"  renderer processes ({len(renderers)}): {share[0] * 100:.1f}% of one core; the "
              f"tab's main thread (TaskDuration) {share[3] * 100:.1f}%; all of chromium "
              f"({len(chromium)} processes) {share[1] * 100:.1f}%; velkaro-web {share[2] * 100:.1f}%")
        print(f"  goal at most one core for the tab: {'met' if share[0] <= 1.0 else 'NOT met'}")
        met.append(share[0] <= 1.0)
        if lags:
            p99 = lags[min(len(lags) - 1, int(len(lags) * 0.99))]
            print(f"  age of the value shown in row 1, {len(lags)} samples: median "
                  f"{statistics.median(lags):.0f} ms, 99th percentile {p99:.0f} ms, worst "
                  f"{lags[-1]:.0f} ms")
        if caught:
            print(f"  the last change shown {catch_up} ms after it was sent", end="")
        else:
            print(f"  the last change not shown in 30 s; row 1 shows "
                  f"{'nothing' if not shown else f'a value {shown[1] - shown[0]} ms old'}", end="")
        keeps_up = caught and catch_up <= 1000 and (not lags or lags[-1] <= 1000)
        print(f": goal 1000 ms {'met' if keeps_up else 'NOT met'}")
        met.append(keeps_up)

        served = get_json(port, "/api/points?form=columns")
        truth = dict(zip(served["id"], served["value"]))
        ids, values = browser.execute_script(PAGE_VALUES)
        wrong = sum(1 for i, v in zip(ids, values) if truth.get(i) != v)
        print(f"  values the page holds that differ from /api/points: {wrong} of {len(ids)}")
    finally:
        if browser:
            browser.quit()
        ended = web is not None and web.poll() is not None
        stop_children(children)
        if ended:
            print(f"velkaro-web ended ({web.returncode}): {work}/web.err", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if met and all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
