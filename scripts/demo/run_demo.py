#!/usr/bin/env python3
"""Runs Tarnwell's demonstration under Wine and reports, live, what Tarnwell does.

scripts/demo.sh calls this inside the Wine session of wine-env.sh, after the build:

    run_demo.py --build DIR --work DIR --ctl EXE [--ctl-name NAME] [--seconds N]
                [--screenshot FILE] [--smart-helper EXE]

It starts a fake Firefox (which switches tabs by itself every 20 s) and a fake plug-in
host, then tarnwell.exe with Wine tracing its event-log texts and the calls a release is
made of (OpenProcess, K32EmptyWorkingSet, SendMessageTimeoutW, SetTimer). It shows the
tray icon with the companion EXE, creates and deletes a "sqlite-journal" file in the root
of drive C: every 25 s, and turns the trace and the fakes' logs into one sentence per
thing Tarnwell does, stamped with the seconds since Tarnwell started. At the end (time
up or Ctrl-C) it takes the screenshot, reads Tarnwell's release ledger with the
companion and prints a summary and the ledger.

Then smart mode's part (with the companion tarnwellctl and the helper EXE, unless Ctrl-C
came first): the companion switches smart mode on, the fake Firefox gets child processes
started as Firefox starts them, each in the priority class Firefox's priority manager would
give it, and its window takes the foreground. A reported tab switch makes a release with
memory plentiful; then the helper signals Windows' low-memory notification (under Wine the
memory load is the Linux machine's, and nothing else ever signals it), which makes a
release at once. Each release is printed with what Tarnwell decided for each process, as
its ledger says, and checked against Wine's trace of the trims. Last the companion quits
Tarnwell and the fakes are ended.

One clock serves every source: Wine's trace time stamps (+timestamp), the fakes'
QueryPerformanceCounter and CLOCK_MONOTONIC_RAW here all read the kernel's raw monotonic
clock (under Wine 8 they agree to the millisecond), so lines from different sources sort
into the order things happened.

Python 3 standard library only.
"""

import argparse
import datetime
import heapq
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

TRACE_CHANNELS = "-all,+pid,+timestamp,+eventlog,+relay"

# The demonstration's own schedule, in seconds after Tarnwell's start.
TAB_SWITCH_FIRST, TAB_SWITCH_EVERY = 22, 20
FILE_CHANGE_FIRST, FILE_CHANGE_EVERY, FILE_DELETE_AFTER = 30, 25, 1.0
JOURNAL_NAME = "places.sqlite-journal"

# Settings file: Firefox on, run without Firefox off, start delay 0 (half a second),
# release delay 0 (15 s), PeriodicRAM 1 min, FourQuatersRAM 2 min, running.
PERIODIC_MINUTES, FOURQUATERS_MINUTES = 1, 2

# Timer ids: 500 + slot.
TIMER_RELEASE_DELAY, TIMER_PERIODIC, TIMER_FOURQUATERS, TIMER_START_DELAY = 501, 508, 509, 510

WM_DESTROY, WM_KILLFOCUS, WM_ENDSESSION, WM_CANCELMODE, WM_ENTERIDLE = 0x2, 0x8, 0x16, 0x1F, 0x121
# What a release sends a target's windows, and the Flash placeholder inside Firefox's.
NUDGE = (WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE)
PLACEHOLDER_NUDGE = (WM_KILLFOCUS, WM_DESTROY)
MESSAGE_NAMES = {WM_DESTROY: "WM_DESTROY", WM_KILLFOCUS: "WM_KILLFOCUS",
                 WM_ENDSESSION: "WM_ENDSESSION", WM_CANCELMODE: "WM_CANCELMODE",
                 WM_ENTERIDLE: "WM_ENTERIDLE"}
RELEASE_MESSAGES = set(MESSAGE_NAMES)
MISSING = "sent, but the fake's log lacks some of the messages"
SELF_HANDLE = 0xFFFFFFFF  # GetCurrentProcess()

RELEASE_TEXTS = {
    "Action: g_EventSignal_TABWait [ Tab Selected ]": TIMER_RELEASE_DELAY,
    "Requirement: [ PeriodicRAM ]": TIMER_PERIODIC,
    "Requirement: [ FourQuatersRAM ]": TIMER_FOURQUATERS,
}

# How long an interpretation may wait for what completes it. Lines are printed once no
# pending interpretation can still come before them.
READ_LAG = 0.3       # a source may write a line this late
BURST_QUIET = 0.3    # a release has ended when its thread is quiet this long
TAB_ARMING_WAIT = 1.0
FILE_RELEASE_WAIT = 1.5
PRINT_LAG = READ_LAG + FILE_RELEASE_WAIT + 0.1


def clock():
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tail:
    """The complete lines added to a file since the last call."""

    def __init__(self, path):
        self.path, self.pos, self.rest = path, 0, b""

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.pos)
                data = f.read()
        except FileNotFoundError:
            return []
        self.pos += len(data)
        *complete, self.rest = (self.rest + data).split(b"\n")
        return [line.decode("utf-8", "replace").rstrip("\r") for line in complete]


# ------------------------------------------------------------------ sources
# Each source turns its lines into events (ts, kind, fields) for the Report.

TRACE_LINE = re.compile(r"^\s*(\d+)\.(\d{3}):([0-9a-f]+):([0-9a-f]+):(.*)$")
CALL = re.compile(r"^Call (?:KERNEL32|user32)\.(\w+)\(([0-9a-f,]*)\)")
RET_OPEN = re.compile(r"^Ret  KERNEL32\.OpenProcess\(\) retval=([0-9a-f]+)")
EVENT_TEXT = re.compile(r'^trace:eventlog:ReportEventW L"(.*)"$')


def decode_wine_string(text):
    # debugstr_w: \\ \" \n \t and \xxxx for the rest.
    return re.sub(r"\\(x?[0-9a-fA-F]{4}|.)",
                  lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1))
                  if len(m.group(1)) == 1 else chr(int(m.group(1)[-4:], 16)), text)


class TraceSource:
    """Wine's trace of tarnwell.exe: event-log texts and the relayed calls."""

    def __init__(self, path):
        self.tail = Tail(path)
        self.pid = None
        self.main_tid = None
        self.opening = {}     # tid -> pid being opened
        self.handle_pid = {}  # process handle -> pid, from OpenProcess's return
        self.monitoring_started = False

    def events(self):
        for line in self.tail.lines():
            m = TRACE_LINE.match(line)
            if not m:
                continue
            ts = int(m.group(1)) + int(m.group(2)) / 1000.0
            pid, tid, body = int(m.group(3), 16), int(m.group(4), 16), m.group(5)
            if self.pid is None:
                # The first line comes from the process's first thread: the main thread.
                self.pid, self.main_tid = pid, tid
            if pid != self.pid:
                continue
            text = EVENT_TEXT.match(body)
            if text:
                text = decode_wine_string(text.group(1))
                self.monitoring_started |= text == "Requirement: [ Start ORVA ]"
                yield ts, "log", {"tid": tid, "text": text}
                continue
            ret = RET_OPEN.match(body)
            if ret:
                if tid in self.opening:
                    self.handle_pid[int(ret.group(1), 16) & 0xFFFFFFFF] = self.opening.pop(tid)
                continue
            call = CALL.match(body)
            if not call:
                continue
            name = call.group(1)
            args = [int(a, 16) & 0xFFFFFFFF for a in call.group(2).split(",") if a]
            if name == "OpenProcess" and len(args) >= 3:
                self.opening[tid] = args[2]
            elif name == "K32EmptyWorkingSet" and args:
                target = "self" if args[0] == SELF_HANDLE else self.handle_pid.get(args[0])
                yield ts, "trim", {"tid": tid, "pid": target}
            elif name == "SetTimer" and len(args) >= 3:
                yield ts, "arm", {"tid": tid, "id": args[1], "elapse": args[2] / 1000.0}
            elif name == "SendMessageTimeoutW" and len(args) >= 2:
                yield ts, "send", {"tid": tid, "hwnd": args[0], "msg": args[1]}


class FakeSource:
    """The log of one fake target (tests/fakes/fake_log.h): its windows, the titles they
    had, the messages they received and the events it raised."""

    LINE = re.compile(r"^(\d+) (.*)$")
    WINDOW = re.compile(r"^window (\S+) hwnd=0x([0-9a-f]+) class=(\S*) title=(.*)$")
    MESSAGE = re.compile(r"^(\S+) msg=0x([0-9a-f]+) \S+ wp=\S+ lp=\S+ sent=1$")

    def __init__(self, exe, path):
        self.exe, self.tail = exe, Tail(path)
        self.pid = None
        self.ready = False
        self.windows = {}    # role -> hwnd
        self.titles = {}     # hwnd -> [(ts, title)]
        self.received = []   # (ts, role, msg) sent from outside
        self.pending_title = None

    def title_at(self, hwnd, ts):
        title = ""
        for when, text in self.titles.get(hwnd, []):
            if when <= ts:
                title = text
        return title

    def role_of(self, hwnd):
        return next((role for role, h in self.windows.items() if h == hwnd), None)

    def retitle(self, role, ts):
        hwnd = self.windows.get(role)
        if hwnd is not None and self.pending_title is not None:
            self.titles.setdefault(hwnd, []).append((ts, self.pending_title))
        self.pending_title = None

    def events(self):
        for line in self.tail.lines():
            m = self.LINE.match(line)
            if not m:
                continue
            ts, text = int(m.group(1)) / 1000.0, m.group(2)
            # A retitle is logged just before the event it goes with; alone, it is the
            # main window's.
            if self.pending_title is not None and not text.startswith("event namechange"):
                self.retitle("main", ts)
            if text.startswith("start pid="):
                self.pid = int(text.split()[1][4:])
            elif text == "ready":
                self.ready = True
            elif text.startswith("title "):
                self.pending_title = text[6:]
            elif text.startswith("event namechange role="):
                role = text.split("role=")[1]
                self.retitle(role, ts)
                hwnd = self.windows.get(role)
                yield ts, "tab", {"fake": self, "title": self.title_at(hwnd, ts)}
            elif text.startswith("window "):
                w = self.WINDOW.match(text)
                if w:
                    hwnd = int(w.group(2), 16)
                    self.windows[w.group(1)] = hwnd
                    self.titles[hwnd] = [(ts, w.group(4))]
            else:
                msg = self.MESSAGE.match(text)
                if msg:
                    self.received.append((ts, msg.group(1), int(msg.group(2), 16)))


# ------------------------------------------------------------------ the report

def stamp(seconds):
    return f"{seconds:+7.1f} s"


def plural(n, one, many=None):
    return f"{n} {one if n == 1 else (many or one + 's')}"


class Burst:
    """The calls one thread made for one release, and the event-log text that closed it."""

    def __init__(self, tid, ts):
        self.tid, self.start, self.last = tid, ts, ts
        self.trims = []   # pids, "self" or None
        self.sends = []   # (hwnd, msg)
        self.text = None


class Timer:
    def __init__(self, timer_id, due, why, kind):
        self.id, self.due, self.why, self.kind = timer_id, due, why, kind


class Report:
    """Turns the events of all sources, taken in the order they happened, into lines."""

    def __init__(self, t0, trace, fakes):
        self.t0 = t0
        self.trace = trace
        self.fakes = fakes
        self.queue = []        # incoming events, by time
        self.out = []          # finished lines, by time
        self.seq = 0
        self.timers = {}       # id -> Timer, while armed
        self.bursts = {}       # tid -> Burst, while its release goes on
        self.tabs = []         # tab switches waiting for Tarnwell's arming
        self.files = []        # the demo's file changes waiting for their release
        self.monitoring_start = None  # "Start ORVA" waiting for the arming that follows
        self.last_tray_show = None
        self.counts = {}
        self.releases = []     # the kind of each release, in order
        self.trimmed = {}      # process -> working sets emptied

    # ---- input and output
    def add(self, ts, kind, fields):
        self.seq += 1
        heapq.heappush(self.queue, (ts, self.seq, kind, fields))

    def say(self, ts, text):
        self.seq += 1
        heapq.heappush(self.out, (ts, self.seq, text))

    def flush(self, until):
        while self.out and self.out[0][0] <= until:
            ts, _, text = heapq.heappop(self.out)
            print(f"{stamp(ts - self.t0)}  {text}", flush=True)

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def at(self, ts):
        return f"{ts - self.t0:+.1f} s"

    def ahead(self, arming, due):
        return f"{self.at(due)} ({arming['elapse']:g} s ahead)"

    # ---- names
    def process_name(self, pid):
        for fake in self.fakes:
            if fake.pid == pid:
                return f"{fake.exe} (pid {pid})"
        return f"process {pid}" if pid is not None else "a process"

    def window_of(self, hwnd):
        for fake in self.fakes:
            role = fake.role_of(hwnd)
            if role:
                return fake, role
        return None, None

    def received(self, hwnd, msgs, burst):
        """Whether the fake that owns hwnd logged each of msgs as sent from outside."""
        fake, role = self.window_of(hwnd)
        got = {msg for ts, r, msg in fake.received
               if r == role and burst.start - 0.05 <= ts <= burst.last + 0.5}
        return set(msgs) <= got

    # ---- interpretation
    def advance(self, until):
        """Interprets every event up to `until` and finishes what cannot change any more."""
        while self.queue and self.queue[0][0] <= until:
            ts, _, kind, fields = heapq.heappop(self.queue)
            self.expire(ts)
            getattr(self, "on_" + kind)(ts, fields)
        self.expire(until)

    def expire(self, now):
        for burst in [b for b in self.bursts.values() if b.last + BURST_QUIET <= now]:
            self.finish_burst(burst)
        for tab in [t for t in self.tabs if t["ts"] + TAB_ARMING_WAIT <= now]:
            self.tabs.remove(tab)
            self.tab_not_armed(tab)
        for change in [c for c in self.files if c["ts"] + FILE_RELEASE_WAIT <= now]:
            self.files.remove(change)
            self.say(change["ts"], f"{change['path']} {change['what']}: no release followed")
        if self.monitoring_start is not None and self.monitoring_start + 0.5 <= now:
            self.say(self.monitoring_start, "monitoring started")
            self.monitoring_start = None

    def burst_of(self, tid, ts):
        burst = self.bursts.setdefault(tid, Burst(tid, ts))
        burst.last = ts
        return burst

    def on_trim(self, ts, f):
        self.burst_of(f["tid"], ts).trims.append(f["pid"])

    def on_send(self, ts, f):
        if f["msg"] in RELEASE_MESSAGES:
            self.burst_of(f["tid"], ts).sends.append((f["hwnd"], f["msg"]))

    def on_log(self, ts, f):
        text, tid = f["text"], f["tid"]
        if text in RELEASE_TEXTS:
            burst = self.bursts.get(tid) or Burst(tid, ts)
            burst.text = text
            self.bursts[tid] = burst
            self.finish_burst(burst)
        elif text == "Requirement: [ ORVA Ctor ]":
            self.say(ts, f"Tarnwell started (pid {self.trace.pid})")
        elif text == "Requirement: [ Start ORVA ]":
            self.monitoring_start = ts
        elif text == "Requirement: [ Stop ORVA ]":
            tray = self.last_tray_show is not None and 0 <= ts - self.last_tray_show < 5
            self.say(ts, "monitoring stopped" + (" (showing the tray icon stops it)" if tray else ""))
        elif text == "Requirement: [ ORVA Dtor ]":
            self.say(ts, "Tarnwell quits")
        else:
            self.say(ts, f'event log: "{text}"')

    def on_arm(self, ts, f):
        timer_id, due = f["id"], ts + f["elapse"]
        on_main = f["tid"] == self.trace.main_tid
        if timer_id == TIMER_RELEASE_DELAY and on_main:
            why = f"{f['elapse']:g} s after monitoring started"
            kind = f"{f['elapse']:g} s after a start"
            text = f"monitoring started: Firefox release armed for {self.ahead(f, due)}"
            if self.monitoring_start is not None:
                ts, self.monitoring_start = self.monitoring_start, None
            self.say(ts, text)
        elif timer_id == TIMER_RELEASE_DELAY:
            # Armed by the worker that waits for tab switches.
            tab = self.tabs.pop(0) if self.tabs else {"ts": ts, "exe": "Firefox", "title": ""}
            self.count("tab switches seen")
            why = f"{f['elapse']:g} s after the tab switch at {self.at(tab['ts'])}"
            kind = "tab switch"
            self.say(tab["ts"], f"tab switch in {tab['exe']} (title now '{tab['title']}') "
                                f"seen → release armed for {self.ahead(f, due)}")
        elif timer_id in (TIMER_PERIODIC, TIMER_FOURQUATERS):
            why = kind = "PeriodicRAM" if timer_id == TIMER_PERIODIC else "FourQuatersRAM"
            minutes = PERIODIC_MINUTES if timer_id == TIMER_PERIODIC else FOURQUATERS_MINUTES
            self.say(ts, f"{why} release armed for {self.ahead(f, due)[:-1]}; "
                         f"every {plural(minutes, 'minute')})")
        elif timer_id == TIMER_START_DELAY:
            why, kind = "start (the start delay of 0 is over)", "start"
        else:
            return
        self.timers[timer_id] = Timer(timer_id, due, why, kind)

    def on_tab(self, ts, f):
        self.count("tab switches made")
        self.tabs.append({"ts": ts, "exe": f["fake"].exe, "title": f["title"]})

    def tab_not_armed(self, tab):
        pending = self.timers.get(TIMER_RELEASE_DELAY)
        if pending and pending.due > tab["ts"]:
            why = f"the release armed for {self.at(pending.due)} is still to come, so no new one"
        else:
            why = "Tarnwell armed no release"
        self.say(tab["ts"], f"tab switch in {tab['exe']} (title now '{tab['title']}'): {why}")

    def on_file(self, ts, f):
        self.count("file changes made")
        self.files.append({"ts": ts, "what": f["what"], "path": f["path"]})

    def on_note(self, ts, f):
        if f.get("tray"):
            self.last_tray_show = ts
        self.say(ts, f["text"])

    # ---- releases
    def release_cause(self, burst):
        """What made the release: a timer action on the main thread (the event-log text
        that each writes after its release names it; the start delay's writes none), or
        a file change, which the directory watcher handles on its own thread."""
        if burst.tid == self.trace.main_tid:
            timer_id = RELEASE_TEXTS.get(burst.text)
            if timer_id is None:
                due = [t for t in self.timers.values() if t.due <= burst.start + 0.5]
                timer_id = max(due, key=lambda t: t.due).id if due else None
            timer = self.timers.pop(timer_id, None)
            if timer is None:
                timer = Timer(timer_id, burst.start, "timed release", "other timed")
                if burst.text:
                    timer.why = timer.kind = burst.text
            self.releases.append(timer.kind)
            return timer.why
        change = next((c for c in self.files if c["ts"] <= burst.start + 0.05), None)
        self.releases.append("file change")
        if change is None:
            return "file change on drive C:"
        self.files.remove(change)
        return f"{change['path']} {change['what']}"

    def finish_burst(self, burst):
        del self.bursts[burst.tid]
        cause = self.release_cause(burst)
        targets = list(dict.fromkeys(p for p in burst.trims if p != "self"))
        if not targets and not burst.sends:
            self.say(burst.start, f"{cause}: nothing to release (no target process runs)")
            return
        windows = {}
        for hwnd, msg in burst.sends:
            windows.setdefault(hwnd, []).append(msg)
        lines = {pid: [] for pid in targets}
        for hwnd, msgs in windows.items():
            fake, role = self.window_of(hwnd)
            if fake is None:
                lines.setdefault(None, []).append(f"window 0x{hwnd:x} got "
                                                  + ", ".join(MESSAGE_NAMES[m] for m in msgs))
                continue
            wanted = NUDGE if set(NUDGE) & set(msgs) else PLACEHOLDER_NUDGE
            ok = set(wanted) <= set(msgs) and self.received(hwnd, wanted, burst)
            title = fake.title_at(hwnd, burst.start)
            if role == "main":
                lines.setdefault(fake.pid, []).append(
                    f"'{title}' nudged" if ok else f"'{title}' not nudged ({MISSING})")
            elif not ok:
                lines.setdefault(fake.pid, []).append(f"its {role} window not nudged ({MISSING})")
        for pid, details in lines.items():
            name = self.process_name(pid)
            if pid in targets:
                self.trimmed[name] = self.trimmed.get(name, 0) + 1
                text = f"released {name}: " + ", ".join(["working set emptied"] + details)
            elif pid is not None:
                text = f"{name}, working set not emptied: " + ", ".join(details)
            else:
                text = ", ".join(details)
            if "self" not in burst.trims:
                text += "; Tarnwell's own working set not emptied"
            self.say(burst.start, f"{cause} → {text}")


# ------------------------------------------------------------------ smart mode's part

# The fake Firefox's children, started as Firefox starts its child processes: what each
# stands for, its process type (the last argument) and the priority class the fake sets, as
# Firefox's priority manager would (None: the class it starts in, normal).
SMART_CHILDREN = (
    ("a background tab", "tab", "idle"),
    ("another background tab", "tab", "idle"),
    ("the active tab", "tab", "normal"),
    ("a tab playing media", "tab", "below"),
    ("the GPU process", "gpu", None),
)
PRIORITY_CLASSES = {0x40: "idle", 0x4000: "below normal", 0x20: "normal",
                    0x8000: "above normal", 0x80: "high", 0x100: "realtime"}
TAB_RELEASE_WAIT = 40   # s; a release comes 15 s after the tab switch at the latest
LOW_MEMORY_WAIT = 20    # s; the release comes at once


def release_clock(release):
    """When the release began, on the demo's clock (the ledger keeps UTC wall time)."""
    began = datetime.datetime.fromisoformat(release["time"].replace("Z", "+00:00"))
    return clock() - (time.time() - began.timestamp())


class SmartPart:
    """Smart mode with the same Tarnwell after the run: children of the fake Firefox, its
    window in front, a release with memory plentiful and one with memory short, each with
    what Tarnwell decided for each process (its ledger) and what it trimmed (Wine's trace)."""

    def __init__(self, demo, trace, browser, t0):
        self.demo, self.trace, self.t0 = demo, trace, t0
        self.browser = browser.pid
        self.labels = {}
        self.trims, self.sends = [], []  # (ts, pid), (ts, hwnd) from Wine's trace
        self.load = None

    def say(self, text, ts=None):
        print(f"{stamp((clock() if ts is None else ts) - self.t0)}  {text}", flush=True)

    def read_trace(self):
        for ts, kind, f in self.trace.events():
            if kind == "trim":
                self.trims.append((ts, f["pid"]))
            elif kind == "send" and f["msg"] in RELEASE_MESSAGES:
                self.sends.append((ts, f["hwnd"]))

    def ctl(self, *argv):
        ts = clock()
        rc, out, err = self.demo.run_ctl(*argv)
        self.say(f"tarnwellctl {' '.join(argv)}: " + (out.splitlines()[0] if rc == 0 and out else
                 "done" if rc == 0 else f"failed (exit code {rc}): {err}"), ts)
        return rc == 0

    def helper(self, *argv):
        ts = clock()
        done = subprocess.run(["wine", self.demo.args.smart_helper, *argv], cwd=self.demo.work,
                              env=dict(os.environ, WINEDEBUG="-all"), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, start_new_session=True)
        text = (done.stdout if done.returncode == 0 else done.stderr).decode(errors="replace")
        self.say(f"demo_smart {' '.join(argv)}: {text.strip()}", ts)
        return done.returncode == 0

    def ledger(self):
        rc, text, _ = self.demo.run_ctl("ledger", "--json")
        try:
            return json.loads(text) if rc == 0 else None
        except ValueError:
            return None

    def serial(self):
        data = self.ledger()
        return data["releases_since_start"] if data else 0

    def wait_release(self, after, cause=None):
        """The first release after serial `after` (of this cause, when given), as the ledger
        holds it."""
        deadline = clock() + (LOW_MEMORY_WAIT if cause else TAB_RELEASE_WAIT)
        while clock() < deadline and not self.demo.stop_asked:
            data = self.ledger()
            for release in (data or {}).get("releases", []):
                if release["serial"] > after and cause in (None, release["cause"]):
                    return release
            time.sleep(1)
        return None

    def not_seen(self, what):
        return ("asked to stop early: ending the demonstration" if self.demo.stop_asked else
                f"no release followed {what}")

    def start_children(self):
        fakes_dir = os.path.join(self.demo.args.build, "fakes")
        children = []
        for number, (label, kind, priority) in enumerate(SMART_CHILDREN, start=2):
            log = os.path.join(self.demo.work, f"firefox-child-{number}.log")
            args = ["-contentproc", "--log", winpath(log)]
            args += ["--priority", priority] if priority else []
            args += ["-childID", str(number), "-isForBrowser"] if kind == "tab" else []
            args += ["-prefsLen", "31000", "-parentBuildID", "20261130", "4120", str(number), kind]
            self.demo.procs[f"firefox.exe child {number}"] = self.demo.wine(
                os.path.join(fakes_dir, "firefox.exe"), *args)
            children.append((FakeSource("firefox.exe", log), label, kind, args))
        deadline = clock() + 60
        while not all(fake.ready for fake, *_ in children):
            for fake, *_ in children:
                for _ in fake.events():
                    pass
            if clock() > deadline or self.demo.stop_asked:
                self.say("the fake Firefox's children did not start")
                return False
            time.sleep(0.05)
        for fake, label, kind, args in children:
            self.labels[fake.pid] = label
            shown = " ".join(a for a in args if not a.startswith("Z:") and a != "--log")
            self.say(f"firefox.exe (pid {fake.pid}) started as Firefox starts {label}: {shown}")
        return True

    def show(self, release, since):
        """The release's decisions from the ledger, and its trims from Wine's trace."""
        began = release_clock(release)
        if release["memory_load"] is not None:
            self.load = release["memory_load"]
        load = f"memory load {release['memory_load']} %"
        if release["nothing_trimmed_no_pressure"]:
            self.say(f"{release['cause_text']} release: nothing trimmed, no memory pressure ({load}, "
                     "below smart-load 80 %); the ledger has no line for any process", began)
        else:
            why = "the low-memory notification is signalled" if release["low_memory"] else load
            self.say(f"{release['cause_text']} release, memory short ({why}; {load}). "
                     "Tarnwell's ledger, process by process:", began)
            for p in release["processes"]:
                cls = PRIORITY_CLASSES.get(p["priority_class"], "class not read")
                decision = "trimmed" if p["decision"] == "trimmed" else f"skipped: {p['reason']}"
                label = self.labels.get(p["process_id"], "")
                print(f"            {p['name']} {p['process_id']:>5}  {p['role'] or '-':5} "
                      f"{cls + ' class':19} {label:33} {decision}", flush=True)
        time.sleep(READ_LAG)
        self.read_trace()
        trimmed = {pid for ts, pid in self.trims if ts >= since and pid != "self"}
        own = any(pid == "self" for ts, pid in self.trims if ts >= since)
        sent = any(ts >= since for ts, _ in self.sends)
        ledger = {p["process_id"] for p in release["processes"] if p["decision"] == "trimmed"}
        names = ", ".join(str(pid) for pid in sorted(trimmed, key=str)) or "no process"
        self.say("Wine's trace: working sets emptied: " + names
                 + (" and Tarnwell's own" if own else "")
                 + ("; messages sent to Firefox's windows" if sent else
                    "; nothing sent to Firefox's windows")
                 + ("; as the ledger says" if trimmed == ledger else
                    f"; the ledger says {sorted(ledger)}"))

    def run(self):
        print("== Smart mode, with the same Tarnwell (up to about 25 s more). It trims only what "
              "helps: when memory is short, Firefox's content processes that hold only background "
              "tabs (Firefox puts them in the idle priority class), never the active tab, a tab "
              "playing media or a helper process, nor the browser while its window is in front.",
              flush=True)
        self.read_trace()
        if not self.ctl("smart", "on") or not self.start_children():
            return
        front = self.helper("foreground")
        self.labels[self.browser] = "the browser" + (", its window in front" if front else "")
        serial = self.serial()
        since = clock()
        self.ctl("tab")
        self.say("with the release delay of 0 Firefox is released 15 s after a tab switch, or "
                 "sooner when a release is armed already")
        # The next release, whatever its cause: a tab switch's, or one that was armed already.
        release = self.wait_release(serial)
        if not release:
            self.say(self.not_seen("the tab switch"))
            return
        self.show(release, since)
        since = clock()
        try:
            if not self.helper("low-memory", "set"):
                return
            release = self.wait_release(release["serial"], "low memory")
            if not release:
                self.say(self.not_seen("the low-memory notification"))
                return
            self.show(release, since)
        finally:
            # Every program of the prefix shares it.
            self.helper("low-memory", "reset")
        print("== Under Wine emptying a working set does nothing, so these trims gain nothing "
              "here: this part shows what Tarnwell decides, not a gain. Wine reports the Linux "
              f"machine's memory load ({self.load} %), so the demo signalled Windows' "
              "low-memory notification itself, which Wine lets any program do; on Windows only "
              "the system signals it, when memory runs short, and a memory load at smart-load "
              "(80 % by default) makes smart mode trim too.", flush=True)


# ------------------------------------------------------------------ the run

STATUS_FIELD = re.compile(r"^\s+(\S+)\s+(\S+)\s+byte \d+")


def brief_status(rc, out, err):
    """tarnwellctl status in one line: its first line and the fields that are set."""
    if rc != 0:
        return f"failed (exit code {rc}): {err}"
    lines = out.splitlines()
    fields = [m.groups() for m in map(STATUS_FIELD.match, lines) if m]
    set_fields = [f"{name} {value}" for name, value in fields
                  if value not in ("off", "0") and not name.startswith("reserved")]
    return lines[0] + (f"; settings file: {', '.join(set_fields)}, all else off or 0"
                       if set_fields else "")


class Demo:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.ctl = args.ctl
        self.stop_asked = False
        self.procs = {}
        self.drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.ledger = None  # (table, json) as the companion printed them before the quit

    def wine(self, exe, *argv, trace=None, log=None):
        env = dict(os.environ)
        env["WINEDEBUG"] = TRACE_CHANNELS if trace else "-all"
        # Own session: Ctrl-C in the terminal reaches this script, which ends the
        # programs in order, not the programs themselves.
        return subprocess.Popen(["wine", exe, *argv], cwd=self.work, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(trace, "wb") if trace else subprocess.DEVNULL,
                                start_new_session=True)

    def run_ctl(self, *argv):
        env = dict(os.environ, WINEDEBUG="-all")
        try:
            done = subprocess.run(["wine", self.ctl, *argv], cwd=self.work, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                  start_new_session=True)
        except subprocess.TimeoutExpired:
            return 1, "", "no answer within 60 s"
        text = lambda b: b.decode("utf-8", "replace").replace("\r", "").strip()
        return done.returncode, text(done.stdout), text(done.stderr)

    def prepare(self):
        shutil.copy(os.path.join(self.args.build, "bin", "tarnwell.exe"), self.work)
        record = bytearray(48)
        record[0] = 1                                    # Firefox enabled
        struct.pack_into("<i", record, 8, 0)             # start delay
        struct.pack_into("<i", record, 16, 0)            # release delay
        struct.pack_into("<i", record, 20, PERIODIC_MINUTES)
        struct.pack_into("<i", record, 24, FOURQUATERS_MINUTES)
        record[41] = 1                                   # running
        with open(os.path.join(self.work, "gZpo.dat"), "wb") as f:
            f.write(record)

    def start_fakes(self):
        fakes_dir = os.path.join(self.args.build, "fakes")
        raises = []
        # Times count from the fake's start, which comes a moment before Tarnwell's; none
        # after the run, so that smart mode's part makes its own.
        for at in range(TAB_SWITCH_FIRST, self.args.seconds, TAB_SWITCH_EVERY):
            raises += ["--raise", f"namechange@main:{at * 1000}"]
        fakes = []
        for exe, extra in (("firefox.exe", raises), ("plugin-container.exe", [])):
            log = os.path.join(self.work, exe.replace(".exe", ".log"))
            self.procs[exe] = self.wine(os.path.join(fakes_dir, exe), "--log", winpath(log),
                                        *extra)
            fakes.append(FakeSource(exe, log))
        deadline = clock() + 60
        while not all(f.ready for f in fakes):
            for f in fakes:
                for _ in f.events():
                    pass
            if clock() > deadline or any(p.poll() is not None for p in self.procs.values()):
                sys.exit("demo: the fake targets did not start")
            time.sleep(0.05)
        # Start over: the report reads each log from its first line.
        return [FakeSource(f.exe, f.tail.path) for f in fakes]

    def header(self):
        for line in (
            f"Tarnwell under Wine for {self.args.seconds} s (Ctrl-C ends it sooner). Each line: "
            "the seconds since Tarnwell started, then what it did.",
            "Settings file: Firefox on, run without Firefox off, start delay 0 (half a second), "
            f"release delay 0 (15 s), PeriodicRAM {PERIODIC_MINUTES} min, "
            f"FourQuatersRAM {FOURQUATERS_MINUTES} min.",
            f"The fake Firefox switches tabs at about +{TAB_SWITCH_FIRST} s and every "
            f"{TAB_SWITCH_EVERY} s after; the demo creates and deletes C:\\{JOURNAL_NAME} at "
            f"+{FILE_CHANGE_FIRST} s and every {FILE_CHANGE_EVERY} s after"
            + ("." if self.args.seconds > FOURQUATERS_MINUTES * 60 + 5 else
               f" (FourQuatersRAM first comes at about +{FOURQUATERS_MINUTES * 60 + 1} s: "
               f"give {FOURQUATERS_MINUTES * 60 + 10} s or more to see it)."),
            "\"Nudged\": Firefox's window and its tab frame got WM_CANCELMODE, WM_ENDSESSION and "
            "WM_ENTERIDLE, its Flash placeholder WM_KILLFOCUS and WM_DESTROY, as the fake's own "
            "log shows.",
            "Every release also empties Tarnwell's own working set (a line says so when not).",
        ) + (("After the run, smart mode for up to about 25 s more, with lines of its own.",)
             if self.args.smart_helper and self.args.ctl_name == "tarnwellctl" else ()):
            print("== " + line)
        sys.stdout.flush()

    def file_actions(self, t0):
        """(time, action) pairs of the file changes, in order."""
        actions, at = [], t0 + FILE_CHANGE_FIRST
        while at < t0 + self.args.seconds:
            actions += [(at, "created"), (at + FILE_DELETE_AFTER, "deleted")]
            at += FILE_CHANGE_EVERY
        return actions

    def change_file(self, what):
        path = os.path.join(self.drive_c, JOURNAL_NAME)
        if what == "created":
            open(path, "wb").close()
        elif os.path.exists(path):
            os.remove(path)

    def on_signal(self, signum, frame):
        self.stop_asked = True

    def run(self):
        signal.signal(signal.SIGINT, self.on_signal)
        signal.signal(signal.SIGTERM, self.on_signal)
        self.prepare()
        self.header()
        fakes = self.start_fakes()
        trace_path = os.path.join(self.work, "tarnwell.trace")
        t0 = clock()
        self.procs["tarnwell.exe"] = tarnwell = self.wine("tarnwell.exe", trace=trace_path)
        trace = TraceSource(trace_path)
        report = Report(t0, trace, fakes)
        files = self.file_actions(t0)
        tray_shown = False
        end = t0 + self.args.seconds

        def read_all():
            for source in [trace, *fakes]:
                for ts, kind, fields in source.events():
                    report.add(ts, kind, fields)

        def note(ts, text, **extra):
            report.add(ts, "note", dict(text=text, **extra))

        while not self.stop_asked and clock() < end and tarnwell.poll() is None:
            read_all()
            # The tray icon is shown once Tarnwell's window answers, which it does from
            # the start of monitoring on.
            if not tray_shown and trace.monitoring_started:
                tray_shown = True
                ts = clock()
                rc, out, err = self.run_ctl("tray", "show")
                note(ts, f"{self.args.ctl_name} tray show: " + (out if rc == 0 else
                     f"failed (exit code {rc}): {err}"), tray=True)
                if rc == 0 and self.args.ctl_name == "tarnwellctl":
                    ts = clock()
                    note(ts, "tarnwellctl status: " + brief_status(*self.run_ctl("status")))
            while files and files[0][0] <= clock():
                _, what = files.pop(0)
                self.change_file(what)
                report.add(clock(), "file", {"what": what, "path": f"C:\\{JOURNAL_NAME}"})
            now = clock() - READ_LAG
            report.advance(now)
            report.flush(now - PRINT_LAG)
            time.sleep(0.05)

        self.finish(report, read_all, note, tarnwell, t0)

    def finish(self, report, read_all, note, tarnwell, t0):
        # Smart mode's part goes on with the same Tarnwell after the run's report.
        smart = (not self.stop_asked and tarnwell.poll() is None
                 and self.args.ctl_name == "tarnwellctl" and self.args.smart_helper)
        if self.stop_asked:
            note(clock(), "asked to stop early: ending the demonstration")
        if tarnwell.poll() is not None:
            note(clock(), f"Tarnwell ended by itself (exit code {tarnwell.returncode})")
        else:
            if self.args.screenshot:
                ts = clock()
                shot = subprocess.run(["import", "-window", "root", self.args.screenshot],
                                      capture_output=True)
                note(ts, f"screenshot of the desktop with the tray icon: {self.args.screenshot}"
                     if shot.returncode == 0 else
                     "screenshot failed: " + shot.stderr.decode(errors="replace").strip())
            if self.args.ctl_name == "tarnwellctl":
                self.read_ledger()
            if not smart:
                for ts, text in self.quit(tarnwell):
                    note(ts, text)
        # A run cut short between creating and deleting the file must not leave it behind.
        self.change_file("deleted")
        time.sleep(READ_LAG)
        read_all()
        report.advance(float("inf"))
        report.flush(float("inf"))
        if not smart:
            self.end_programs()
        self.summary(report, clock() - t0)
        self.print_ledger()
        if smart:
            try:
                SmartPart(self, report.trace, report.fakes[0], t0).run()
            finally:
                for ts, text in self.quit(tarnwell):
                    print(f"{stamp(ts - t0)}  {text}", flush=True)
                self.end_programs()

    def quit(self, tarnwell):
        """Has the companion quit Tarnwell: what happened, as (time, text) pairs."""
        said = []
        ts = clock()
        rc, out, err = self.run_ctl("quit")
        said.append((ts, f"{self.args.ctl_name} quit: " + (out if rc == 0 else
                     f"failed (exit code {rc}): {err}")))
        try:
            tarnwell.wait(timeout=15)
            said.append((clock(), f"tarnwell.exe has ended (exit code {tarnwell.returncode})"))
        except subprocess.TimeoutExpired:
            tarnwell.kill()
            tarnwell.wait()
            said.append((clock(), "tarnwell.exe did not end; the demo ended it"))
        return said

    def end_programs(self):
        for proc in self.procs.values():
            if proc.poll() is None:
                proc.terminate()
                proc.wait()

    def read_ledger(self):
        rc, table, err = self.run_ctl("ledger")
        rc_json, text, _ = self.run_ctl("ledger", "--json")
        if rc != 0:
            self.ledger = (f"tarnwellctl ledger failed (exit code {rc}): {err}", None)
            return
        try:
            self.ledger = (table, json.loads(text) if rc_json == 0 else None)
        except ValueError:
            self.ledger = (table, None)

    def print_ledger(self):
        """The ledger Tarnwell kept of its releases, and what its figures mean under Wine."""
        if self.ledger is None:
            return
        table, data = self.ledger
        print("== Tarnwell's release ledger at the end of the run (tarnwellctl ledger):")
        for line in table.splitlines():
            print("   " + line)
        if not data:
            return
        trims = [p for r in data["releases"] for p in r["processes"]]
        read = [p for p in trims
                if p["working_set_before"] is not None and p["working_set_after"] is not None]
        same = [p for p in read if p["working_set_before"] == p["working_set_after"]]
        faults = [p for p in trims if p["page_faults_in_follow_up"]]
        if not trims:
            print("== The ledger holds no trim: no target process ran when Tarnwell released.")
            return
        print(f"== Under Wine emptying a working set does nothing, so there is no gain to show: "
              f"in {len(same)} of the {plural(len(read), 'trim')} read before and after, the "
              f"working set just after equals the one just before"
              + (" (Wine reports no page faults either)." if not faults else "."))
        print("== On Windows the same columns show what each release gave up and how much of "
              "it the program took back within the minute.", flush=True)

    def summary(self, report, seconds):
        c, kinds = report.counts, {}
        for kind in report.releases:
            kinds[kind] = kinds.get(kind, 0) + 1
        print(f"== in {seconds:.0f} s Tarnwell made {plural(len(report.releases), 'release')}"
              + (": " + ", ".join(f"{k} ×{n}" for k, n in kinds.items()) if kinds else ""))
        if report.trimmed:
            print("== working sets emptied: " + ", ".join(
                f"{name} {plural(n, 'time')}" for name, n in report.trimmed.items()))
        print(f"== tab switches: {c.get('tab switches made', 0)} made by the fake Firefox, "
              f"{c.get('tab switches seen', 0)} seen by Tarnwell; file changes: "
              f"{c.get('file changes made', 0)} made by the demo, "
              f"{kinds.get('file change', 0)} released for", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True, help="build directory (bin/, fakes/)")
    p.add_argument("--work", required=True, help="empty folder for Tarnwell and the logs")
    p.add_argument("--ctl", required=True, help="the companion program")
    p.add_argument("--ctl-name", default="tarnwellctl", help="its name in the report")
    p.add_argument("--seconds", type=int, default=90)
    p.add_argument("--screenshot", help="PNG of the desktop to take at the end")
    p.add_argument("--smart-helper", help="scripts/demo/demo_smart.c built: smart mode's part")
    Demo(p.parse_args()).run()


if __name__ == "__main__":
    main()
