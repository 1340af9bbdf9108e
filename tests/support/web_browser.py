"""What the web test and the page's benchmark share: a network namespace of their own, waits, free
ports and Debian's headless chromium through Selenium, started as this closed machine needs."""
import ctypes
import os
import shutil
import socket
import subprocess
import tempfile
import time


def own_network():
    """A server already on the machine would stop ours (one per network namespace)."""
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNET, CLONE_NEWUSER = 0x40000000, 0x10000000
    if os.geteuid() == 0:
        if libc.unshare(CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "unshare")
    else:
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "unshare")
        open("/proc/self/setgroups", "w").write("deny")
        open("/proc/self/uid_map", "w").write(f"{uid} {uid} 1")
        open("/proc/self/gid_map", "w").write(f"{gid} {gid} 1")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def write_bus_config(directory):
    """A session bus of the test's own at directory/bus, with no activation files, so that no
    server registered on this machine answers; returns its configuration file."""
    path = f"{directory}/bus.conf"
    with open(path, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={directory}/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>""")
    return path


def wait_until(condition, timeout=30.0, what="the condition", step=0.05):
    """Polls until condition() is true; the limit only ends a wait that would hang."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_children(children):
    """Ends the processes started, the last first: each is asked to end, and killed after 20 s."""
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()


def start_browser(parent_dir, window_size="1200,800"):
    """Headless chromium (VELKARO_CHROMIUM, else the one on PATH) with a new empty profile in
    parent_dir. The flags keep it off the network, which this machine closes."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("VELKARO_CHROMIUM") or shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=parent_dir)}",
                 f"--window-size={window_size}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses root otherwise
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)
