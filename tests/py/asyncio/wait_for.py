# skip-on: m33 the package is imported from the host-folder file system of orrery run
# oracle: python3
# lib: asyncio
# wait_for: results within the time-out, TimeoutError and cancellation after it.
import asyncio


async def slow(seconds, value):
    try:
        await asyncio.sleep(seconds)
        return value
    except asyncio.CancelledError:
        print("slow", value, "cancelled")
        raise


async def main():
    print(await asyncio.wait_for(slow(0.01, "fast enough"), 0.2))
    try:
        await asyncio.wait_for(slow(0.5, "too slow"), 0.02)
    except TimeoutError:
        print("timed out")
    print(await asyncio.wait_for(slow(0.01, "no limit"), None))
    t = asyncio.create_task(slow(0.01, "task"))
    print(await asyncio.wait_for(t, 1))
    await asyncio.sleep(0.05)  # the finished wait_for left nothing behind
    print("end")


asyncio.run(main())
