"""An SMTP server for the tests: every message it accepts becomes one JSON file in a folder.

    python3 smtp_sink.py FOLDER      writes its port to FOLDER/port once it accepts

The message is read back with Python's own mail parser, so the tests see what a mail client
would: the decoded subject and body, and how the client talked (EHLO, authentication).
"""
import asyncio
import email
import email.policy
import json
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        record = {
            "esmtp": session.extended_smtp,
            "authenticated": session.authenticated,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": str(message["From"]),
            "to": str(message["To"]),
            "subject": str(message["Subject"]),
            "date": str(message["Date"]),
            "content_type": message.get_content_type(),
            "charset": message.get_content_charset(),
            "body": message.get_content(),
        }
        self.count += 1
        path = os.path.join(self.folder, "%04d.json" % self.count)
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.replace(path + ".tmp", path)
        return "250 Message accepted"


async def main(folder):
    sink = Sink(folder)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(sink), "127.0.0.1", 0)
    port = os.path.join(folder, "port")
    with open(port + ".tmp", "w", encoding="ascii") as out:
        out.write("%d\n" % server.sockets[0].getsockname()[1])
    os.replace(port + ".tmp", port)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
