"""What the test peers of this folder share: serving on a port that the test reads from a file."""
import os


async def serve(server, portfile):
    """Writes the port of server (listening on 127.0.0.1) to portfile at once, then serves for ever."""
    port = server.sockets[0].getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)
    async with server:
        await server.serve_forever()
