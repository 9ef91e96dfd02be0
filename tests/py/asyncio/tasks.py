# skip-on: m33 the package is imported from the host-folder file system of orrery run
# oracle: python3
# lib: asyncio
# Several tasks interleaved by sleeps; results through await and gather.
import asyncio


async def worker(name, n, delay):
    for i in range(n):
        print(name, i)
        await asyncio.sleep(delay)
    return name * 2


async def quick():
    return "quick"


async def main():
    t1 = asyncio.create_task(worker("a", 3, 0.01))
    t2 = asyncio.create_task(worker("b", 2, 0.15))
    print("started", t1.done())
    print("t1 result", await t1)
    print("t2 result", await t2, t2.done())
    print("again", await t1)  # a finished task gives its result again
    print(await asyncio.gather(worker("c", 1, 0.01), worker("d", 2, 0.005), quick()))
    print(await asyncio.gather())
    await asyncio.sleep(0)
    return 42


print(asyncio.run(main()))


async def failing():
    await asyncio.sleep(0.01)
    raise ValueError("bad value")


async def main2():
    try:
        await asyncio.create_task(failing())
    except ValueError as e:
        print("caught", e)
    r = await asyncio.gather(failing(), quick(), return_exceptions=True)
    print([type(x).__name__ for x in r])
    try:
        await asyncio.gather(quick(), failing())
    except ValueError as e:
        print("gather raised", e)

    async def slow_print():
        await asyncio.sleep(0.1)
        print("slow finished")

    try:
        await asyncio.gather(slow_print(), failing())
    except ValueError:
        print("gather raised the first error at once")
    await asyncio.sleep(0.2)  # the other task goes on

    async def forever():
        try:
            await asyncio.sleep(10)
        except asyncio.CancelledError:
            print("child cancelled with the gather")
            raise

    async def both():
        return await asyncio.gather(forever(), forever())

    g = asyncio.create_task(both())
    await asyncio.sleep(0.01)
    g.cancel()
    try:
        await g
    except asyncio.CancelledError:
        print("gather cancelled")
    raise RuntimeError("out of run")


try:
    asyncio.run(main2())
except RuntimeError as e:
    print("run raised", e)
