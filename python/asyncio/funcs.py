# gather and wait_for, built on tasks.
from . import core


async def gather(*aws, return_exceptions=False):
    tasks = [a if isinstance(a, core.Task) else core.create_task(a) for a in aws]
    results = []
    for t in tasks:
        try:
            results.append(await t)
        except Exception as e:
            if not return_exceptions:
                raise
            results.append(e)
        except core.CancelledError as e:
            if not return_exceptions:
                raise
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
