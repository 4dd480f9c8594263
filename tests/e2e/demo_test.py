#!/usr/bin/python3
"""scripts/demo against a built runnable tree, as a newcomer would run it.

    demo_test.py DEMO BIN_FOLDER every-part|ends-by-itself

every-part: each part of the agent says on the terminal what it did, the only
!Err line is the link lost while the PBX is silent, and Ctrl-C (SIGINT to the
demo's process group) ends it with nothing left running and no folder left.
ends-by-itself: --for ends a demo that was never interrupted, just as cleanly.
Exit status 77 (skipped) when python3-aiosmtpd is not installed.
"""

import os
import re
import select
import signal
import subprocess
import sys
import time

EVERY_PART = [
    'mail delivered to jan.novak@example.com: "Call back" Mr Smith called about the invoice.',
    "PBX: the agent took the message in slot 0",
    "PBX: message counters: 21 has 1 e-mail, 1 voice waiting",
    "CTI: line 2 ringing, caller 0044777888",
    "client: 8 lines: 21 22 23 24 25 26 27 28",
    "client: 3 call records",
    'mail delivered to operator@example.com: "PBX alarm" Norva Agent: the link to the PBX has been lost.',
    'mail delivered to operator@example.com: "PBX alarm" Norva Agent: the link to the PBX has been restored.',
]
SILENCE = "PBX: goes silent"
LINK_LOST = "!Err Link to the PBX lost"


class Demo:
    def __init__(self, demo, bin_folder, seconds):
        env = dict(os.environ, NORVA_LANG="Eng")
        self.process = subprocess.Popen(
            ["bash", demo, "--headless", "--for", str(seconds), "--bin", bin_folder],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=env, start_new_session=True)
        self.text = ""

    def read(self, timeout):
        """Reads what the demo printed, for at most `timeout` seconds; False at its end."""
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return True
        data = os.read(self.process.stdout.fileno(), 65536)
        self.text += data.decode("utf-8", "replace")
        return bool(data)

    def wait_for(self, lines, seconds):
        deadline = time.monotonic() + seconds
        while any(line not in self.text for line in lines) and time.monotonic() < deadline:
            if not self.read(deadline - time.monotonic()):
                break
        return [line for line in lines if line not in self.text]

    def finish(self, seconds):
        """Reads to the end; the exit status, or None if it did not end in time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.read(deadline - time.monotonic()):
            pass
        try:
            return self.process.wait(max(deadline - time.monotonic(), 1))
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            return None

    def folder(self):
        m = re.search(r"^demo folder: (\S+)", self.text, re.M)
        return m.group(1) if m else None


def processes_in(folder):
    """Processes that run from the folder, use it as their working folder or name it."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
            exe = os.readlink("/proc/%s/exe" % pid)
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue  # gone meanwhile, a zombie, or not ours to read
        if folder in cwd or folder in exe or folder in cmdline:
            found.append("%s: %s" % (pid, cmdline.strip()))
    return found


def check_clean_end(demo, status, failures):
    folder = demo.folder()
    if folder is None:
        failures.append("the demo did not say where its folder is")
        return
    if status != 0:
        failures.append("exit status %s" % status)
    if "demo ended; %s removed" % folder not in demo.text:
        failures.append("no closing line")
    if os.path.exists(folder):
        failures.append("%s is still there" % folder)
    left = processes_in(folder)
    if left:
        failures.append("still running: " + "; ".join(left))


def every_part(script, bin_folder, failures):
    demo = Demo(script, bin_folder, 240)
    missing = demo.wait_for(EVERY_PART + [SILENCE], 180)
    failures.extend("never printed: " + line for line in missing)
    os.killpg(demo.process.pid, signal.SIGINT)  # what Ctrl-C sends
    check_clean_end(demo, demo.finish(60), failures)
    errors = [line for line in demo.text.splitlines() if "!Err" in line]
    # The only error is the one the demo provokes: the PBX falls silent.
    if len(errors) != 1 or not errors[0].endswith(LINK_LOST):
        failures.append("!Err lines: %s" % (errors or "none, not even the link lost"))
    elif demo.text.find(errors[0]) < demo.text.find(SILENCE):
        failures.append("the link was lost before the PBX fell silent")
    return demo


def ends_by_itself(script, bin_folder, failures):
    demo = Demo(script, bin_folder, 3)
    status = demo.finish(60)
    check_clean_end(demo, status, failures)
    if "-OK- Serial port opened" not in demo.text:
        failures.append("the agent did not start")
    return demo


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("every-part", "ends-by-itself"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if subprocess.call(["/usr/bin/python3", "-c", "import aiosmtpd"], stderr=subprocess.DEVNULL) != 0:
        print("python3-aiosmtpd is not installed")
        return 77
    script, bin_folder, case = sys.argv[1:]
    failures = []
    demo = (every_part if case == "every-part" else ends_by_itself)(script, bin_folder, failures)
    if not failures:
        return 0
    print(demo.text)
    for failure in failures:
        print("FAILED: " + failure)
    return 1


if __name__ == "__main__":
    sys.exit(main())
