#!/usr/bin/env python3
"""Measures KestrunePlayer beside other players playing one track.

Each player runs on a private X server (Xvfb, chosen with -displayfd) and a
private PulseAudio server with a 48 kHz null sink (shared memory off), pinned
on the same cores, with a fresh home folder for every run, the runs taken by
turns. A run: start the player with the file on its command line, minimize
its window when asked (WM_STATE set Iconic and the window unmapped, as a
desktop does it), wait, then take the process's user and system time from
/proc over the measured span, and each thread's from schedstat (their sum is
the figure; --threads prints them).
After the measurement the player is ended with SIGKILL, its whole process
group, and waited for, so that no run is left behind to hold the next one up.

  scripts/side_by_side.py --file song.mp3 --runs 3 --cores 2,3 \\
      --player kestrune=build/src/app/kestruneplayer \\
      --player strawberry --minimized

A player is `NAME` (one of kestrune, strawberry, audacious, started from
PATH) or `NAME=PROGRAM`; `NAME-LABEL=PROGRAM` measures another build of the
same player under its own label (kestrune-before=old/kestruneplayer). The figures are printed as a table of each run's
share of one core and their median, with the load average before and after.
"""

import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")

COMMANDS = {
    "kestrune": lambda program, f: [program, f],
    "strawberry": lambda program, f: [program, "-p", f],
    "audacious": lambda program, f: [program, f],
}
PROGRAMS = {"kestrune": "kestruneplayer", "strawberry": "strawberry", "audacious": "audacious"}
TITLES = {"kestrune": "KestrunePlayer", "strawberry": "Strawberry", "audacious": "Audacious"}


def start_xvfb():
    read, write = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                         pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        x.kill()
        sys.exit("Xvfb did not start")
    return x, ":" + number.decode().strip()


def start_pulse(folder):
    runtime = os.path.join(folder, "pulse")
    os.makedirs(runtime, exist_ok=True)
    config = os.path.join(folder, "pulse.pa")
    with open(config, "w") as f:
        f.write("load-module module-null-sink sink_name=null rate=48000\n"
                f"load-module module-native-protocol-unix auth-anonymous=1 socket={runtime}/native\n"
                "set-default-sink null\n")
    env = dict(os.environ, PULSE_RUNTIME_PATH=runtime, HOME=folder)
    pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                              "--use-pid-file=no", "--system=no", "-F", config],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(runtime, "native")
    for _ in range(100):
        if os.path.exists(socket):
            return pulse, "unix:" + socket
        time.sleep(0.05)
    pulse.kill()
    sys.exit("PulseAudio did not start")


class X:
    """The few Xlib calls a run needs: find the window, minimize it."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                             ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        self.lib.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.d = self.lib.XOpenDisplay(display.encode())
        if not self.d:
            sys.exit("cannot open " + display)

    def minimize(self, window):
        atom = self.lib.XInternAtom(self.d, b"WM_STATE", 0)
        value = (ctypes.c_long * 2)(3, 0)  # IconicState, no icon window
        self.lib.XChangeProperty(self.d, window, atom, atom, 32, 0, value, 2)
        self.lib.XUnmapWindow(self.d, window)
        self.lib.XFlush(self.d)


def find_window(display, pid, title, until):
    env = dict(os.environ, DISPLAY=display)
    while time.monotonic() < until:
        for query in (["--pid", str(pid)], ["--name", title]):
            out = subprocess.run(["xdotool", "search", "--onlyvisible", *query], env=env,
                                 capture_output=True, text=True).stdout.split()
            if out:
                return int(out[-1])
        time.sleep(0.2)
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_times(pid):
    out = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as c, open(f"/proc/{pid}/task/{task}/schedstat") as s:
                name = c.read().strip()
                out[name] = out.get(name, 0.0) + int(s.read().split()[0]) / 1e9
        except OSError:
            pass
    return out


def end_for_sure(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def one_run(label, program, args, display, pulse_server):
    name = label.split("-", 1)[0]
    home = tempfile.mkdtemp(prefix=f"ks-side-{name}-")
    env = dict(os.environ, DISPLAY=display, HOME=home, PULSE_SERVER=pulse_server,
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=home,
               KS_APP_DIR=os.path.join(home, "kestrune"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    command = ["taskset", "-c", args.cores, *COMMANDS[name](program, args.file)]
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        window = find_window(display, process.pid, TITLES[name], time.monotonic() + 30)
        if window is None:
            return None, "no window"
        if args.minimized:
            X(display).minimize(window)
        time.sleep(args.settle)
        if process.poll() is not None:
            return None, "ended by itself"
        threads0 = thread_times(process.pid)
        cpu0 = cpu_seconds(process.pid)
        t0 = time.monotonic()
        time.sleep(args.seconds)
        cpu1 = cpu_seconds(process.pid)
        threads1 = thread_times(process.pid)
        span = time.monotonic() - t0
        share = 100.0 * (cpu1 - cpu0) / span
        threads = {n: 100.0 * (t - threads0.get(n, 0.0)) / span for n, t in threads1.items()}
        return share, threads
    finally:
        end_for_sure(process)
        shutil.rmtree(home, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--file", required=True, help="the track every player plays")
    p.add_argument("--player", action="append", required=True, help="NAME or NAME=PROGRAM")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--cores", default="2,3", help="the cores every player is pinned on (taskset -c)")
    p.add_argument("--minimized", action="store_true")
    p.add_argument("--settle", type=float, default=15.0, help="seconds of playing before the measurement")
    p.add_argument("--seconds", type=float, default=10.0, help="the measured span")
    p.add_argument("--threads", action="store_true", help="print each thread's share of every run")
    args = p.parse_args()
    args.file = os.path.abspath(args.file)

    players = []
    for spec in args.player:
        name, _, program = spec.partition("=")
        kind = name.split("-", 1)[0]
        if kind not in COMMANDS:
            sys.exit(f"unknown player {kind}: one of {', '.join(COMMANDS)}")
        if any(name == other for other, _ in players):
            sys.exit(f"player {name} given twice: label one of them (NAME-LABEL=PROGRAM)")
        players.append((name, os.path.abspath(program) if program else PROGRAMS[kind]))

    folder = tempfile.mkdtemp(prefix="ks-side-")
    xvfb, display = start_xvfb()
    pulse, server = start_pulse(folder)
    shares = {name: [] for name, _ in players}
    load_before = os.getloadavg()
    try:
        for run in range(args.runs):
            # By turns: the order swaps every run, so neither player always
            # comes first after a pause.
            order = players if run % 2 == 0 else list(reversed(players))
            for name, program in order:
                share, threads = one_run(name, program, args, display, server)
                if share is None:
                    # A start that showed no window is tried once more.
                    print(f"run {run + 1} {name}: {threads}, started again", flush=True)
                    share, threads = one_run(name, program, args, display, server)
                if share is None:
                    print(f"run {run + 1} {name}: {threads}", flush=True)
                    continue
                # The threads' schedstat (nanoseconds) reads finer than
                # /proc's clock ticks (0.1 % of a core over 10 s).
                exact = sum(threads.values())
                shares[name].append(exact)
                print(f"run {run + 1} {name}: {exact:.2f} % of a core ({share:.1f} % from /proc's ticks), "
                      f"load {os.getloadavg()[0]:.1f}", flush=True)
                if args.threads:
                    for n, t in sorted(threads.items(), key=lambda e: -e[1]):
                        if t >= 0.01:
                            print(f"    {n:<20} {t:6.2f} %")
    finally:
        for server_process in (pulse, xvfb):
            server_process.kill()
            server_process.wait()
        shutil.rmtree(folder, ignore_errors=True)
    load_after = os.getloadavg()
    print(f"{'minimized' if args.minimized else 'on screen'}, cores {args.cores}, "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    for name, _ in players:
        values = shares[name]
        if values:
            print(f"{name:<12} median {statistics.median(values):.2f} %  runs "
                  + ", ".join(f"{v:.2f}" for v in values))


if __name__ == "__main__":
    main()
