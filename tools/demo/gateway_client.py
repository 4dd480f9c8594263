#!/usr/bin/python3
"""A network client of the agent, as a wallboard or a call-accounting
collector would be: it reads the exchange's line list once and then follows
the call-accounting feed, one line per thing it learnt.

    gateway_client.py PORT

Each request is one PBX request payload, bare; each reply one answer payload.
The agent must hand out call records to clients ([Set] SendUct=1).
"""

import signal
import socket
import sys
import time

from line_list import line_numbers

LINE_LIST = bytes([0x00, 0x0E, 0x00])    # read item 14: the line list
NEXT_RECORD = bytes([0x04])              # the next call record this client has not had
POLL_SECONDS = 2


def say(text):
    print("client: " + text, flush=True)


def connect(port, seconds):
    """Connects, trying again while the agent is still starting."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def ask(sock, request):
    sock.sendall(request)
    answer = sock.recv(65536)
    if not answer:
        raise ConnectionError("the agent closed the connection")
    return answer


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
    try:
        with sock:
            say("connected to the agent on port %d" % port)
            answer = ask(sock, LINE_LIST)
            if answer[:1] != b"\x00":
                say("the line list was refused, status %d" % answer[0])
            else:
                numbers = line_numbers(answer)
                say("%d lines: %s" % (len(numbers), " ".join(numbers)))
            records = 0
            while True:
                answer = ask(sock, NEXT_RECORD)
                if len(answer) > 1 and answer[0] == 0:
                    records += 1
                    text = answer[1:].decode("cp1250", "replace").strip()
                    say("%d call record%s, the last: %s" % (records, "" if records == 1 else "s", text))
                else:
                    time.sleep(POLL_SECONDS)
    except (OSError, ConnectionError) as e:
        say(str(e))
        return 1


if __name__ == "__main__":
    sys.exit(main())
