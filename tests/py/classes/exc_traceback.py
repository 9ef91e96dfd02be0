# exit: 1
# An uncaught exception of a user class prints its class name and arguments.
class ConfigError(Exception):
    pass
class MissingKey(ConfigError):
    def __init__(self, key):
        super(MissingKey, self).__init__("missing key", key)
        self.key = key
def load(cfg, key):
    if key not in cfg:
        raise MissingKey(key)
    return cfg[key]
try:
    load({}, "a")
except ConfigError as e:
    print("caught", e.key, e)
print(load({"b": 1}, "b"))
load({}, "port")
print("never")
