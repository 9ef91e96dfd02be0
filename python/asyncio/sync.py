# Event and Lock: tasks wait in a TaskQueue of the primitive and are moved to
# the run queue when it is set or released.
from . import core


def _wait_in(queue):
    queue.push(core.cur_task)
    core.cur_task.data = queue
    return core.suspend


class Event:
    def __init__(self):
        self.state = False
        self.waiting = core.TaskQueue()

    def is_set(self):
        return self.state

    def set(self):
        while self.waiting.peek() is not None:
            core._task_queue.push(self.waiting.pop())
        self.state = True

    def clear(self):
        self.state = False

    async def wait(self):
        if not self.state:
            await _wait_in(self.waiting)
        return True


class Lock:
    # state: 0 unlocked, 1 locked, or the waiting task the lock was handed to.
    def __init__(self):
        self.state = 0
        self.waiting = core.TaskQueue()

    def locked(self):
        return self.state == 1

    def release(self):
        if self.state != 1:
            raise RuntimeError("Lock not acquired")
        if self.waiting.peek() is not None:
            self.state = self.waiting.pop()
            core._task_queue.push(self.state)
        else:
            self.state = 0

    async def acquire(self):
        if self.state != 0:
            try:
                await _wait_in(self.waiting)
            except core.CancelledError:
                if self.state is core.cur_task:
                    # Handed over while being cancelled: pass it on.
                    self.state = 1
                    self.release()
                raise
        self.state = 1
        return True

    async def __aenter__(self):
        return await self.acquire()

    async def __aexit__(self, exc_type, exc, tb):
        self.release()
