#!/usr/bin/python3
"""Follows what pbxsim prints (on standard input), keeps all of it in a log
file and tells in one line each what the exchange saw of the agent:

    pbxsim --link tty ... | pbx_watch.py LOGFILE

    PBX: TEXT                                  an "echo TEXT" of pbxsim's script
    PBX: the agent took the message in slot N  the slot's clearing write
    PBX: message counters: 21 has 1 e-mail ... a counter write
"""

import sys

from line_list import line_numbers

ITEM_SLOT = 0x01
ITEM_LINE_LIST = 0x0E
ITEM_COUNTERS = 0x11
WRITE = 0x01


def payload(words):
    """The bytes of an "rx SEQ HEX..." or "tx SEQ HEX..." line."""
    try:
        return bytes(int(w, 16) for w in words[2:])
    except ValueError:
        return b""


def counters_text(data, lines):
    """Counter write: per line the counts of other messages, voice, fax and a spare byte."""
    waiting = []
    for index, i in enumerate(range(3, len(data) - 3, 4)):
        other, voice, fax = data[i], data[i + 1], data[i + 2]
        kinds = [(other, "e-mail"), (voice, "voice"), (fax, "fax")]
        parts = ["%d %s" % (n, kind) for n, kind in kinds if n]
        if parts:
            name = lines[index] if index < len(lines) else "line %d" % index
            waiting.append("%s has %s waiting" % (name, ", ".join(parts)))
    return "; ".join(waiting) if waiting else "no messages waiting"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    lines = []
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        for text in sys.stdin:
            log.write(text)
            log.flush()
            words = text.split()
            if not words:
                continue
            if words[0] == "echo":
                print("PBX: " + text.rstrip("\n")[5:], flush=True)
                continue
            data = payload(words)
            if words[0] == "tx" and data[:2] == bytes([0, ITEM_LINE_LIST]):
                lines = line_numbers(data)
            elif words[0] == "rx" and data[:2] == bytes([WRITE, ITEM_COUNTERS]):
                print("PBX: message counters: " + counters_text(data, lines), flush=True)
            elif words[0] == "rx" and data[:2] == bytes([WRITE, ITEM_SLOT]) and len(data) > 2:
                print("PBX: the agent took the message in slot %d" % data[2], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
