# Object benchmark: classes with methods, properties, inheritance and
# attribute updates.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y
    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)
    def dot(self, other):
        return self.x * other.x + self.y * other.y
    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)

class Body:
    def __init__(self, pos, vel):
        self.pos = pos
        self.vel = vel
        self._steps = 0
    @property
    def steps(self):
        return self._steps
    def step(self):
        self.pos = self.pos.add(self.vel)
        self._steps += 1
        return self.pos.norm1

class Bouncer(Body):
    def step(self):
        n = Body.step(self)
        if n > 1000:
            self.vel = Vec(-self.vel.x, -self.vel.y)
        return n

bodies = [Bouncer(Vec(i, -i), Vec(i % 3 + 1, i % 5 - 2)) for i in range(50)]
total = 0
for t in range(52000):
    for b in bodies:
        total += b.step()
total += sum(b.steps for b in bodies) + bodies[0].pos.dot(bodies[1].pos)
print(total)
