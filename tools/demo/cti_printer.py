#!/usr/bin/python3
"""Follows the CTI server (libXAPISrvr.so) and prints one line per event:

    cti_printer.py PORT

    CTI: 8 lines: 0=21 1=22 ...
    CTI: line 2 ringing
    CTI: line 2 ringing, caller 0044777888
"""

import json
import signal
import socket
import sys
import time

STATE_NAMES = {0: "idle", 8: "ringing"}


def say(text):
    print("CTI: " + text, flush=True)


def connect(port, seconds):
    """Connects, trying again while the agent is still loading the library."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    port = int(sys.argv[1])
    try:
        sock = connect(port, 30)
    except OSError as e:
        say("cannot connect to port %d: %s" % (port, e))
        return 1
    sock.settimeout(None)
    states = {}
    with sock, sock.makefile("r", encoding="utf-8", errors="replace") as server:
        for text in server:
            try:
                m = json.loads(text)
            except ValueError:
                continue
            kind = m.get("type") if isinstance(m, dict) else None
            if kind == "hello":
                say("connected to %s, protocol %s" % (m.get("server"), m.get("protocol")))
            elif kind == "lines":
                say("%d lines: %s" % (len(m["lines"]), " ".join("%d=%s" % (r["line"], r["number"])
                                                              for r in m["lines"])))
            elif kind == "states":
                for r in m.get("lines", []):
                    changed = states.get(r["line"]) != r["state"]
                    states[r["line"]] = r["state"]
                    if changed and (r["state"] != 0 or not m.get("full")):
                        say("line %d %s" % (r["line"], STATE_NAMES.get(r["state"], "state %d" % r["state"])))
            elif kind == "caller":
                ringing = " ringing," if states.get(m.get("line")) == 8 else ""
                say("line %s%s caller %s" % (m.get("line"), ringing, m.get("number")))
            elif kind == "accounting":
                say("call record " + str(m.get("text")))
    say("the server closed the connection")
    return 0


if __name__ == "__main__":
    sys.exit(main())
