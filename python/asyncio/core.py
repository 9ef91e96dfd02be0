# The event loop: the run queue of tasks ordered by wake-up time (an
# _asyncio.TaskQueue), sleeping, creating and running tasks, and waiting for
# streams through select while nothing is due.
#
# A task's coroutine yields to the loop either None (it has put itself in a
# wait queue and set its `data` to that queue) or a wake-up time (it sleeps
# until then). The _asyncio module reads cur_task, _task_queue and
# CancelledError from these globals.
import select
from traceback import print_exception
from _asyncio import Task, TaskQueue

try:
    from supervisor import ticks_ms as ticks
except ImportError:
    from time import monotonic_ns

    def ticks():
        # The supervisor's 29-bit millisecond count, which the task queue uses.
        return (monotonic_ns() // 1000000 + 0x1FFF0000) & _TICKS_MAX

_TICKS_PERIOD = 1 << 29
_TICKS_MAX = _TICKS_PERIOD - 1
_TICKS_HALF = _TICKS_PERIOD // 2


def ticks_add(t, delta):
    return (t + delta) & _TICKS_MAX


def ticks_diff(a, b):
    return ((a - b + _TICKS_HALF) & _TICKS_MAX) - _TICKS_HALF


class CancelledError(BaseException):
    pass


cur_task = None
_task_queue = TaskQueue()
_main_task = None  # the task run() waits for: its error is raised by run()


class _Suspend:
    # Awaited by a task that has queued itself somewhere: gives control back.
    def __await__(self):
        yield None


suspend = _Suspend()


class _Sleep:
    def __init__(self, wake):
        self.wake = wake

    def __await__(self):
        yield self.wake


def sleep_ms(ms):
    return _Sleep(ticks_add(ticks(), max(0, int(ms))))


def sleep(seconds):
    return sleep_ms(int(seconds * 1000))


class _IOQueue:
    # Tasks waiting for a stream to become readable, polled while the loop idles.
    def __init__(self):
        self.poller = select.poll()
        self.waiting = {}  # id(stream) -> (stream, task)

    def queue_read(self, stream):
        if id(stream) in self.waiting:
            raise RuntimeError("stream already waited on")
        self.waiting[id(stream)] = (stream, cur_task)
        self.poller.register(stream, select.POLLIN)
        cur_task.data = self

    def remove(self, task):
        for key, (stream, t) in list(self.waiting.items()):
            if t is task:
                del self.waiting[key]
                self.poller.unregister(stream)

    def wait(self, timeout_ms):
        for stream, mask in self.poller.ipoll(timeout_ms):
            stream, task = self.waiting.pop(id(stream))
            self.poller.unregister(stream)
            _task_queue.push(task)


_io_queue = _IOQueue()


def create_task(coro):
    if not hasattr(coro, "send"):
        raise TypeError("coroutine expected")
    t = Task(coro, globals())
    _task_queue.push(t)
    return t


def current_task():
    return cur_task


def _finish(t, exc):
    # t ended with exc (a StopIteration holding its result, or its error):
    # the tasks awaiting it run again and find it done. An error that no task
    # is waiting for is shown rather than lost.
    t.data = exc
    waiters = t.state
    t.state = None
    if isinstance(waiters, TaskQueue):
        t.state = False
        while waiters.peek() is not None:
            _task_queue.push(waiters.pop())
    elif isinstance(exc, Exception) and not isinstance(exc, StopIteration) and t is not _main_task:
        print("Task exception was never retrieved")
        print_exception(exc)


def _step(t):
    global cur_task
    cur_task = t
    exc = t.data
    t.data = None
    try:
        if exc is None:
            wake = t.coro.send(None)
        else:
            wake = t.coro.throw(exc)
    except BaseException as e:
        cur_task = None
        _finish(t, e)
        if not isinstance(e, (StopIteration, CancelledError, Exception)):
            raise  # KeyboardInterrupt, SystemExit and the like end the loop
        return
    cur_task = None
    if wake is not None:
        _task_queue.push(t, wake)


def run_until_complete(main_task):
    global _main_task
    _main_task = main_task
    while not main_task.done():
        t = _task_queue.peek()
        if t is None:
            if not _io_queue.waiting:
                raise RuntimeError("no task can run")
            _io_queue.wait(-1)
            continue
        dt = ticks_diff(t.ph_key, ticks())
        if dt > 0:
            _io_queue.wait(dt)
            continue
        _step(_task_queue.pop())
    exc = main_task.data
    if isinstance(exc, StopIteration):
        return exc.value
    if exc is not None:
        raise exc


def run(coro):
    global _task_queue
    _task_queue = TaskQueue()  # tasks left from an earlier run do not run again
    return run_until_complete(create_task(coro))
