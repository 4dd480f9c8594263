#!/usr/bin/python3
"""The demo's mail server: an SMTP server on loopback that accepts every
message, keeps it in a Maildir and says in one line whom it was for.

    smtp_sink.py PORT MAILDIR

Prints "mail delivered to RECIPIENT: "SUBJECT" TEXT" per recipient; ends on
SIGTERM or SIGINT.
"""

import email
import email.policy
import mailbox
import signal
import sys
import threading

from aiosmtpd.controller import Controller


def summary(message):
    """The subject and the first line of the plain text, decoded."""
    subject = str(message.get("subject", "")).strip()
    body = message.get_body(preferencelist=("plain",))
    try:
        text = body.get_content().strip() if body is not None else ""
    except (LookupError, ValueError):
        text = "(undecodable text)"
    text = text.splitlines()[0] if text else ""
    return '"%s" %s' % (subject, text) if text else '"%s"' % subject


class Sink:
    def __init__(self, folder):
        self.box = mailbox.Maildir(folder, create=True)

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        self.box.add(envelope.content)
        for recipient in envelope.rcpt_tos:
            print("mail delivered to %s: %s" % (recipient, summary(message)), flush=True)
        return "250 OK"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    port, folder = int(sys.argv[1]), sys.argv[2]
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port)
    controller.start()
    try:
        while not stop.wait(1):
            pass
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
