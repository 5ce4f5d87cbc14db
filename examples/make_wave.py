# Writes wave.csv: 400 points of y = sin(x0) * cos(x1) + 0.1 * x0 * x1 with x0 and
# x1 drawn uniformly from [-3, 3] (Python's random module, seed 2026). The inputs
# are rounded to 6 decimals and y is computed from the rounded values, so the
# relation holds exactly for the numbers in the file.
import math
import random

rng = random.Random(2026)
with open("wave.csv", "w") as out:
    out.write("x0,x1,y\n")
    for _ in range(400):
        x0 = round(rng.uniform(-3, 3), 6)
        x1 = round(rng.uniform(-3, 3), 6)
        y = math.sin(x0) * math.cos(x1) + 0.1 * x0 * x1
        out.write("%.6f,%.6f,%.17g\n" % (x0, x1, y))
