# asyncio for Orrery: cooperative tasks on the _asyncio fast paths.
# Copy this folder into /lib on the board's drive.
from .core import (CancelledError, Task, create_task, current_task, run, run_until_complete,
                   sleep, sleep_ms, ticks, ticks_add, ticks_diff)
from .sync import Event, Lock
from .funcs import gather, wait_for, wait_for_ms
from .stream import StreamReader
