"""A middlebox for the provider session's tests that cuts POP3 connections.

Usage: pop3_cutter.py UPSTREAM_PORT PORTFILE CUTS
Listens on 127.0.0.1 at a free port, writes the port to PORTFILE and relays each connection to
127.0.0.1:UPSTREAM_PORT. The first CUTS connections are reset (both sides) as soon as the client
sends its next command after a RETR, that is once the first message retrieved on the connection
has reached the client and before any QUIT; later connections pass untouched.
"""
import asyncio
import socket
import struct
import sys

from serving import serve


class Cutter:
    def __init__(self, upstream_port, cuts):
        self.upstream_port = upstream_port
        self.cuts = cuts

    async def relay(self, client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        cutting = self.cuts > 0
        if cutting:
            self.cuts -= 1

        async def downstream():
            while data := await server_reader.read(65536):
                client_writer.write(data)
                await client_writer.drain()
            client_writer.close()

        down = asyncio.ensure_future(downstream())
        pending = b""
        retrieved = False
        try:
            while data := await client_reader.read(65536):
                if cutting:
                    pending += data
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        if retrieved:
                            reset(client_writer)
                            reset(server_writer)
                            return
                        retrieved = line.upper().startswith(b"RETR")
                server_writer.write(data)
                await server_writer.drain()
            server_writer.close()
        finally:
            await asyncio.gather(down, return_exceptions=True)


def reset(writer):
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


async def main():
    upstream_port, portfile, cuts = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    cutter = Cutter(upstream_port, cuts)
    server = await asyncio.start_server(cutter.relay, "127.0.0.1", 0)
    await serve(server, portfile)


asyncio.run(main())
