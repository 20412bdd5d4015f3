"""An SMTP server for the provider session's tests, on aiosmtpd.

Usage: smtp_peer.py OUTDIR PORTFILE MODE [DOVECOT_CONF USER]
Listens on 127.0.0.1 at a free port and writes the port to PORTFILE. Each accepted message is
written to OUTDIR as NNNN.eml (the text as received, transparency removed) and NNNN.env (HELO
name, sender and recipients, one a line). Recipients whose local part starts with "refused" get
550, those whose local part starts with "later" 450. MODE "drop" closes the connection when the text has arrived, before any reply to it; MODE
"deliver" also puts each message into USER's mailbox of the Dovecot of DOVECOT_CONF, so that its
POP3 server gives it back.
"""
import asyncio
import os
import subprocess
import sys

from aiosmtpd.smtp import SMTP
from serving import serve


class Handler:
    def __init__(self, outdir, mode, delivery):
        self.outdir = outdir
        self.mode = mode
        self.delivery = delivery
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        if address.lower().startswith("later"):
            return "450 4.2.1 <%s>: Recipient address rejected: mailbox busy" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.mode == "drop":
            server.transport.close()
            return "250 2.0.0 never seen"
        self.count += 1
        base = os.path.join(self.outdir, "%04d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write("%s\n%s\n%s\n" % (session.host_name, envelope.mail_from, "\n".join(envelope.rcpt_tos)))
        if self.mode == "deliver":
            conf, user = self.delivery
            saved = subprocess.run(["/usr/bin/doveadm", "-c", conf, "save", "-u", user],
                                   input=envelope.original_content)
            if saved.returncode != 0:
                return "451 4.3.0 mailbox not available"
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 2.0.0 Ok: queued"


async def main():
    outdir, portfile, mode = sys.argv[1:4]
    handler = Handler(outdir, mode, sys.argv[4:6])
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, decode_data=False, hostname="upstream.example"), "127.0.0.1", 0)
    await serve(server, portfile)


asyncio.run(main())
