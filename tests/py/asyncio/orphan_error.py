# skip-on: m33 the package is imported from the host-folder file system of orrery run
# lib: asyncio
# An error in a task that nobody awaits is shown, and the other tasks go on;
# an error of the main task is raised by run().
import asyncio


async def bad():
    raise ValueError("lost")


async def main():
    asyncio.create_task(bad())
    await asyncio.sleep(0.01)
    print("main goes on")
    raise KeyError("main")


try:
    asyncio.run(main())
except KeyError:
    print("run raised KeyError")
