# JSON benchmark (sized to the board's heap): a list of sensor records dumped
# to text and parsed back, compact and spaced.
import json


def records(n):
    return [{"id": i, "name": "sensor-%d" % i, "ok": i % 3 != 0, "value": i * 0.5,
             "tags": ["t%d" % (i % 7), None], "pos": [i, -i, i * 2]} for i in range(n)]


def run(data):
    total = 0
    for seps in [None, (",", ":")]:
        text = json.dumps(data) if seps is None else json.dumps(data, separators=seps)
        back = json.loads(text)
        total += len(text) + len(back)
    return total


data = records(200)
for _ in range(1100):
    r = run(data)
print(r)
