# gather and wait_for, built on tasks.
from . import core
from .sync import Event


async def gather(*aws, return_exceptions=False):
    # The awaitables run as tasks; a watcher per task wakes the gathering task
    # when the last one ends or, without return_exceptions, at the first error.
    tasks = [a if isinstance(a, core.Task) else core.create_task(a) for a in aws]
    if not tasks:
        return []
    state = [len(tasks), None]  # tasks still running, the first error
    finished = Event()

    async def watch(t):
        try:
            await t
        except BaseException as e:
            if state[1] is None:
                state[1] = e
        state[0] -= 1
        if state[0] == 0 or (state[1] is not None and not return_exceptions):
            finished.set()

    for t in tasks:
        core.create_task(watch(t))
    try:
        await finished.wait()
    except core.CancelledError:
        for t in tasks:
            t.cancel()
        raise
    if state[1] is not None and not return_exceptions:
        raise state[1]
    results = []
    for t in tasks:
        try:
            results.append(await t)
        except BaseException as e:
            results.append(e)
    return results


async def wait_for(aw, timeout):
    if timeout is None:
        return await aw
    t = aw if isinstance(aw, core.Task) else core.create_task(aw)
    expired = []

    async def watchdog():
        await core.sleep(timeout)
        expired.append(True)
        t.cancel()

    timer = core.create_task(watchdog())
    try:
        return await t
    except core.CancelledError:
        if expired:
            raise TimeoutError
        raise
    finally:
        if not timer.done():
            timer.cancel()


def wait_for_ms(aw, timeout_ms):
    return wait_for(aw, None if timeout_ms is None else timeout_ms / 1000)
