# The supervisor module as a program sees it: run reasons, auto-reload and
# brightness switches, the time in milliseconds, settings defaults, the
# checks of set_next_code_file, and what this board does not provide.
import supervisor

rt = supervisor.runtime
print(supervisor.RunReason.STARTUP, supervisor.RunReason.AUTO_RELOAD,
      supervisor.RunReason.SUPERVISOR_RELOAD, supervisor.RunReason.REPL_RELOAD)
print("run reason:", rt.run_reason)
for value in (True, 0, "yes", None):
    rt.autoreload = value
    print("autoreload", repr(value), "->", rt.autoreload)
print("brightness", rt.rgb_status_brightness)
rt.rgb_status_brightness = 0
print("brightness", rt.rgb_status_brightness)
for bad in (256, -1):
    try:
        rt.rgb_status_brightness = bad
    except ValueError:
        print("ValueError for", bad)
print("ble", rt.ble_workflow, "SafeModeReason", supervisor.SafeModeReason)
for what, action in (("safe_mode_reason", lambda: rt.safe_mode_reason),
                     ("ble_workflow =", lambda: setattr(rt, "ble_workflow", True)),
                     ("set_usb_identification", lambda: supervisor.set_usb_identification(manufacturer="x"))):
    try:
        action()
    except NotImplementedError:
        print("NotImplementedError:", what)

# Right after start-up the clock is 65.536 s before its wrap at 2**29.
t = supervisor.ticks_ms()
print("ticks near the wrap:", 0 < 2**29 - t <= 65536)

print("setting default:", supervisor.get_setting("NO_SUCH_KEY", 7), supervisor.get_setting("NO_SUCH_KEY"))
print("traceback:", supervisor.get_previous_traceback())
print("status bar:", supervisor.status_bar.console, supervisor.status_bar.display)

for args, kwargs in (((3,), {}), ((None,), {"working_directory": 5}), (("nothere.py",), {})):
    try:
        supervisor.set_next_code_file(*args, **kwargs)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
print(supervisor.set_next_code_file(None))
try:
    rt.display = 5
except TypeError:
    print("TypeError for display = 5")
rt.display = None
print("display:", rt.display)
