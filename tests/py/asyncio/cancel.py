# skip-on: m33 the package is imported from the host-folder file system of orrery run
# oracle: python3
# lib: asyncio
# Cancelling tasks: a sleeping task, one that cleans up, one awaiting another,
# and cancelling a finished task.
import asyncio


async def sleeper(name, seconds):
    try:
        print(name, "sleeping")
        await asyncio.sleep(seconds)
        print(name, "woke")
    except asyncio.CancelledError:
        print(name, "cancelled")
        raise
    finally:
        print(name, "cleanup")


async def stubborn():
    try:
        await asyncio.sleep(1)
    except asyncio.CancelledError:
        print("stubborn ignores the cancel")
    await asyncio.sleep(0.01)
    return "stubborn done"


async def outer(inner_task):
    try:
        return await inner_task
    except asyncio.CancelledError:
        print("outer saw the cancel")
        raise


async def main():
    t = asyncio.create_task(sleeper("s1", 1))
    await asyncio.sleep(0.02)
    print("cancel returns", t.cancel())
    try:
        await t
    except asyncio.CancelledError:
        print("awaiting s1 raised CancelledError", t.done())

    t2 = asyncio.create_task(stubborn())
    await asyncio.sleep(0.01)
    t2.cancel()
    print(await t2)
    print("cancel of a done task", t2.cancel())

    inner = asyncio.create_task(sleeper("inner", 1))
    o = asyncio.create_task(outer(inner))
    await asyncio.sleep(0.02)
    o.cancel()
    try:
        await o
    except asyncio.CancelledError:
        print("outer cancelled", inner.done(), o.done())

    t3 = asyncio.create_task(sleeper("s3", 0.01))
    await asyncio.sleep(0.2)
    print("s3 done", t3.done(), t3.cancel())


asyncio.run(main())
