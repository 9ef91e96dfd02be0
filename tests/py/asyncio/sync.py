# skip-on: m33 the package is imported from the host-folder file system of orrery run
# oracle: python3
# lib: asyncio
# Events and locks shared by several tasks.
import asyncio


async def waiter(name, ev):
    print(name, "waits")
    await ev.wait()
    print(name, "released")


async def critical(name, lock, log):
    async with lock:
        log.append(name + "+")
        await asyncio.sleep(0.01)
        log.append(name + "-")


async def manual(lock):
    await lock.acquire()
    print("manual holds", lock.locked())
    await asyncio.sleep(0.01)
    lock.release()


async def main():
    ev = asyncio.Event()
    tasks = [asyncio.create_task(waiter(n, ev)) for n in "xyz"]
    await asyncio.sleep(0.02)
    print("is_set", ev.is_set())
    ev.set()
    await asyncio.gather(*tasks)
    print("set waits no more", await ev.wait())
    ev.clear()
    print("cleared", ev.is_set())

    lock = asyncio.Lock()
    log = []
    await asyncio.gather(*[critical(n, lock, log) for n in "abc"])
    print(log, lock.locked())
    await asyncio.gather(manual(lock), critical("d", lock, log))
    print(log[-2:], lock.locked())
    try:
        lock.release()
    except RuntimeError:
        print("release of a free lock raises RuntimeError")

    # A task cancelled while waiting for the lock does not keep it.
    await lock.acquire()
    t = asyncio.create_task(critical("e", lock, log))
    await asyncio.sleep(0.01)
    t.cancel()
    lock.release()
    try:
        await t
    except asyncio.CancelledError:
        print("waiter cancelled", lock.locked())


asyncio.run(main())
