#!/usr/bin/env python3
"""A small client of Norva Agent's CTI server (libXAPISrvr.so), standard library only.

It follows the lines of the exchange, their states and callers, and dials a
number, printing one readable line per event:

    cti_client.py                                  follow until Ctrl-C
    cti_client.py --dial 0123456 --from 22         dial from the telephone whose number is 22, then end
    cti_client.py --dial 0123456 --station 1 --follow
    cti_client.py --json                           the server's own lines, as they come

The exit status after a dial is 0 when the PBX carried it out, 1 when it was
refused or failed, 2 when the server could not be reached or spoke no more.
"""

import argparse
import json
import select
import socket
import sys
import time

STATE_NAMES = {0: "idle", 8: "ringing"}
STATE_RINGING = 8


def state_text(state):
    return STATE_NAMES.get(state, "state %d" % state)


class Client:
    def __init__(self, sock, args):
        self.sock = sock
        self.args = args
        self.buffer = b""
        self.link_up = False
        self.line_offset = None
        self.numbers = {}   # line index -> directory number
        self.states = {}    # line index -> state code
        self.dial_id = None
        self.dial_sent = False
        self.outcome = None  # exit status once the dial has ended

    def say(self, text):
        if not self.args.json:
            print("CTI: " + text, flush=True)

    # --- what the server says ---

    def handle(self, message):
        kind = message.get("type")
        if kind == "hello":
            self.say("connected to %s, protocol %s" % (message.get("server"), message.get("protocol")))
        elif kind == "link":
            self.link_up = bool(message.get("up"))
            self.say("link to the PBX " + ("up" if self.link_up else "down"))
        elif kind == "info":
            self.line_offset = message.get("lineOffset", 0)
            self.say("PBX version %s, line offset %d" % (message.get("version"), self.line_offset))
        elif kind == "lines":
            self.numbers = {entry["line"]: entry["number"] for entry in message.get("lines", [])}
            self.say("%d lines: %s" % (len(self.numbers), " ".join(
                "%d=%s" % (line, number) for line, number in sorted(self.numbers.items()))))
        elif kind == "states":
            self.handle_states(message)
        elif kind == "caller":
            line = message.get("line")
            if self.states.get(line) == STATE_RINGING:
                self.say("line %d ringing, caller %s" % (line, message.get("number")))
            else:
                self.say("line %d caller %s" % (line, message.get("number")))
        elif kind == "queue":
            data = message.get("data", [])
            self.say("queue data " + (" ".join("%02X" % b for b in data) if data else "(none)"))
        elif kind == "accounting":
            self.say("call record %s" % message.get("text"))
        elif kind in ("ack", "result", "error"):
            self.handle_answer(message)
        # Any other type is news of a later protocol: passed over.

    def handle_states(self, message):
        records = message.get("lines", [])
        if message.get("full"):
            self.states = {}
        for record in records:
            self.states[record["line"]] = record["state"]
        if message.get("full"):
            busy = [r for r in records if r["state"] != 0]
            if not busy:
                self.say("all %d lines idle" % len(records))
            records = busy
        for record in records:
            self.say("line %d %s" % (record["line"], state_text(record["state"])))

    def handle_answer(self, message):
        # Only the client that sent a command hears of it, so these are ours.
        kind = message["type"]
        what = self.dial_text() if message.get("id") == self.dial_id else "command"
        if kind == "ack":
            self.say(what + " taken")
        elif kind == "result":
            status = message.get("status")
            self.say(what + (": done" if status == 0 else ": refused by the PBX, status %s" % status))
            self.outcome = 0 if status == 0 else 1
        else:
            self.say(what + " failed: " + str(message.get("error")))
            self.outcome = 1

    # --- the dial ---

    def station(self):
        """The station to dial from: given, or the PBX address of the line with the given number."""
        if self.args.station is not None:
            return self.args.station
        if self.line_offset is None:
            return None
        for line, number in self.numbers.items():
            if number == self.args.from_number:
                return (line - self.line_offset) % 256
        return None

    def dial_text(self):
        station = self.station()
        if station is None:
            return "dial %s from %s" % (self.args.dial, self.args.from_number)
        return "dial %s from station %d" % (self.args.dial, station)

    def maybe_dial(self):
        if not self.args.dial or self.dial_sent or not self.link_up:
            return
        station = self.station()
        if station is None:
            return
        self.dial_id = "dial-1"
        self.dial_sent = True
        command = {"id": self.dial_id, "command": "dial", "station": station, "number": self.args.dial}
        self.sock.sendall((json.dumps(command) + "\n").encode("utf-8"))

    # --- the connection ---

    def lines(self, timeout):
        """The server's next lines, waiting at most `timeout` seconds; None at its end."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return []
        data = self.sock.recv(65536)
        if not data:
            return None
        self.buffer += data
        *complete, self.buffer = self.buffer.split(b"\n")
        return [line.decode("utf-8", "replace") for line in complete if line.strip()]

    def run(self):
        deadline = time.monotonic() + self.args.timeout if self.args.dial else None
        while True:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                if self.outcome is None:
                    if self.dial_sent:
                        why = "no result within %g s" % self.args.timeout
                    elif not self.link_up:
                        why = "the link to the PBX did not come up"
                    else:
                        why = "no line is numbered %s" % self.args.from_number
                    self.say(self.dial_text() + " failed: " + why)
                    return 1
                return self.outcome
            batch = self.lines(left)
            if batch is None:
                self.say("the server closed the connection")
                return 2 if self.outcome is None else self.outcome
            for line in batch:
                if self.args.json:
                    print(line, flush=True)
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                if isinstance(message, dict):
                    self.handle(message)
            self.maybe_dial()
            if self.outcome is not None and not self.args.follow:
                return self.outcome
            if self.outcome is not None:
                deadline = None


def main():
    parser = argparse.ArgumentParser(description="Follow the lines and callers of the exchange; dial a number.")
    parser.add_argument("--host", default="127.0.0.1", help="the CTI server's address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=1240, help="its port (default 1240)")
    parser.add_argument("--json", action="store_true", help="print the server's lines as they are")
    parser.add_argument("--dial", metavar="NUMBER", help="dial this number once the link is up")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--station", type=int, help="the station byte to dial from (0 to 255)")
    source.add_argument("--from", dest="from_number", metavar="NUMBER",
                        help="dial from the telephone with this directory number")
    parser.add_argument("--follow", action="store_true", help="keep following after the dial")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds a dial may take, from connecting to its result (default 30)")
    args = parser.parse_args()
    if args.dial and args.station is None and args.from_number is None:
        parser.error("--dial needs --station or --from")

    try:
        sock = socket.create_connection((args.host, args.port), timeout=10)
    except OSError as e:
        print("CTI: cannot connect to %s port %d: %s" % (args.host, args.port, e), file=sys.stderr)
        return 2
    sock.settimeout(None)
    with sock:
        try:
            return Client(sock, args).run()
        except KeyboardInterrupt:
            return 0 if args.dial is None else 1


if __name__ == "__main__":
    sys.exit(main())
