# Reading a stream (anything select can poll, such as the console) without
# blocking the other tasks: each read first waits until the stream is readable.
from . import core


class StreamReader:
    def __init__(self, stream):
        self.stream = stream

    async def wait_readable(self):
        core._io_queue.queue_read(self.stream)
        await core.suspend

    async def read(self, n=-1):
        await self.wait_readable()
        return self.stream.read(n)

    async def readline(self):
        line = ""
        while True:
            await self.wait_readable()
            c = self.stream.read(1)
            if not c:
                return line
            line += c
            if c == "\n":
                return line
